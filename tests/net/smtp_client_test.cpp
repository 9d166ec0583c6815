// SMTP sending against scripted servers: refusals become SmtpError of the
// right kind with the server's reply, without any form of the password.

#include "tessalykit/net/smtp_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/net/scripted_tls_server.h"
#include "tests/support/test_env.h"

namespace tessalykit::net {
namespace {

using testing::ScriptedTlsServer;

// Contains non-ASCII bytes, so the raw password, its base64 and the PLAIN token are all distinct
// strings to search for in error texts.
constexpr const char* kPassword = "hunter2-授权";

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a NUL. For 5 bytes the
  // buffer is 4*((5+2)/3)+1 = 9, and the returned length, 8, excludes the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(out.data()),
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
  return out;
}

// An SMTP server that plays along until the step named `refuse`, where it
// answers `reply` and echoes what the client said (as a careless server might).
ScriptedTlsServer::Responder smtp_script(std::string refuse, std::string reply) {
  // Shared, so the DATA-phase state survives between calls even though std::function copies the
  // lambda.
  auto in_data = std::make_shared<bool>(false);
  return [=](const std::string& line) -> std::string {
    auto step = [&](const char* name, std::string ok) {
      // The refusing step echoes the client's line and the password, so the client has to remove
      // both from the error it reports.
      return refuse == name ? reply + " (" + line + " " + kPassword + ")\r\n" : ok;
    };
    // Inside DATA, message lines get no answer until the lone "." ends the message.
    if (*in_data) {
      if (line != ".") return "";
      *in_data = false;
      return step("DATA-END", "250 2.0.0 queued\r\n");
    }
    // A multi-line EHLO reply that offers AUTH PLAIN.
    if (line.rfind("EHLO", 0) == 0) return "250-mail.school.test\r\n250 AUTH PLAIN LOGIN\r\n";
    // AUTH PLAIN without an argument gets an empty 334 challenge, and the next line carries the
    // credentials.
    if (line == "AUTH PLAIN") return "334 \r\n";
    if (line.rfind("MAIL FROM", 0) == 0) return step("MAIL", "250 2.1.0 Ok\r\n");
    if (line.rfind("RCPT TO", 0) == 0) return step("RCPT", "250 2.1.5 Ok\r\n");
    if (line == "DATA") {
      *in_data = refuse != "DATA";
      return step("DATA", "354 End data with <CR><LF>.<CR><LF>\r\n");
    }
    if (line == "NOOP") return "250 2.0.0 Ok\r\n";
    if (line == "QUIT") return "221 2.0.0 Bye\r\n" + std::string(ScriptedTlsServer::kHangUp);
    // The credentials: with the command, or alone after the 334 go-ahead.
    return step("AUTH", "235 2.7.0 Authentication successful\r\n");
  };
}

class SmtpClientTest : public testing::IsolatedTest {
 protected:
  // A certificate made under the test's own directory and used both by the server and as the
  // client's CA file.
  testing::TestCertificate cert = testing::make_test_certificate(env.root() / "tls");
  const SmtpEnvelope envelope{"student@school.test", kPassword, "student@school.test",
                              "wang@school.test"};
  const std::string message = "Subject: hi\r\n\r\nhello\r\n";

  ServerOptions options(int port) {
    return ServerOptions{"127.0.0.1", port, cert.cert.string(), 5};
  }
};

TEST_F(SmtpClientTest, RefusalsByStep) {
  struct Case {
    const char* step;
    const char* reply;
    const char* kind;  // empty: sent
  };
  // "none" matches no step name, so that server accepts everything and the send must succeed.
  const Case cases[] = {
      {"none", "", ""},
      {"AUTH", "535 5.7.8 Error: authentication failed", "SMTPAuthenticationError"},
      {"MAIL", "553 5.7.1 Sender address rejected", "SMTPSenderRefused"},
      {"RCPT", "550 5.1.1 Recipient address rejected: User unknown", "SMTPRecipientsRefused"},
      {"DATA-END", "554 5.7.1 Message refused as spam", "SMTPDataError"},
  };
  // The AUTH PLAIN token is base64 of NUL, user, NUL, password. The error text may hold none of
  // the raw password, this token or base64 of the password alone.
  const std::string plain_b64 =
      base64(std::string(1, '\0') + envelope.user + std::string(1, '\0') + kPassword);
  for (const auto& c : cases) {
    ScriptedTlsServer server(cert, "220 mail.school.test ESMTP\r\n", smtp_script(c.step, c.reply));
    try {
      SmtpClient(options(server.port())).send(envelope, message);
      EXPECT_STREQ(c.kind, "") << c.step << ": sent";
    } catch (const SmtpError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.step;
      const std::string text = e.what();
      // Only the first 9 characters, the code and enhanced status such as "535 5.7.8", have to
      // survive in the message.
      EXPECT_NE(text.find(std::string(c.reply).substr(0, 9)), std::string::npos)
          << c.step << ": " << text;
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
      EXPECT_EQ(text.find(plain_b64), std::string::npos) << text;
      EXPECT_EQ(text.find(base64(kPassword)), std::string::npos) << text;
    }
    // On success the server must have seen the exact RCPT TO line and the body line "hello".
    if (std::string(c.step) == "none") {
      const auto lines = server.received();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "RCPT TO:<wang@school.test>"), lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(), "hello"), lines.end());
    }
  }
}

