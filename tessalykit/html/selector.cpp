/*
 * Compiles a selector string once into alternatives, each a chain of compound steps joined by
 * combinators, using a recursive-descent parser that throws ValueError on anything it cannot read.
 * Matching runs right to left: the last step is tested on the element itself, earlier steps on its
 * parent or ancestors, trying further ancestors when a descendant step fails. select_below walks a
 * subtree in document order and asks the Selector about each element, so an element hit by several
 * alternatives is listed once.
 */
#include "tessalykit/html/selector.h"

#include <gumbo.h>

#include "tessalykit/errors.h"
#include "tessalykit/html/token_list.h"
#include "tessalykit/html/tree_walk.h"

namespace tessalykit::html {
namespace {

// kExists is the bare [attr] form; the others stand for =, ^=, $=, *=, ~= and |= in that order.
enum class AttrOp { kExists, kEquals, kPrefix, kSuffix, kContains, kWord, kDash };

struct AttrTest {
  std::string name;  // lower case
  AttrOp op = AttrOp::kExists;
  std::string value;
};

// One compound such as "p.a#x[href]"; every test it lists must hold. any_tag stays true for "*" or
// a compound with no type.
struct Compound {
  bool any_tag = true;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  // Holds whatever name was written, so gumbo-unknown names can still be compared.
  std::string tag_name;  // lower case; compared when `tag` is unknown to gumbo
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttrTest> attrs;
};

struct Step {
  Compound compound;
  // The first step of a chain keeps 0, since nothing precedes it.
  char combinator = 0;  // how this step relates to the one before it: ' ' or '>'
};

using detail::is_html_space;

// Bytes of 0x80 and above count as name characters, so UTF-8 encoded names pass whole.
bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || u >= 0x80;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // A trailing comma or empty entry fails, as in "a,", because compound() needs at least one part.
  template <typename Complex>
  std::vector<Complex> list() {
    std::vector<Complex> out;
    while (true) {
      skip_space();
      out.push_back(Complex{complex()});
      skip_space();
      if (at_end()) return out;
      if (s_[pos_] != ',') fail();
      ++pos_;
    }
  }

 private:
  // White space between compounds means descendant, '>' with optional spaces means child. Anything
  // else fails: "div+p" has no space before '+', and "div +p" reaches compound() at '+', which
  // finds no part.
  std::vector<Step> complex() {
    std::vector<Step> steps;
    steps.push_back(Step{compound(), 0});
    while (true) {
      const bool had_space = skip_space();
      if (at_end() || s_[pos_] == ',') return steps;
      char combinator = ' ';
      if (s_[pos_] == '>') {
        combinator = '>';
        ++pos_;
        skip_space();
      } else if (!had_space) {
        fail();
      }
      steps.push_back(Step{compound(), combinator});
    }
  }

