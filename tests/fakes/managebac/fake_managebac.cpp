/*
 * Serves a scripted ManageBac site over HTTP on loopback with cpp-httplib, on a thread of its own,
 * so the client code can be exercised against it. Requests first pass a pre-routing hook, which
 * counts each request, stores its headers, applies the delay, the forced post redirect and any
 * set_page override. They then reach the routes, most of which check the session cookie and the
 * broken-class set before serving a fixture page rendered from the anchor day. Test-side switches
 * and the server's handlers share one mutex over the session, token, reply and upload records. The
 * constructor registers every route, so start can follow it at once, and the destructor calls
 * stop.
 */
#include "tests/fakes/managebac/fake_managebac.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/fakes/managebac/fixtures.h"
#include "tests/fakes/serving.h"

namespace tessalykit::testing {
namespace {

// Name of the cookie that carries the session id; the sign-in route sets it and _signed_in looks
// it up.
constexpr const char* kSessionCookie = "_managebac_session";
// The discussion page's CSRF token (its meta tag in the fixture).
constexpr const char* kDiscussionToken = "disc-token-30001";

// HTML-escapes the four characters &, <, > and " and copies every other byte through unchanged, so
// "a<b" becomes "a&lt;b". In this file it only escapes the path echoed by the download route.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The form fields of a url-encoded body, in their order.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
  // Pairs stay in body order. A repeated name gives two entries, and field() later returns the
  // first of them.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  // An empty body yields no fields. Because the test is `<=`, a trailing '&' yields one last empty
  // pair: "a=1&" gives ("a","1") and then ("","").
  while (pos <= body.size() && !body.empty()) {
    // find returns npos after the last '&'; clamping to size makes the last substr take the rest
    // of the body.
    const std::size_t amp = std::min(body.find('&', pos), body.size());
    const std::string pair = body.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    // The second argument makes decode_url turn '+' into a space, as url-encoded forms require. A
    // pair without '=' such as "b" gives ("b","").
    out.emplace_back(httplib::detail::decode_url(pair.substr(0, eq), true),
                     eq == std::string::npos
                         ? std::string()
                         : httplib::detail::decode_url(pair.substr(eq + 1), true));
    // Skips the '&'. After the last pair pos becomes size+1, which ends the loop.
    pos = amp + 1;
  }
  return out;
}

// A missing field and an empty one both give "", so callers cannot tell them apart.
std::string field(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& name) {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return {};
}

// Splits the Cookie header on ';' and strips leading spaces from each pair. For "a=1;
// _managebac_session=xyz" and the session name it returns "xyz". A missing header or cookie gives
// "".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ')
      pair.erase(0, 1);
    // The prefix test includes '=' so that a cookie whose name merely begins with `name` does not
    // match.
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// The counter prefix keeps tokens from different counter values distinct even if the random part
// repeated. The engine is thread_local because handlers run on the server's threads, so each
// thread seeds and advances its own. Counter 3 gives "3x" followed by a 64-bit number.
std::string random_token(unsigned long counter) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(counter) + "x" + std::to_string(rng());
}

// Body of every 404 this site answers.
constexpr const char* kNotFound = "<h1>The page you were looking for doesn't exist.</h1>";

// The token is derived from the task id and appears both in the csrf-token meta tag and in the
// hidden authenticity_token field. A client that copies the meta value into its X-CSRF-Token
// header therefore passes the upload route's comparison. The GET search form comes before the
// upload form, and the hidden _method=patch is what the upload route requires.
std::string dropbox_page(const std::string& class_id, const std::string& task_id) {
  const std::string task = "/student/classes/" + class_id + "/core_tasks/" + task_id;
  const std::string token = "dropbox-token-" + task_id;
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Dropbox | ManageBac</title><meta name=\"csrf-token\" content=\"" +
         token +
         "\"></head><body><main><h1>Submit Coursework</h1>"
         "<form class=\"search\" action=\"" +
         task +
         "/dropbox\" method=\"get\"><input type=\"search\" name=\"q\"></form>"
         "<form id=\"new_dropbox\" action=\"" +
         task +
         "/dropbox/upload\" method=\"post\" enctype=\"multipart/form-data\">"
         "<input type=\"hidden\" name=\"_method\" value=\"patch\">"
         "<input type=\"hidden\" name=\"authenticity_token\" value=\"" +
         token +
         "\"><input type=\"hidden\" name=\"dropbox[file_cache]\" value=\"\">"
         "<input type=\"file\" name=\"dropbox[assets_attributes][0][file]\">"
         "<input type=\"submit\" name=\"commit\" value=\"Upload\"></form>"
         "<a href=\"" +
         task + "\">Back to task</a></main></body></html>";
}

