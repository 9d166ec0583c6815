#pragma once
// A test EduPage site on loopback that speaks the protocol of edupage/README.md:
// the login form and its refusal, the account's page with the user data, the
// week windows (eb.php and gcall), the timetable of a day, the look-up lists,
// sessions that can be expired at will, request counters and a delay for every
// answer. Its school is GradeFixture. Tests start it in-process on an ephemeral
// port; the program fake-edupage runs it on its own.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tessalykit/timeutil.h"
#include "tests/fakes/edupage/grade_fixture.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tessalykit::fakes {

struct FakeEdupageOptions {
  std::string user = "chen.lin";
  std::string password = "Tessaly-2025";
  std::string host = "127.0.0.1";
  int port = 0;      // 0: an ephemeral port
  int delay_ms = 0;  // added before every answer
  // false: the account's "TriedaID" is empty; its class is only in "userGroups".
  bool class_in_userrow = true;
  // true: "userGroups" is a map whose keys are the groups, instead of a list.
  bool groups_as_map = false;
  // Both set: the site speaks https with this certificate.
  std::filesystem::path cert, key;
  // The week the school year is placed around; default: today.
  std::optional<Date> today;
};

// How a gcall window answers.
enum class WindowFault {
  None,
  Empty,          // {"dates": {}}
  MissingMarker,  // the payload without the user id in front of it
};

class FakeEdupage {
 public:
  static constexpr const char* kUserId = "Student4711";

  // Starts listening; throws std::runtime_error when it cannot.
  explicit FakeEdupage(FakeEdupageOptions options = {});
  ~FakeEdupage();
  FakeEdupage(const FakeEdupage&) = delete;
  FakeEdupage& operator=(const FakeEdupage&) = delete;

  // "http://127.0.0.1:PORT" (https with a certificate).
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  const GradeFixture& fixture() const { return fixture_; }

  // The gcall window around `anchor` (every window when absent) answers with
  // `fault` from now on. A fault for a date wins over the one for every window.
  void set_window_fault(WindowFault fault, std::optional<Date> anchor = std::nullopt);
  // Forgets every logged-in session: the next request of each gets the login page.
  void expire_sessions();

  // Requests received for a path (without the query), and in all.
  int requests(std::string_view path) const;
  int total_requests() const;
  void reset_counters();

 private:
  // One browser session of the site, keyed by its cookie.
  struct State {
    bool logged_in = false;
    std::string csrf;      // the token of the last login form
    std::string gsh;       // the session hash of the logged-in account
    std::set<long> gpids;  // page ids handed out by eb.php
  };

  void _routes();
  // The logged-in state of the request's session cookie, or nothing.
  std::optional<State> _logged_in(const httplib::Request& req) const;
  // A new session id with `state`; answers the cookie to set.
  std::string _new_session(State state);
  std::string _token(std::size_t hex_digits);
  std::optional<WindowFault> _window_fault(const Date& anchor) const;
  void _gcall(const httplib::Request& req, httplib::Response& res, const State& state);
  void _json_call(const httplib::Request& req, httplib::Response& res, const State& state);

  FakeEdupageOptions options_;
  GradeFixture fixture_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string origin_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, State> sessions_;
  std::map<std::string, int, std::less<>> counters_;
  int total_ = 0;
  std::optional<WindowFault> all_windows_;
  std::map<Date, WindowFault> windows_;
  long next_gpid_ = 4120;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace tessalykit::fakes
