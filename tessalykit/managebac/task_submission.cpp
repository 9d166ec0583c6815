/*
 * Hands a file in for a ManageBac task the way the site's own upload form would. submit first
 * finds the task's page, either at its usual path or through every class's task list. It then
 * looks for a dropbox form with a file input on that page, on three fallback paths, or behind a
 * dropbox link. The form's hidden fields, its submit button and the CSRF token go into a multipart
 * POST. TaskSubmission keeps task_id_ and task_path_ between these steps, and every address is
 * checked to stay on the client's site before it is fetched or posted to.
 */
#include "tessalykit/managebac/task_submission.h"

#include <chrono>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/html/selector.h"
#include "tessalykit/managebac/managebac_client.h"
#include "tessalykit/net/url.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {
namespace {

namespace fs = std::filesystem;
using html::Element;
using html::Selector;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDefaultFileField = "dropbox_assets_attributes_0_file";
constexpr const char* kTokenField = "authenticity_token";
// An upload may take this long, six times a page's usual time-out.
constexpr double kUploadTimeoutSeconds = 180;

// A later field of the same name replaces the earlier value in its place, as
// the browser's form data would keep only one of them.
void put(Fields& fields, const std::string& name, std::string value) {
  // Putting a=1, b=2 and then a=3 leaves a=3, b=2.
  for (auto& [n, v] : fields) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  fields.emplace_back(name, std::move(value));
}

std::string field_value(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

// HTML compares input types without case.
bool has_type(Element input, std::string_view type) {
  return text::lower(input.attr_or("type")) == type;
}

// A form that posts to a dropbox route.
bool is_dropbox_form(Element form) {
  // A form without a method attribute counts as get, as in HTML, and so is never a dropbox form.
  const std::string method = form.attr_or("method", "get");
  return text::lower(form.attr_or("action")).find("dropbox") != std::string::npos &&
         text::lower(method) == "post";
}

std::optional<SubmissionEntry> entry_of_forms(const html::Document& page) {
  static const Selector forms("form");
  for (Element form : page.select(forms)) {
    if (!is_dropbox_form(form)) continue;
    if (auto entry = form_entry(form, page)) return entry;
  }
  return std::nullopt;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// True when the link's path (without origin, query and fragment) holds the
// task id as a whole number: "/core_tasks/12/dropbox" names task 12,
// "/tasks/123/dropbox" does not.
bool names_task(std::string_view href, std::string_view task_id) {
  // The query and fragment are cut first, then the scheme and host, so digits in the host, port or
  // query never match.
  std::string_view path = href.substr(0, href.find_first_of("?#"));
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  for (auto at = path.find(task_id); at != std::string_view::npos;
       at = path.find(task_id, at + 1)) {
    const std::size_t end = at + task_id.size();
    // The id must not touch a digit on either side. In "/student/classes/512/core_tasks/12", id 12
    // is rejected inside "512" and accepted at the end.
    if ((at == 0 || !is_digit(path[at - 1])) && (end == path.size() || !is_digit(path[end])))
      return true;
  }
  return false;
}

std::string read_upload(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    throw OSError("要提交的文件不存在或不是普通文件: " + file.string());
  }
  auto bytes = filestore::read_text(file);
  if (!bytes) throw OSError("无法读取要提交的文件: " + file.string());
  return std::move(*bytes);
}

}  // namespace

std::optional<SubmissionEntry> form_entry(Element form, const html::Document& page) {
  static const Selector inputs("input");
  static const Selector buttons("button[name]");
  const std::vector<Element> fields = form.select(inputs);

  // Only the first file input counts; a form without one is no entry.
  Element file;
  for (Element input : fields) {
    if (has_type(input, "file")) {
      file = input;
      break;
    }
  }
  if (!file) return std::nullopt;

  SubmissionEntry entry;
  for (Element input : fields) {
    const std::string name = input.attr_or("name");
    if (has_type(input, "hidden") && !name.empty()) put(entry.hidden, name, input.attr_or("value"));
  }
  Element submit;
  for (Element input : fields) {
    if (has_type(input, "submit")) {
      submit = input;
      break;
    }
  }
  // With no submit input, the first named button stands in, and its name and value go in like a
  // hidden field.
  if (!submit) submit = form.select_first(buttons);
  if (submit && !submit.attr_or("name").empty()) {
    put(entry.hidden, submit.attr_or("name"), submit.attr_or("value"));
  }

  // The form's own token wins, and the page's token is used only when the form has none. No token
  // field is added when both are missing.
  std::string token = field_value(entry.hidden, kTokenField);
  if (token.empty()) token = page_csrf_token(page).value_or("");
  if (!token.empty()) put(entry.hidden, kTokenField, token);

  entry.file_field = file.attr_or("name");
  if (entry.file_field.empty()) entry.file_field = kDefaultFileField;
  entry.action = form.attr_or("action");
  return entry;
}

std::string TaskSubmission::submit(const std::string& class_id, const std::string& task_id,
                                   const fs::path& file) {
  // Only the check matters here: a class id that is not plain digits throws before any request is
  // made.
  checked_id(class_id, "课程");
  // task_id_ is set first because _task_page, _find_entry and names_task read it.
  task_id_ = checked_id(task_id, "任务");

  const auto page = _task_page(class_id);
  if (!page) {
    throw TessalyError("找不到任务 " + task_id + "(在课程 " + class_id +
                       " 和当前所有课程里都没有): 任务可能已被删除/归档, 请到 ManageBac "
                       "网页确认后再试");
  }
  auto entry = _find_entry(*page);
  if (!entry) {
    // This is a copy of task_path_ under the tasks route: "/student/classes/5/core_tasks/9"
    // becomes "/student/classes/5/tasks/9". 12 is the length of "/core_tasks/".
    std::string moved = task_path_;
    if (const auto at = moved.find("/core_tasks/"); at != std::string::npos) {
      moved.replace(at, 12, "/tasks/");
    }
    // Candidates are tried in order; a page that cannot be fetched is skipped, and the first page
    // with an entry wins.
    for (const std::string& candidate :
         {task_path_ + "/dropbox", task_path_ + "/dropbox_files/new", moved + "/dropbox"}) {
      const auto candidate_page = _try_page(candidate);
      if (!candidate_page) continue;
      entry = _find_entry(*candidate_page);
      if (entry) break;
    }
  }
  if (!entry) {
    throw TessalyError(
        "这个任务的页面上没有找到可用的提交入口(可能已截止、类型不支持网上提交, 或需要老师开放), "
        "请到 ManageBac 网页手动提交");
  }

  // The form action is resolved against the site and must stay on it, or submit throws before the
  // file is read.
  const std::string post_url = _on_site(entry->action);
  net::HttpRequest upload;
  upload.method = "POST";
  upload.url = post_url;
  upload.timeout_seconds = kUploadTimeoutSeconds;
  // Redirects are read, never followed: a 307 or 308 would post the file and
  // the token once more, to wherever it points.
  upload.follow_redirects = false;
  if (const std::string token = field_value(entry->hidden, kTokenField); !token.empty()) {
    upload.headers.emplace_back("X-CSRF-Token", token);
  }
  for (const auto& [name, value] : entry->hidden)
    upload.multipart.push_back({name, value, std::nullopt, {}});
  upload.multipart.push_back({entry->file_field, read_upload(file), file.filename().string(), {}});

  const net::HttpResponse answer = client_.send(std::move(upload));
  // 307 and 308 ask for the same post once more elsewhere: nothing was handed in.
  if (answer.status >= 400 || answer.status == 307 || answer.status == 308) {
    throw TessalyError("提交失败: HTTP " + std::to_string(answer.status) + " (POST " + post_url +
                       ") — 请到 ManageBac 网页手动提交, 若反复出现请把此提示反馈给开发者");
  }
  // A session that ended meanwhile sends the upload to the sign-in page: the
  // file did not arrive.
  std::string landing = answer.url;
  // For a redirect, the landing page is the Location resolved against the post address; any other
  // status keeps the response's own URL.
  if (answer.status >= 300 && answer.status < 400) {
    landing = net::resolve_url(post_url, answer.header("Location").value_or("")).value_or("");
  }
  if (landing.find("/login") != std::string::npos) {
    throw TessalyError("提交失败: ManageBac 会话已过期, 文件没有交上去, 请重新登录后再试");
  }
  return kSubmittedMessage;
}

std::string TaskSubmission::_on_site(const std::string& path_or_url) const {
  // client_.url leaves an absolute address unchanged and resolves a path against the base, so only
  // absolute links can leave the site.
  std::string url = client_.url(path_or_url);
  if (!net::same_origin(url, client_.base_url())) {
    const auto parsed = net::parse_url(url);
    // The message names only the origin, or a short cut of an address that does not parse, so no
    // path or query goes into it.
    throw TessalyError("提交表单或链接指向 ManageBac 以外的网站(" +
                       (parsed ? parsed->origin() : text::cut(url, 80)) +
                       "), 为保护你的登录信息和文件已停止提交, 请到 ManageBac 网页手动提交");
  }
  return url;
}

std::optional<std::string> TaskSubmission::_try_page(const std::string& path) {
  // Every failure, including an off-site address rejected by _on_site, becomes no page, so callers
  // move on to their next candidate.
  try {
    return client_.get(_on_site(path)).body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> TaskSubmission::_task_page(const std::string& class_id) {
  // task_path_ keeps whichever path led to the page, and submit's fallback dropbox paths are built
  // from it.
  task_path_ = "/student/classes/" + class_id + "/core_tasks/" + task_id_;
  if (auto page = _try_page(task_path_)) return page;

  // The task may have moved to another class: look for its link on every
  // class's task list.
  json classes;
  try {
    classes = client_.get_classes();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // task_id_ holds digits only, so it goes into the pattern as it is; \b keeps id 12 from matching
  // a link to task 123.
  const text::Regex link("href=\"([^\"]*/core_tasks/" + task_id_ + "\\b[^\"]*)\"");
  for (const auto& [cid, name] : classes.items()) {
    std::string list;
    try {
      list = client_.get("/student/classes/" + checked_id(cid, "课程") + "/core_tasks").body;
    } catch (const std::exception&) {
      continue;
    }
    // The first class whose list links the task wins, and its link replaces task_path_. The pause
    // comes only after a class whose list was fetched but lacked the link.
    if (const auto found = link.search(list)) {
      task_path_ = found->str(1);
      return _try_page(task_path_);
    }
    if (pause_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause_));
  }
  return std::nullopt;
}

std::optional<SubmissionEntry> TaskSubmission::_find_entry(const std::string& page_html) {
  static const Selector links("a[href]");
  const html::Document page(page_html);
  if (auto entry = entry_of_forms(page)) return entry;

  // Only the first dropbox link that names this task is followed. Whatever that link leads to ends
  // the search, either with an entry or with an error.
  for (Element a : page.select(links)) {
    const std::string href = a.attr_or("href");
    if (!names_task(href, task_id_) || text::lower(href).find("dropbox") == std::string::npos)
      continue;
    std::string linked;
    try {
      linked = client_.get(_on_site(href)).body;
    } catch (...) {
      throw TessalyError("提交页打不开: " + current_message());
    }
    if (auto entry = entry_of_forms(html::Document(linked))) return entry;
    throw TessalyError("提交页里没有找到上传表单, 请到 ManageBac 网页手动提交");
  }
  return std::nullopt;
}

}  // namespace tessalykit::managebac
