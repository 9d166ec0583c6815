/*
 * Checks the IMAP syntax helpers on their own. parse_values turns response text into a tree of
 * atoms, strings, NIL and lists. trailing_literal spots a {n} marker ending a line. Writer builds
 * commands, choosing bare, quoted or literal form for each value. show flattens parsed values back
 * to text so each case compares as one string. Malformed responses must raise NetworkError, while
 * a value no form can carry raises ValueError.
 */
#include "tessalykit/net/imap_syntax.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"

namespace tessalykit::net::imap {
namespace {

// A compact picture of parsed values: atoms bare, strings quoted, NIL, lists.
std::string show(const std::vector<Value>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ' ';
    switch (v.kind) {
      case Value::Kind::Atom:
        out += v.text;
        break;
      case Value::Kind::String:
        // Strings are wrapped in single quotes so an empty string shows as '' and stays distinct
        // from an atom.
        out += "'" + v.text + "'";
        break;
      case Value::Kind::Nil:
        out += "NIL";
        break;
      case Value::Kind::List:
        out += "(" + show(v.items) + ")";
        break;
    }
  }
  return out;
}

TEST(ParseValues, Forms) {
  struct Case {
    std::string raw;
    const char* shown;
  };
  // A literal takes exactly its counted bytes: {5} takes "ab)cd", so the ')' is data and closes no
  // list. Likewise {4} takes "x\r\ny", and {0} yields an empty string. Adjacent lists need no
  // space between them, and empty input yields no values.
  const Case cases[] = {
      {"12 FETCH (UID 7 FLAGS (\\Seen \\Answered))", "12 FETCH (UID 7 FLAGS (\\Seen \\Answered))"},
      {"\"a \\\"quoted\\\" \\\\ text\" nil", "'a \"quoted\" \\ text' NIL"},
      // A bracketed section with blanks and a partial stays one atom.
      {"BODY[HEADER.FIELDS (SUBJECT FROM DATE)]<0> {5}\r\nab)cd",
       "BODY[HEADER.FIELDS (SUBJECT FROM DATE)]<0> 'ab)cd'"},
      // Several literals in one response, the second empty.
      {"1 FETCH (BODY[1] {4}\r\nx\r\ny BODY[2] {0}\r\n)", "1 FETCH (BODY[1] 'x\r\ny' BODY[2] '')"},
      {"(\"\" NIL \"li\" \"school.test\")((NIL NIL \"a\" \"b.cn\"))",
       "('' NIL 'li' 'school.test') ((NIL NIL 'a' 'b.cn'))"},
      {"LIST () \"/\" \"&XfJT0ZAB-\"", "LIST () '/' '&XfJT0ZAB-'"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(parse_values(c.raw)), c.shown) << c.raw;
  }
}

TEST(ParseValues, MalformedDataIsAProtocolError) {
  // Each input is broken: an unclosed list, a stray ')', an unclosed quote, {10} with only 5 bytes
  // left, a non-numeric count, a count without CRLF, an unclosed bracket, and 100 unclosed '('.
  const std::string deep(100, '(');
  for (const std::string& raw : {std::string("(a (b)"), std::string("a)"), std::string("\"open"),
                                 std::string("{10}\r\nshort"), std::string("{x}\r\n"),
                                 std::string("{3}abc"), std::string("BODY[1 x"), deep}) {
    EXPECT_THROW(parse_values(raw), NetworkError) << raw;
  }
}

TEST(TrailingLiteral, OnlyAMarkerAtTheEnd) {
  bool sync = false;
  // {n} sets sync to true and {n+} sets it to false. A marker mid-line, an empty one, or one with
  // a non-digit yields nothing.
  EXPECT_EQ(trailing_literal("* 1 FETCH (BODY[] {42}", &sync), 42u);
  EXPECT_TRUE(sync);
  EXPECT_EQ(trailing_literal("A1 LOGIN {3+}", &sync), 3u);
  EXPECT_FALSE(sync);
  EXPECT_FALSE(trailing_literal("* OK {42} in the text"));
  EXPECT_FALSE(trailing_literal("* OK {}"));
  EXPECT_FALSE(trailing_literal("* OK {4x}"));
}

TEST(Writer, PicksTheFormThatCarriesTheValue) {
  struct Case {
    std::string value;
    const char* joined;
  };
  const Case cases[] = {
      {"student@school.test", "LOGIN student@school.test"},
      {"", "LOGIN \"\""},
      {"two words", "LOGIN \"two words\""},
      {"a\"b\\c", "LOGIN \"a\\\"b\\\\c\""},
      {"%*", "LOGIN \"%*\""},
      {"授权码", "LOGIN {9}\r\n授权码"},
      {"line\r\nbreak", "LOGIN {11}\r\nline\r\nbreak"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.raw("LOGIN").astring(c.value);
    EXPECT_EQ(w.joined(), c.joined) << c.value;
  }
  Writer w;
  w.raw("LOGIN").astring("授").astring("x");
  // The command splits around the literal into three pieces, the middle one marked literal.
  ASSERT_EQ(w.pieces().size(), 3u);
  EXPECT_TRUE(w.pieces()[1].literal);
  EXPECT_EQ(w.joined(), "LOGIN {3}\r\n授 x");

  Writer nul;
  // A NUL byte fits none of the three forms, so astring throws ValueError.
  EXPECT_THROW(nul.astring(std::string("a\0b", 3)), ValueError);
}

}  // namespace
}  // namespace tessalykit::net::imap
