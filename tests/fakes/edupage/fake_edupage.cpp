/*
 * A fake EduPage web server on cpp-httplib: plain HTTP, or HTTPS when both a certificate and a key
 * are given, bound to a chosen or free port and serving from its own thread. A client first
 * fetches /login/ for a session cookie and a one-use CSRF token, then posts the credentials and
 * gets a new logged-in session with its own `gsh` signature. Guarded pages hand out `gpid` numbers
 * recorded in that session, and /gcall and the JSON calls check them against the session before
 * answering from the fixture. Sessions, request counters and window faults are shared across
 * handler threads under `mutex_`, and tests may inject faults, expire sessions or read the
 * counters at any time.
 */
#include "tests/fakes/edupage/fake_edupage.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::fakes {
namespace {

// Name of the session cookie that every session lookup reads and every login response sets.
constexpr const char* kCookie = "PHPSESSID";

// The value of the session cookie in the request's Cookie header.
std::string cookie_of(const httplib::Request& req) {
  // Returns an empty string when the cookie is absent; `_new_session` ids have 26 digits, so an
  // empty id matches no session.
  const std::string header = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    // A missing ';' gives npos, which min turns into the header's end, so the last pair is read
    // too.
    const std::size_t end = std::min(header.find(';', pos), header.size());
    std::string_view pair(header.data() + pos, end - pos);
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    // Prefix test including the '=': in "a=1; PHPSESSID=abc" the second pair yields "abc", while a
    // cookie like "PHPSESSIDX=..." does not match.
    if (pair.rfind(std::string(kCookie) + "=", 0) == 0)
      return std::string(pair.substr(std::string_view(kCookie).size() + 1));
    pos = end + 1;
  }
  return {};
}

void set_cookie(httplib::Response& res, const std::string& id) {
  res.set_header("Set-Cookie", std::string(kCookie) + "=" + id + "; Path=/; HttpOnly");
}

// JSON that may stand inside a <script> element.
std::string script_json(const json& value) {
  std::string text = dump_compact(value);
  // Each "</" becomes "<\/" so a string such as "</script>" inside the data cannot close the
  // element; the search resumes at+3, just past the three inserted characters.
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
    text.replace(at, 2, "<\\/");
  return text;
}

std::string page(const std::string& title, const std::string& body) {
  // Title and body are inserted as they are, without escaping, into a Slovak-language page that
  // loads the edubar script.
  return "<!DOCTYPE html>\n<html lang=\"sk\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title>\n<script src=\"/global/pics/js/edubarUtils.js?v=20251201\"></script>"
         "</head>\n<body>\n" +
         body + "\n</body></html>\n";
}

// The fields of a form body in the order they came.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  // An empty body gives no fields. A trailing '&' gives one more empty field: "a=1&b" gives
  // (a,"1"),(b,""), and "a=1&" gives (a,"1"),("","").
  while (pos <= body.size() && !body.empty()) {
    const std::size_t end = std::min(body.find('&', pos), body.size());
    const std::string pair = body.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    // A pair without '=' becomes a key with an empty value; decode_url with `true` also turns '+'
    // into a space.
    out.emplace_back(httplib::detail::decode_url(pair.substr(0, eq), true),
                     eq == std::string::npos
                         ? std::string()
                         : httplib::detail::decode_url(pair.substr(eq + 1), true));
    pos = end + 1;
  }
  return out;
}

void bad_request(httplib::Response& res, const std::string& why) {
  // Status 400 with a JavaScript call carrying the reason as a JSON string.
  res.status = 400;
  res.set_content("ttday.error(" + dump_compact(why) + ");", "text/javascript");
}

// Leaves the status at its default and reports the failure only inside the body, under "e".
void json_error(httplib::Response& res, const std::string& code, const std::string& message) {
  res.set_content(dump_compact({{"e", {{"code", code}, {"message", message}}}}),
                  "application/json");
}

}  // namespace

