/*
 * Converts folder names between UTF-8 and IMAP's modified UTF-7. Printable ASCII passes through,
 * with "&" written "&-". Every other character joins a run of UTF-16 code units, and flush_run
 * base64-encodes that run between "&" and "-". Decoding finds each "&...-" run and hands it to
 * decode_run, keeping the run's raw text when it does not decode.
 */
#include "tessalykit/net/imap_utf7.h"

#include <optional>
#include <vector>

#include "tessalykit/text/unicode.h"

namespace tessalykit::net {
namespace {

// The base64 alphabet with "," in place of "/".
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  // "/" is also accepted on decoding, so standard base64 in a run still decodes.
  if (c == ',' || c == '/') return 63;
  return -1;
}

// The UTF-8 text of one "&...-" run (without "&" and "-"), or nothing when it
// is not base64 of whole UTF-16 code units forming valid text.
std::optional<std::string> decode_run(std::string_view run) {
  // Bits enter six at a time and leave as bytes; fewer than 8 left over at the end are dropped.
  // Example: "AGE" is 18 bits, giving bytes 0x00 0x61 and the single unit "a".
  std::vector<unsigned char> bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : run) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
    }
  }
  // An odd byte count would leave half a code unit, so the run is rejected.
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    // A high surrogate needs a low one in the next two bytes. A lone low surrogate is rejected.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    text::append_utf8(out, unit);
  }
  return out;
}

// Emits "&", the base64 of the run's big-endian UTF-16 bytes without "=" padding, and "-", then
// empties the run. An empty run writes nothing.
void flush_run(std::string& out, std::u16string& run) {
  if (run.empty()) return;
  out += '&';
  unsigned buffer = 0;
  int bits = 0;
  for (const char16_t unit : run) {
    for (const unsigned byte : {static_cast<unsigned>(unit >> 8), unit & 0xffu}) {
      buffer = (buffer << 8) | byte;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[(buffer >> bits) & 0x3f];
      }
    }
  }
  // Leftover bits are padded with zero bits into one last sextet.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  out += '-';
  run.clear();
}

}  // namespace

std::string imap_utf7_decode(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t amp = name.find('&', pos);
    if (amp == std::string_view::npos) {
      out += name.substr(pos);
      break;
    }
    out += name.substr(pos, amp - pos);
    const std::size_t dash = name.find('-', amp + 1);
    if (dash == std::string_view::npos) {
      out += name.substr(amp);
      break;
    }
    if (dash == amp + 1) {
      out += '&';
    } else if (auto decoded = decode_run(name.substr(amp + 1, dash - amp - 1))) {
      out += *decoded;
    } else {
      out += name.substr(amp, dash - amp + 1);
    }
    pos = dash + 1;
  }
  // Text outside runs was copied byte for byte, hence the final repair.
  return text::to_valid_utf8(out);
}

std::string imap_utf7_encode(std::string_view utf8) {
  std::string out;
  std::u16string run;
  for (const char32_t c : text::to_u32(text::to_valid_utf8(utf8))) {
    if (c >= 0x20 && c <= 0x7e) {
      flush_run(out, run);
      out += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
    } else if (c >= 0x10000) {
      // Splits into a surrogate pair. Example: U+1F600 gives v 0xF600, then 0xD83D and 0xDE00.
      const char32_t v = c - 0x10000;
      run += static_cast<char16_t>(0xD800 + (v >> 10));
      run += static_cast<char16_t>(0xDC00 + (v & 0x3ff));
    } else {
      run += static_cast<char16_t>(c);
    }
  }
  flush_run(out, run);
  return out;
}

}  // namespace tessalykit::net