  Compound compound() {
    Compound c;
    bool any = false;
    // A lone "*" counts as a part; a backslash may start an escaped type name.
    if (!at_end() && s_[pos_] == '*') {
      ++pos_;
      any = true;
    } else if (!at_end() && (is_name_char(s_[pos_]) || s_[pos_] == '\\')) {
      c.any_tag = false;
      c.tag_name = ascii_lower(name());
      // gumbo_tag_enum gives GUMBO_TAG_UNKNOWN for names gumbo does not know, leaving
      // compound_matches to compare the string.
      c.tag = gumbo_tag_enum(c.tag_name.c_str());
      any = true;
    }
    while (!at_end()) {
      const char ch = s_[pos_];
      if (ch == '#') {
        ++pos_;
        c.ids.push_back(name());
      } else if (ch == '.') {
        ++pos_;
        c.classes.push_back(name());
      } else if (ch == '[') {
        ++pos_;
        c.attrs.push_back(attribute());
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail();
    return c;
  }

  // Entered just after '['; the name is lower-cased so [HREF] tests href.
  AttrTest attribute() {
    AttrTest t;
    skip_space();
    t.name = ascii_lower(name());
    skip_space();
    if (at_end()) fail();
    if (s_[pos_] == ']') {
      ++pos_;
      return t;
    }
    // Tried in order: the single "=" cannot wrongly catch "^=" and the like, since those start
    // with another character.
    static constexpr std::pair<std::string_view, AttrOp> kOps[] = {
        {"=", AttrOp::kEquals},    {"^=", AttrOp::kPrefix}, {"$=", AttrOp::kSuffix},
        {"*=", AttrOp::kContains}, {"~=", AttrOp::kWord},   {"|=", AttrOp::kDash}};
    bool found = false;
    for (const auto& [token, op] : kOps) {
      if (s_.substr(pos_, token.size()) == token) {
        t.op = op;
        pos_ += token.size();
        found = true;
        break;
      }
    }
    if (!found) fail();
    skip_space();
    if (at_end()) fail();
    // A backslash in a quoted value takes the next character literally, with no hex escapes; an
    // empty quoted value, as in [a=""], is allowed, but a missing closing quote fails.
    if (s_[pos_] == '"' || s_[pos_] == '\'') {
      const char quote = s_[pos_++];
      while (true) {
        if (at_end()) fail();
        char ch = s_[pos_++];
        if (ch == quote) break;
        if (ch == '\\') {
          if (at_end()) fail();
          ch = s_[pos_++];
        }
        t.value += ch;
      }
    } else {
      // An unquoted value: everything up to white space or the closing bracket.
      while (!at_end() && !is_html_space(s_[pos_]) && s_[pos_] != ']') {
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
        t.value += s_[pos_++];
      }
      // An unquoted value cannot be empty, so "[a=]" fails.
      if (t.value.empty()) fail();
    }
    skip_space();
    if (at_end() || s_[pos_] != ']') fail();
    ++pos_;
    return t;
  }

  // A backslash copies the next character whatever it is, so "a\.b" reads as the name "a.b"; a
  // lone trailing backslash just ends the name, and an empty name fails.
  std::string name() {
    std::string out;
    while (!at_end()) {
      if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) {
        out += s_[pos_ + 1];
        pos_ += 2;
      } else if (is_name_char(s_[pos_])) {
        out += s_[pos_++];
      } else {
        break;
      }
    }
    if (out.empty()) fail();
    return out;
  }

  // Reports whether any space was eaten, which complex() needs to tell a descendant combinator
  // from an error.
  bool skip_space() {
    const std::size_t start = pos_;
    while (!at_end() && is_html_space(s_[pos_]))
      ++pos_;
    return pos_ > start;
  }

  bool at_end() const { return pos_ >= s_.size(); }

  [[noreturn]] void fail() const { throw ValueError("CSS 选择器无法解析: " + std::string(s_)); }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// A missing attribute fails every operator, kExists included. With an empty value ^=, $= and *=
// match nothing, and ~= rejects it in has_token. For |= with "en", "en" and "en-US" match but
// "english" does not.
bool attr_matches(Element e, const AttrTest& t) {
  const auto value = e.attr(t.name);
  if (!value) return false;
  const std::string_view v = *value;
  switch (t.op) {
    case AttrOp::kExists:
      return true;
    case AttrOp::kEquals:
      return v == t.value;
    case AttrOp::kPrefix:
      return !t.value.empty() && v.starts_with(t.value);
    case AttrOp::kSuffix:
      return !t.value.empty() && v.ends_with(t.value);
    case AttrOp::kContains:
      return !t.value.empty() && v.find(t.value) != std::string_view::npos;
    case AttrOp::kWord:
      return detail::has_token(v, t.value);
    case AttrOp::kDash:
      return v == t.value ||
             (v.starts_with(t.value) && v.size() > t.value.size() && v[t.value.size()] == '-');
  }
  return false;
}

// A selector tag gumbo knows is compared by enum; an unknown one matches only an element gumbo
// also calls unknown whose lower-cased name is the same. Ids compare exactly, so "#a#b" can only
// match when both ids are equal.
bool compound_matches(Element e, const Compound& c) {
  if (!c.any_tag) {
    const GumboTag tag = e.node()->v.element.tag;
    if (c.tag != GUMBO_TAG_UNKNOWN) {
      if (tag != c.tag) return false;
    } else if (tag != GUMBO_TAG_UNKNOWN || e.tag() != c.tag_name) {
      return false;
    }
  }
  for (const std::string& id : c.ids) {
    if (e.attr("id") != std::optional<std::string_view>(id)) return false;
  }
  for (const std::string& cls : c.classes) {
    if (!e.has_class(cls)) return false;
  }
  for (const AttrTest& t : c.attrs) {
    if (!attr_matches(e, t)) return false;
  }
  return true;
}

// Matches steps[0..last] with steps[last] on `e`, walking up for the combinators.
bool steps_match(Element e, const std::vector<Step>& steps, std::size_t last) {
  if (!compound_matches(e, steps[last].compound)) return false;
  if (last == 0) return true;
  if (steps[last].combinator == '>') {
    const Element p = e.parent();
    return p && steps_match(p, steps, last - 1);
  }
  for (Element p = e.parent(); p; p = p.parent()) {
    if (steps_match(p, steps, last - 1)) return true;
  }
  return false;
}

}  // namespace

struct Selector::Complex {
  std::vector<Step> steps;
};

// A failed parse throws here, so every Selector has at least one alternative with at least one
// step, which matches() relies on for size() - 1.
Selector::Selector(std::string_view text) : text_(text) {
  alternatives_ = Parser(text).list<Complex>();
}

Selector::~Selector() = default;
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;

bool Selector::matches(Element element) const {
  if (!element) return false;
  // The first alternative that matches ends the loop, so a comma list answers each element once.
  for (const Complex& c : alternatives_) {
    if (steps_match(element, c.steps, c.steps.size() - 1)) return true;
  }
  return false;
}

std::vector<Element> select_below(Element scope, const Selector& selector, bool first_only) {
  std::vector<Element> out;
  if (!scope) return out;
  const GumboNode* root = scope.node();
  // Non-elements end descent; with first_only, every node after the first hit returns false at
  // once, so no further subtree is entered.
  detail::walk(root, [&](const GumboNode* node) {
    if (first_only && !out.empty()) return false;
    if (!detail::is_element(node)) return false;
    // The scope itself is walked into but never added.
    if (node != root && selector.matches(Element(node))) out.emplace_back(node);
    return true;
  });
  return out;
}

}  // namespace tessalykit::html