// The timetable fixture is anchored at `options.today` when given, else at today's date.
FakeEdupage::FakeEdupage(FakeEdupageOptions options)
    : options_(std::move(options)), fixture_(options_.today.value_or(Date::today())) {
  // TLS needs both files; with only one of them the server falls back to plain HTTP.
  const bool tls = !options_.cert.empty() && !options_.key.empty();
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(options_.cert.c_str(), options_.key.c_str());
    if (!ssl->is_valid()) throw std::runtime_error("fake-edupage: the certificate cannot be used");
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Routes are installed before binding, so no request can arrive before its handler exists.
  _routes();
  // Port 0 asks for any free port; a failed bind leaves `port_` at zero or below, which the next
  // check turns into an exception.
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) throw std::runtime_error("fake-edupage: cannot listen on " + options_.host);
  const std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  origin_ = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits until the listener runs, so a caller can connect as soon as the constructor returns.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEdupage::~FakeEdupage() {
  // The listener is stopped first so the serving thread's loop ends and the join can return.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// With an anchor the fault applies to that date only. Without one, every per-date fault is dropped
// and the fault applies to all dates.
void FakeEdupage::set_window_fault(WindowFault fault, std::optional<Date> anchor) {
  std::lock_guard lock(mutex_);
  if (anchor) {
    windows_[*anchor] = fault;
  } else {
    windows_.clear();
    all_windows_ = fault;
  }
}

std::optional<WindowFault> FakeEdupage::_window_fault(const Date& anchor) const {
  std::lock_guard lock(mutex_);
  // A per-date fault takes precedence over the all-dates one.
  if (const auto it = windows_.find(anchor); it != windows_.end()) return it->second;
  return all_windows_;
}

void FakeEdupage::expire_sessions() {
  // Drops every session, including ones not yet logged in, so the next guarded request redirects
  // to /login/?expired=1.
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

int FakeEdupage::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // Counted by exact request path; a path never requested gives 0.
  const auto it = counters_.find(path);
  return it == counters_.end() ? 0 : it->second;
}

int FakeEdupage::total_requests() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void FakeEdupage::reset_counters() {
  std::lock_guard lock(mutex_);
  counters_.clear();
  total_ = 0;
}

std::string FakeEdupage::_token(std::size_t hex_digits) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The lock guards the shared random generator; callers ask for tokens outside their own locked
  // blocks.
  std::lock_guard lock(mutex_);
  while (out.size() < hex_digits)
    out.push_back(hex[random_() % 16]);
  return out;
}

std::string FakeEdupage::_new_session(State state) {
  const std::string id = _token(26);
  std::lock_guard lock(mutex_);
  sessions_[id] = std::move(state);
  return id;
}

// Returns a copy, so the handler runs without holding the lock; an unknown cookie or a session
// that has not logged in gives nothing.
std::optional<FakeEdupage::State> FakeEdupage::_logged_in(const httplib::Request& req) const {
  const std::string id = cookie_of(req);
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || !it->second.logged_in) return std::nullopt;
  return it->second;
}

