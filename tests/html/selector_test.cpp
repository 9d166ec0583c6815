#include "tessalykit/html/selector.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tessalykit/html/document.h"

namespace tessalykit::html {
namespace {

// Every element carries an id, so a selection reads as a list of ids.
constexpr const char* kPage = R"(<!doctype html>
<div id="d1" class="card short  assignment" data-x="alpha-beta">
  <p id="p1" class="title"><a id="a1" href="/student/classes/7/core_tasks/99">T</a></p>
  <section id="s1"><p id="p2"><A id="a2" HREF="https://x.test/attachments/5.pdf">F</A></p></section>
</div>
<div id="d2" class="Card"><span id="sp1" lang="en-GB" title='say "hi"'>x</span>
  <my-widget id="w1"></my-widget></div>
<div id="discussion_12" class="discussion"></div><div id="discussion_ab" class="discussion"></div>
)";

std::string ids(const std::vector<Element>& found) {
  std::string out;
  for (const Element& e : found) {
    if (!out.empty()) out += ' ';
    out += e.attr_or("id", "?");
  }
  return out;
}

TEST(SelectorTest, MatchesTheSupportedForms) {
  const Document doc(kPage);
  struct Case {
    const char* selector;
    const char* expected;
  };
  const Case cases[] = {
      {"p", "p1 p2"},
      {"P", "p1 p2"},  // tag names ignore case
      {"*[id^=a]", "a1 a2"},
      {"#s1", "s1"},
      {".card", "d1"},  // classes are case-sensitive: "Card" is another class
      {".Card", "d2"},
      {"div.card.assignment", "d1"},
      {"div.card.missing", ""},
      {"a[href]", "a1 a2"},
      {"[lang=en-GB]", "sp1"},
      {"[lang|=en]", "sp1"},
      {"[title='say \"hi\"']", "sp1"},
      {"[data-x~=alpha-beta]", "d1"},
      {"a[href^='/student/']", "a1"},
      {"a[href$=\".pdf\"]", "a2"},
      {"a[href*='/attachments/']", "a2"},
      {"a[href*='']", ""},  // an empty substring never matches
      {"div.discussion[id^=discussion_]", "discussion_12 discussion_ab"},
      {"div p a", "a1 a2"},                    // descendant
      {"div > p > a", "a1"},                   // child: a2's p sits in a section
      {"div>section p", "p2"},                 // child without blanks, then descendant
      {"section a, p.title a, #a1", "a1 a2"},  // document order, each once
      {"my-widget", "w1"},                     // a tag gumbo does not know
      {"div#d2 > my-widget", "w1"},
      {"html body > div", "d1 d2 discussion_12 discussion_ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(doc.select(c.selector)), c.expected) << c.selector;
  }
}

TEST(SelectorTest, ScopedSelectionSeesAncestorsOutsideTheScope) {
  const Document doc(kPage);
  const Element section = doc.select_first("#s1");
  // As querySelectorAll does: "div p" matches p2 although its div is outside.
  EXPECT_EQ(ids(section.select("div p")), "p2");
  // The scope itself is not part of its own selection.
  EXPECT_EQ(ids(section.select("section")), "");
  EXPECT_EQ(section.select_first("a").attr_or("id"), "a2");
  EXPECT_FALSE(section.select_first("table"));
}

TEST(SelectorTest, RefusesWhatItDoesNotUnderstand) {
  for (const char* bad : {"", "  ", "a,", ",a", "a:hover", "a + b", "[href", "[href^]", "[href='x]",
                          "div >", ".", "#", "a[=x]", "a ~ b"}) {
    EXPECT_THROW(Selector{bad}, ValueError) << bad;
  }
}

}  // namespace
}  // namespace tessalykit::html
