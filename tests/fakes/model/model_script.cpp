/*
 * Turns JSON scripts into ModelScript and ScriptRound values and derives from a request the
 * context that scripted text is filled from. from_json builds the sequential rounds, the rules and
 * the fallback. context_of walks a request's messages to find the latest student message, the
 * number of assistant answers after it and the latest tool result. fill substitutes those values
 * and today's dates into the text of a round.
 */
#include "tests/fakes/model/model_script.h"

#include <stdexcept>
#include <utility>

#include "tessalykit/text/unicode.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::fakes {
namespace {

// A missing (null) list gives no rounds; anything else that is not an array throws, naming where
// it was found.
std::vector<ScriptRound> rounds_of(const json& list, const std::string& where) {
  std::vector<ScriptRound> out;
  if (list.is_null()) return out;
  if (!list.is_array()) throw std::runtime_error(where + " must be a list of rounds");
  for (const json& r : list)
    out.push_back(ScriptRound::from_json(r));
  return out;
}

// An unknown end name throws, so a misspelt end fails when the script is loaded rather than when
// it is answered.
ScriptRound::End end_of(const std::string& name) {
  if (name == "normal") return ScriptRound::End::Normal;
  if (name == "close") return ScriptRound::End::Close;
  if (name == "stall") return ScriptRound::End::Stall;
  if (name == "error_event") return ScriptRound::End::ErrorEvent;
  throw std::runtime_error("unknown round end: " + name);
}

// The text of a tool_result block's content: a string or a list of text blocks.
std::string result_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const json& block : content) {
      // Blocks that are not text, or not objects, add nothing.
      if (block.is_object() && block.value("type", "") == "text") out += block.value("text", "");
    }
  }
  return out;
}

}  // namespace

ScriptRound ScriptRound::reply(std::vector<std::string> pieces) {
  ScriptRound r;
  r.text = std::move(pieces);
  return r;
}

ScriptRound ScriptRound::calls(std::vector<ScriptedCall> calls, std::vector<std::string> text) {
  ScriptRound r;
  r.tool_calls = std::move(calls);
  r.text = std::move(text);
  return r;
}

ScriptRound ScriptRound::http_error(int status, std::string message) {
  ScriptRound r;
  r.status = status;
  r.error = std::move(message);
  return r;
}

ScriptRound ScriptRound::from_json(const json& value) {
  if (!value.is_object()) throw std::runtime_error("a round must be a map");
  ScriptRound r;
  // "text" may be a single string, taken as one piece, or a list of strings; a list entry that is
  // not a string throws.
  if (value.contains("text")) {
    const json& text = value["text"];
    if (text.is_string()) {
      r.text.push_back(text.get<std::string>());
    } else {
      for (const json& piece : text)
        r.text.push_back(piece.get<std::string>());
    }
  }
  if (value.contains("tool_calls")) {
    for (const json& c : value["tool_calls"]) {
      ScriptedCall call;
      call.id = c.value("id", "");
      // "name" is required, and at() throws without it. Arguments given as a string are kept
      // verbatim, while an object is dumped compactly. pieces defaults to 3.
      call.name = c.at("name").get<std::string>();
      const json& args = c.contains("arguments") ? c["arguments"] : json::object();
      call.arguments = args.is_string() ? args.get<std::string>() : dump_compact(args);
      call.pieces = c.value("pieces", 3);
      r.tool_calls.push_back(std::move(call));
    }
  }
  // The defaults are a normal end, status 200, no error and piece_delay_ms -1, which defers to the
  // double's own option.
  r.end = end_of(value.value("end", "normal"));
  r.status = value.value("status", 200);
  r.error = value.value("error", "");
  r.piece_delay_ms = value.value("piece_delay_ms", -1);
  return r;
}

ModelScript ModelScript::from_json(const json& value) {
  if (!value.is_object()) throw std::runtime_error("a script must be a map");
  ModelScript s;
  s.rounds = rounds_of(value.value("rounds", json()), "rounds");
  s.fallback = rounds_of(value.value("fallback", json()), "fallback");
  if (value.contains("rules")) {
    for (const json& rule : value["rules"]) {
      ScriptRule r;
      // "contains" may be one word or a list of words; any one of them matches.
      const json& words = rule.at("contains");
      if (words.is_string()) {
        r.contains.push_back(words.get<std::string>());
      } else {
        for (const json& w : words)
          r.contains.push_back(w.get<std::string>());
      }
      r.rounds = rounds_of(rule.at("rounds"), "a rule's rounds");
      // Rejected here because picking a round indexes rounds.size() - 1, which needs at least one
      // round.
      if (r.rounds.empty()) throw std::runtime_error("a rule needs at least one round");
      s.rules.push_back(std::move(r));
    }
  }
  return s;
}

ScriptContext context_of(const json& request_body) {
  ScriptContext c;
  const json messages = request_body.value("messages", json::array());
  // A messages value that is not a list yields an empty context.
  if (!messages.is_array()) return c;
  for (const json& m : messages) {
    if (!m.is_object()) continue;
    const std::string role = m.value("role", "");
    const json content = m.value("content", json());
    // A user message with string content starts over: answered goes to 0 and the tool result is
    // cleared. For user, assistant, tool, assistant, the context ends with that message, answered
    // 2 and the tool message's text.
    if (role == "user" && content.is_string()) {
      // A student's message (tool results travel as block lists).
      c.message = content.get<std::string>();
      c.answered = 0;
      c.tool_result.clear();
    } else if (role == "assistant") {
      ++c.answered;
    } else if (role == "tool") {
      c.tool_result = result_text(content);
    } else if (role == "user" && content.is_array()) {
      for (const json& block : content) {
        if (block.is_object() && block.value("type", "") == "tool_result")
          c.tool_result = result_text(block.value("content", json()));
      }
    }
  }
  return c;
}

std::string fill(const std::string& text, const ScriptContext& context, bool json_text) {
  std::string out = text;
  // In JSON-text mode the value is escaped and its surrounding quotes are dropped, so a quote in a
  // message becomes \" inside the existing JSON string. The search resumes after the inserted
  // value, so a value that contains the mark is not expanded again.
  const auto replace_all = [&](std::string_view mark, std::string value) {
    if (out.find(mark) == std::string::npos) return;
    if (json_text) {
      value = dump_compact(value);  // quoted and escaped; the quotes go
      value = value.substr(1, value.size() - 2);
    }
    for (std::size_t at = out.find(mark); at != std::string::npos;
         at = out.find(mark, at + value.size()))
      out.replace(at, mark.size(), value);
  };
  replace_all("{message}", context.message);
  // The tool result is shortened with text::cut and the limit 400 before it is inserted.
  replace_all("{tool_result}", text::cut(context.tool_result, 400));
  // Dates are counted from the current day and written with Date::iso.
  const Date today = Date::today();
  replace_all("{today}", today.iso());
  replace_all("{tomorrow}", today.plus_days(1).iso());
  return out;
}

}  // namespace tessalykit::fakes
