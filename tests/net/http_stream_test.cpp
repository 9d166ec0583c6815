// Streamed transfers of the HTTP session: pieces arrive while the server is
// still writing, error bodies are kept for the caller, a silent server and a
// cancelled transfer end with clear errors.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/net/http_session.h"
#include "tests/net/loopback_web.h"
#include "tests/support/test_env.h"

namespace tessalykit::net {
namespace {

// A one-shot signal between the server's thread and the test.
class Latch {
 public:
  // Sets the flag under the mutex before notifying, so a waiter between its predicate check and
  // its sleep cannot miss the wake-up. Once set, the flag is never cleared, so later waits return
  // at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once open() has run, even if that happened before this call, and false if the
  // limit passes first. The predicate also absorbs spurious wake-ups.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class HttpStreamTest : public testing::IsolatedTest {
 protected:
  // Every route is registered before web.start, which yields the base URL for the tests.
  void SetUp() override {
    auto& s = web.server;
    // Writes "first", waits until the client says it has it, then "second".
    s.Post("/handshake", [this](const httplib::Request&, httplib::Response& res) {
      // The provider runs on the server's thread and blocks between the two writes until the
      // client's sink reports "first|". A client that buffered the whole body would leave this
      // wait to time out after kPatience. "second" is still written, so the test fails on
      // client_had_first instead of hanging.
      res.set_chunked_content_provider("text/event-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         sink.write("first|", 6);
                                         // Atomic because it is written on the server's thread and
                                         // read on the test thread.
                                         client_had_first = received_first.wait(kPatience);
                                         sink.write("second", 6);
                                         sink.done();
                                         return true;
                                       });
    });
    // A non-2xx answer with a JSON body, used to check that error bodies reach the caller whole.
    s.Post("/refused", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"bad key"}})", "application/json");
    });
    // One piece, then silence until the test ends.
    s.Post("/silent", [this](const httplib::Request&, httplib::Response& res) {
      // After one piece the provider blocks until TearDown opens test_over, then returns false
      // instead of calling sink.done(), so the response never completes normally.
      res.set_chunked_content_provider("text/event-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         sink.write("hello", 5);
                                         test_over.wait(kPatience);
                                         return false;
                                       });
    });
    // The handler blocks before setting any content, so no status line or headers leave the server
    // while the test runs.
    s.Post("/no-headers", [this](const httplib::Request&, httplib::Response& res) {
      test_over.wait(kPatience);
      res.set_content("late", "text/plain");
    });
    base = web.start("http");
  }
  // Releases any /silent or /no-headers handler still blocked on the server's thread, so shutdown
  // does not wait out kPatience.
  void TearDown() override { test_over.open(); }

  // Upper bound for every server-side wait. It never fires in a passing run and keeps a failing
  // run from hanging.
  static constexpr std::chrono::milliseconds kPatience{8000};
  Loopback<httplib::Server> web;
  std::string base;
  Latch received_first, test_over;
  std::atomic<bool> client_had_first{false};
};

// Builds the POST every test sends, with a small JSON body.
HttpRequest post(const std::string& url) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = "{}";
  r.timeout_seconds = 0;
  return r;
}

TEST_F(HttpStreamTest, PiecesReachTheSinkWhileTheServerIsStillWriting) {
  HttpSession session;
  std::string seen;
  // The sink searches the accumulated text rather than the single piece, so the latch still opens
  // if "first|" arrives split across pieces.
  const HttpResponse r = session.stream(post(base + "/handshake"), [&](std::string_view piece) {
    seen += piece;
    if (seen.find("first|") != std::string::npos) received_first.open();
  });
  EXPECT_TRUE(client_had_first) << "the first piece was held back until the end";
  EXPECT_EQ(seen, "first|second");
  EXPECT_EQ(r.status, 200);
  // Streamed data goes only to the sink, so the response's own body stays empty.
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.header("content-type"), "text/event-stream");
  // The session still serves plain requests afterwards.
  EXPECT_EQ(session.send(post(base + "/refused")).status, 401);
}

TEST_F(HttpStreamTest, AnErrorAnswerIsKeptForTheCallerAndNotStreamed) {
  HttpSession session;
  bool streamed = false;
  // For the 401 answer the sink must never run, and the whole error body must be kept in r.body.
  const HttpResponse r =
      session.stream(post(base + "/refused"), [&](std::string_view) { streamed = true; });
  EXPECT_FALSE(streamed);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":{"message":"bad key"}})");
}

TEST_F(HttpStreamTest, ASilentServerEndsTheTransferWithAClearError) {
  HttpSession session;
  struct Case {
    const char* path;
    const char* message_part;
  };
  // With stall_seconds = 1, /silent stalls after headers and one piece, and /no-headers stalls
  // before any header. Each case expects its own message fragment mentioning 1 second, and both
  // messages must name the host 127.0.0.1.
  for (const Case& c : {Case{"/silent", "1 秒没有新数据"}, Case{"/no-headers", "1 秒没有回应"}}) {
    std::string seen;
    try {
      session.stream(post(base + c.path), [&](std::string_view p) { seen += p; },
                     {.stall_seconds = 1});
      // Reaching this line means stream returned normally instead of throwing.
      ADD_FAILURE() << c.path << " ended without an error";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
    // Only /silent sends data before stalling, and the piece received before the stall must still
    // reach the sink.
    if (std::string(c.path) == "/silent") {
      EXPECT_EQ(seen, "hello");
    }
  }
}

// The first sink cancels the token on the first piece, and the server then stays silent, so the
// transfer must end with TransferCancelled. The second sink's own exception must come out
// unchanged as ValueError.
TEST_F(HttpStreamTest, CancellingOrAFailingSinkEndsTheTransfer) {
  HttpSession session;
  CancelToken token;
  EXPECT_THROW(session.stream(post(base + "/silent"), [&](std::string_view) { token.cancel(); },
                              {.cancel = &token}),
               TransferCancelled);
  EXPECT_THROW(session.stream(post(base + "/silent"),
                              [](std::string_view) { throw ValueError("the reader gave up"); }),
               ValueError);
}

}  // namespace
}  // namespace tessalykit::net
