/*
 * Runs TlsStream against ScriptedTlsServer with certificates generated in each test's own
 * directory. The cases cover chain and host-name checks, reading a replaced CA file again, read
 * time-outs, a cap on line length, a refused connection, and reading by lines and by bytes.
 * Failures must be NetworkError, and the tests search their messages for the expected text.
 */
#include "tessalykit/net/tls_stream.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tests/net/scripted_tls_server.h"
#include "tests/support/test_env.h"

namespace tessalykit::net {
namespace {

using testing::ScriptedTlsServer;

class TlsStreamTest : public testing::IsolatedTest {
 protected:
  testing::TestCertificate good = testing::make_test_certificate(env.root() / "good");
  testing::TestCertificate other_name =
      testing::make_test_certificate(env.root() / "other", "other", "DNS:mail.other.test");
};

TEST_F(TlsStreamTest, VerifiesChainAndName) {
  struct Case {
    const char* name;
    const testing::TestCertificate* server;
    std::string client_ca;
    const char* error;  // a piece of the message; empty: success
  };
  // An empty CA path means no trusted issuer. A path to a missing file fails with its own message,
  // distinct from a verification failure.
  const Case cases[] = {
      {"trusted, right address", &good, good.cert.string(), ""},
      {"unknown issuer", &good, "", "证书验证失败"},
      {"trusted, issued for another host", &other_name, other_name.cert.string(), "证书验证失败"},
      {"CA file missing", &good, (env.root() / "missing.pem").string(), "无法读取 CA 证书文件"},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer server(*c.server, "hello\r\n", ScriptedTlsServer::in_turn({"pong\r\n"}));
    try {
      TlsStream stream = TlsStream::connect("127.0.0.1", server.port(), {c.client_ca, 5});
      EXPECT_EQ(stream.read_line(100), "hello") << c.name;
      stream.write("ping\r\n");
      EXPECT_EQ(stream.read_line(100), "pong") << c.name;
      // Reached only when the whole exchange worked, so the case must expect no error.
      EXPECT_STREQ(c.error, "") << c.name;
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
      // The catch branch, in turn, requires the case to expect an error.
      EXPECT_STRNE(c.error, "") << c.name << ": " << e.what();
    }
  }
}

TEST_F(TlsStreamTest, ReplacedCaFileIsReadAgain) {
  // Contexts are kept per CA file; a file replaced at the same path counts as new.
  const auto ca = env.root() / "trusted.pem";
  testing::TestCertificate second = testing::make_test_certificate(env.root() / "second");
  // Both certificates are written in turn to the same path. The second connection succeeds only if
  // the second certificate is the one trusted.
  for (const testing::TestCertificate* cert : {&good, &second}) {
    std::filesystem::copy_file(cert->cert, ca, std::filesystem::copy_options::overwrite_existing);
    ScriptedTlsServer server(*cert, "hello\r\n", ScriptedTlsServer::in_turn({}));
    TlsStream stream = TlsStream::connect("127.0.0.1", server.port(), {ca.string(), 5});
    EXPECT_EQ(stream.read_line(100), "hello");
  }
}

TEST_F(TlsStreamTest, TimeOutsLongLinesAndClosedPeers) {
  {
    ScriptedTlsServer silent(good, "", ScriptedTlsServer::in_turn({}));
    // A 0.3 s limit against a server that sends nothing, so read_line must time out.
    TlsStream stream = TlsStream::connect("127.0.0.1", silent.port(), {good.cert.string(), 0.3});
    try {
      stream.read_line(100);
      ADD_FAILURE() << "no time-out";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("超时"), std::string::npos) << e.what();
    }
  }
  {
    ScriptedTlsServer chatty(good, std::string(5000, 'x') + "\r\n", ScriptedTlsServer::in_turn({}));
    TlsStream stream = TlsStream::connect("127.0.0.1", chatty.port(), {good.cert.string(), 5});
    // The 5000-byte greeting exceeds the 1000-byte limit given to read_line, which throws instead
    // of returning part of it.
    EXPECT_THROW(stream.read_line(1000), NetworkError);
  }
  {
    // Nobody listens on a port that was just closed.
    int port = 0;
    { port = ScriptedTlsServer(good, "", ScriptedTlsServer::in_turn({})).port(); }
    try {
      TlsStream::connect("127.0.0.1", port, {good.cert.string(), 5});
      ADD_FAILURE() << "connected to a closed port";
    } catch (const NetworkError& e) {
      // The message names the host and port it tried.
      EXPECT_NE(std::string(e.what()).find("无法连接 127.0.0.1:"), std::string::npos) << e.what();
    }
  }
  {
    // Lines split across reads and a bare LF both end a line; read_exact takes bytes.
    ScriptedTlsServer server(good, "one\ntwo\r\nrest-of-data", ScriptedTlsServer::in_turn({}));
    TlsStream stream = TlsStream::connect("127.0.0.1", server.port(), {good.cert.string(), 5});
    EXPECT_EQ(stream.read_line(100), "one");
    EXPECT_EQ(stream.read_line(100), "two");
    // read_exact takes 4 bytes from data that has no line end.
    EXPECT_EQ(stream.read_exact(4), "rest");
  }
}

}  // namespace
}  // namespace tessalykit::net