// The feed's shape depends on the class. 10001 gets a bare array, 10002 gets the array under
// "events", 10003 gets a single event under "items", and every other class gets an empty
// "calendar". An event's id is 900 plus its day offset, so "Unit test" at offset 3 has id 903 and
// runs 09:00 to 10:00 three days after the anchor.
json events_feed(const std::string& class_id, const Date& anchor) {
  const auto event = [&](const char* title, int offset) {
    const std::string day = anchor.plus_days(offset).iso();
    return json{{"id", 900 + offset},
                {"title", title},
                {"start", day + "T09:00:00"},
                {"end", day + "T10:00:00"},
                {"url", "/student/classes/" + class_id + "/events"}};
  };
  const json events = json::array({event("Unit test", 3), event("Field trip", 9)});
  if (class_id == "10001") return events;
  if (class_id == "10002") return json{{"events", events}};
  if (class_id == "10003") return json{{"items", json::array({event("Lab day", 2)})}};
  return json{{"calendar", json::array()}};
}

}  // namespace

// Routes are registered here, before start can begin listening.
FakeManageBac::FakeManageBac(FakeManageBacOptions options) : options_(std::move(options)) {
  _routes();
}

// stop joins only a joinable thread, so an earlier explicit stop does no harm here.
FakeManageBac::~FakeManageBac() {
  stop();
}

// port_ holds whatever serve_in_thread reports, and base_url is built from it.
std::string FakeManageBac::start(int port) {
  port_ = fakes::serve_in_thread(server_, thread_, "127.0.0.1", port, "fake ManageBac");
  return base_url();
}

// The server must stop first so that its listening loop returns; only then can the thread be
// joined.
void FakeManageBac::stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeManageBac::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeManageBac::set_login_form(LoginFormKind kind) {
  // The switches are read by handlers on server threads, so every setter takes the mutex.
  std::lock_guard lock(mutex_);
  form_kind_ = kind;
}

void FakeManageBac::set_token_place(TokenPlace place) {
  std::lock_guard lock(mutex_);
  token_place_ = place;
}

void FakeManageBac::set_accept_without_session(bool on) {
  std::lock_guard lock(mutex_);
  accept_without_session_ = on;
}

// With no ids left, every cookie fails _signed_in and guarded pages redirect to /login until a new
// sign-in.
void FakeManageBac::expire_sessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

void FakeManageBac::set_password(std::string password) {
  std::lock_guard lock(mutex_);
  // Taken under the lock because the sign-in route copies the password under the same lock.
  options_.password = std::move(password);
}

// Pages are numbered from 1. Page numbers up to `pages` get classes.html and higher ones get
// classes_empty.html.
void FakeManageBac::set_class_list_pages(int pages) {
  std::lock_guard lock(mutex_);
  class_list_pages_ = pages;
}

void FakeManageBac::fail_class(const std::string& class_id) {
  std::lock_guard lock(mutex_);
  // guard compares each route's first capture, the class id, against this set.
  failing_classes_.insert(class_id);
}

void FakeManageBac::set_upload_session_expired(bool on) {
  std::lock_guard lock(mutex_);
  upload_session_expired_ = on;
}

void FakeManageBac::set_post_redirect(int status, std::string location) {
  std::lock_guard lock(mutex_);
  // Status 0 turns the redirect off, since the pre-routing hook only redirects on a non-zero
  // status.
  post_redirect_status_ = status;
  post_redirect_location_ = std::move(location);
}

