#include "tessalykit/sync/base64url.h"

#include <array>

#include "tessalykit/errors.h"

namespace tessalykit::sync {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> table{};
  for (auto& v : table)
    v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string b64e(std::string_view data) {
  std::string out;
  out.reserve(b64_length(data.size()));
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::string b64d(std::string_view text) {
  for (unsigned char c : text) {
    if (kTable[c] < 0) throw ValueError("信封格式损坏（含非 base64url 字符）");
  }
  if (text.size() % 4 == 1) throw ValueError("信封格式损坏（base64url 长度非法）");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    buffer = (buffer << 6 | static_cast<unsigned>(kTable[c])) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  // What is left over must be zero bits, or the text is not canonical.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
    throw ValueError("信封格式损坏（base64url 未规范化）");
  return out;
}

std::string b64d_value(const json& value) {
  if (!value.is_string()) throw TypeError("base64url 必须是字符串");
  return b64d(value.get_ref<const std::string&>());
}

}  // namespace tessalykit::sync
