#include "tessalykit/app/mail/mail_contacts.h"

#include <gtest/gtest.h>

#include <thread>

#include "tessalykit/errors.h"
#include "tests/support/test_env.h"

namespace tessalykit::mail_contacts {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

json emails(const json& merged) {
  json out = json::array();
  for (const auto& c : merged)
    out.push_back(c["email"]);
  return out;
}

TEST(ContactTallyTest, RanksByCountAndNamesByTheMostFrequentName) {
  ContactTally tally("  Me@School.Test ");
  tally.add("wang@school.test", "王老师");
  tally.add("li@school.test", "Li");
  tally.add("<WANG@School.Test>", " \"Wang Laoshi\" ");
  tally.add("li@school.test", "Li Si");
  tally.add("wang@school.test", "王老师");
  tally.add("zhao@school.test", "");
  tally.add("wang@school.test", "'Wang Laoshi'");
  tally.add("wang@school.test", "王老师");
  tally.add("li@school.test", "");
  tally.add("li@school.test", "");
  tally.add("zhao@school.test", "");

  // wang (5): 王老师 three times, Wang Laoshi twice; li (4): Li and Li Si
  // once each, the first seen wins; zhao (2): no name at all.
  const auto ranked = tally.ranked(10);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].to_json(),
            (json{{"name", "王老师"}, {"email", "wang@school.test"}, {"count", 5}}));
  EXPECT_EQ(ranked[1].to_json(), (json{{"name", "Li"}, {"email", "li@school.test"}, {"count", 4}}));
  EXPECT_EQ(ranked[2].to_json(), (json{{"name", ""}, {"email", "zhao@school.test"}, {"count", 2}}));
  EXPECT_EQ(tally.ranked(1).size(), 1u);
}

TEST(ContactTallyTest, EqualCountsKeepTheOrderFirstSeen) {
  ContactTally tally("me@school.test");
  for (const char* a : {"c@school.test", "a@school.test", "b@school.test", "a@school.test"})
    tally.add(a, "");
  const auto ranked = tally.ranked(10);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].email, "a@school.test");
  EXPECT_EQ(ranked[1].email, "c@school.test");
  EXPECT_EQ(ranked[2].email, "b@school.test");
}

TEST(ContactTallyTest, MachinesTheOwnAddressAndBrokenAddressesAreNeverCounted) {
  ContactTally tally("me@school.test");
  for (const char* a :
       {"ME@school.test", "@school.test", "no-at-sign", "noreply@school.test", "No-Reply@x.cn",
        "donotreply@x.cn", "do-not-reply@x.cn", "MAILER-DAEMON@x.cn", "postmaster@x.cn",
        "bounce-123@x.cn", "notification@x.cn", "notice@x.cn", "alerts@system.school.test",
        "kept@school.test"}) {
    tally.add(a, "someone");
  }
  const auto ranked = tally.ranked(10);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].email, "kept@school.test");
}

TEST(ContactTallyTest, HeaderBlocksInPlainAndEnvelopeForm) {
  ContactTally tally("student@school.test");
  tally.add_header_block(
      "From: =?UTF-8?B?546L6ICB5biI?= <wang@school.test>\r\n"
      "To: student@school.test, =?UTF-8?B?5p2O5ZubLCDnj63plb8=?= <li.si@school.test>\r\n"
      "Subject: not an address field <x@school.test>\r\n"
      "\r\n");
  // The provider's envelope form: two addresses without names, one with a
  // quoted name holding a parenthesis, and one whose name is an empty string.
  tally.add_header_block(
      "From: ((\"王老师 (数学)\" NIL \"wang\" \"school.test\"))\r\n"
      "CC: ((NIL NIL \"li.si\" \"school.test\") (NIL NIL \"zhao\" \"school.test\"))\r\n"
      "To: ((\"\" NIL \"qian\" \"school.test\"))\r\n"
      "\r\n");
  const auto ranked = tally.ranked(10);
  ASSERT_EQ(ranked.size(), 4u);
  EXPECT_EQ(ranked[0].to_json(),
            (json{{"name", "王老师"}, {"email", "wang@school.test"}, {"count", 2}}));
  EXPECT_EQ(ranked[1].to_json(),
            (json{{"name", "李四, 班长"}, {"email", "li.si@school.test"}, {"count", 2}}));
  EXPECT_EQ(ranked[2].to_json(), (json{{"name", ""}, {"email", "zhao@school.test"}, {"count", 1}}));
  EXPECT_EQ(ranked[3].to_json(), (json{{"name", ""}, {"email", "qian@school.test"}, {"count", 1}}));

  // A ")" that closes nothing ends the harvest of the folder (the caller's
  // loop); what was counted before stays.
  EXPECT_THROW(tally.add_header_block("Cc: (NIL NIL \"a\" \"school.test\"))\r\n\r\n"), ValueError);
  EXPECT_EQ(tally.ranked(10).size(), 4u);
}