void FakeManageBac::set_upload_redirect(int status, std::string location) {
  std::lock_guard lock(mutex_);
  upload_redirect_status_ = status;
  upload_redirect_location_ = std::move(location);
}

void FakeManageBac::set_page(const std::string& path, std::string html) {
  std::lock_guard lock(mutex_);
  // Consulted by the pre-routing hook for GETs of exactly this path, ahead of any route, including
  // paths no route serves.
  pages_[path] = std::move(html);
}

int FakeManageBac::login_posts() const {
  // The getters return copies made under the lock, so tests can read them while the server keeps
  // running.
  std::lock_guard lock(mutex_);
  return login_posts_;
}

std::vector<std::pair<std::string, std::string>> FakeManageBac::last_login_fields() const {
  std::lock_guard lock(mutex_);
  return last_login_fields_;
}

std::vector<PostedReply> FakeManageBac::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

std::vector<Upload> FakeManageBac::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Keys are both bare paths and path-plus-query targets, as recorded by the pre-routing hook. An
// unknown key counts 0.
int FakeManageBac::requests(const std::string& path_or_target) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(path_or_target);
  return it == requests_.end() ? 0 : it->second;
}

std::string FakeManageBac::last_header(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = last_headers_.find(path);
  if (it == last_headers_.end()) return {};
  const auto h = it->second.find(name);  // httplib compares header names without case
  return h == it->second.end() ? std::string() : h->second;
}