void FakeEdupage::_routes() {
  auto& s = *server_;
  // Runs before routing, so every request is counted, including unmatched paths and refused ones;
  // returning Unhandled lets normal routing go on.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard lock(mutex_);
      ++counters_[req.path];
      ++total_;
    }
    if (options_.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/login/", [this](const httplib::Request& req, httplib::Response& res) {
    // Every visit of the form gets a fresh token; a visitor without a session
    // gets one first.
    const std::string csrf = _token(32);
    // An existing session keeps its id and gets the new token; an unknown cookie id is cleared so
    // a fresh session is made below.
    std::string id = cookie_of(req);
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(id);
      if (it != sessions_.end())
        it->second.csrf = csrf;
      else
        id.clear();
    }
    if (id.empty()) set_cookie(res, _new_session(State{false, csrf, "", {}}));
    std::string notice;
    const std::string msg = req.get_param_value("msg");
    if (msg == "BadCredentials")
      notice = "<p class=\"error\">Nesprávne meno alebo heslo.</p>";
    else if (req.has_param("expired"))
      notice = "<p class=\"info\">Boli ste odhlásení.</p>";
    res.set_content(page("EduPage - Prihlásenie",
                         notice +
                             "<form method=\"post\" action=\"/login/edubarLogin.php\">\n"
                             "<input type=\"hidden\" name=\"csrfauth\" value=\"" +
                             csrf +
                             "\">\n<input type=\"text\" name=\"username\">\n"
                             "<input type=\"password\" name=\"password\">\n"
                             "<button type=\"submit\">Prihlásiť sa</button>\n</form>"),
                    "text/html; charset=utf-8");
  });

  // The token must be non-empty and equal to the form's `csrfauth`. It is cleared whether it
  // matched or not, so a second post with the same token goes to msg=Csrf.
  s.Post("/login/edubarLogin.php", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = cookie_of(req);
    bool token_ok = false;
    {
      std::lock_guard lock(mutex_);
      const auto it = sessions_.find(id);
      token_ok = it != sessions_.end() && !it->second.csrf.empty() &&
                 it->second.csrf == req.get_param_value("csrfauth");
      if (it != sessions_.end()) it->second.csrf.clear();  // a token serves once
    }
    if (!token_ok) return res.set_redirect("/login/?msg=Csrf");
    if (req.get_param_value("username") != options_.user ||
        req.get_param_value("password") != options_.password) {
      return res.set_redirect("/login/?msg=BadCredentials");
    }
    // A login gets a new session id, as the real site does.
    {
      std::lock_guard lock(mutex_);
      // The pre-login session is discarded so its id cannot be used as a logged-in one; the new
      // session gets an 8-digit `gsh`.
      sessions_.erase(id);
    }
    set_cookie(res, _new_session(State{true, "", _token(8), {}}));
    res.set_redirect("/user/");
  });

  // Pages and calls of a logged-in account; anybody else is sent to the login page.
  auto guarded = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      const auto state = _logged_in(req);
      if (!state) return res.set_redirect("/login/?expired=1");
      handler(req, res, *state);
    };
  };

  s.Get("/user/",
        guarded([this](const httplib::Request&, httplib::Response& res, const State& state) {
          // With `groups_as_map` the same groups are sent as an object with `true` values instead
          // of an array.
          json groups = json::array({"Trieda-32", "Skupina-211", "Skupina-226", "Rocnik-11"});
          if (options_.groups_as_map) {
            json map = json::object();
            for (const auto& g : groups)
              map[g.get<std::string>()] = true;
            groups = map;
          }
          // With `class_in_userrow` unset, `TriedaID` is empty and the class shows only through
          // the groups.
          const json data = {{"userid", kUserId},
                             {"edupage", "tessaly"},
                             {"gsechash", state.gsh},
                             {"userrow",
                              {{"StudentID", "4711"},
                               {"meno", "Lin"},
                               {"priezvisko", "Chen"},
                               {"TriedaID", options_.class_in_userrow ? "-32" : ""},
                               {"email", "chen.lin@students.example.edu"}}},
                             {"userGroups", groups},
                             {"lang", "zh"}};
          res.set_content(page("EduPage - Lin Chen",
                               "<div id=\"edubar\"></div>\n<script>\n$j(document).ready(function() "
                               "{\n  userhome(" +
                                   script_json(data) + ");\n});\n</script>"),
                          "text/html; charset=utf-8");
        }));

  s.Get("/dashboard/eb.php",
        guarded([this](const httplib::Request& req, httplib::Response& res, const State& state) {
          // Only the `ttday` mode exists; any other mode gets a bare 404.
          if (req.get_param_value("mode") != "ttday") {
            res.status = 404;
            return;
          }
          long gpid = 0;
          {
            std::lock_guard lock(mutex_);
            // The gpid counter is shared by all sessions, so each page view gets a number never
            // handed out before, recorded in the viewer's session.
            gpid = ++next_gpid_;
            if (auto it = sessions_.find(cookie_of(req)); it != sessions_.end())
              it->second.gpids.insert(gpid);
          }
          res.set_content(page("EduPage - Rozvrh",
                               "<div id=\"ttday\"></div>\n<script>\nvar ebUrl = \"/gcall?gpid=" +
                                   std::to_string(gpid) + "&gsh=" + state.gsh +
                                   "\";\nttday.init(ebUrl, {\"mode\": \"ttday\"});\n</script>"),
                          "text/html; charset=utf-8");
        }));

  s.Post("/gcall", guarded([this](const httplib::Request& req, httplib::Response& res,
                                  const State& state) { _gcall(req, res, state); }));

  const auto json_call = guarded([this](const httplib::Request& req, httplib::Response& res,
                                        const State& state) { _json_call(req, res, state); });
  s.Post("/timetable/server/daytt.js", json_call);
  s.Post("/rpr/server/maindbi.js", json_call);
}