TEST(EnvelopeAddressesTest, Table) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::string, std::string>> expected;  // name, email
  };
  const Case cases[] = {
      {R"((("Wang" NIL "wang" "school.test")))", {{"Wang", "wang@school.test"}}},
      {R"(((NIL NIL "a" "x.cn") (nil NIL "b" "x.cn")))", {{"", "a@x.cn"}, {"", "b@x.cn"}}},
      {R"((("say \"hi\"" NIL "c" "x.cn")))", {{"say \"hi", "c@x.cn"}}},
      {R"((("李 四" NIL "li" "x.cn")))", {{"李 四", "li@x.cn"}}},
      // An empty quoted name still holds its place: the address is kept.
      {R"((("" NIL "g" "x.cn")))", {{"", "g@x.cn"}}},
      // A group: its start and end markers have no host and are no address.
      {R"(((NIL NIL "class3" NIL) (NIL NIL "d" "x.cn") (NIL NIL NIL NIL)))", {{"", "d@x.cn"}}},
      {R"(((NIL NIL "e" NIL)))", {}},
      {"NIL", {}},
      {"", {}},
      // An unclosed list is never finished, so nothing in it counts.
      {R"(((NIL NIL "f" "x.cn"))", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& a : parse_envelope_addresses(c.value))
      got.emplace_back(a.name, a.email);
    EXPECT_EQ(got, c.expected) << c.value;
  }
  EXPECT_THROW(parse_envelope_addresses(")"), ValueError);
  EXPECT_THROW(parse_envelope_addresses(std::string(1000, '(')), ValueError);
}

TEST(SentFolderTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"Sent", true},        {"Sent Messages", true},   {"INBOX.Sent", true}, {"SENT ITEMS", true},
      {"&XfJT0ZAB-", true},  {"&XfJT0ZAB-/2025", true}, {"INBOX", false},     {"Drafts", false},
      {"&g0l6P3ux-", false}, {"&XfJT0ZAB", false},      {"Trash", false},     {"&-Sent&-", true},
  };
  for (const auto& [name, sent] : cases)
    EXPECT_EQ(is_sent_folder(name), sent) << name;
}

TEST(ValidAddressTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"wang@school.test", true},
      {"a.b@c.d.e", true},
      {"wang@localhost", false},
      {"wang.school.test", false},
      {"wang @school.test", false},
      {"wang@school.test\r\n", false},
      {"a@b@c.d", true},
      {"王@学校.中国", true},
      {"wang@school.test\u3000", false},
      {"", false},
  };
  for (const auto& [address, valid] : cases)
    EXPECT_EQ(valid_address(address), valid) << address;
}

class CustomContactsTest : public IsolatedTest {
 protected:
  std::vector<Contact> harvest{{"王老师", "wang@school.test", 9},
                               {"Li Si", "li@school.test", 5},
                               {"", "zhao@school.test", 2}};
  json merged() { return merge(load_custom(), harvest); }
};

TEST_F(CustomContactsTest, EditsMergeOverTheHarvest) {
  EXPECT_EQ(emails(merged()), (json{"wang@school.test", "li@school.test", "zhao@school.test"}));

  // Renaming a harvested contact without changing its address: the harvested
  // entry goes, the custom one comes first.
  update_custom("WANG@school.test", " 王 老师 ", "wang@school.test");
  json m = merged();
  EXPECT_EQ(m[0], (json{{"name", "王 老师"}, {"email", "wang@school.test"}, {"custom", true}}));
  EXPECT_EQ(emails(m), (json{"wang@school.test", "li@school.test", "zhao@school.test"}));

  // Deleting a harvested contact hides it for good.
  delete_custom("Zhao@School.test");
  EXPECT_EQ(emails(merged()), (json{"wang@school.test", "li@school.test"}));

  // Adding a hidden address unhides it; adding one that exists replaces its
  // name and moves it to the end of the custom list (and unhides it too).
  add_custom("Zhao", " ZHAO@school.test ");
  add_custom("王", "wang@school.test");
  m = merged();
  EXPECT_EQ(emails(m), (json{"zhao@school.test", "wang@school.test", "li@school.test"}));
  EXPECT_EQ(m[1]["name"], "王");

  // Deleting a custom contact that was never harvested leaves no trace.
  add_custom("新同学", "new@school.test");
  delete_custom("new@school.test");
  // Moving a custom contact to a new address.
  update_custom("zhao@school.test", "Zhao", "zhao2@school.test");

  const json file = testing::read_json_file(custom_path());
  EXPECT_EQ(file, json::parse(R"({
      "custom": [{"name": "王", "email": "wang@school.test"},
                 {"name": "Zhao", "email": "zhao2@school.test"}],
      "hidden": []})"));
  // Written with an indent of one blank, non-ASCII as it is.
  EXPECT_EQ(read_file(custom_path()).substr(0, 15), "{\n \"custom\": [\n");
  EXPECT_NE(read_file(custom_path()).find("\"王\""), std::string::npos);
  // The harvested old address of a moved custom contact was never hidden.
  EXPECT_EQ(emails(merged()),
            (json{"wang@school.test", "zhao2@school.test", "li@school.test", "zhao@school.test"}));

  // Moving a harvested contact to a new address hides the old one and
  // unhides the new one.
  delete_custom("li2@school.test");
  update_custom("li@school.test", "Li Si", "li2@school.test");
  EXPECT_EQ(emails(merged()),
            (json{"wang@school.test", "zhao2@school.test", "li2@school.test", "zhao@school.test"}));
  EXPECT_EQ(load_custom().hidden, std::vector<std::string>{"li@school.test"});
}

