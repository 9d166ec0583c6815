/*
 * Serves scripted language-model answers over HTTP, in both the OpenAI and the Anthropic streaming
 * shapes. The constructor binds an httplib server and runs it on its own thread, and each POST
 * goes to _answer. _answer records the request under mutex_ and takes a round from _next_round,
 * then either returns a JSON error body or builds the whole event list up front with openai_events
 * or anthropic_events. A chunked content provider writes those events one at a time with optional
 * pauses and notes each send time in piece_times_. The stream then ends normally, by closing, or
 * by stalling until release_stalls, the destructor or stall_ms. stopping_ and releases_ are
 * atomics that the streaming threads read outside the lock.
 */
#include "tests/fakes/model/fake_model.h"

#include <httplib.h>

#include <stdexcept>
#include <utility>

#include "tessalykit/text/unicode.h"

namespace tessalykit::fakes {
namespace {

using Clock = std::chrono::steady_clock;

// `text` cut into `n` pieces of whole characters (the last may be longer).
std::vector<std::string> split(const std::string& text, int n) {
  // Splits by code points, so a multi-byte character is never cut. With 10 characters and n = 3,
  // size is 3 and the pieces hold 3, 3 and 4 characters, the last taking the rest. With 2
  // characters and n = 3, size is 1 and only 2 pieces come out. Empty text yields one empty piece,
  // added at the end.
  const std::u32string chars = text::to_u32(text);
  const std::size_t count = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(n, 1)));
  const std::size_t size = std::max<std::size_t>(1, chars.size() / count);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < chars.size(); at += size) {
    const bool last = out.size() + 1 == count;
    out.push_back(
        text::from_u32(std::u32string_view(chars).substr(at, last ? std::u32string::npos : size)));
    if (last) break;
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// One server-sent event; the blank line ends it.
std::string data_event(const json& payload) {
  return "data: " + dump_compact(payload) + "\n\n";
}

std::string named_event(const std::string& name, const json& payload) {
  return "event: " + name + "\n" + data_event(payload);
}

// Every event of an OpenAI answer in order, without the end.
std::vector<std::string> openai_events(const ScriptRound& round, const ScriptContext& context,
                                       const std::string& model, std::size_t number) {
  // Builds one chat.completion.chunk with a single choice; finish_reason stays null except on the
  // final chunk.
  const auto chunk = [&](json delta, json finish = nullptr) {
    return data_event(
        {{"id", "chatcmpl-fake-" + std::to_string(number)},
         {"object", "chat.completion.chunk"},
         {"model", model},
         {"choices", {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}}}});
  };
  std::vector<std::string> events;
  events.push_back(": keep-alive\n\n");  // a comment, as some gateways send
  // The first chunk announces the assistant role with empty content, before any text arrives.
  events.push_back(chunk({{"role", "assistant"}, {"content", ""}}));
  for (const std::string& piece : round.text)
    events.push_back(chunk({{"content", fill(piece, context)}}));
  // Each tool call gets a header chunk carrying its id, name and empty arguments, then argument
  // fragments under the same index, which the client joins in order.
  for (std::size_t i = 0; i < round.tool_calls.size(); ++i) {
    const ScriptedCall& call = round.tool_calls[i];
    // Without a scripted id, the id is built from the request number and the call position: the
    // second call of the third request is "call_3_1".
    const std::string id =
        call.id.empty() ? "call_" + std::to_string(number) + "_" + std::to_string(i) : call.id;
    events.push_back(chunk({{"tool_calls",
                             {{{"index", i},
                               {"id", id},
                               {"type", "function"},
                               {"function", {{"name", call.name}, {"arguments", ""}}}}}}}));
    // Arguments are filled in JSON-text mode, so inserted values are escaped for a JSON string,
    // then cut into call.pieces fragments.
    for (const std::string& part : split(fill(call.arguments, context, true), call.pieces)) {
      events.push_back(
          chunk({{"tool_calls", {{{"index", i}, {"function", {{"arguments", part}}}}}}}));
    }
  }
  // An ErrorEvent round sends an error object instead of a finish chunk and no [DONE]. Close and
  // Stall rounds send neither, and the stream provider decides how the connection ends.
  if (round.end == ScriptRound::End::ErrorEvent) {
    events.push_back(data_event({{"error", {{"message", round.error}, {"type", "server_error"}}}}));
  } else if (round.end == ScriptRound::End::Normal) {
    // The finish reason is "tool_calls" when the round has any call, otherwise "stop".
    events.push_back(chunk(json::object(), round.tool_calls.empty() ? "stop" : "tool_calls"));
    events.push_back("data: [DONE]\n\n");
  }
  return events;
}

