#include "tessalykit/app/home/quick_search.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessalykit {
namespace {

SearchSources school() {
  SearchSources s;
  s.tasks = [] {
    return json::parse(R"([
      {"task_id": "501", "class_id": "10003", "class_name": "Physics HL", "title": "Lab report: pendulum",
       "due_at": "2026-12-18T23:59:00", "status": "Pending"},
      {"task_id": "502", "class_id": "10001", "class_name": "Mathematics AA HL", "title": "IA draft",
       "due_at": null, "status": null},
      {"task_id": "503", "class_id": "10003", "class_name": "Physics HL", "title": "Problem set 4",
       "due_at": "2026-12-20T08:00:00", "status": "Submitted"}])");
  };
  s.events = [] {
    return json::parse(R"([
      {"id": 3, "day": "2026-12-19", "time": "16:00", "title": "物理小测", "note": "实验楼 2 层"},
      {"id": 4, "day": "2026-12-21", "time": "", "title": "钢琴课", "note": "带上 physics 笔记"}])");
  };
  s.mail = [] {
    return json::parse(R"([
      {"uid": "9", "subject": "Physics lab report: template", "from": "Piotr <piotr@school.test>",
       "date": "12-15 09:00"},
      {"uid": "8", "subject": "运动会通知", "from": "体育组 <sports@school.test>", "date": "12-14 10:00"}])");
  };
  s.conversations = [] {
    return json::parse(R"([{"id": "c1", "title": "帮我复习 physics 的简谐运动", "updated": 1}])");
  };
  return s;
}

std::vector<std::string> found(const QuickSearch& search, const std::string& query,
                               std::size_t limit = 30) {
  std::vector<std::string> out;
  const json answer = search.search(query, limit);
  for (const json& item : answer["results"])
    out.push_back(item["kind"].get<std::string>() + ":" + item["title"].get<std::string>());
  return out;
}

TEST(QuickSearchTest, FindsEveryKindByItsWordsTitleMatchesFirst) {
  const QuickSearch search(school());
  struct Case {
    const char* query;
    std::vector<std::string> results;
  };
  const std::vector<Case> cases = {
      // Titles holding the whole query first (tasks, classes, entries, mail,
      // conversations), then those that hold it elsewhere (the class, a note).
      {"physics",
       {"class:Physics HL", "mail:Physics lab report: template",
        "conversation:帮我复习 physics 的简谐运动", "task:Lab report: pendulum",
        "task:Problem set 4", "event:钢琴课"}},
      // Every word, anywhere in the item, in any case and width.
      {"LAB  pendulum", {"task:Lab report: pendulum"}},
      {"ｉａ", {"task:IA draft"}},
      {"小测", {"event:物理小测"}},
      {"实验楼", {"event:物理小测"}},
      {"sports@school", {"mail:运动会通知"}},
      {"nothing like it", {}},
      {"   ", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(found(search, c.query), c.results) << c.query;
  EXPECT_EQ(found(search, "physics", 2).size(), 2u);
}

TEST(QuickSearchTest, ResultsSayWhereTheyLead) {
  const QuickSearch search(school());
  const json task = search.search("pendulum")["results"][0];
  EXPECT_EQ(task,
            json::parse(R"({"kind": "task", "title": "Lab report: pendulum", "detail": "Physics HL",
      "due_at": "2026-12-18T23:59:00", "class_id": "10003", "task_id": "501"})"));
  const json event = search.search("小测")["results"][0];
  EXPECT_EQ(event["day"], "2026-12-19");
  EXPECT_EQ(event["id"], 3);
  EXPECT_EQ(event["detail"], "2026-12-19 16:00 · 实验楼 2 层");
  EXPECT_EQ(search.search("运动会")["results"][0]["uid"], "8");
  EXPECT_EQ(search.search("简谐")["results"][0]["id"], "c1");
}

TEST(QuickSearchTest, ASourceThatFailsTakesNothingFromTheOthers) {
  SearchSources s = school();
  s.tasks = []() -> json { throw std::runtime_error("cache unreadable"); };
  s.mail = nullptr;
  const QuickSearch search(s);
  EXPECT_EQ(found(search, "physics"),
            (std::vector<std::string>{"conversation:帮我复习 physics 的简谐运动", "event:钢琴课"}));
}

}  // namespace
}  // namespace tessalykit
