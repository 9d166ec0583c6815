// Wraps PCRE2's 8-bit API. A Regex owns the compiled pattern and its name table in Impl, compiled
// in UTF mode with Unicode properties and tolerance of invalid UTF-8. match_at is the one path
// into pcre2_match and turns the ovector into a Match, which keeps a view of the subject, one span
// per group and a copy of the names. The subject must therefore outlive every Match taken from it.
// search and full_match call match_at directly, find_all loops over it, and replace and split
// build on find_all.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tessalykit/text/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace tessalykit::text {

struct Regex::Impl {
  // Freed by the destructor; set once by the constructor, which throws if compilation fails.
  pcre2_code* code = nullptr;
  // Each group name paired with its group number, copied into every Match.
  std::vector<std::pair<std::string, std::size_t>> names;
  ~Impl() {
    if (code != nullptr) pcre2_code_free(code);
  }
};

bool Match::matched(std::size_t group) const {
  // An npos start marks an unset group; a group number past the spans also counts as unmatched.
  return group < spans_.size() && spans_[group].first != std::string_view::npos;
}

std::string_view Match::view(std::size_t group) const {
  if (!matched(group)) return {};
  // An unset group gives an empty view, the same as a group that matched empty text.
  return subject_.substr(spans_[group].first, spans_[group].second - spans_[group].first);
}

std::string Match::str(std::string_view name) const {
  for (const auto& [n, index] : names_) {
    if (n == name) return str(index);
  }
  // An unknown name yields an empty string.
  return {};
}

std::size_t Match::start(std::size_t group) const {
  return matched(group) ? spans_[group].first : std::string_view::npos;
}

std::size_t Match::end(std::size_t group) const {
  return matched(group) ? spans_[group].second : std::string_view::npos;
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // PCRE2_MATCH_INVALID_UTF lets a subject with invalid UTF-8 be searched instead of refused.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &error, &offset, nullptr);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    // offset is where compilation stopped in the pattern, counted in code units.
    throw std::invalid_argument("bad pattern at " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(buffer));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure

  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each entry starts with the group number in two bytes, high byte first, then the
    // NUL-terminated name; bytes 0x00 0x03 give group 3.
    const std::size_t index = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    impl_->names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t start,
                                     bool anchored_full) const {
  if (start > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  // ANCHORED plus ENDANCHORED makes the match span from start to the end of the subject.
  const uint32_t options = anchored_full ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), start, options, data.get(), nullptr);
  if (rc < 0) {
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // Resource limits (catastrophic backtracking) count as no match, never a crash.
    return std::nullopt;
  }
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  Match m;
  m.subject_ = subject;
  m.names_ = impl_->names;
  m.spans_.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    const PCRE2_SIZE a = ov[2 * i];
    const PCRE2_SIZE b = ov[2 * i + 1];
    // rc is the highest matched group plus one, so groups at or after it are unset; an rc of 0
    // means the ovector was too small, and then every pair is read.
    if (a == PCRE2_UNSET || (rc > 0 && i >= static_cast<uint32_t>(rc))) {
      m.spans_.emplace_back(std::string_view::npos, std::string_view::npos);
    } else {
      m.spans_.emplace_back(a, b);
    }
  }
  return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  return match_at(subject, start, false);
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
  return match_at(subject, 0, true);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, false);
    if (!m) break;
    std::size_t next = m->end();
    // Without this step an empty match would be found again at the same position forever.
    if (next == m->start()) {
      // Empty match: step over one whole character so that we never split one.
      if (next >= subject.size()) {
        out.push_back(std::move(*m));
        break;
      }
      ++next;
      // UTF-8 continuation bytes have the form 10xxxxxx; skipping them moves past a three-byte
      // character in one step.
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const Match&)>& with) const {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    // Matches from find_all come in order and never overlap, so start is never before last.
    out.append(subject.substr(last, m.start() - last));
    out.append(with(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace(std::string_view subject, std::string_view with) const {
  return replace(subject, [&](const Match&) { return std::string(with); });
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    // Empty matches never split the text, and the last piece is always added: "a,b," split on ","
    // gives "a", "b" and an empty string.
    if (m.end() == m.start()) continue;
    out.emplace_back(subject.substr(last, m.start() - last));
    last = m.end();
  }
  out.emplace_back(subject.substr(last));
  return out;
}

}  // namespace tessalykit::text
