// The IMAP client against servers that answer oddly or hostilely: the client
// reports a clear error or skips the bad piece, and never crashes.

#include <gtest/gtest.h>

#include "tessalykit/net/imap_client.h"
#include "tests/net/scripted_tls_server.h"
#include "tests/support/test_env.h"

namespace tessalykit::net {
namespace {

using testing::ScriptedTlsServer;

class ImapHostileTest : public testing::IsolatedTest {
 protected:
  // Self-made certificate under the test's own root. Its cert file doubles as the CA the client
  // trusts.
  testing::TestCertificate cert = testing::make_test_certificate(env.root() / "tls");

  ServerOptions options(const ScriptedTlsServer& server) {
    return ServerOptions{"127.0.0.1", server.port(), cert.cert.string(), 5};
  }
};

// A BYE greeting becomes an ImapRefusal with status BYE and the text after it. An SMTP-style
// greeting becomes a NetworkError saying the peer is not an IMAP server. Neither script has
// replies, since the client never sends a command.
TEST_F(ImapHostileTest, Greetings) {
  {
    ScriptedTlsServer server(cert, "* BYE Too many connections ERR.LIMIT\r\n",
                             ScriptedTlsServer::in_turn({}));
    try {
      ImapClient client(options(server));
      ADD_FAILURE() << "BYE greeting accepted";
    } catch (const ImapRefusal& e) {
      EXPECT_EQ(e.status(), "BYE");
      EXPECT_STREQ(e.what(), "Too many connections ERR.LIMIT");
    }
  }
  {
    ScriptedTlsServer server(cert, "220 smtp.school.test ESMTP\r\n",
                             ScriptedTlsServer::in_turn({}));
    try {
      ImapClient client(options(server));
      ADD_FAILURE() << "SMTP greeting accepted";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("不是 IMAP 服务器"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ImapHostileTest, MalformedFetchResponsesAreLeftOut) {
  // Of five untagged FETCH lines, three are broken: an unclosed quote, no parenthesized list, and
  // a non-numeric sequence number. Only the 4-byte literal "okay" for UID 5 and UID 9 with a NIL
  // body should survive.
  ScriptedTlsServer server(cert, "* OK ready\r\n",
                           ScriptedTlsServer::in_turn({
                               "* 1 FETCH (UID 5 BODY[] {4}\r\nokay)\r\n"
                               "* 2 FETCH (UID 6 BODY[] \"unclosed)\r\n"
                               "* 3 FETCH UID 7\r\n"
                               "* x FETCH (UID 8)\r\n"
                               "* 4 FETCH (UID 9 FLAGS (\\Seen) BODY[] NIL)\r\n"
                               "A1 OK done\r\n",
                           }));
  ImapClient client(options(server));
  const auto fetched = client.uid_fetch("5:9", "(FLAGS BODY.PEEK[])");
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(*fetched[0].body(), "okay");
  EXPECT_EQ(fetched[1].uid, 9u);
  // A NIL body gives a null body() while the UID and flags are still kept.
  EXPECT_EQ(fetched[1].body(), nullptr);
  EXPECT_TRUE(fetched[1].has_flag("\\Seen"));
}

TEST_F(ImapHostileTest, RefusalTextIsMadeSafeAndBounded) {
  // The refusal starts with bytes the client cannot decode as UTF-8, followed by 5000 x's.
  ScriptedTlsServer server(
      cert, "* OK ready\r\n",
      ScriptedTlsServer::in_turn({
          "A1 NO \xb5\xc7\xc2\xbc\xca\xa7\xb0\xdc " + std::string(5000, 'x') + "\r\n",
      }));
  ImapClient client(options(server));
  try {
    client.login("a@b.cn", "secret");
    ADD_FAILURE() << "accepted";
  } catch (const ImapRefusal& e) {
    const std::string text = e.what();
    // The text is cut to at most 4000 bytes and must begin with the UTF-8 bytes of the replacement
    // character.
    EXPECT_LE(text.size(), 4000u);
    EXPECT_EQ(text.rfind("\xef\xbf\xbd", 0), 0u);  // undecodable bytes replaced
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }
}

TEST_F(ImapHostileTest, EchoedPasswordIsRedacted) {
  // The server echoes the tried password in its refusal, and the client must replace it with ***.
  ScriptedTlsServer server(cert, "* OK ready\r\n",
                           ScriptedTlsServer::in_turn({
                               "A1 NO LOGIN failed for a@b.cn with Tq-授权码 ERR.LOGIN.REQCODE\r\n",
                           }));
  ImapClient client(options(server));
  try {
    client.login("a@b.cn", "Tq-授权码");
    ADD_FAILURE() << "accepted";
  } catch (const ImapRefusal& e) {
    EXPECT_STREQ(e.what(), "LOGIN failed for a@b.cn with *** ERR.LOGIN.REQCODE");
  }
}

TEST_F(ImapHostileTest, ServerHangingUpMidCommand) {
  ScriptedTlsServer server(cert, "* OK ready\r\n",
                           ScriptedTlsServer::in_turn({"* BYE Autologout; idle for too long\r\n" +
                                                       std::string(ScriptedTlsServer::kHangUp)}));
  // The server sends an untagged BYE, then hangs up before any tagged reply. The error must carry
  // the BYE text, and logout afterwards must not throw.
  ImapClient client(options(server));
  try {
    client.login("a@b.cn", "pw");
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("邮件服务器结束了会话: BYE Autologout"), std::string::npos)
        << e.what();
  }
  // Logging out of a dead connection is quiet.
  EXPECT_NO_THROW(client.logout());
}

}  // namespace
}  // namespace tessalykit::net
