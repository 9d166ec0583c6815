#pragma once
// A logged-in session with the school's EduPage site: one per login, holding the
// cookie jar, the account's data and, once asked for, the school's look-up lists.
//
// Every request of the session goes through its request function, which a caller
// may replace or wrap (a time-out floor, a counter, a re-login on expiry):
//
//   session.set_request([next = session.request()](const net::HttpRequest& r) {
//     net::HttpRequest longer = r;
//     longer.timeout_seconds = std::max(longer.timeout_seconds, 40.0);
//     return next(longer);
//   });
//
// Set the request function and log in before the session is shared; after that
// every const member is safe from several threads at once. The wire protocol is
// described in edupage/README.md.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edupage/directory.h"
#include "edupage/lesson.h"
#include "tessalykit/json.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/net/url.h"
#include "tessalykit/timeutil.h"

namespace edupage {

namespace net = tessalykit::net;

// Form encoding with the fields in the given order ("a=1&b=x+y").
using tessalykit::net::form_encode;

using Request = std::function<net::HttpResponse(const net::HttpRequest&)>;

struct SessionOptions {
  // A full origin instead of https://{subdomain}.edupage.org (see origin.h).
  std::string origin;
  // The HTTP session's options: an extra CA file, the user agent. TLS
  // certificates are always verified.
  net::HttpOptions http;
  // The time-out the library gives each of its own requests.
  double timeout_seconds = 30;
};

// True when an answer is the site's login page, or a redirect to it: the site
// no longer knows the session (it expired, or nobody logged in). Callers that
// send their own requests through `Session::send` use this to log in again.
bool session_expired(const net::HttpResponse& response);

// The class id in an account's data: "userrow"."TriedaID" when it is a whole
// number other than 0; else minus the number of the first of "userGroups" (the
// keys of a map, the items of a list) written "Trieda-{number}"; else nothing.
std::optional<long long> account_class_id(const json& user_data);

class Session {
 public:
  explicit Session(SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The request function every request goes through; by default it sends with
  // the session's own cookie jar.
  const Request& request() const { return request_; }
  void set_request(Request request);

  // Requests through the request function, with the session's time-out.
  net::HttpResponse send(const net::HttpRequest& request) const { return request_(request); }
  net::HttpResponse get(const std::string& url) const;
  net::HttpResponse post_form(const std::string& url, const net::Fields& form,
                              const net::Fields& headers = {}) const;

  // Logs in. Raises tessalykit::ValueError for an unusable subdomain or origin
  // (before any request), BadCredentials when the site refuses the user name or
  // password, LoginFailed for another refusal, ProtocolError for pages it cannot
  // read, tessalykit::NetworkError when the site cannot be reached.
  void login(std::string_view username, std::string_view password, std::string_view subdomain);
  bool logged_in() const { return !user_id_.empty(); }

  const std::string& subdomain() const { return subdomain_; }
  // The school's origin ("https://myschool.edupage.org"); empty before login.
  const std::string& origin() const { return origin_; }
  // The origin followed by `path` ("/dashboard/eb.php?mode=ttday").
  std::string url(std::string_view path) const { return origin_ + std::string(path); }

  // The account's id ("Student4711") and the data the site gave at login (an
  // object with "userid", "userrow" with "TriedaID", "userGroups", ...; empty
  // before login).
  const std::string& user_id() const { return user_id_; }
  const json& user_data() const { return user_data_; }

  // The account's own timetable of a date; absent when the site has none for
  // that day (outside the school year). Raises SessionExpired when the site no
  // longer knows the session.
  std::optional<std::vector<Lesson>> timetable(const tessalykit::Date& date) const;

  // The raw days ("YYYY-MM-DD" -> the day's object with its "plan") from
  // Monday `monday` up to `days` days later, read through three week windows
  // (anchored on Monday, Thursday and Sunday) so that every day of the week is
  // covered. A window that fails is logged and skipped. Raises SessionExpired
  // when the site no longer knows the session, tessalykit::TessalyError when
  // the timetable page names no window or no window answers.
  json week_days(const tessalykit::Date& monday, int days) const;

  // The account's class id (the form of the class ids on the cards), read
  // from the data the site gave at login; absent when it names none.
  std::optional<long long> class_id() const { return account_class_id(user_data_); }

  // One day's "plan" list as lessons, resolved against this session's lists.
  std::vector<Lesson> parse_plan(const json& plan) const;

  // The school's look-up lists, fetched once per session on first use and
  // indexed; concurrent first calls wait for the one fetch.
  const Directory& directory() const;
  const std::vector<Teacher>& teachers() const { return directory().teachers(); }
  const std::vector<SchoolClass>& classes() const { return directory().classes(); }
  const std::vector<Subject>& subjects() const { return directory().subjects(); }
  const std::vector<Classroom>& classrooms() const { return directory().classrooms(); }

 private:
  // One call of the site's JSON interface at `path`; answers its "r".
  json _call(std::string_view path, json argument) const;

  SessionOptions options_;
  std::shared_ptr<net::HttpSession> http_;
  Request request_;
  std::string subdomain_, origin_, user_id_, gsh_;
  json user_data_ = json::object();
  mutable std::mutex directory_mutex_;
  mutable std::shared_ptr<const Directory> directory_;
};

}  // namespace edupage
