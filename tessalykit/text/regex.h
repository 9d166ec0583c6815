#pragma once
// Compiled PCRE2 patterns in UTF mode with Unicode properties (\w, \d, \s and
// case-insensitive matching know Chinese and other scripts). A Regex is
// immutable after construction and safe to use from several threads at once;
// compile patterns once (for example as function-local statics) and reuse them.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalykit::text {

// One match: group 0 is the whole match. Offsets are byte offsets into the
// subject, which must outlive the Match.
class Match {
 public:
  bool matched(std::size_t group) const;
  std::string_view view(std::size_t group = 0) const;  // empty when the group did not take part
  std::string str(std::size_t group = 0) const { return std::string(view(group)); }
  std::string str(std::string_view name) const;  // a named group
  std::size_t start(std::size_t group = 0) const;
  std::size_t end(std::size_t group = 0) const;
  std::size_t groups() const { return spans_.size(); }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos when unset
  std::vector<std::pair<std::string, std::size_t>> names_;
};

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kIgnoreCase = 1u << 0,
    kMultiline = 1u << 1,  // ^ and $ at line ends
    kDotAll = 1u << 2,     // . matches a line feed too
  };

  // Throws std::invalid_argument for a pattern that does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // A match that covers the whole subject.
  std::optional<Match> full_match(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  std::vector<Match> find_all(std::string_view subject) const;

  // Every match replaced by the text the function gives for it.
  std::string replace(std::string_view subject,
                      const std::function<std::string(const Match&)>& with) const;
  // Every match replaced by a fixed text (no group references).
  std::string replace(std::string_view subject, std::string_view with) const;
  // The pieces between matches.
  std::vector<std::string> split(std::string_view subject) const;

 private:
  std::optional<Match> match_at(std::string_view subject, std::size_t start,
                                bool anchored_full) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessalykit::text
