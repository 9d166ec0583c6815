// The bridge methods of the courses view. Slow ManageBac pages are held in the
// snapshot cache; the service drops what its writes make stale.

#include "tessalykit/app/courses/courses_methods.h"

#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// The refresh button shows this many of the fetched tasks.
constexpr std::size_t kRefreshedTasks = 80;

// A ManageBac id as the page sends it: text, or a whole number.
std::string id_arg(const Args& a, std::string_view name) {
  // A string passes through unchanged; a non-negative integer such as 4012 becomes "4012".
  // Negative, fractional or other values throw TypeError.
  const json& v = a.value(name);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  throw TypeError("参数 " + std::string(name) + " 应为文本");
}

// Ids are declared untyped so the text-or-number rule is applied by id_arg instead of the
// parameter check.
Param id_param(std::string name) {
  return Param::any(std::move(name));
}

// The order argument (JSON text of a list; empty means none): every element as
// text.
std::vector<std::string> order_arg(const Args& a) {
  // Null, or text that is empty after stripping whitespace, counts as no order and yields an empty
  // list. Anything else must parse to a JSON array, or ValueError is thrown.
  const json& raw = a.value("order_json");
  const bool blank =
      raw.is_null() || (raw.is_string() && text::strip(raw.get<std::string>()).empty());
  const json order = blank ? json::array() : a.parsed_json("order_json");
  if (!order.is_array()) throw ValueError("排序数据应为列表(JSON 数组)");
  std::vector<std::string> items;
  for (const json& item : order)
    items.push_back(docvalue::text_of(item));
  return items;
}

}  // namespace

void register_courses_methods(Api& api, CoursesService& courses) {
  // Answered from the snapshot cache under snapshot::courses() when an entry is held; the lambda,
  // which asks ManageBac for classes, tasks and grades, runs only on a miss.
  api.add("courses_data", {}, [&api, &courses](const Args&) {
    return api.cached(snapshot::courses(), [&] { return courses.courses_view(); });
  });

  // The default "" means a call without the argument saves an empty order. The answer is the count
  // of non-empty items saved.
  api.add("course_save_order", {Param::any("order_json", json(""))}, [&courses](const Args& a) {
    return json{{"saved", courses.save_class_order(order_arg(a))}};
  });
  api.add("task_save_order", {Param::any("order_json", json(""))}, [&courses](const Args& a) {
    return json{{"saved", courses.save_task_order(order_arg(a))}};
  });

  // Not cached here: class_tasks filters the task list, which the service keeps in its own cache
  // of up to six hours.
  api.add("course_tasks", {id_param("class_id")}, [&courses](const Args& a) {
    return json{{"tasks", courses.class_tasks(id_arg(a, "class_id"))}};
  });

  // Files, events, units and discussions are each cached under a key built from the class id, so
  // one class's entry never answers for another.
  api.add("course_files", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached(snapshot::class_files(id), [&] {
      return json{{"files", courses.class_files(id)}};
    });
  });

  api.add("course_events", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached(snapshot::class_events(id), [&] {
      return json{{"events", courses.class_events(id)}};
    });
  });

  api.add("course_units", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached(snapshot::class_units(id), [&] { return courses.class_units(id); });
  });

  api.add("course_discussions", {id_param("class_id")}, [&api, &courses](const Args& a) {
    const std::string id = id_arg(a, "class_id");
    return api.cached(snapshot::class_discussions(id), [&] {
      return json{{"discussions", courses.class_discussions(id)}};
    });
  });

  // Fetched on every call, without the snapshot cache.
  api.add("discussion_detail", {id_param("class_id"), id_param("discussion_id")},
          [&courses](const Args& a) {
            return json{{"discussion", courses.discussion_detail(id_arg(a, "class_id"),
                                                                 id_arg(a, "discussion_id"))}};
          });

  // private defaults to false when omitted. The service refuses a body that is empty after
  // stripping.
  api.add("discussion_reply",
          {id_param("class_id"), id_param("discussion_id"), Param::text("body_html"),
           Param::boolean("private", false)},
          [&courses](const Args& a) {
            courses.post_discussion_reply(id_arg(a, "class_id"), id_arg(a, "discussion_id"),
                                          a.text("body_html"), a.boolean("private"));
            return json{{"posted", true}};
          });

  // Cached under both ids together, so the same task id in another class gets its own entry.
  api.add("task_detail", {id_param("class_id"), id_param("task_id")},
          [&api, &courses](const Args& a) {
            const std::string class_id = id_arg(a, "class_id");
            const std::string task_id = id_arg(a, "task_id");
            return api.cached(snapshot::task_detail(class_id, task_id),
                              [&] { return courses.task_detail(class_id, task_id); });
          });

  api.add("cas_overview", {}, [&api, &courses](const Args&) {
    return api.cached(snapshot::cas(), [&] { return courses.cas_overview(); });
  });

  api.add("ee_overview", {}, [&api, &courses](const Args&) {
    return api.cached(snapshot::ee(), [&] { return courses.ee_overview(); });
  });

  // Answers with the done key built from the title and due time; task_unmark_done takes that key
  // back.
  api.add("task_mark_done", {Param::text("title"), Param::text("due_at", "").or_null()},
          [&courses](const Args& a) {
            return json{{"done", courses.mark_done(a.text("title"), a.text("due_at"))}};
          });
  api.add("task_unmark_done", {Param::text("key")}, [&courses](const Args& a) {
    courses.unmark_done(a.text("key"));
    return json{{"undone", a.text("key")}};
  });
  api.add("task_done_list", {}, [&courses](const Args&) {
    return json{{"items", courses.done_list()}};
  });

  api.add("refresh_tasks", {}, [&courses](const Args&) {
    json tasks = courses.refresh_tasks();
    // A fetch of 120 tasks answers with the first 80, in the order the task cache returns them.
    if (tasks.size() > kRefreshedTasks) tasks.erase(tasks.begin() + kRefreshedTasks, tasks.end());
    return json{{"tasks", std::move(tasks)}};
  });

  // The dialog opens first, on this bridge thread; only the work after the
  // student's choice runs through the result wrapper. Ids that cannot name a
  // task are refused before the student picks a file.
  api.add(
      "task_pick_and_submit", {id_param("class_id"), id_param("task_id")},
      [&api, &courses](const Args& a) -> json {
        // Filled in by the first wrapped step and read after the dialog; both lambdas take it by
        // reference.
        std::pair<std::string, std::string> ids;
        const json checked = api.wrap([&] {
          ids = courses.submission_ids(id_arg(a, "class_id"), id_arg(a, "task_id"));
          return json{{"ok", true}};
        });
        // A failed check returns the wrapper's error map as it is, so no dialog opens for bad ids.
        if (!checked.value("ok", false)) return checked;

        const auto host = api.host();
        std::optional<std::string> file;
        // With no host set on the bridge, no dialog opens and the call answers cancelled, the same
        // as an empty choice.
        if (host) file = host->pick_file("选择要提交到 ManageBac 的文件");
        if (!file || file->empty()) return json{{"cancelled", true}};

        return api.wrap([&] {
          const std::string message = courses.submit_task(ids.first, ids.second, *file);
          return json{{"submitted", true}, {"message", message}, {"path", *file}};
        });
      },
      Api::Wrapper::Own);
}

}  // namespace tessalykit
