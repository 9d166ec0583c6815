#pragma once
// The client of the school's ManageBac site. It reads the student pages as a
// browser would, with plain HTTP requests over one cookie session, and hands
// their HTML to the page parsers. It holds no cache and knows nothing of the
// settings or the data directory: its owner gives it the site address, the
// time-out and an optional CA file, decides when to log in, and saves and
// restores its session cookies.
//
// One login call makes exactly one attempt and never retries (repeated failures
// can lock the student's account). Safe to use from several threads at once:
// its only shared state is the HTTP session's cookie jar, which is locked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/html/document.h"
#include "tessalykit/json.h"
#include "tessalykit/managebac/detail_parsers.h"
#include "tessalykit/managebac/task_parsers.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::managebac {

// A harmless look at the sign-in page that needs no account (diagnostics).
struct LoginProbe {
  std::string url;  // final address after redirects
  long status = 0;
  std::optional<std::string> form_action;  // of form#session_form, absent without one
  bool has_login_field = false;
  bool has_password_field = false;
  bool has_csrf = false;
  std::vector<std::string> cookies;  // names of the cookies held afterwards
};

// The page's CSRF token: the value of the first input named
// "authenticity_token" when not empty, else the content of meta "csrf-token".
std::optional<std::string> page_csrf_token(const html::Document& page);

// A site address as the client keeps it: trimmed, without trailing "/".
std::string site_origin(std::string_view address);

// An address found on a page of the school's site, as a browser would follow
// it: `ref` resolved against the page's own address, kept only when it stays
// on `site` (same scheme, host and port); empty otherwise or when `ref` is
// empty.
std::string address_on_site(std::string_view page_url, std::string_view ref, std::string_view site);

// An id that goes into a page address: ASCII digits only (at most 20), since
// anything else could change the path. Throws ValueError naming `what`
// ("课程", "任务", "讨论").
const std::string& checked_id(const std::string& id, const char* what);

class ManageBacClient {
 public:
  // Headers sent with every request (a request may override them).
  static const net::Fields& default_headers();

  // `base_url`: the site's origin (trailing "/" removed). `ca_file`: an extra CA
  // bundle (empty: the system's). Throws ValueError for an address that is not
  // http(s).
  explicit ManageBacClient(std::string base_url, double timeout_seconds = 30,
                           std::string ca_file = {}, const Clock& clock = system_clock());

  const std::string& base_url() const { return base_url_; }
  double timeout() const { return timeout_; }

  // A path resolved against the base URL: "/student" and "student" both give
  // base + "/student"; an absolute address is used unchanged.
  std::string url(std::string_view path) const;
  // Any request through the session: the URL resolved as above, the default
  // headers added under the request's own. For uploads and other posts.
  net::HttpResponse send(net::HttpRequest request);
  // GET with the client's time-out, following redirects; a final status of 400
  // or above throws net::HttpStatusError.
  net::HttpResponse get(std::string_view path);

  // The session cookies as name -> value (every cookie of the jar), and
  // restoring such a map: the cookies go to the ManageBac host only.
  json session_cookies() const;
  void restore_session_cookies(const json& cookies);

  LoginProbe probe_login();
  // Throws LoginError when the site refuses or its sign-in page is not the
  // expected one; network and HTTP errors pass through.
  void login(const std::string& email, const std::string& password, bool remember = true);
  // GET /student: true when the page shows no password field.
  bool is_logged_in();

  // Class id -> name over up to 20 list pages.
  json get_classes();
  // Rows of the given views merged (first occurrence wins), without those due
  // later than now + days_ahead when given, sorted by due time.
  std::vector<Deadline> get_deadlines(const std::vector<std::string>& views = {"upcoming",
                                                                               "overdue"},
                                      std::optional<int> days_ahead = std::nullopt);
  // Class name -> overall grade text or null, one request per class.
  json get_overall_grades();
  std::vector<Task> get_class_tasks(const std::string& class_id,
                                    const std::string& class_name = {});
  // Every class's task cards (a class that fails is skipped), pausing after each
  // class, sorted by due time with undated cards first.
  std::vector<Task> get_all_tasks(double pause_seconds = 0.3);
  // Files with their download links made whole (address_on_site: a link that
  // leaves the school's site is dropped).
  json get_class_files(const std::string& class_id);
  json get_class_events(const std::string& class_id);
  json get_class_units(const std::string& class_id);
  json get_task_detail(const std::string& class_id, const std::string& task_id);
  json get_class_discussions(const std::string& class_id);
  json get_discussion_detail(const std::string& class_id, const std::string& discussion_id);
  void post_discussion_reply(const std::string& class_id, const std::string& discussion_id,
                             const std::string& body_html, bool is_private = false,
                             bool notify_by_email = false);
  // Digests (extract_core_digest) with "url", the page's path on the site.
  json get_cas_overview();
  json get_ee_overview();

 private:
  json _digest(const std::string& path, const Focus& focus);

  std::string base_url_;
  std::string host_;
  bool https_ = false;
  double timeout_;
  const Clock& clock_;
  net::HttpSession session_;
};

}  // namespace tessalykit::managebac
