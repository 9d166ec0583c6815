#pragma once
// Unicode-aware text helpers for UTF-8 strings. Every length here counts
// characters (code points), never bytes; white space is the Unicode White_Space
// set plus the ASCII separators U+001C..U+001F, the set a student's other tools
// (and the sibling program) strip and split on.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessalykit::text {

// Number of characters. A byte that does not start a valid sequence counts as one.
std::size_t length(std::string_view utf8);

// The first `max_chars` characters; never splits a multi-byte sequence.
std::string cut(std::string_view utf8, std::size_t max_chars);

bool is_space(char32_t c);

// White space removed from both ends / the start / the end.
std::string strip(std::string_view utf8);
std::string lstrip(std::string_view utf8);
std::string rstrip(std::string_view utf8);

// Every run of white space replaced by one blank, ends trimmed.
std::string collapse_spaces(std::string_view utf8);

// collapse_spaces, then cut to `limit` characters.
std::string clean(std::string_view utf8, std::size_t limit = 200);

// Invalid byte sequences replaced by U+FFFD, so the result is always valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);
// Unicode case folding, for comparisons that ignore case.
std::string casefold(std::string_view utf8);
// NFKC normalisation (full-width letters and digits become ASCII, and so on).
std::string nfkc(std::string_view utf8);

std::u32string to_u32(std::string_view utf8);
std::string from_u32(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace tessalykit::text
