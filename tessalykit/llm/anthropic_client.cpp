/*
 * Turns the stored conversation and the function-form tool list into an Anthropic Messages
 * request, posts it as a stream, and rebuilds the answer from the events. anthropic_request builds
 * the body from anthropic_messages and anthropic_tools. AnthropicClient::complete serializes that
 * body, sends it through post_event_stream and hands each event to an AnthropicStream. The stream
 * gathers text in arrival order and tool blocks keyed by their index. finish must come after the
 * last event, and it succeeds only if message_stop was seen.
 */
#include "tessalykit/llm/anthropic_client.h"

#include <utility>

#include "tessalykit/docvalue.h"
#include "tessalykit/llm/endpoint_error.h"
#include "tessalykit/llm/event_stream_post.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::llm {
namespace {

// Stored arguments as the map a tool_use block needs. A conversation may hold
// arguments a model wrote badly; they must not make every later turn fail.
json input_of(const std::string& arguments) {
  // Blank or whitespace-only arguments become an empty map without any parse attempt.
  if (text::strip(arguments).empty()) return json::object();
  // Parsing with exceptions off gives a discarded value for bad text. A discarded value and any
  // non-object, such as "[1,2]" or "3", both fall back to {}, so one bad stored call cannot break
  // every later request.
  json parsed = json::parse(arguments, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Points into the JSON value without copying it, and returns nullptr for anything that is not a
// string, so callers can tell a missing text from an empty one.
const std::string* text_of(const json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

json anthropic_messages(const std::vector<Message>& conversation) {
  json out = json::array();
  // Results are held back until a non-tool message or the end arrives, so that a run of tool
  // answers goes out as one user message.
  json results = json::array();  // tool results waiting for their user message
  // Example: assistant(calls a, b), tool a, tool b, user gives assistant, then user[result a,
  // result b], then user.
  const auto flush = [&] {
    if (results.empty()) return;
    out.push_back({{"role", "user"}, {"content", std::move(results)}});
    results = json::array();
  };
  for (const Message& m : conversation) {
    if (m.role == "tool") {
      results.push_back(
          {{"type", "tool_result"}, {"tool_use_id", m.tool_call_id}, {"content", m.content}});
      continue;
    }
    // The flush comes before the system check, so a system message also closes a run of tool
    // results.
    flush();
    if (m.role == "system") continue;
    if (m.role == "assistant" && !m.tool_calls.empty()) {
      json blocks = json::array();
      // Empty text adds no block, so a call-only message holds just its tool_use blocks.
      if (!m.content.empty()) blocks.push_back({{"type", "text"}, {"text", m.content}});
      for (const ToolCall& c : m.tool_calls) {
        blocks.push_back({{"type", "tool_use"},
                          {"id", c.id},
                          {"name", c.name},
                          {"input", input_of(c.arguments)}});
      }
      out.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      continue;
    }
    // Assistant messages without tool calls also take this path, with their content as a plain
    // string.
    out.push_back({{"role", m.role}, {"content", m.content.empty() ? "(空)" : m.content}});
  }
  flush();
  return out;
}

json anthropic_tools(const json& openai_tools) {
  json out = json::array();
  // Anything but a list gives no tools, and entries without a function map are skipped.
  if (!openai_tools.is_array()) return out;
  for (const json& tool : openai_tools) {
    const json& fn = docvalue::member(tool, "function");
    if (!fn.is_object()) continue;
    const json& params = docvalue::member(fn, "parameters");
    // The name is copied as whatever JSON value it is. A tool without a parameters map gets the
    // bare object schema.
    out.push_back({{"name", docvalue::member(fn, "name")},
                   {"description", docvalue::text_of(docvalue::member(fn, "description"))},
                   {"input_schema", params.is_object() ? params : json{{"type", "object"}}}});
  }
  return out;
}

json anthropic_request(const std::string& model, const std::string& system_prompt,
                       const std::vector<Message>& conversation, const json& tools) {
  json body = {{"model", model},
               {"max_tokens", MAX_TOKENS},
               {"system", system_prompt},
               {"messages", anthropic_messages(conversation)}};
  // The tools key is left out when the list is empty or is not a list.
  if (tools.is_array() && !tools.empty()) body["tools"] = anthropic_tools(tools);
  // Always streamed, because AnthropicStream is the only reader of the answer.
  body["stream"] = true;
  return body;
}

AnthropicStream::AnthropicStream(const Endpoint& endpoint, DeltaCallback on_delta)
    : endpoint_(endpoint), on_delta_(std::move(on_delta)) {}

void AnthropicStream::on_event(const net::SseEvent& event) {
  const json payload = json::parse(event.data, nullptr, false);
  // Every event's data must be a JSON object; anything else aborts the whole answer as unreadable.
  if (payload.is_discarded() || !payload.is_object()) throw unreadable_answer(endpoint_);
  const json& type_value = docvalue::member(payload, "type");
  // The payload's own type wins, and the SSE event name is used only when the payload has no
  // string type.
  const std::string type = type_value.is_string() ? type_value.get<std::string>() : event.event;
  if (type == "error" || event.event == "error") throw stream_error(endpoint_, payload);
  if (type == "message_stop") {
    done_ = true;
    return;
  }
  // Starts and deltas whose index is missing or not a whole number are ignored.
  const auto index = docvalue::whole_number(docvalue::member(payload, "index"));
  if (type == "content_block_start" && index) {
    const json& block = docvalue::member(payload, "content_block");
    // operator[] creates the block on first sight. A repeated start for the same index overwrites
    // the fields but keeps the input_json already gathered.
    Block& b = blocks_[*index];
    b.type = docvalue::text_of(docvalue::member(block, "type"));
    b.id = docvalue::text_of(docvalue::member(block, "id"));
    b.name = docvalue::text_of(docvalue::member(block, "name"));
    // Kept as the input whenever no non-blank input_json_delta fragments arrive for this block.
    b.input = docvalue::member(block, "input");
    // Text carried in the start block counts as the first text piece and also reaches the
    // callback.
    if (const std::string* text = text_of(docvalue::member(block, "text"));
        text && !text->empty()) {
      content_ += *text;
      if (on_delta_) on_delta_(*text);
    }
  } else if (type == "content_block_delta" && index) {
    const json& delta = docvalue::member(payload, "delta");
    const std::string kind = docvalue::text_of(docvalue::member(delta, "type"));
    if (kind == "text_delta") {
      if (const std::string* text = text_of(docvalue::member(delta, "text"));
          text && !text->empty()) {
        content_ += *text;
        if (on_delta_) on_delta_(*text);
      }
    } else if (kind == "input_json_delta") {
      // Fragments are joined per index in arrival order and are parsed only in finish. A delta for
      // an index that never started creates a block with an empty type, and finish skips that
      // block.
      if (const std::string* part = text_of(docvalue::member(delta, "partial_json")))
        blocks_[*index].input_json += *part;
    }
  }
  // message_start, content_block_stop, message_delta, ping: nothing to keep.
}

ModelAnswer AnthropicStream::finish() {
  // Without message_stop the partial text and calls are thrown away, not returned.
  if (!done_) throw incomplete_answer(endpoint_);
  ModelAnswer answer;
  answer.content = std::move(content_);
  // blocks_ is an ordered map, so calls come out in ascending index order whatever order they
  // arrived in.
  for (auto& [index, block] : blocks_) {
    if (block.type != "tool_use") continue;
    std::string arguments = dump_compact(block.input.is_object() ? block.input : json::object());
    if (!text::strip(block.input_json).empty()) {
      // Input that does not parse is kept as written: the tool then runs
      // without arguments and says what it misses, and the turn goes on.
      const json streamed = json::parse(block.input_json, nullptr, false);
      // Fragments `{"q":` and `"x"}` join to `{"q":"x"}` and are re-dumped compactly. An
      // unfinished `{"q":` stays as that raw text.
      arguments = streamed.is_discarded() ? block.input_json : dump_compact(streamed);
    }
    answer.tool_calls.push_back({block.id, block.name, std::move(arguments)});
  }
  return answer;
}

AnthropicClient::AnthropicClient(Endpoint endpoint, net::HttpSession& session,
                                 ClientOptions options)
    : endpoint_(std::move(endpoint)), session_(session), options_(std::move(options)) {}

std::string AnthropicClient::url() const {
  // Whitespace around the stored address is trimmed, and a blank address means the default base.
  const std::string base = text::strip(endpoint_.base_url);
  return join_url(base.empty() ? DEFAULT_ANTHROPIC_BASE_URL : base, "/v1/messages");
}

ModelAnswer AnthropicClient::complete(const ModelRequest& request, const DeltaCallback& on_delta) {
  AnthropicStream stream(endpoint_, on_delta);
  net::Fields headers = {{"anthropic-version", ANTHROPIC_VERSION}};
  // A blank or whitespace-only key sends no x-api-key header at all. The version header always
  // goes.
  if (const std::string key = text::strip(endpoint_.api_key); !key.empty())
    headers.emplace_back("x-api-key", key);
  const EventStreamPost post{
      .url = url(),
      .headers = std::move(headers),
      .body = dump_compact(anthropic_request(endpoint_.model, request.system_prompt,
                                             request.conversation, request.tools))};
  // The lambda runs on this thread during this call. A ModelError thrown by on_event passes
  // through post_event_stream unchanged.
  post_event_stream(session_, endpoint_, post, options_,
                    [&](const net::SseEvent& event) { stream.on_event(event); });
  return stream.finish();
}

}  // namespace tessalykit::llm