void FakeEdupage::_gcall(const httplib::Request& req, httplib::Response& res, const State& state) {
  // Only the content type's prefix is checked, so a charset suffix is accepted.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return bad_request(res, "form expected");
  const auto fields = form_fields(req.body);
  static const char* const order[] = {"gpid",    "gsh",  "action", "user",
                                      "changes", "date", "dateto", "_LJSL"};
  // The fields must match this list exactly, with none missing or extra and in this order.
  if (fields.size() != std::size(order)) return bad_request(res, "wrong fields");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].first != order[i]) return bad_request(res, "wrong field order");
  }
  const auto value = [&](std::size_t i) -> const std::string& { return fields[i].second; };
  long gpid = 0;
  try {
    gpid = std::stol(value(0));
  } catch (const std::exception&) {
    return bad_request(res, "bad gpid");
  }
  // The window belongs to the page whose gpid is one less.
  if (!state.gpids.count(gpid - 1)) return bad_request(res, "unknown gpid");
  if (value(1) != state.gsh) return bad_request(res, "bad gsh");
  // The `changes` field must be "{}" and `_LJSL` must be "4096".
  if (value(2) != "loadData" || value(3) != kUserId || value(4) != "{}" || value(7) != "4096")
    return bad_request(res, "bad request");
  const auto anchor = Date::parse(value(5));
  // `dateto` must still parse as a date even though the answer ignores it.
  if (!anchor || !Date::parse(value(6))) return bad_request(res, "bad date");

  // The answer holds the day before, the day and the day after; "dateto" is ignored.
  json dates = json::object();
  // An Empty fault leaves `dates` empty, and dates the fixture has no data for are simply left
  // out.
  const auto fault = _window_fault(*anchor).value_or(WindowFault::None);
  if (fault != WindowFault::Empty) {
    for (int d = -1; d <= 1; ++d) {
      const Date day = anchor->plus_days(d);
      if (auto data = fixture_.day(day)) dates[day.iso()] = std::move(*data);
    }
  }
  const std::string payload = dump_compact({{"dates", dates}});
  const std::string tail = ",[\"ttday\"," + std::to_string(gpid) + "]);";
  // MissingMarker drops the leading user-id argument, giving
  // `ttday.loadDataCallback({...},["ttday",6]);` instead of `ttday.loadDataCallback("<user
  // id>",{...},["ttday",6]);`.
  if (fault == WindowFault::MissingMarker) {
    res.set_content("ttday.loadDataCallback(" + payload + tail, "text/javascript");
  } else {
    res.set_content("ttday.loadDataCallback(\"" + std::string(kUserId) + "\"," + payload + tail,
                    "text/javascript");
  }
}

void FakeEdupage::_json_call(const httplib::Request& req, httplib::Response& res,
                             const State& state) {
  // Parsing does not throw; a malformed body becomes a discarded value, which fails the object
  // check.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("__args") || !body["__args"].is_array() ||
      body["__args"].size() != 2 || !body["__args"][1].is_object())
    return json_error(res, "BadArgs", "Chybné parametre");
  if (body.value("__gsh", std::string()) != state.gsh)
    return json_error(res, "BadGsh", "Neplatný podpis požiadavky");
  const json& arg = body["__args"][1];
  // The function name comes from the query string, while the arguments come from the JSON body.
  const std::string func = req.get_param_value("__func");

  if (req.path == "/timetable/server/daytt.js" && func == "getDayPlan") {
    const auto date = Date::parse(arg.value("date", std::string()));
    if (!date) return json_error(res, "BadDate", "Chybný dátum");
    const auto day = fixture_.day(*date);
    // A date the fixture lacks gives `"r": null` rather than an error.
    res.set_content(dump_compact({{"r", day ? *day : json()}}), "application/json");
  } else if (req.path == "/rpr/server/maindbi.js" && func == "mainDBIAccessor") {
    const json wanted = arg.value("tables", json::array());
    const json all = fixture_.tables();
    json tables = json::array();
    for (const json& table : all["tables"]) {
      // Tables come back in the fixture's order, not the order asked for, and unknown ids are
      // dropped.
      if (std::find(wanted.begin(), wanted.end(), table["id"]) != wanted.end())
        tables.push_back(table);
    }
    res.set_content(dump_compact({{"r", {{"tables", tables}}}}), "application/json");
  } else {
    // Known paths with the wrong function, and either function on the other path, both land here.
    json_error(res, "UnknownFunction", "Neznáma funkcia");
  }
}

}  // namespace tessalykit::fakes
