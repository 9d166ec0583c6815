/*
 * Tests the single-instance guard. A first SingleInstance acquires a loopback port and listens on
 * it, and later copies or raw sockets connect to that port to trigger its show callback. The
 * callback fires asynchronously while the test polls with wait_for, so the fixture counts runs in
 * an atomic. The cases cover waking by a second copy, which payloads count as a wake, and a client
 * that never sends. They also cover releasing and rebinding the port, a port with no listener, and
 * a release made from inside the callback.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tessalykit/tray.h"

namespace tessalykit {
namespace {

using namespace std::chrono_literals;

// A raw client: connects to the port, sends the bytes in the given pieces and
// closes (or stays open until destroyed).
class Client {
 public:
  // The connect result is stored rather than asserted, so each test checks connected() itself. A
  // failed connect leaves connected_ false, and the destructor still closes the socket.
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send_piece(const std::string& bytes) {
    // ASSERT_EQ in a void method returns only from this method. A short send therefore records a
    // failure, but the calling test keeps running.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Polls done every 5 ms and returns false only once the limit has passed. A condition that already
// holds returns at once, without sleeping.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Port 0 lets acquire pick a free port, and port() then reports the chosen one, which SetUp
  // checks is not 0.
  SingleInstance first{0};
  std::atomic<int> shows{0};
  // acquire has to succeed before listen is called. Every test in this fixture starts with the
  // listener already running.
  void SetUp() override {
    ASSERT_TRUE(first.acquire());
    ASSERT_NE(first.port(), 0);
    first.listen([this] { ++shows; });
  }
};

TEST_F(SingleInstanceTest, SecondCopyWakesTheFirst) {
  SingleInstance second(first.port());
  // A second guard on a held port fails to acquire and does not become held, but it can still
  // reach the first copy through notify_existing.
  EXPECT_FALSE(second.acquire());
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.notify_existing());
  EXPECT_TRUE(wait_for([&] { return shows == 1; }));
}

TEST_F(SingleInstanceTest, OnlyTheShowWordWakes) {
  struct Case {
    std::vector<std::string> pieces;
    bool wakes;
  };
  // A short pause follows each piece so split words arrive as separate writes. A wake needs
  // exactly the lowercase word, with surrounding whitespace allowed and split pieces joined. Case
  // variants, extra words, other text and long input do not wake, and an empty list connects and
  // closes without sending anything.
  const Case cases[] = {
      {{"show"}, true},
      {{"show\n"}, true},
      {{"  show \r\n"}, true},
      {{"sh", "ow"}, true},
      {{"shows"}, false},
      {{"SHOW"}, false},
      {{"hello"}, false},
      {{}, false},
      {{"show show"}, false},
      {{"\xff\xfe"}, false},
      {{std::string(64, 'x')}, false},
  };
  for (const auto& c : cases) {
    const int before = shows;
    {
      Client client(first.port());
      ASSERT_TRUE(client.connected());
      for (const auto& piece : c.pieces) {
        client.send_piece(piece);
        std::this_thread::sleep_for(2ms);
      }
    }
    // A "show" sent after the case is counted only once the case was handled,
    // because connections are taken one after another.
    ASSERT_TRUE(SingleInstance(first.port()).notify_existing());
    // Worked example: a waking case raises the count by 2, for the case plus the trailing notify.
    // Any other case raises it by 1, for the notify alone.
    const int expected = c.wakes ? 2 : 1;
    EXPECT_TRUE(wait_for([&] { return shows - before >= expected; }));
    // The 20 ms pause gives a late extra wake time to arrive, so the exact check below catches
    // over-counting.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(shows - before, expected) << (c.pieces.empty() ? "(nothing)" : c.pieces[0]);
  }
}

TEST_F(SingleInstanceTest, SilentClientDoesNotHoldTheListener) {
  // The silent client stays connected for the whole test, yet the notify must still be counted.
  // The 10 s limit leaves room for the listener to move past the silent connection first.
  Client silent(first.port());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(SingleInstance(first.port()).notify_existing());
  EXPECT_TRUE(wait_for([&] { return shows == 1; }, 10s));
}

TEST_F(SingleInstanceTest, ReleaseFreesThePortAtOnce) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(SingleInstance(first.port()).notify_existing());
  ASSERT_TRUE(wait_for([&] { return shows == 3; }));
  const int port = first.port();
  // A second release must leave the guard unheld without failing.
  first.release();
  first.release();
  EXPECT_FALSE(first.held());
  // With the listener gone, a notify fails within the shorter limit it is given.
  EXPECT_FALSE(SingleInstance(port).notify_existing(0.5));
  // The accepted connections may sit in TIME_WAIT; a restart still binds.
  SingleInstance again(port);
  EXPECT_TRUE(again.acquire());
}

TEST(SingleInstance, NotifyFailsWhenNobodyListens) {
  // A port that is bound but not listening refuses connections.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 without calling listen reserves a free port, and getsockname reads that port
  // back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  SingleInstance guard(ntohs(addr.sin_port));
  // acquire fails because the test socket holds the port, and notify fails because nothing accepts
  // connections.
  EXPECT_FALSE(guard.acquire());
  EXPECT_FALSE(guard.notify_existing(0.5));
  ::close(fd);
}

TEST(SingleInstance, ReleaseFromTheShowCallbackDoesNotHang) {
  SingleInstance guard(0);
  ASSERT_TRUE(guard.acquire());
  std::atomic<bool> released{false};
  // release is called from inside the callback. The test passes only if released turns true within
  // wait_for's limit and the guard is no longer held.
  guard.listen([&] {
    guard.release();
    released = true;
  });
  ASSERT_TRUE(SingleInstance(guard.port()).notify_existing());
  EXPECT_TRUE(wait_for([&] { return released.load(); }));
  EXPECT_FALSE(guard.held());
}

}  // namespace
}  // namespace tessalykit