TEST_F(SmtpClientTest, VerifyLogsInAndSendsNothing) {
  {
    ScriptedTlsServer server(cert, "220 mail.school.test ESMTP\r\n", smtp_script("none", ""));
    // verify logs in and sends NOOP. The loop below checks that it never starts a transaction with
    // MAIL, RCPT or DATA.
    SmtpClient(options(server.port())).verify(envelope.user, kPassword);
    const auto lines = server.received();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NOOP"), lines.end());
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("MAIL", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("RCPT", 0), std::string::npos) << line;
      EXPECT_NE(line, "DATA");
    }
  }
  {
    ScriptedTlsServer server(cert, "220 mail.school.test ESMTP\r\n",
                             smtp_script("AUTH", "535 5.7.8 Error: authentication failed"));
    try {
      SmtpClient(options(server.port())).verify(envelope.user, kPassword);
      ADD_FAILURE() << "a refused login passed";
    } catch (const SmtpError& e) {
      EXPECT_EQ(e.kind(), "SMTPAuthenticationError");
      EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos) << e.what();
    }
  }
  int port = 0;
  { port = ScriptedTlsServer(cert, "", ScriptedTlsServer::in_turn({})).port(); }
  EXPECT_THROW(SmtpClient(options(port)).verify(envelope.user, kPassword), NetworkError);
}

TEST_F(SmtpClientTest, BadEnvelopesNeverConnect) {
  struct Case {
    std::string from, to, host;
    const char* error;
  };
  // CRLF injection, several addresses, angle brackets and an empty recipient, a sender without
  // "@", and a host with a slash. Each must be refused by text, exactly as given.
  const Case cases[] = {
      {"student@school.test", "wang@school.test\r\nRCPT TO:<all@school.test>", "127.0.0.1",
       "收件人地址不合法"},
      {"student@school.test", "a@b.cn,c@d.cn", "127.0.0.1", "收件人地址不合法"},
      {"student@school.test", "<wang@school.test>", "127.0.0.1", "收件人地址不合法"},
      {"student@school.test", "", "127.0.0.1", "收件人地址不合法"},
      {"student school.test", "wang@school.test", "127.0.0.1", "发件人地址不合法"},
      {"student@school.test", "wang@school.test", "smtp.school.test/evil", "SMTP 服务器地址不合法"},
  };
  for (const auto& c : cases) {
    SmtpEnvelope e = envelope;
    e.from = c.from;
    e.to = c.to;
    // Port 1, because validation must throw ValueError before any connection is tried.
    ServerOptions o = options(1);
    o.host = c.host;
    try {
      SmtpClient(o).send(e, message);
      ADD_FAILURE() << c.to << " accepted";
    } catch (const ValueError& err) {
      EXPECT_STREQ(err.what(), c.error);
    }
  }
}

TEST_F(SmtpClientTest, NetworkFailures) {
  // An untrusted certificate.
  {
    ScriptedTlsServer server(cert, "220 hi\r\n", smtp_script("none", ""));
    ServerOptions o = options(server.port());
    // Without a CA file the test certificate is untrusted and the handshake fails verification.
    o.ca_file.clear();
    try {
      SmtpClient(o).send(envelope, message);
      ADD_FAILURE() << "untrusted certificate accepted";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("证书验证失败"), std::string::npos) << e.what();
    }
  }
  // Nobody listening.
  int port = 0;
  { port = ScriptedTlsServer(cert, "", ScriptedTlsServer::in_turn({})).port(); }
  // The port freed by the destroyed server above refuses the connection.
  try {
    SmtpClient(options(port)).send(envelope, message);
    ADD_FAILURE() << "sent to a closed port";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("无法连接"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tessalykit::net
