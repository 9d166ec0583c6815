#pragma once
// A scripted language model on loopback that speaks both protocols the
// assistant uses, streaming its answers as server-sent events:
//   POST <any prefix>/chat/completions   OpenAI chat completions
//   POST <any prefix>/v1/messages        Anthropic Messages
// Each request is answered by the next round of its script (model_script.h)
// and recorded with its headers and body, so tests can check what the
// program sent. Tests start it in-process on an ephemeral port; the program
// fake-model runs it on its own.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessalykit/json.h"
#include "tests/fakes/model/model_script.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tessalykit::fakes {

struct FakeModelOptions {
  std::string host = "127.0.0.1";
  int port = 0;            // 0: an ephemeral port
  int delay_ms = 0;        // added before every answer
  int piece_delay_ms = 0;  // between the streamed pieces of an answer
  // A stalled round stays silent this long at most (or until the double stops).
  int stall_ms = 120000;
};

struct RecordedRequest {
  std::string protocol;  // "openai" or "anthropic"
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  json body;                                   // null when it was not JSON

  // The header's value, or empty (name in any case).
  std::string header(std::string_view name) const;
};

class FakeModel {
 public:
  // Starts listening; throws std::runtime_error when it cannot.
  explicit FakeModel(FakeModelOptions options = {}, ModelScript script = {});
  ~FakeModel();
  FakeModel(const FakeModel&) = delete;
  FakeModel& operator=(const FakeModel&) = delete;

  // "http://127.0.0.1:PORT".
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  // Base addresses as a provider entry holds them.
  std::string openai_base_url() const { return origin_ + "/v1"; }
  std::string anthropic_base_url() const { return origin_; }

  // A provider entry of the settings pointing at this double, with the id
  // kProviderId and the one model kModel.
  static constexpr const char* kProviderId = "p-fake";
  static constexpr const char* kModel = "test-model";
  json provider(const std::string& name, const std::string& protocol = "openai",
                const std::string& api_key = "") const;

  // Replaces the script; the sequential rounds start again.
  void set_script(ModelScript script);
  // Appends sequential rounds.
  void add_rounds(std::vector<ScriptRound> rounds);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // When each piece (one event) of the last streamed answer left the double.
  std::vector<std::chrono::steady_clock::time_point> piece_times() const;

  // Ends the answers stalled so far (the destructor ends every one).
  void release_stalls();

 private:
  void _answer(const httplib::Request& req, httplib::Response& res, const std::string& protocol);
  ScriptRound _next_round(const json& body);

  FakeModelOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string origin_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> releases_{0};

  mutable std::mutex mutex_;  // guards everything below
  ModelScript script_;
  std::size_t next_round_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<std::chrono::steady_clock::time_point> piece_times_;
};

}  // namespace tessalykit::fakes