TEST_F(CustomContactsTest, BadInputChangesNothing) {
  add_custom("Wang", "wang@school.test");
  const std::string before = read_file(custom_path());
  struct Case {
    const char* name;
    const char* email;
    const char* error;
  };
  const Case cases[] = {
      {"Wang", "wang@school", "邮箱地址不合法"},
      {"Wang", "wang school@x.cn", "邮箱地址不合法"},
      {"", "not an address", "邮箱地址不合法"},
      {" \u3000", "li@school.test", "姓名不能为空"},
  };
  for (const auto& c : cases) {
    for (const auto& edit :
         {std::function<void()>([&] { add_custom(c.name, c.email); }),
          std::function<void()>([&] { update_custom("wang@school.test", c.name, c.email); })}) {
      try {
        edit();
        ADD_FAILURE() << c.email;
      } catch (const TessalyError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.email;
      }
    }
  }
  EXPECT_EQ(read_file(custom_path()), before);
}

TEST_F(CustomContactsTest, DamagedFilesReadAsEmptyAndAreKeptAside) {
  const std::pair<const char*, const char*> files[] = {
      {"{not json", "[]"},
      {R"(["a list"])", "[]"},
      {R"({"custom": "x", "hidden": ["A@B.C", 7]})", R"(["a@b.c", "7"])"},
  };
  for (const auto& [text, hidden] : files) {
    write_file(custom_path(), text);
    const auto custom = load_custom();
    EXPECT_TRUE(custom.custom.empty()) << text;
    EXPECT_EQ(json(custom.hidden), json::parse(hidden)) << text;
  }
  write_file(custom_path(), "{not json");
  add_custom("Wang", "wang@school.test");
  EXPECT_EQ(load_custom().custom.size(), 1u);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(custom_path().parent_path())) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      ++kept;
      EXPECT_EQ(read_file(entry.path()), "{not json");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(CustomContactsTest, OverlappingEditsAreAllKept) {
  auto adder = [](int thread) {
    for (int i = 0; i < 20; ++i) {
      add_custom("同学", "s" + std::to_string(thread) + "-" + std::to_string(i) + "@school.test");
    }
  };
  std::thread a(adder, 1), b(adder, 2);
  a.join();
  b.join();
  EXPECT_EQ(load_custom().custom.size(), 40u);
}

TEST_F(CustomContactsTest, Search) {
  add_custom("Zhang San", "zhang@school.test");
  const json m = merged();
  EXPECT_EQ(emails(search(m, "  ", 8)), emails(m));
  EXPECT_EQ(emails(search(m, "", 2)), (json{"zhang@school.test", "wang@school.test"}));
  EXPECT_EQ(emails(search(m, " ZHANG ", 8)), (json{"zhang@school.test"}));
  EXPECT_EQ(emails(search(m, "王", 8)), (json{"wang@school.test"}));
  EXPECT_EQ(emails(search(m, "school.test", 2)), (json{"zhang@school.test", "wang@school.test"}));
  // Name and address are searched as one text joined by a blank.
  EXPECT_EQ(emails(search(m, "si li@", 8)), (json{"li@school.test"}));
  EXPECT_TRUE(search(m, "nobody", 8).empty());
}

TEST_F(CustomContactsTest, HarvestCacheAgesOutAfterADay) {
  const double now = 1'800'000'000.5;
  save_harvest(harvest, now);
  const std::string text = read_file(harvest_path());
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  EXPECT_NE(text.find("王老师"), std::string::npos);
  const auto fresh = load_harvest(now + 86399);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 3u);
  EXPECT_EQ((*fresh)[0].to_json(), harvest[0].to_json());
  EXPECT_FALSE(load_harvest(now + 86400));
  EXPECT_FALSE(load_harvest(now - 60));  // written "in the future": the clock went back

  for (const char* damaged :
       {"", "{", "[]", R"({"ts": "x", "contacts": []})", R"({"ts": 1800000000, "contacts": {}})"}) {
    write_file(harvest_path(), damaged);
    EXPECT_FALSE(load_harvest(now)) << damaged;
  }
}

}  // namespace
}  // namespace tessalykit::mail_contacts
