#pragma once
// The model's tool arguments, read where they enter. Values that travel on to
// another protocol are checked here (ids that go into ManageBac addresses and
// IMAP commands must be digits; a mail recipient is one address without line
// breaks, which could otherwise add headers); numbers and texts beyond the
// bounds the tool description states are clamped to them. Every refusal is a
// TessalyError in Chinese that the model reads as the tool's result.

#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::agent {

class ToolArguments {
 public:
  explicit ToolArguments(const json& arguments) : args_(arguments) {}

  // A text argument (a number counts as its text); absent: empty, or
  // "缺少参数: {key}" when required. Cut to `max_chars` characters when given.
  std::string text(std::string_view key, bool required = false, std::size_t max_chars = 0) const;
  // An integer clamped to [low, high]; absent, 0 or not a number: `fallback`.
  long long integer(std::string_view key, long long fallback, long long low, long long high) const;
  // A boolean; absent: false. "true"/"false" texts count as well.
  bool boolean(std::string_view key) const;
  // A required id of digits only: "{key} 必须是数字 id".
  std::string digits(std::string_view key) const;
  // A required single mail address without spaces or line breaks:
  // "收件人必须是一个完整的邮箱地址: {value}".
  std::string mail_address(std::string_view key) const;
  // A list of texts (other items written as JSON text); absent: empty.
  std::vector<std::string> text_list(std::string_view key) const;

 private:
  const json& _get(std::string_view key) const;
  const json& args_;
};

}  // namespace tessalykit::agent
