/*
 * Encodes and decodes unpadded base64url using a 256-entry lookup table built at compile time from
 * the alphabet. Encoding writes into a string already sized by b64_length; decoding checks every
 * character and the length before allocating, then checks that leftover bits are zero.
 */
#include "tessalykit/sync/base64url.h"

#include <array>

#include "tessalykit/errors.h"

namespace tessalykit::sync {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1, which b64d rejects; alphabet characters map to their
// index 0 to 63.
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
  // Written into a buffer of the final size: envelopes of large objects are
  // mostly this text.
  std::string out(b64_length(data.size()), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, read out as four 6-bit indices.
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest) {
    // A one-byte tail gives 2 characters and a two-byte tail gives 3, matching b64_length: e.g. 5
    // bytes give 4 + 3 = 7 characters.
    const unsigned v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    if (rest == 2) *o++ = kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::string b64d(std::string_view text) {
  for (unsigned char c : text) {
    if (kTable[c] < 0) throw ValueError("信封格式损坏（含非 base64url 字符）");
  }
  if (text.size() % 4 == 1) throw ValueError("信封格式损坏（base64url 长度非法）");
  const auto value = [&](std::size_t k) {
    return static_cast<unsigned>(kTable[static_cast<unsigned char>(text[k])]);
  };
  // Each full group of 4 characters gives 3 bytes, and a tail of 2 or 3 gives 1 or 2, e.g. 7
  // characters give 3 + 2 = 5 bytes.
  std::string out(text.size() / 4 * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0), '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const unsigned v = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8 & 0xFF);
    *o++ = static_cast<char>(v & 0xFF);
  }
  const std::size_t rest = text.size() - i;
  if (rest) {
    const unsigned v = value(i) << 18 | value(i + 1) << 12 | (rest == 3 ? value(i + 2) << 6 : 0);
    *o++ = static_cast<char>(v >> 16);
    if (rest == 3) *o++ = static_cast<char>(v >> 8 & 0xFF);
    // Bits below the last whole byte must be zero, or the text is not the
    // canonical encoding of its bytes.
    if ((rest == 2 ? v & 0xFFFF : v & 0xFF) != 0)
      throw ValueError("信封格式损坏（base64url 未规范化）");
  }
  return out;
}

std::string b64d_value(const json& value) {
  if (!value.is_string()) throw TypeError("base64url 必须是字符串");
  return b64d(value.get_ref<const std::string&>());
}

}  // namespace tessalykit::sync
