#pragma once
// Hands a file in to a ManageBac task. The submission ("Dropbox") form has no
// fixed address and its fields differ between task types, so the upload is not
// built here: the form is found on the task's pages, every hidden field of it
// is copied unchanged (the site's route accepts only the form's own "_method"
// override with its other hidden fields, and answers 404 to a plain post), and
// the file is posted as a multipart form through the logged-in client.
//
// Where the form is looked for, in order: the task page (found under another
// class when it no longer opens under the given one), the first dropbox link of
// that page for this task, then the pages {task}/dropbox,
// {task}/dropbox_files/new and /tasks/{id}/dropbox. A link counts for the task
// only when its path holds the task id as a whole number (task 12 never takes
// /tasks/123/dropbox). Pages, links and the form's action must stay on the
// ManageBac site: the session cookies, the token and the file go nowhere else.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessalykit/html/document.h"

namespace tessalykit::managebac {

class ManageBacClient;

inline constexpr const char* kSubmittedMessage = "已提交(请到 ManageBac 网页确认)";

// What a search of the task's pages yields: the form's file field, its action
// and its hidden fields in order (name -> value).
struct SubmissionEntry {
  std::string file_field;
  std::string action;
  std::vector<std::pair<std::string, std::string>> hidden;
};

// The entry of one form: absent for a form without a file input. The token is
// the form's own hidden "authenticity_token", else the page's CSRF token.
std::optional<SubmissionEntry> form_entry(html::Element form, const html::Document& page);

class TaskSubmission {
 public:
  // `client` must have a live session.
  explicit TaskSubmission(ManageBacClient& client, double search_pause_seconds = 0.2)
      : client_(client), pause_(search_pause_seconds) {}

  // Finds the form, uploads the file and answers kSubmittedMessage. Every
  // failure is a TessalyError with its own message, except a file that cannot
  // be read (OSError) and an id that is no number (ValueError).
  std::string submit(const std::string& class_id, const std::string& task_id,
                     const std::filesystem::path& file);

 private:
  // The page of a path on the site; nothing when it cannot be fetched.
  std::optional<std::string> _try_page(const std::string& path);
  // The task page, under the given class or, failing that, under any class;
  // sets task_path_ to where it was found.
  std::optional<std::string> _task_page(const std::string& class_id);
  std::optional<SubmissionEntry> _find_entry(const std::string& page_html);
  std::string _on_site(const std::string& path_or_url) const;

  ManageBacClient& client_;
  double pause_;
  std::string task_id_;
  std::string task_path_;
};

}  // namespace tessalykit::managebac
