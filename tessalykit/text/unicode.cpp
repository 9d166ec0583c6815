/*
 * Decodes UTF-8 with its own lenient decoder and builds length, cutting, white-space trimming,
 * collapsing and validation on it; case mapping and NFKC go through ICU UnicodeString instead.
 * Each scanning loop advances by what decode returns, which is at least one byte, so loops end
 * even on broken input, and a stray byte counts as one U+FFFD character rather than raising an
 * error. decode_valid tells a literal U+FFFD in the text apart from one that stands for a bad
 * byte, which validation and repair rely on.
 */
#include "tessalykit/text/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace tessalykit::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; returns the number of bytes consumed (at least
// one). Invalid or truncated sequences decode as U+FFFD and consume one byte.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the number of continuation bytes and the smallest code point that length
  // may encode: 0xE4 matches 1110xxxx, so two bytes follow and the result must be at least 0x800.
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    out = kReplacement;
    return 1;
  }
  // The last needed byte sits at i + need, so "\xE4\xB8" at i = 0 needs index 2 and counts as
  // truncated.
  if (i + need >= s.size()) {  // truncated sequence
    out = kReplacement;
    return 1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // On a bad continuation byte only the lead is consumed, so the next call restarts at the bad
    // byte.
    if ((b & 0xC0) != 0x80) {
      out = kReplacement;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (0xC0 0x80 gives 0, below 0x80), values above U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kReplacement;
    return 1;
  }
  out = cp;
  return need + 1;
}

bool decode_valid(std::string_view s, std::size_t i, char32_t& out, std::size_t& len) {
  len = decode(s, i, out);
  // Every failure yields U+FFFD with length 1; length 3 means the bytes EF BF BD were really
  // there.
  if (out != kReplacement) return true;
  // A literal U+FFFD in the input is valid too.
  return len == 3;
}

icu::UnicodeString to_icu(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Example: U+4E2D is below 0x10000 and becomes E4 B8 AD.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t length(std::string_view utf8) {
  std::size_t n = 0;
  char32_t c;
  for (std::size_t i = 0; i < utf8.size(); ++n)
    i += decode(utf8, i, c);
  return n;
}

std::string cut(std::string_view utf8, std::size_t max_chars) {
  std::size_t i = 0;
  char32_t c;
  // Each step takes a whole sequence, so the cut lands on a boundary; max_chars 0 gives an empty
  // string.
  for (std::size_t n = 0; i < utf8.size() && n < max_chars; ++n)
    i += decode(utf8, i, c);
  return std::string(utf8.substr(0, i));
}

bool is_space(char32_t c) {
  // U+001C..U+001F are added because they are not in the Unicode White_Space set.
  if (c >= 0x1C && c <= 0x1F) return true;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string lstrip(std::string_view s) {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    const std::size_t len = decode(s, i, c);
    if (!is_space(c)) break;
    i += len;
  }
  return std::string(s.substr(i));
}

std::string rstrip(std::string_view s) {
  std::size_t end = 0;  // byte after the last non-space character
  char32_t c;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = decode(s, i, c);
    i += len;
    // end moves past each non-space character only, so an all-space input gives an empty string.
    if (!is_space(c)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string strip(std::string_view s) {
  return rstrip(lstrip(s));
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  char32_t c;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = decode(s, i, c);
    if (is_space(c)) {
      // A space becomes pending only after some text was written, and is emitted only before more
      // text, so "  a \t b " gives "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string clean(std::string_view s, std::size_t limit) {
  return cut(collapse_spaces(s), limit);
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t c;
  std::size_t len;
  for (std::size_t i = 0; i < bytes.size(); i += len) {
    if (!decode_valid(bytes, i, c, len)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t c;
  std::size_t len;
  for (std::size_t i = 0; i < bytes.size(); i += len) {
    if (decode_valid(bytes, i, c, len)) {
      // Each bad byte becomes the three bytes of U+FFFD, so "a\xFFb" becomes "a", EF BF BD, "b".
      out.append(bytes.substr(i, len));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

std::string lower(std::string_view utf8) {
  auto u = to_icu(utf8);
  // The root locale gives language-neutral mappings without any language-specific rules.
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string upper(std::string_view utf8) {
  auto u = to_icu(utf8);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string casefold(std::string_view utf8) {
  auto u = to_icu(utf8);
  u.foldCase();
  return from_icu(u);
}

std::string nfkc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  // If ICU cannot supply or run the normaliser, the input comes back unchanged.
  if (U_FAILURE(status) || norm == nullptr) return std::string(utf8);
  icu::UnicodeString out = norm->normalize(to_icu(utf8), status);
  if (U_FAILURE(status)) return std::string(utf8);
  return from_icu(out);
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  char32_t c;
  for (std::size_t i = 0; i < utf8.size();) {
    i += decode(utf8, i, c);
    out.push_back(c);
  }
  return out;
}

std::string from_u32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text)
    append_utf8(out, c);
  return out;
}

}  // namespace tessalykit::text
