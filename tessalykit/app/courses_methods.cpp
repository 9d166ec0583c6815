// The bridge methods of the courses view ("我的课程") and task submission with
// the file dialog. Slow ManageBac pages are held in the snapshot cache for the
// times below (seconds); a change drops the answers it makes stale.

#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/managebac/managebac_client.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

constexpr double kCoursesTtl = 180;
constexpr double kFilesTtl = 300;  // the files' download links expire after about 36 minutes
constexpr double kEventsTtl = 300;
constexpr double kUnitsTtl = 600;
constexpr double kDiscussionsTtl = 180;
constexpr double kTaskDetailTtl = 300;
constexpr double kCoreTtl = 600;
constexpr std::size_t kRefreshedTasks = 80;

// A ManageBac id as the page sends it: text, or a whole number.
std::string id_arg(const Args& a, std::string_view name) {
  const json& v = a.value(name);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  throw TypeError("参数 " + std::string(name) + " 应为文本");
}

Param id_param(std::string name) {
  return Param::any(std::move(name));
}

// The order argument (JSON text of a list; empty means none): every element as
// text, empty ones left out.
std::vector<std::string> order_arg(const Args& a) {
  const json& raw = a.value("order_json");
  const bool blank =
      raw.is_null() || (raw.is_string() && text::strip(raw.get<std::string>()).empty());
  const json order = blank ? json::array() : a.parsed_json("order_json");
  if (!order.is_array()) throw ValueError("排序数据应为列表(JSON 数组)");
  std::vector<std::string> kept;
  for (const json& item : order) {
    std::string key = docvalue::text_of(item);
    if (!key.empty()) kept.push_back(std::move(key));
  }
  return kept;
}

// Stores the student's order (class ids or task keys) in one settings field;
// the courses view shows it at once.
Api::Handler save_order(Api& api, std::vector<std::string> ConfigValues::*field) {
  return [&api, field](const Args& a) {
    std::vector<std::string> kept = order_arg(a);
    const std::size_t saved = kept.size();
    api.cfg().update_and_save([&](ConfigValues& v) { v.*field = std::move(kept); });
    api.snap_drop({"courses"});
    return json{{"saved", saved}};
  };
}

}  // namespace

void register_courses_methods(Api& api) {
  CoursesService& courses = api.svc().courses;

  api.add("courses_data", {}, [&api, &courses](const Args&) {
    return api.cached("courses", kCoursesTtl, [&] { return courses.courses_view(); });
  });

  api.add("course_save_order", {Param::any("order_json", json(""))},
          save_order(api, &ConfigValues::course_class_order));
  api.add("task_save_order", {Param::any("order_json", json(""))},
          save_order(api, &ConfigValues::task_order));

  api.add("course_tasks", {id_param("class_id")}, [&courses](const Args& a) {
    const std::string class_id = id_arg(a, "class_id");
    json tasks = json::array();
    for (const json& task : courses.all_tasks()) {
      if (docvalue::text_of(docvalue::member(task, "class_id")) == class_id) tasks.push_back(task);
    }
    return json{{"tasks", std::move(tasks)}};
  });

  api.add("course_files", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached("cfiles|" + id, kFilesTtl, [&] {
      return json{{"files", courses.class_files(id)}};
    });
  });

  api.add("course_events", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached("cevents|" + id, kEventsTtl, [&] {
      return json{{"events", courses.class_events(id)}};
    });
  });

  api.add("course_units", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached("cunits|" + id, kUnitsTtl, [&] { return courses.class_units(id); });
  });

  api.add("course_discussions", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached("cdisc|" + id, kDiscussionsTtl, [&] {
      return json{{"discussions", courses.class_discussions(id)}};
    });
  });

  api.add("discussion_detail", {id_param("class_id"), id_param("discussion_id")},
          [&courses](const Args& a) {
            return json{{"discussion", courses.discussion_detail(id_arg(a, "class_id"),
                                                                 id_arg(a, "discussion_id"))}};
          });

  api.add("discussion_reply",
          {id_param("class_id"), id_param("discussion_id"), Param::text("body_html"),
           Param::boolean("private", false)},
          [&api, &courses](const Args& a) {
            courses.post_discussion_reply(id_arg(a, "class_id"), id_arg(a, "discussion_id"),
                                          a.text("body_html"), a.boolean("private"));
            // The reply shows in the thread's preview of every list it appears in.
            api.snap_drop_prefix("cdisc|");
            return json{{"posted", true}};
          });

  api.add("task_detail", {id_param("class_id"), id_param("task_id")},
          [&api, &courses](const Args& a) {
            const std::string class_id = id_arg(a, "class_id");
            const std::string task_id = id_arg(a, "task_id");
            return api.cached("tdetail|" + class_id + "|" + task_id, kTaskDetailTtl,
                              [&] { return courses.task_detail(class_id, task_id); });
          });

  api.add("cas_overview", {}, [&api, &courses](const Args&) {
    return api.cached("cas", kCoreTtl, [&] { return courses.cas_overview(); });
  });

  api.add("ee_overview", {}, [&api, &courses](const Args&) {
    return api.cached("ee", kCoreTtl, [&] { return courses.ee_overview(); });
  });

  api.add("refresh_tasks", {}, [&api, &courses](const Args&) {
    api.snap_drop({"courses", "home"});
    json tasks = courses.all_tasks(/*force=*/true);
    if (tasks.size() > kRefreshedTasks) tasks.erase(tasks.begin() + kRefreshedTasks, tasks.end());
    return json{{"tasks", std::move(tasks)}};
  });

  // The dialog opens first, on this bridge thread; only the work after the
  // student's choice runs through the result wrapper.
  api.add(
      "task_pick_and_submit", {id_param("class_id"), id_param("task_id")},
      [&api, &courses](const Args& a) -> json {
        std::string class_id, task_id;
        // Ids that cannot name a task are refused before the student picks a file.
        const json checked = api.wrap([&] {
          class_id = managebac::checked_id(id_arg(a, "class_id"), "课程");
          task_id = managebac::checked_id(id_arg(a, "task_id"), "任务");
          return json{{"ok", true}};
        });
        if (!checked.value("ok", false)) return checked;

        const auto host = api.host();
        std::optional<std::string> file;
        if (host) file = host->pick_file("选择要提交到 ManageBac 的文件");
        if (!file || file->empty()) return json{{"cancelled", true}};

        return api.wrap([&] {
          const std::string message = courses.submit_task(class_id, task_id, *file);
          api.snap_drop({"tdetail|" + class_id + "|" + task_id, "courses", "home"});
          return json{{"submitted", true}, {"message", message}, {"path", *file}};
        });
      },
      Api::Wrapper::Own);
}

}  // namespace tessalykit
