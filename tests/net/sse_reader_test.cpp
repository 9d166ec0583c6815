#include "tessalykit/net/sse_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessalykit::net {
namespace {

struct Seen {
  std::string event, data, id;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.event << " | " << s.data << " | " << s.id << "}";
}

// Feeds `stream` in the pieces that `cut` makes and collects the events.
std::vector<Seen> read_all(const std::vector<std::string>& pieces) {
  std::vector<Seen> seen;
  SseReader reader([&](const SseEvent& e) { seen.push_back({e.event, e.data, e.id}); });
  for (const std::string& piece : pieces)
    reader.feed(piece);
  reader.finish();
  return seen;
}

std::vector<std::string> pieces_of(const std::string& stream, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += size)
    out.push_back(stream.substr(at, size));
  return out;
}

// One stream holding every rule of the format, with the events it must give.
const std::string kStream =
    "\xEF\xBB\xBF"                    // byte-order mark
    ": keep-alive comment\r\n"        // comment, CRLF
    "\r\n"                            // blank line, nothing open
    "data: 你好，世界 🌏\r\n\r\n"      // multi-byte text, CRLF
    "event: content_block_delta\n"    // named event, LF
    "data:{\"text\":\"无空格\"}\n\n"  // no blank after the colon
    "data:  two blanks\r"             // only one blank removed; lone CR
    "data\r"                          // a field without colon: empty line
    "data: third\r\r"                 // several data lines, CR endings
    "id: 42\n"                        // the id stays for later events
    "retry: 1000\n"                   // ignored field
    "unknown: x\n"                    // ignored field
    "data: [DONE]\n\n"
    "event: lonely\n\n"            // no data: not delivered
    "data: cut off at the end\n";  // no blank line: dropped

const std::vector<Seen> kExpected = {
    {"message", "你好，世界 🌏", ""},
    {"content_block_delta", "{\"text\":\"无空格\"}", ""},
    {"message", " two blanks\n\nthird", ""},
    {"message", "[DONE]", "42"},
};

TEST(SseReader, EveryChunkingGivesTheSameEvents) {
  // Whole, byte by byte, and sizes that split CRLF pairs, the byte-order mark
  // and every multi-byte character somewhere.
  for (std::size_t size : {kStream.size(), std::size_t{1}, std::size_t{2}, std::size_t{3},
                           std::size_t{5}, std::size_t{7}, std::size_t{13}, std::size_t{64}}) {
    EXPECT_EQ(read_all(pieces_of(kStream, size)), kExpected) << "pieces of " << size;
  }
  // Two pieces, split at every position.
  for (std::size_t at = 0; at <= kStream.size(); ++at) {
    ASSERT_EQ(read_all({kStream.substr(0, at), kStream.substr(at)}), kExpected)
        << "split at " << at;
  }
}

TEST(SseReader, LineEndsSplitBetweenPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<Seen> expected;
  };
  const std::vector<Case> cases = {
      // A CR ends a piece and its LF starts the next: one line end, not two.
      {"crlf split", {"data: a\r", "\ndata: b\r", "\n\r", "\n"}, {{"message", "a\nb", ""}}},
      // A CR at the end of a piece followed by a lone CR: two line ends.
      {"cr then cr", {"data: a\r", "\r"}, {{"message", "a", ""}}},
      // An empty piece between the CR and its LF changes nothing.
      {"empty piece", {"data: a\r", "", "\n\n"}, {{"message", "a", ""}}},
      // A blank line before any data dispatches nothing, a mark only at the start.
      {"mark later",
       {"data: x\n\n",
        "\xEF\xBB\xBF"
        "data: y\n\n"},
       {{"message", "x", ""}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_all(c.pieces), c.expected) << c.name;
}

TEST(SseReader, FinishStartsAFreshStream) {
  std::vector<std::string> data;
  SseReader reader([&](const SseEvent& e) { data.push_back(e.event + ":" + e.data); });
  reader.feed("event: a\ndata: open");
  reader.finish();
  reader.feed(
      "\xEF\xBB\xBF"
      "data: next\n\n");
  EXPECT_EQ(data, std::vector<std::string>{"message:next"});
  EXPECT_EQ(reader.events(), 1u);
}

TEST(SseReader, AnErrorOfTheHandlerLeavesFeed) {
  SseReader reader([](const SseEvent&) { throw std::runtime_error("stop"); });
  EXPECT_THROW(reader.feed("data: x\n\n"), std::runtime_error);
}

}  // namespace
}  // namespace tessalykit::net
