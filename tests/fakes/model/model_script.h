#pragma once
// What the model double answers: a script of rounds, one round per request.
// A round streams text pieces, then tool calls (their arguments split over
// several chunks), then ends normally, with an error event, by closing the
// connection abruptly or by falling silent; or it answers an error status
// before any streaming.
//
// Rounds are taken in this order:
//  1. the sequential rounds, one per request, while any are left;
//  2. else the first rule whose words occur in the student's last message:
//     its round number k is the number of assistant messages after that
//     message in the request (so a rule answers a whole tool exchange
//     statelessly); past its last round, the last one again;
//  3. else the fallback rounds, in the same way;
//  4. else an error answer saying the script is used up.
//
// Text pieces and tool arguments may hold "{message}" (the student's last
// message), "{tool_result}" (the text of the last tool result, cut to 400
// characters), "{today}" and "{tomorrow}" (local dates, YYYY-MM-DD).
//
// Script files are JSON:
//   {"rounds": [ROUND...], "rules": [{"contains": ["课表", "课"], "rounds": [ROUND...]}],
//    "fallback": [ROUND...]}
//   ROUND: {"text": ["你", "好"], "tool_calls": [{"id": "call_1", "name": "get_ddl",
//           "arguments": {"days": 3} | "raw text", "pieces": 4}],
//           "end": "normal" | "close" | "stall" | "error_event",
//           "status": 200, "error": "message of an error status or event",
//           "piece_delay_ms": 0}

#include <optional>
#include <string>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::fakes {

struct ScriptedCall {
  std::string id;  // empty: made from the round and position
  std::string name;
  std::string arguments;  // JSON text as the model writes it (may be broken)
  int pieces = 3;         // chunks the arguments are split into
};

struct ScriptRound {
  enum class End { Normal, Close, Stall, ErrorEvent };

  std::vector<std::string> text;
  std::vector<ScriptedCall> tool_calls;
  End end = End::Normal;
  int status = 200;         // another status: an error answer, nothing streamed
  std::string error;        // message of an error status or error event
  int piece_delay_ms = -1;  // pause between pieces; -1: the double's default

  static ScriptRound reply(std::vector<std::string> pieces);
  static ScriptRound calls(std::vector<ScriptedCall> calls, std::vector<std::string> text = {});
  static ScriptRound http_error(int status, std::string message);

  static ScriptRound from_json(const json& value);
};

struct ScriptRule {
  std::vector<std::string> contains;  // any of these words
  std::vector<ScriptRound> rounds;
};

struct ModelScript {
  std::vector<ScriptRound> rounds;
  std::vector<ScriptRule> rules;
  std::vector<ScriptRound> fallback;

  // Throws std::runtime_error naming what is wrong.
  static ModelScript from_json(const json& value);
};

// What a request tells the script: the student's last message, the assistant
// messages since, and the last tool result.
struct ScriptContext {
  std::string message;
  int answered = 0;
  std::string tool_result;
};

// The context of a request body of either protocol.
ScriptContext context_of(const json& request_body);

// `text` with the placeholders filled in; `json_text` when it goes inside a
// JSON string (tool arguments), so the values are escaped for it.
std::string fill(const std::string& text, const ScriptContext& context, bool json_text = false);

}  // namespace tessalykit::fakes
