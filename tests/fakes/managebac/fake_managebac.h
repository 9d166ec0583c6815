#pragma once
// A test ManageBac site on loopback: the sign-in form in its variants, a session
// cookie, every student page the client reads (served from the fixture pages,
// their dates counted from an anchor day), the discussion reply endpoint, the
// class calendar feeds and the dropbox (the upload form of every task whose
// card offers "Submit Coursework", and the upload route, which like the real
// one answers 404 to a post without the form's "_method" override). Switches let a test expire the
// sessions, change the sign-in page or break one class; counters tell what the client did.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::testing {

struct FakeManageBacOptions {
  std::string email = "student@school.test";
  std::string password = "correct horse battery";
  int delay_ms = 0;            // added to every answer
  std::optional<Date> anchor;  // the fixtures' day; absent: the current day
  // A folder of pages under the fixture names ("classes.html",
  // "core_tasks_<class>.html", ...) that stand in for the compiled-in ones;
  // "task_detail_<task>.html", "discussions_<class>.html" and
  // "discussion_detail_<thread>.html" there give a task, a class's discussion
  // list or a thread a page of its own. Empty: the compiled-in pages only.
  std::filesystem::path pages_dir;
};

enum class LoginFormKind {
  kIds,        // fields with ids session_login / session_password
  kTypesOnly,  // no ids: only type="email" / type="password" and other names
  kNoForm,     // a single sign-on page without form#session_form
};

enum class TokenPlace { kInput, kMeta, kNone };

// One reply posted to a discussion.
struct PostedReply {
  std::string class_id, discussion_id, body;
  bool is_private = false, notify = false;
};

// One multipart post to a dropbox route, as the site received it.
struct Upload {
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;  // text parts, by name
  std::string file_field, file_name, file_content;
  std::string csrf_header;  // X-CSRF-Token
  bool signed_in = false;   // the session cookie was live
};

class FakeManageBac {
 public:
  explicit FakeManageBac(FakeManageBacOptions options = {});
  ~FakeManageBac();
  FakeManageBac(const FakeManageBac&) = delete;
  FakeManageBac& operator=(const FakeManageBac&) = delete;

  // Starts serving on 127.0.0.1 (port 0: an ephemeral one); returns the base URL.
  std::string start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;

  // Switches.
  void set_login_form(LoginFormKind kind);
  void set_token_place(TokenPlace place);
  // Accept the credentials but start no session (an account of another kind).
  void set_accept_without_session(bool on);
  void expire_sessions();
  // The account's password from now on (changed on the website); sessions stay.
  void set_password(std::string password);
  // How many class list pages list classes before "No classes found" (1).
  void set_class_list_pages(int pages);
  // Every page of that class answers 500.
  void fail_class(const std::string& class_id);
  // Uploads find the session expired (as after an upload that outlasted it):
  // they are sent to the sign-in page.
  void set_upload_session_expired(bool on);
  // Uploads are answered with this redirect (status, Location); status 0 ends it.
  void set_upload_redirect(int status, std::string location);
  // Sign-in and discussion-reply posts are answered with this redirect
  // (status, Location) before they are read; status 0 ends it.
  void set_post_redirect(int status, std::string location);
  // Serves `html` (date placeholders rendered) for signed-in GETs of `path`,
  // in place of whatever the site shows there.
  void set_page(const std::string& path, std::string html);

  // What the client did.
  int login_posts() const;
  // The fields of the last sign-in post, in order.
  std::vector<std::pair<std::string, std::string>> last_login_fields() const;
  std::vector<PostedReply> replies() const;
  std::vector<Upload> uploads() const;
  // How often a path (without query) or a path with its query was requested.
  int requests(const std::string& path_or_target) const;
  // A header of the last request to the path; empty when it had none.
  std::string last_header(const std::string& path, const std::string& name) const;

 private:
  void _routes();
  std::string _page(const std::string& fixture) const;
  // The page of that name from pages_dir, else the compiled-in one, or nothing.
  std::optional<std::string> _fixture(const std::string& name) const;
  // The first of the two pages that exists, rendered.
  std::string _page_or(const std::string& own, const std::string& shared) const;
  // True when the class's task list links to the task (with `suffix` after
  // its id: "" for the task itself, "/dropbox" for its Submit Coursework button).
  bool _lists_link(const std::string& class_id, const std::string& task_id,
                   const std::string& suffix) const;
  std::string _login_page(const std::string& flash);
  bool _signed_in(const httplib::Request& req) const;
  void _dropbox_routes();

  FakeManageBacOptions options_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  LoginFormKind form_kind_ = LoginFormKind::kIds;
  TokenPlace token_place_ = TokenPlace::kInput;
  bool accept_without_session_ = false;
  int class_list_pages_ = 1;
  bool upload_session_expired_ = false;
  int upload_redirect_status_ = 0;
  std::string upload_redirect_location_;
  int post_redirect_status_ = 0;
  std::string post_redirect_location_;
  std::set<std::string> sessions_;
  std::set<std::string> issued_tokens_;
  std::set<std::string> failing_classes_;
  int login_posts_ = 0;
  std::vector<std::pair<std::string, std::string>> last_login_fields_;
  std::vector<PostedReply> replies_;
  std::map<std::string, std::string> pages_;
  std::vector<Upload> uploads_;
  std::map<std::string, int> requests_;
  std::map<std::string, httplib::Headers> last_headers_;
  unsigned long counter_ = 0;
};

}  // namespace tessalykit::testing
