#pragma once
// A test mood-journal service on loopback that speaks version 1 of its REST
// API under "/api/v1/": ping, login, register, logout, sync/pull, sync/push,
// recommend, catalog and profile, with bearer tokens.
//
// Each account has its own journal. A push takes at most 500 entries (the
// rest are ignored), checks each one (uuid, date, mood key, level 1-4,
// percent 0-100, updated_at) and upserts it by uuid; a stored entry with a
// later updated_at is kept. Every stored change gets the next server time
// (ISO 8601 with microseconds, in the zone of the options), and a pull answers
// the entries changed after `since` in that order, at most 2000: a full page's
// `server_time` is the server time of its last entry, a shorter page's the
// latest server time given out. A `since` that does not parse as a time
// answers the whole journal, as the real service does with a raw "+".
//
// Switches make it refuse every token (401) or every request (429), refuse
// chosen uuids in a push, or run a function while a push is being handled;
// counters tell what the client did. Tests start it in-process on an
// ephemeral port; the program fake-lumvi runs it on its own.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tessalykit/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tessalykit::fakes {

struct FakeLumviOptions {
  int delay_ms = 0;              // added before every answer
  std::string zone = "+08:00";   // offset of the server times it gives out
  std::size_t push_limit = 500;  // entries taken from one push
  std::size_t page_size = 2000;  // entries answered by one pull
};

class FakeLumvi {
 public:
  explicit FakeLumvi(FakeLumviOptions options = {});
  ~FakeLumvi();
  FakeLumvi(const FakeLumvi&) = delete;
  FakeLumvi& operator=(const FakeLumvi&) = delete;

  // Starts serving on 127.0.0.1 (port 0: an ephemeral one); returns the site
  // address (the API lies below it at "/api/v1/"). Throws when it cannot.
  std::string start(int port = 0);
  void stop();
  std::string base_url() const;
  int port() const { return port_; }

  // Accounts.
  void add_user(const std::string& name, const std::string& password);
  // A valid token of the account, as a login would give it.
  std::string issue_token(const std::string& name);
  // Takes `token` as one of the account's (a service restarted with its data).
  void accept_token(const std::string& name, const std::string& token);
  // Stores entries in the account's journal as another device would have
  // pushed them (no checks, later updated_at not required); each gets a new
  // server time in the order given.
  void seed(const std::string& name, const std::vector<json>& entries);
  // The account's journal in server-time order, entries in their wire form.
  std::vector<json> journal(const std::string& name) const;
  // The next server time that will be given out, as text.
  std::string peek_server_time() const;

  // Switches.
  void set_delay_ms(int ms);
  void set_reject_tokens(bool on);  // every call that takes a token answers 401
  void set_rate_limited(bool on);   // every call answers 429
  void refuse(const std::string& uuid);
  // Runs once the next push has been read and before it is answered.
  void on_next_push(std::function<void()> hook);
  // Answers every request to the endpoint ("sync/pull/", ...) with this status
  // and body until cleared (a status of 0 clears it), after letting `after`
  // more requests through as usual.
  void set_canned(const std::string& endpoint, int status, std::string body = {}, int after = 0);

  // What the client did.
  int requests(const std::string& endpoint) const;  // "sync/pull/", "login/", ...
  int total_requests() const;
  // The raw query text of every pull, in order ("" without one).
  std::vector<std::string> pull_queries() const;
  // The number of entries answered by every pull, and sent by every push.
  std::vector<std::size_t> pull_sizes() const;
  std::vector<std::size_t> push_sizes() const;
  // The body of the last request to an endpoint, and one of its headers.
  json last_body(const std::string& endpoint) const;
  std::string last_header(const std::string& endpoint, const std::string& name) const;

 private:
  struct Stored {
    json entry;
    std::int64_t stamp = 0;
  };
  struct Account {
    std::string password;
    std::unordered_map<std::string, Stored> by_uuid;
    std::map<std::int64_t, std::string> by_stamp;
    std::string joined_at;
  };

  void _routes();
  // The account of the request's bearer token; answers 401 when none.
  Account* _authorised(const httplib::Request& req, httplib::Response& res);
  std::int64_t _next_stamp();
  std::string _format(std::int64_t stamp) const;
  void _store(Account& account, json entry);
  int _streak(const Account& account) const;
  std::string _new_token(const std::string& name);

  FakeLumviOptions options_;
  int zone_seconds_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // token -> account
  std::int64_t last_stamp_ = 0;
  bool reject_tokens_ = false;
  bool rate_limited_ = false;
  std::set<std::string> refused_;
  std::function<void()> push_hook_;
  struct Canned {
    int status = 0;
    std::string body;
    int after = 0;
  };
  std::map<std::string, Canned> canned_;
  std::map<std::string, int> requests_;
  int total_ = 0;
  std::vector<std::string> pull_queries_;
  std::vector<std::size_t> pull_sizes_;
  std::vector<std::size_t> push_sizes_;
  std::map<std::string, json> last_bodies_;
  std::map<std::string, std::map<std::string, std::string>> last_headers_;
  unsigned long token_counter_ = 0;
};

}  // namespace tessalykit::fakes
