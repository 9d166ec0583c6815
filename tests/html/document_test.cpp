/*
 * Checks the HTML document layer end to end: markup parses into a Document whose Elements answer
 * text, attribute, class and navigation queries, Selector drives selection and removal, and
 * removal reshapes the tree that later queries and outer_html see. outer_html writes markup that
 * parses back to the same tree. Each Document is built from a literal string, so every expected
 * value can be traced by hand.
 */
#include "tessalykit/html/document.h"

#include <gtest/gtest.h>

#include "tessalykit/html/selector.h"
#include "tessalykit/html/serializer.h"

namespace tessalykit::html {
namespace {

TEST(ElementTextTest, SeparatorStripAndLeftOutNodes) {
  const Document doc(
      "<div id=t> Essay <b>draft</b>\n<script>var x = 1;</script><style>p{}</style>"
      "<!-- note --><p>\u00a0Due\u3000</p><p>  </p></div>");
  const Element t = doc.select_first("#t");
  EXPECT_EQ(t.text(), " Essay draft\n\u00a0Due\u3000  ");
  // Each text node is one piece, five here (" Essay ", "draft", the line feed, the padded Due and
  // the two blanks of the empty p), so four separators appear; script, style and comment contents
  // add none.
  EXPECT_EQ(t.text("|"), " Essay |draft|\n|\u00a0Due\u3000|  ");
  // Stripping is Unicode-aware (no-break and ideographic spaces) and drops
  // pieces that were only white space.
  EXPECT_EQ(t.text("|", true), "Essay|draft|Due");
  // A default-constructed Element stands for no element and still answers text() with an empty
  // string.
  EXPECT_EQ(Element().text(), "");
}

TEST(ElementTest, AttributesClassesAndNavigation) {
  const Document doc(
      R"(<ul id="l"><li class=" a  b ">1</li>text<li>2</li><!-- c --><li DATA-N="x">3</li></ul>)");
  const auto items = doc.select("li");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].has_class("a"));
  EXPECT_TRUE(items[0].has_class("b"));
  // Classes are split on white space and matched as whole names, so neither a run of two names nor
  // an empty name counts.
  EXPECT_FALSE(items[0].has_class("a  b"));
  EXPECT_FALSE(items[0].has_class(""));
  EXPECT_EQ(items[2].attr("data-n"), "x");
  EXPECT_EQ(items[2].attr("Data-N"), "x");
  EXPECT_FALSE(items[1].attr("class"));
  EXPECT_EQ(items[0].next_element_sibling(), items[1]);
  EXPECT_EQ(items[1].next_element_sibling(), items[2]);
  EXPECT_FALSE(items[2].next_element_sibling());
  EXPECT_EQ(items[0].parent().attr_or("id"), "l");
  EXPECT_EQ(doc.select_first("#l").children().size(), 3u);
  EXPECT_EQ(items[0].tag(), "li");
  EXPECT_FALSE(doc.root().parent());
  EXPECT_EQ(doc.root().tag(), "html");
}

TEST(DocumentTest, RemovedElementsLeaveSelectionTextAndMarkup) {
  Document doc(
      "<main><nav><a href=/x>Menu</a></nav><h2>Goals</h2><p>One</p>"
      "<aside><p>Ad</p><nav>inner</nav></aside><p>Two</p><footer>F</footer></main>");
  // A nested match (the inner nav) goes with its removed ancestor.
  EXPECT_EQ(doc.remove_all(Selector("nav, aside, footer")), 4u);
  const Element main = doc.select_first("main");
  EXPECT_EQ(main.text("|", true), "Goals|One|Two");
  EXPECT_EQ(main.outer_html(), "<main><h2>Goals</h2><p>One</p><p>Two</p></main>");
  EXPECT_TRUE(doc.select("a").empty());
  // Sibling navigation follows the shortened child list.
  EXPECT_EQ(doc.select_first("h2").next_element_sibling().text(), "One");
  EXPECT_EQ(doc.select_first("h2").next_element_sibling().next_element_sibling().text(), "Two");
  // Removing again (an element already gone, or the root) is harmless.
  doc.remove({doc.root()});
  EXPECT_EQ(doc.select("p").size(), 2u);
}

TEST(DocumentTest, BrokenAndHostileMarkupParses) {
  // Unclosed tags, stray end tags, invalid UTF-8 and very deep nesting.
  std::string deep;
  // Ten thousand unclosed divs nest that deep; parsing, text and selection must all get through
  // them.
  for (int i = 0; i < 10000; ++i)
    deep += "<div>";
  deep += "core";
  const std::string pages[] = {"<div class=x><p>a<p>b</div></span>", "\xff\xfe<p>\xc3(</p>", deep,
                               ""};
  for (const std::string& page : pages) {
    const Document doc(page);
    EXPECT_TRUE(doc.root());
    (void)doc.text();
    (void)doc.root().outer_html();
    (void)doc.select("div p, span");
  }
  const Document d(deep);
  // Every one of the divs stays in the tree, and the only text is core.
  EXPECT_EQ(d.text(), "core");
  EXPECT_EQ(d.select("div").size(), 10000u);
}

TEST(SerializerTest, EscapesTextAndAttributes) {
  const Document doc(
      "<div class=\"fr-view\" title='a \"q\" &amp; <b>'>1 &lt; 2 &amp;&amp; 3 &gt; 2&nbsp;"
      "<br><img src=x.png alt=\"\"><!--c--><script>if (a < b && c) {}</script>"
      "<textarea>\n\nkeep</textarea><p>\u4e2d\u6587</p></div>");
  const std::string html = doc.select_first("div").outer_html();
  // Text and attribute values are escaped, attribute values always come out in double quotes, br
  // and img get no end tag, and script content is written raw, so its < and && stay as they are.
  EXPECT_EQ(html,
            "<div class=\"fr-view\" title=\"a &quot;q&quot; &amp; &lt;b&gt;\">1 &lt; 2 &amp;&amp; "
            "3 &gt; 2&nbsp;<br><img src=\"x.png\" alt=\"\"><!--c--><script>if (a < b && c) "
            "{}</script><textarea>\n\nkeep</textarea><p>\u4e2d\u6587</p></div>");
  // Written and read again, the markup gives the same tree.
  const Document again(html);
  EXPECT_EQ(again.select_first("div").outer_html(), html);
  // Of the two quote marks, escape_attribute escapes only the double one, matching the
  // double-quoted values above; escape_text leaves quotes alone and writes the no-break space as
  // &nbsp;.
  EXPECT_EQ(escape_text("<&\"\u00a0>"), "&lt;&amp;\"&nbsp;&gt;");
  EXPECT_EQ(escape_attribute("\"'"), "&quot;'");
}

TEST(SerializerTest, DropsAttributeNamesThatCannotBeWrittenBack) {
  // Names holding a quote or a < cannot be written back as attribute names, so those attributes
  // are left out and only ok survives.
  const Document doc("<p a\"b=1 ok=2 c<d=3>x</p>");
  EXPECT_EQ(doc.select_first("p").outer_html(), "<p ok=\"2\">x</p>");
}

}  // namespace
}  // namespace tessalykit::html
