/*
 * Builds the streamed chat-completions request and turns the server-sent chunks of its answer into
 * one ModelAnswer. complete() sends the body from openai_request through post_event_stream and
 * feeds each event's data to an OpenAiStream. That stream gathers the text, passes each text
 * fragment to the delta callback and merges tool-call fragments into slots keyed by index.
 * finish() must come after the last event; it refuses an answer that saw neither "[DONE]" nor a
 * finish reason. url() and key() fall back to built-in defaults when the endpoint leaves them
 * blank.
 */
#include "tessalykit/llm/openai_client.h"

#include <utility>

#include "tessalykit/docvalue.h"
#include "tessalykit/llm/endpoint_error.h"
#include "tessalykit/llm/event_stream_post.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::llm {
namespace {

// Maps one conversation message to the protocol's message object; a tool message also carries its
// call id and name. For example, a tool message with tool_call_id "c1" becomes
// {"role":"tool","tool_call_id":"c1","name":…,"content":…}.
json message_of(const Message& m) {
  if (m.role == "tool") {
    return {{"role", "tool"},
            {"tool_call_id", m.tool_call_id},
            {"name", m.name},
            {"content", m.content}};
  }
  json out = {{"role", m.role}, {"content", m.content}};
  // Tool calls are attached only to assistant messages that have some, and each call's arguments
  // text is sent exactly as stored.
  if (m.role == "assistant" && !m.tool_calls.empty()) {
    json calls = json::array();
    for (const ToolCall& c : m.tool_calls) {
      calls.push_back({{"id", c.id},
                       {"type", "function"},
                       {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    }
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

// Returns a pointer into the JSON value itself, so it is valid only as long as that value lives.
// Null stands for absent, non-text or empty alike, so callers skip all three with one test.
const std::string* nonempty_text(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty()
             ? &value.get_ref<const std::string&>()
             : nullptr;
}

}  // namespace

json openai_request(const std::string& model, const std::vector<Message>& conversation,
                    const json& tools) {
  // Conversation order is kept: one message object per Message, in sequence.
  json messages = json::array();
  for (const Message& m : conversation)
    messages.push_back(message_of(m));
  json body = {{"model", model}, {"messages", std::move(messages)}};
  // A tools value that is not a non-empty array is left out entirely rather than sent as null or
  // [].
  if (tools.is_array() && !tools.empty()) body["tools"] = tools;
  body["max_tokens"] = MAX_TOKENS;
  // OpenAiStream only understands streamed chunks, so streaming is always requested.
  body["stream"] = true;
  return body;
}

OpenAiStream::OpenAiStream(const Endpoint& endpoint, DeltaCallback on_delta)
    : endpoint_(endpoint), on_delta_(std::move(on_delta)) {}

void OpenAiStream::on_data(std::string_view data) {
  // The end marker is compared against the raw data before any parsing, because it is not JSON.
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  // The false argument parses without throwing; bad input yields a discarded value, which becomes
  // the endpoint's unreadable_answer error.
  const json chunk = json::parse(data, nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object()) throw unreadable_answer(endpoint_);
  if (chunk.contains("error")) throw stream_error(endpoint_, chunk);
  const json& choices = docvalue::member(chunk, "choices");
  // Only the first choice is read; a chunk with no choices contributes nothing.
  if (!choices.is_array() || choices.empty()) return;
  const json& choice = choices.front();
  // A non-null finish_reason counts as the end just like "[DONE]", so finish() also accepts a
  // stream that closes without the marker. The rest of the chunk is still read, since it may carry
  // a final delta.
  if (!docvalue::member(choice, "finish_reason").is_null()) done_ = true;
  const json& delta = docvalue::member(choice, "delta");
  if (!delta.is_object()) return;
  // Text fragments are appended in arrival order, and each one also goes to the callback as it
  // comes.
  if (const std::string* text = nonempty_text(docvalue::member(delta, "content"))) {
    content_ += *text;
    if (on_delta_) on_delta_(*text);
  }
  const json& calls = docvalue::member(delta, "tool_calls");
  if (!calls.is_array()) return;
  for (const json& entry : calls) {
    // Fragments of one tool call share an index and are concatenated. For example, arguments
    // "{\"a\"" and then ":1}", both with index 0, build slot 0's arguments "{\"a\":1}".
    const auto index = docvalue::whole_number(docvalue::member(entry, "index"));
    // An entry without an index opens a new slot after the existing ones.
    ToolCall& slot = slots_[index ? *index : static_cast<long long>(slots_.size())];
    // A repeated id replaces the earlier one, whereas name and arguments pieces are appended.
    if (const std::string* id = nonempty_text(docvalue::member(entry, "id"))) slot.id = *id;
    const json& fn = docvalue::member(entry, "function");
    if (const std::string* name = nonempty_text(docvalue::member(fn, "name"))) slot.name += *name;
    if (const std::string* args = nonempty_text(docvalue::member(fn, "arguments")))
      slot.arguments += *args;
  }
}

ModelAnswer OpenAiStream::finish() {
  // The end must have been seen; an event stream cut off mid-answer raises incomplete_answer
  // instead of returning a partial answer.
  if (!done_) throw incomplete_answer(endpoint_);
  ModelAnswer answer;
  answer.content = std::move(content_);
  // The map yields slots in ascending index order, so calls with indices 3 and 0 come out as 0
  // then 3; gaps in the indices produce no empty calls.
  for (auto& [index, call] : slots_)
    answer.tool_calls.push_back(std::move(call));
  return answer;
}

OpenAiClient::OpenAiClient(Endpoint endpoint, net::HttpSession& session, ClientOptions options)
    : endpoint_(std::move(endpoint)), session_(session), options_(std::move(options)) {}

std::string OpenAiClient::url() const {
  // An empty base_url selects the built-in default base.
  return join_url(endpoint_.base_url.empty() ? DEFAULT_OPENAI_BASE_URL : endpoint_.base_url,
                  "/chat/completions");
}

std::string OpenAiClient::key() const {
  // Whitespace around either key is removed. A blank endpoint key falls back to the option's
  // placeholder, and a blank placeholder to the built-in default, so a Bearer value is always
  // sent.
  if (std::string own = text::strip(endpoint_.api_key); !own.empty()) return own;
  if (std::string placeholder = text::strip(options_.placeholder_key); !placeholder.empty())
    return placeholder;
  return DEFAULT_PLACEHOLDER_KEY;
}

ModelAnswer OpenAiClient::complete(const ModelRequest& request, const DeltaCallback& on_delta) {
  // The stream lives on this frame and the callback captures it by reference, so finish() reads
  // whatever the events delivered before post_event_stream returned. An error thrown by on_data
  // leaves through that callback.
  OpenAiStream stream(endpoint_, on_delta);
  const EventStreamPost post{
      .url = url(),
      .headers = {{"Authorization", "Bearer " + key()}},
      .body = dump_compact(openai_request(endpoint_.model, request.conversation, request.tools))};
  post_event_stream(session_, endpoint_, post, options_,
                    [&](const net::SseEvent& event) { stream.on_data(event.data); });
  return stream.finish();
}

}  // namespace tessalykit::llm