// Anthropic order: message_start, then an optional text block, then one tool_use block per call.
// Each block is framed by content_block_start, its deltas and content_block_stop.
std::vector<std::string> anthropic_events(const ScriptRound& round, const ScriptContext& context,
                                          const std::string& model, std::size_t number) {
  std::vector<std::string> events;
  events.push_back(
      named_event("message_start", {{"type", "message_start"},
                                    {"message",
                                     {{"id", "msg_fake_" + std::to_string(number)},
                                      {"type", "message"},
                                      {"role", "assistant"},
                                      {"content", json::array()},
                                      {"model", model},
                                      {"stop_reason", nullptr},
                                      {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}}));
  // Counts content blocks across text and tools, so the first tool block has index 1 when text
  // came first and 0 otherwise.
  int index = 0;
  if (!round.text.empty()) {
    events.push_back(
        named_event("content_block_start", {{"type", "content_block_start"},
                                            {"index", index},
                                            {"content_block", {{"type", "text"}, {"text", ""}}}}));
    // A ping event between the block start and the first delta, which a client has to skip.
    events.push_back(named_event("ping", {{"type", "ping"}}));
    for (const std::string& piece : round.text) {
      events.push_back(
          named_event("content_block_delta",
                      {{"type", "content_block_delta"},
                       {"index", index},
                       {"delta", {{"type", "text_delta"}, {"text", fill(piece, context)}}}}));
    }
    events.push_back(
        named_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  for (std::size_t i = 0; i < round.tool_calls.size(); ++i, ++index) {
    const ScriptedCall& call = round.tool_calls[i];
    const std::string id =
        call.id.empty() ? "toolu_" + std::to_string(number) + "_" + std::to_string(i) : call.id;
    // The tool_use block opens with an empty input object; the real input arrives as partial_json
    // fragments that the client joins.
    events.push_back(named_event(
        "content_block_start",
        {{"type", "content_block_start"},
         {"index", index},
         {"content_block",
          {{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", json::object()}}}}));
    for (const std::string& part : split(fill(call.arguments, context, true), call.pieces)) {
      events.push_back(
          named_event("content_block_delta",
                      {{"type", "content_block_delta"},
                       {"index", index},
                       {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}}));
    }
    events.push_back(
        named_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
  }
  // An ErrorEvent round sends a named overloaded_error event and skips message_delta and
  // message_stop.
  if (round.end == ScriptRound::End::ErrorEvent) {
    events.push_back(named_event(
        "error",
        {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", round.error}}}}));
  } else if (round.end == ScriptRound::End::Normal) {
    // The stop reason is tool_use when the round has calls, end_turn otherwise; the usage counts
    // are fixed at 1.
    events.push_back(named_event(
        "message_delta", {{"type", "message_delta"},
                          {"delta",
                           {{"stop_reason", round.tool_calls.empty() ? "end_turn" : "tool_use"},
                            {"stop_sequence", nullptr}}},
                          {"usage", {{"output_tokens", 1}}}}));
    events.push_back(named_event("message_stop", {{"type", "message_stop"}}));
  }
  return events;
}

// Maps the Anthropic status codes 401, 404 and 429 to their error types, and any other status to
// api_error. The OpenAI shape always uses invalid_request_error and carries the status as its
// code.
json error_body(const std::string& protocol, int status, const std::string& message) {
  if (protocol == "anthropic") {
    const char* type = status == 401   ? "authentication_error"
                       : status == 404 ? "not_found_error"
                       : status == 429 ? "rate_limit_error"
                                       : "api_error";
    return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
  }
  return {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", status}}}};
}

}  // namespace

// _answer stores header names lower-cased, so the name looked up is lowered too.
std::string RecordedRequest::header(std::string_view name) const {
  const auto it = headers.find(text::lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// With port 0 the server binds any free port; otherwise the given port, which stays 0 when binding
// fails. Either failure leaves port_ at or below 0, and the check below throws.
FakeModel::FakeModel(FakeModelOptions options, ModelScript script)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      script_(std::move(script)) {
  // Pieces go out one by one as they are written.
  server_->set_tcp_nodelay(true);
  // A kept-alive connection holds the stop of the double this long at most.
  server_->set_keep_alive_timeout(1);
  // The regexes accept any path prefix, so an OpenAI base ending in /v1, or any other base,
  // reaches the same handler.
  server_->Post(
      R"(.*/chat/completions)",
      [this](const httplib::Request& req, httplib::Response& res) { _answer(req, res, "openai"); });
  server_->Post(R"(.*/v1/messages)", [this](const httplib::Request& req, httplib::Response& res) {
    _answer(req, res, "anthropic");
  });
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) throw std::runtime_error("fake-model: cannot listen on " + options_.host);
  origin_ = "http://" + options_.host + ":" + std::to_string(port_);
  // listen_after_bind runs on its own thread, and the constructor waits until the server reports
  // running, so a client can connect as soon as construction returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set before stop(), so stream providers leave their send loops and stall waits and
// the server thread can be joined.
FakeModel::~FakeModel() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

json FakeModel::provider(const std::string& name, const std::string& protocol,
                         const std::string& api_key) const {
  return {{"id", kProviderId},
          {"name", name},
          {"protocol", protocol},
          {"base_url", protocol == "anthropic" ? anthropic_base_url() : openai_base_url()},
          {"api_key", api_key},
          {"models", {kModel}}};
}

// Resets next_round_, so the sequential rounds of the new script are used from the first one.
// add_rounds below keeps the position and only appends.
void FakeModel::set_script(ModelScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  next_round_ = 0;
}

void FakeModel::add_rounds(std::vector<ScriptRound> rounds) {
  std::lock_guard lock(mutex_);
  for (ScriptRound& r : rounds)
    script_.rounds.push_back(std::move(r));
}

std::vector<RecordedRequest> FakeModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeModel::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<Clock::time_point> FakeModel::piece_times() const {
  std::lock_guard lock(mutex_);
  return piece_times_;
}

// Each stall loop remembers releases_ when it starts waiting, so this call ends only the stalls
// already waiting; a stall that begins afterwards waits for the next release.
void FakeModel::release_stalls() {
  ++releases_;
}

// Called with mutex_ held. Sequential rounds are used first, in order. After that, rules are tried
// in order, and the first word found in the latest student message picks that rule. The round
// chosen is indexed by the number of assistant answers since that message, clamped to the last
// round: with two rounds, answered 0 gives the first and answered 3 gives the second. The fallback
// is picked the same way; with nothing left, the answer is a 500.
ScriptRound FakeModel::_next_round(const json& body) {
  if (next_round_ < script_.rounds.size()) return script_.rounds[next_round_++];
  const ScriptContext context = context_of(body);
  const auto pick = [&](const std::vector<ScriptRound>& rounds) {
    return rounds[std::min<std::size_t>(static_cast<std::size_t>(context.answered),
                                        rounds.size() - 1)];
  };
  for (const ScriptRule& rule : script_.rules) {
    for (const std::string& word : rule.contains) {
      if (context.message.find(word) != std::string::npos) return pick(rule.rounds);
    }
  }
  if (!script_.fallback.empty()) return pick(script_.fallback);
  return ScriptRound::http_error(500, "the model double's script is used up");
}

void FakeModel::_answer(const httplib::Request& req, httplib::Response& res,
                        const std::string& protocol) {
  // The delay comes before recording, so the request appears in requests() only after it.
  if (options_.delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
  RecordedRequest record;
  record.protocol = protocol;
  record.path = req.path;
  for (const auto& [name, value] : req.headers)
    record.headers[text::lower(name)] = value;
  // Parsing without exceptions; a body that is not JSON is kept as null.
  record.body = json::parse(req.body, nullptr, false);
  if (record.body.is_discarded()) record.body = nullptr;

  ScriptRound round;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
    // The 1-based request number, used in the ids of the events.
    number = requests_.size();
    round = _next_round(record.body.is_object() ? record.body : json::object());
    // Cleared for every request, so piece_times() holds the pieces of the latest answer only.
    piece_times_.clear();
  }
  // Any status other than 200 gets a JSON error body straight away, with no stream.
  if (round.status != 200) {
    res.status = round.status;
    res.set_content(dump_compact(error_body(protocol, round.status, round.error)),
                    "application/json");
    return;
  }
  // A body that is not an object is treated as empty, giving an empty model name and an empty
  // context.
  const json& body = record.body.is_object() ? record.body : json::object();
  const std::string model = body.value("model", "");
  const ScriptContext context = context_of(body);
  // The events are held by a shared_ptr, so the provider lambda, which runs after _answer returns,
  // keeps them alive.
  auto events = std::make_shared<std::vector<std::string>>(
      protocol == "anthropic" ? anthropic_events(round, context, model, number)
                              : openai_events(round, context, model, number));
  // A round's piece_delay_ms of -1, the default, falls back to the double's option.
  const int pause = round.piece_delay_ms >= 0 ? round.piece_delay_ms : options_.piece_delay_ms;
  const ScriptRound::End end = round.end;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [this, events, pause, end](std::size_t, httplib::DataSink& sink) {
        for (const std::string& event : *events) {
          if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
          if (stopping_) return false;
          {
            // Noted as the piece leaves, before the write hands it on.
            std::lock_guard lock(mutex_);
            piece_times_.push_back(Clock::now());
          }
          // A failed write, such as one to a client that has gone away, ends the stream early.
          if (!sink.write(event.data(), event.size())) return false;
        }
        if (end == ScriptRound::End::Close) return false;  // no closing chunk
        // A stall keeps the connection open without sending more data until release_stalls, the
        // destructor or stall_ms. It then returns false, so no closing chunk is sent.
        if (end == ScriptRound::End::Stall) {
          const int releases = releases_;
          const auto until = Clock::now() + std::chrono::milliseconds(options_.stall_ms);
          while (!stopping_ && releases_ == releases && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return false;
        }
        // Sends the terminating chunk, the only path that ends the response cleanly.
        sink.done();
        return true;
      });
}

}  // namespace tessalykit::fakes