// A file of that name in pages_dir wins over the compiled-in page. The text comes back unrendered.
// managebac_fixture signals an unknown name with out_of_range, which becomes nullopt here.
std::optional<std::string> FakeManageBac::_fixture(const std::string& name) const {
  if (!options_.pages_dir.empty()) {
    std::ifstream in(options_.pages_dir / name, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
  }
  try {
    return std::string(managebac_fixture(name));
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::string FakeManageBac::_page(const std::string& fixture) const {
  return _page_or(fixture, fixture);
}

std::string FakeManageBac::_page_or(const std::string& own, const std::string& shared) const {
  std::optional<std::string> text = _fixture(own);
  if (!text && shared != own) text = _fixture(shared);
  // When neither page exists this throws, rather than serving an empty page.
  if (!text) throw std::out_of_range("no fixture page " + shared);
  // Date placeholders are filled from the anchor day, or from today when no anchor was set.
  return render_fixture(*text, options_.anchor.value_or(Date::today()));
}

// Reads the unrendered task list of the class. The href is matched with its quotes, so task 5 does
// not match a link to task 55. For class 10001, task 5 and "/dropbox" it looks for
// "/student/classes/10001/core_tasks/5/dropbox" in quotes. A class without a list never links.
bool FakeManageBac::_lists_link(const std::string& class_id, const std::string& task_id,
                                const std::string& suffix) const {
  const auto list = _fixture("core_tasks_" + class_id + ".html");
  const std::string href =
      "\"/student/classes/" + class_id + "/core_tasks/" + task_id + suffix + "\"";
  return list && list->find(href) != std::string::npos;
}

bool FakeManageBac::_signed_in(const httplib::Request& req) const {
  // The cookie is parsed before the lock is taken. An empty value never counts, even if the set
  // somehow held "".
  const std::string session = cookie_value(req, kSessionCookie);
  std::lock_guard lock(mutex_);
  return !session.empty() && sessions_.contains(session);
}

// Each render with a token place other than kNone issues a fresh token into issued_tokens_. The
// sign-in post then consumes it once, so a reloaded page invalidates nothing but a replayed token
// fails.
std::string FakeManageBac::_login_page(const std::string& flash) {
  std::lock_guard lock(mutex_);
  std::string token;
  if (token_place_ != TokenPlace::kNone) {
    token = random_token(++counter_);
    issued_tokens_.insert(token);
  }
  std::string head = "<meta charset=\"utf-8\"><title>Sign In | ManageBac</title>";
  if (token_place_ == TokenPlace::kMeta) {
    head += "<meta name=\"csrf-token\" content=\"" + token + "\">";
  }
  std::string body = "<div class=\"f-topbar\">ManageBac</div>";
  if (!flash.empty()) {
    body += "<div class=\"alert alert-danger\"><span>Sign in failed</span>\n<span>" + flash +
            "</span></div>";
  }
  // kNoForm shows only an SSO link, so no form#session_form exists for a client to fill.
  if (form_kind_ == LoginFormKind::kNoForm) {
    body += "<h1>Sign in with your school account</h1><a href=\"/sso/start\">Continue with SSO</a>";
  } else {
    body += "<form id=\"session_form\" action=\"/sessions\" method=\"post\" class=\"simple_form\">";
    if (token_place_ == TokenPlace::kInput) {
      body += "<input type=\"hidden\" name=\"authenticity_token\" value=\"" + token + "\">";
    }
    // kIds uses the fields "login" and "password", which the sign-in route reads back for this
    // kind.
    if (form_kind_ == LoginFormKind::kIds) {
      body +=
          "<label for=\"session_login\">Email</label>"
          "<input id=\"session_login\" type=\"email\" name=\"login\">"
          "<label for=\"session_password\">Password</label>"
          "<input id=\"session_password\" type=\"password\" name=\"password\">"
          "<label><input type=\"checkbox\" name=\"remember_me\" value=\"1\"> Remember me</label>"
          "<input type=\"submit\" name=\"commit\" value=\"Sign in\">";
    } else {
      // Every other kind, kTypesOnly, has no ids. A decoy nickname field precedes the user[email]
      // and user[password] fields that the route reads.
      body +=
          "<input type=\"text\" name=\"user[nickname]\" class=\"hidden\">"
          "<input type=\"email\" name=\"user[email]\" placeholder=\"Email\">"
          "<input type=\"password\" name=\"user[password]\" placeholder=\"Password\">"
          "<button type=\"submit\">Sign in</button>";
    }
    body += "</form>";
  }
  body += "<p class=\"help\">Forgot your password? Contact your school.</p>";
  return "<!DOCTYPE html><html lang=\"en\"><head>" + head + "</head><body>" + body +
         "</body></html>";
}

void FakeManageBac::_routes() {
  auto& s = server_;
  // Runs before every route. Returning Handled ends the request here, and Unhandled lets normal
  // routing go on.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      // Both the bare path and the path with its query are counted. GET /student/classes/my?page=2
      // adds one to "/student/classes/my" and one to "/student/classes/my?page=2". Only the latest
      // request's headers per path are kept.
      ++requests_[req.path];
      last_headers_[req.path] = req.headers;
      const std::string query = req.target.find('?') == std::string::npos
                                    ? std::string()
                                    : req.target.substr(req.target.find('?'));
      if (!query.empty()) ++requests_[req.path + query];
    }
    // The sleep happens after the lock is released, so a slow answer does not hold up other
    // requests or test calls.
    if (options_.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    }
    // The forced redirect answers before the body is read, so login_posts_, the token and the
    // reply records stay untouched.
    if (req.method == "POST" && (req.path == "/sessions" || req.path.ends_with("/replies"))) {
      std::lock_guard lock(mutex_);
      if (post_redirect_status_ != 0) {
        res.set_redirect(post_redirect_location_, post_redirect_status_);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "GET") {
      std::optional<std::string> page;
      {
        // The override is copied out and the lock released before _signed_in, which takes the same
        // non-recursive mutex itself.
        std::lock_guard lock(mutex_);
        if (const auto it = pages_.find(req.path); it != pages_.end()) page = it->second;
      }
      if (page) {
        if (_signed_in(req)) {
          res.set_content(render_fixture(*page, options_.anchor.value_or(Date::today())),
                          "text/html; charset=utf-8");
        } else {
          res.set_redirect("/login");
        }
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Shared helper: sets the status (200 unless given) and an HTML body.
  const auto html = [](httplib::Response& res, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
  };

  // Student pages need a session; a page of a broken class answers 500.
  const auto guard = [this, html](const httplib::Request& req, httplib::Response& res) {
    // Signed-out requests get /login even on a failing class, because the session is checked
    // first.
    if (!_signed_in(req)) {
      res.set_redirect("/login");
      return false;
    }
    // Routes with a capture group have the class id as matches[1]; plain routes have at most the
    // whole match and skip the class check.
    if (req.matches.size() > 1) {
      std::lock_guard lock(mutex_);
      if (failing_classes_.contains(req.matches[1].str())) {
        html(res, "<h1>We're sorry, but something went wrong.</h1>", 500);
        return false;
      }
    }
    return true;
  };

  s.Get("/login", [this, html](const httplib::Request&, httplib::Response& res) {
    html(res, _login_page(""));
  });

  s.Post("/sessions", [this, html](const httplib::Request& req, httplib::Response& res) {
    // The post is counted and its fields kept before any check, so a rejected sign-in still shows
    // in login_posts and last_login_fields.
    const auto fields = form_fields(req.body);
    LoginFormKind kind;
    bool token_ok = true;
    bool accept_without_session;
    std::string account_password;
    {
      std::lock_guard lock(mutex_);
      ++login_posts_;
      last_login_fields_ = fields;
      kind = form_kind_;
      accept_without_session = accept_without_session_;
      account_password = options_.password;
      if (token_place_ != TokenPlace::kNone) {
        // Erasing consumes the token, so it passes once. A missing field looks up "", which is
        // never issued because every token begins with a counter value.
        token_ok = issued_tokens_.erase(field(fields, "authenticity_token")) == 1;
      }
    }
    if (!token_ok) {
      // _login_page locks mutex_ itself, so it is called only after the block above has released
      // it.
      html(res, _login_page("Invalid authenticity token, please reload the page."), 422);
      return;
    }
    const bool ids = kind == LoginFormKind::kIds;
    const std::string email = field(fields, ids ? "login" : "user[email]");
    const std::string password = field(fields, ids ? "password" : "user[password]");
    // The email comes from the options unlocked, while the password comes from the copy taken
    // under the lock, since set_password can change it.
    if (email != options_.email || password != account_password) {
      html(res, _login_page("Invalid Email or Password."));
      return;
    }
    // The credentials are right but the answer is a 200 page with no cookie and no redirect.
    if (accept_without_session) {
      html(res,
           "<html><body><h1>Welcome</h1><p>Parent accounts use the parent portal.</p>"
           "</body></html>");
      return;
    }
    std::string session;
    {
      std::lock_guard lock(mutex_);
      // A new random token becomes the session id. The id stays valid until expire_sessions clears
      // it.
      session = random_token(++counter_);
      sessions_.insert(session);
    }
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=" + session + "; path=/; HttpOnly");
    res.set_redirect("/student");
  });

  s.Get("/student", [this, guard, html](const httplib::Request& req, httplib::Response& res) {
    if (guard(req, res)) html(res, _page("student.html"));
  });

  s.Get("/student/classes/my",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          // A missing or unparsable page stays 1, and page 0 or below still counts as listed. With
          // set_class_list_pages(2), pages 1 and 2 list classes and page 3 is empty.
          int page = 1;
          try {
            page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
          } catch (const std::exception&) {
          }
          int listed;
          {
            std::lock_guard lock(mutex_);
            listed = class_list_pages_;
          }
          html(res, _page(page <= listed ? "classes.html" : "classes_empty.html"));
        });

  s.Get(R"(/student/classes/(\d+)/core_tasks)",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          const std::string name = "core_tasks_" + req.matches[1].str() + ".html";
          // A class without its own task list gets the empty list instead of an error.
          html(res, _page_or(name, "core_tasks_empty.html"));
        });

  // A task opens only under the class that lists it.
  s.Get(R"(/student/classes/(\d+)/core_tasks/(\d+))",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          // A task opens only when its class's list links to it. Otherwise the answer is 404, even
          // if a detail page for that task exists.
          if (_lists_link(req.matches[1].str(), req.matches[2].str(), "")) {
            html(res,
                 _page_or("task_detail_" + req.matches[2].str() + ".html", "task_detail.html"));
          } else {
            html(res, kNotFound, 404);
          }
        });

  s.Get(R"(/student/classes/(\d+)/units)",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          const std::string name = "units_" + req.matches[1].str() + ".html";
          // A class without its own units page is shown the units of class 10002.
          html(res, _page_or(name, "units_10002.html"));
        });

  s.Get(R"(/student/classes/(\d+)/files)",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (guard(req, res)) html(res, _page("files.html"));
        });

  s.Get(R"(/student/classes/(\d+)/events\.json)", [this, guard](const httplib::Request& req,
                                                                httplib::Response& res) {
    if (!guard(req, res)) return;
    // Answers JSON rather than HTML, with dates from the same anchor as the pages.
    const json feed = events_feed(req.matches[1].str(), options_.anchor.value_or(Date::today()));
    res.set_content(feed.dump(), "application/json");
  });

  s.Get(R"(/student/classes/(\d+)/discussions)", [this, guard, html](const httplib::Request& req,
                                                                     httplib::Response& res) {
    if (guard(req, res)) {
      html(res, _page_or("discussions_" + req.matches[1].str() + ".html", "discussions.html"));
    }
  });

  s.Get(R"(/student/classes/(\d+)/discussions/(\d+))",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          // Posted replies for this class and thread are appended at the page's marker, so the
          // client can see its own post after reloading.
          std::string page = _page_or("discussion_detail_" + req.matches[2].str() + ".html",
                                      "discussion_detail.html");
          std::string added;
          {
            std::lock_guard lock(mutex_);
            int n = 0;
            for (const PostedReply& r : replies_) {
              // n counts replies across all threads, before the filter, so ids stay unique
              // site-wide: the third reply posted anywhere becomes reply_49003.
              ++n;
              if (r.class_id != req.matches[1].str() || r.discussion_id != req.matches[2].str())
                continue;
              added += "<div class=\"reply" + std::string(r.is_private ? " private" : "") +
                       "\" id=\"reply_" + std::to_string(49000 + n) +
                       "\"><div class=\"header\">Lin Wei | Student Posted on Today at 9:00 AM "
                       "<a href=\"#\">Reply</a></div><div class=\"fr-view\">" +
                       r.body + "</div></div>";
            }
          }
          const std::string marker = "<!--new-replies-->";
          // Only the first marker is replaced. A page without one shows no posted replies.
          if (const auto at = page.find(marker); at != std::string::npos) {
            page.replace(at, marker.size(), added);
          }
          html(res, page);
        });

  s.Post(R"(/student/classes/(\d+)/discussions/(\d+)/replies)",
         [this, guard, html](const httplib::Request& req, httplib::Response& res) {
           // The session is checked before the headers, so a signed-out post is sent to /login
           // rather than getting a 404.
           if (!guard(req, res)) return;
           // As the real site: without the script headers the route does not exist.
           if (req.get_header_value("X-CSRF-Token") != kDiscussionToken ||
               req.get_header_value("X-Requested-With") != "XMLHttpRequest") {
             html(res, kNotFound, 404);
             return;
           }
           // Only "1" counts as true for the private and notify flags, and a missing body is
           // stored as "".
           const auto fields = form_fields(req.body);
           {
             std::lock_guard lock(mutex_);
             replies_.push_back(PostedReply{req.matches[1].str(), req.matches[2].str(),
                                            field(fields, "reply[body]"),
                                            field(fields, "reply[private]") == "1",
                                            field(fields, "reply[notify_via_email]") == "1"});
           }
           // Answers with script, not a redirect, and the reply is recorded before this answer is
           // sent.
           res.set_content("window.location.reload();", "text/javascript");
         });

  s.Get("/student/tasks_and_deadlines",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (!guard(req, res)) return;
          // Only the views "upcoming" and "overdue" have fixture pages; any other view, or none,
          // gets a near-empty page.
          const std::string view = req.get_param_value("view");
          if (view == "upcoming" || view == "overdue") {
            html(res, _page("deadlines_" + view + ".html"));
          } else {
            html(res, "<html><body><main><p>Nothing here.</p></main></body></html>");
          }
        });

  s.Get("/student/ib/activity/cas",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (guard(req, res)) html(res, _page("cas.html"));
        });

  // Only this one project id is served.
  s.Get("/student/ib/pbl/778",
        [this, guard, html](const httplib::Request& req, httplib::Response& res) {
          if (guard(req, res)) html(res, _page("ee.html"));
        });

  // The dropbox routes are registered after the task routes above.
  _dropbox_routes();

  // The signed storage links of the files page.
  s.Get(R"(/files/download/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    // Needs no session. The body is "file " plus the escaped captured path.
    res.set_content("file " + escape(req.matches[1].str()), "application/octet-stream");
  });
}

}  // namespace tessalykit::testing

namespace tessalykit::testing {

void FakeManageBac::_dropbox_routes() {
  auto& s = server_;
  // Checks the cookie directly rather than via guard, so fail_class does not affect this page. The
  // task's "/dropbox" link must be on its class's list.
  s.Get(R"(/student/classes/(\d+)/core_tasks/(\d+)/dropbox)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!_signed_in(req)) {
            res.set_redirect("/login");
          } else if (_lists_link(req.matches[1].str(), req.matches[2].str(), "/dropbox")) {
            res.set_content(dropbox_page(req.matches[1].str(), req.matches[2].str()),
                            "text/html; charset=utf-8");
          } else {
            res.status = 404;
            res.set_content(kNotFound, "text/html; charset=utf-8");
          }
        });

  // Every multipart post to a dropbox route is recorded. As on the real site,
  // the route exists only for the form's "_method" override, and the token of
  // the header must be the form's.
  s.Post(R"((/.*dropbox.*))", [this](const httplib::Request& req, httplib::Response& res) {
    // The post is recorded before any check, so rejected and redirected uploads show in uploads()
    // too.
    Upload upload;
    upload.path = req.path;
    upload.csrf_header = req.get_header_value("X-CSRF-Token");
    upload.signed_in = _signed_in(req);
    bool expired;
    int redirect_status;
    std::string redirect_location;
    // Multipart parts without a filename are kept as text fields in order. For parts with one, the
    // last file part seen is the one recorded. A non-multipart body has no parts, so it fails the
    // _method check.
    for (const auto& [name, part] : req.files) {
      if (part.filename.empty()) {
        upload.fields.emplace_back(name, part.content);
      } else {
        upload.file_field = name;
        upload.file_name = part.filename;
        upload.file_content = part.content;
      }
    }
    {
      // The switches are snapshotted in the same locked block that records the upload.
      std::lock_guard lock(mutex_);
      uploads_.push_back(upload);
      expired = upload_session_expired_;
      redirect_status = upload_redirect_status_;
      redirect_location = upload_redirect_location_;
    }
    // The checks run in a fixed order: forced redirect, then session, then _method, then token and
    // file. A signed-out post without _method therefore gets /login, not 404.
    if (redirect_status != 0) {
      res.set_redirect(redirect_location, redirect_status);
    } else if (!upload.signed_in || expired) {
      res.set_redirect("/login");
    } else if (field(upload.fields, "_method") != "patch") {
      res.status = 404;
      res.set_content(kNotFound, "text/html; charset=utf-8");
    } else if (upload.csrf_header.empty() ||
               upload.csrf_header != field(upload.fields, "authenticity_token") ||
               upload.file_field.empty()) {
      res.status = 422;
      res.set_content("<h1>The change you wanted was rejected.</h1>", "text/html; charset=utf-8");
    } else {
      // An accepted upload is redirected to the student home page.
      res.set_redirect("/student");
    }
  });
}

}  // namespace tessalykit::testing
