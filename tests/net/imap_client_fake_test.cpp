// The IMAP client against the scripted double of the school's provider.

#include <gtest/gtest.h>

#include <algorithm>

#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/net/imap_utf7.h"
#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/support/test_env.h"

namespace tessalykit::net {
namespace {

using fakes::FakeImapOptions;
using fakes::FakeImapServer;

// Fixture mailbox directory the fake server serves, rooted at the TQLL_TEST_FIXTURES build macro.
const std::filesystem::path kMailbox = std::filesystem::path(TQLL_TEST_FIXTURES) / "mail";

class ImapFakeTest : public testing::IsolatedTest {
 protected:
  // The fake accepts password as the IMAP code. Used as a login, web_password is refused with
  // ERR.LOGIN.REQCODE, as the first case below expects. Its space and quotes force the quoted form
  // on the wire.
  static FakeImapOptions options() {
    FakeImapOptions o;
    o.mailbox = kMailbox;
    o.password = "k8s-授权码";
    o.web_password = "web \"pass\"";
    return o;
  }
  // Points the client at the fake's host and port and trusts the fake's CA file. Timeout defaults
  // to 5 seconds, and SlowServerTimesOut lowers it.
  static ServerOptions client_options(const FakeImapServer& server, double timeout = 5) {
    return ServerOptions{FakeImapServer::host(), server.port(), server.ca_file().string(), timeout};
  }
};

TEST_F(ImapFakeTest, ProviderRefusalsKeepTheirText) {
  struct Case {
    const char* name;
    bool imap_disabled;
    std::string password;
    const char* code;  // in the refusal's text
  };
  // Each case pairs a login attempt with the provider code its refusal text must carry.
  const Case cases[] = {
      {"web password instead of the code", false, "web \"pass\"", "ERR.LOGIN.REQCODE"},
      {"IMAP not enabled for the account", true, "k8s-授权码", "ERR.ILLEGAL.EMAIL"},
      {"wrong code", false, "nope", "AUTHENTICATIONFAILED"},
  };
  for (const auto& c : cases) {
    FakeImapOptions o = options();
    o.imap_disabled = c.imap_disabled;
    FakeImapServer server(o);
    ImapClient client(client_options(server));
    try {
      client.login("student@school.test", c.password);
      ADD_FAILURE() << c.name << ": login accepted";
    } catch (const ImapRefusal& e) {
      // Every case is refused with status NO, and the refusal text must not contain the password
      // that was tried.
      EXPECT_EQ(e.status(), "NO") << c.name;
      EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << c.name;
    }
    // The connection stays usable for a second attempt with the right code.
    if (!c.imap_disabled) {
      EXPECT_NO_THROW(client.login("student@school.test", "k8s-授权码")) << c.name;
    }
    client.logout();
  }
}

TEST_F(ImapFakeTest, PasswordsTravelQuotedOrAsLiterals) {
  FakeImapServer server(options());
  {
    // The client lives in its own scope, so the command log is read only after the client is gone.
    ImapClient client(client_options(server));
    EXPECT_THROW(client.login("student@school.test", "web \"pass\""), ImapRefusal);
    client.login("student@school.test", "k8s-授权码");
    client.logout();
  }
  const auto commands = server.commands();
  ASSERT_GE(commands.size(), 3u);
  // Tags count up per command, refused ones included. The ASCII password with a space and quotes
  // goes as a quoted string, with each " escaped as \".
  EXPECT_EQ(commands[0], "A1 LOGIN student@school.test \"web \\\"pass\\\"\"");
  // The non-ASCII code goes as a literal. {13} counts bytes: 4 for "k8s-" plus 3 characters of 3
  // UTF-8 bytes each.
  EXPECT_EQ(commands[1], "A2 LOGIN student@school.test {13}\r\nk8s-授权码");
  EXPECT_EQ(commands[2], "A3 LOGOUT");
}

TEST_F(ImapFakeTest, ListSelectSearchFetchStore) {
  FakeImapServer server(options());
  ImapClient client(client_options(server));
  client.login("student@school.test", "k8s-授权码");

  // Folder names arrive in IMAP's modified UTF-7 and are decoded only for comparison here.
  const auto folders = client.list();
  std::vector<std::string> names;
  for (const auto& f : folders)
    names.push_back(imap_utf7_decode(f.name));
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "已发送"}));
  // The folder keeps its undecoded wire name, which is passed back unchanged to examine below.
  EXPECT_EQ(folders[1].name, "&XfJT0ZAB-");
  EXPECT_EQ(folders[1].delimiter, "/");

  const auto inbox = client.select("INBOX");
  // Six fixture messages. UID 6 is the only one already seen, so UNSEEN lists 1 to 5.
  EXPECT_EQ(inbox.exists, 6u);
  EXPECT_FALSE(inbox.read_only);
  EXPECT_EQ(client.uid_search("ALL"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(client.uid_search("UNSEEN"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

  // A batch of header fetches: one literal per message, flags beside it, and
  // PEEK leaves the messages unread.
  const auto headers =
      client.uid_fetch(uid_set({1, 3, 6}), "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT FROM DATE)])");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].uid, 1u);
  // The section key comes back without .PEEK, in the form the server echoes.
  EXPECT_EQ(headers[0].sections[0].first, "BODY[HEADER.FIELDS (SUBJECT FROM DATE)]");
  const auto first = mime::MailMessage::parse(*headers[0].body());
  EXPECT_EQ(first.header_text("Subject"), "数学课调到 302 教室");
  EXPECT_EQ(first.header_text("From"), "王老师 <wang@school.test>");
  // To is absent because only SUBJECT, FROM and DATE were fetched.
  EXPECT_FALSE(first.raw_header("To"));
  EXPECT_FALSE(headers[0].has_flag("\\Seen"));
  // headers[2] is UID 6, the seen message. The lowercase "\\seen" must still match, so has_flag
  // compares case-insensitively.
  EXPECT_TRUE(headers[2].has_flag("\\seen"));
  // PEEK left every fetched message unread, so UNSEEN still counts 5.
  EXPECT_EQ(client.uid_search("UNSEEN").size(), 5u);

  // Several literals in one response.
  const auto two = client.uid_fetch("4", "(BODY.PEEK[HEADER] BODY.PEEK[TEXT])");
  ASSERT_EQ(two.size(), 1u);
  ASSERT_EQ(two[0].sections.size(), 2u);
  EXPECT_NE(two[0].sections[0].second->find("Subject:"), std::string::npos);
  EXPECT_NE(two[0].sections[1].second->find("--b4--"), std::string::npos);

  // Reading the whole message (peeking), then marking it read.
  const auto whole = client.uid_fetch("3", "(BODY.PEEK[])");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_NE(mime::MailMessage::parse(*whole[0].body()).body().text.find("朱镕基"),
            std::string::npos);
  // The fake records no flags for UID 3 after the PEEK fetch.
  EXPECT_FALSE(server.flags("INBOX", 3)->size());
  // +FLAGS adds \Seen, so UID 3 drops out of the UNSEEN result.
  client.uid_store("3", "+FLAGS", "(\\Seen)");
  EXPECT_EQ(*server.flags("INBOX", 3), std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(client.uid_search("UNSEEN"), (std::vector<std::uint32_t>{1, 2, 4, 5}));

  // An unknown UID answers OK with no FETCH at all.
  EXPECT_TRUE(client.uid_fetch("99", "(BODY.PEEK[])").empty());

  // The sent folder by its wire name, read-only.
  const auto sent = client.examine(folders[1].name);
  EXPECT_EQ(sent.exists, 1u);
  EXPECT_TRUE(sent.read_only);
  EXPECT_THROW(client.select("Nope"), ImapRefusal);
  client.logout();

  // The client never named a charset, and listing never fetched without PEEK.
  for (const auto& command : server.commands()) {
    // Every command in the log is checked, including the refused SELECT.
    EXPECT_EQ(command.find("CHARSET"), std::string::npos) << command;
    if (command.find("FETCH") != std::string::npos) {
      EXPECT_NE(command.find("PEEK"), std::string::npos) << command;
    }
  }
}

// The fake refuses an explicit CHARSET with exactly this text, and the refusal leaves the selected
// session usable.
TEST_F(ImapFakeTest, SearchNamingACharsetIsRefused) {
  FakeImapServer server(options());
  ImapClient client(client_options(server));
  client.login("student@school.test", "k8s-授权码");
  client.select("INBOX");
  try {
    client.uid_search("CHARSET UTF-8 UNSEEN");
    ADD_FAILURE() << "accepted";
  } catch (const ImapRefusal& e) {
    // what() carries the server's text after the status word.
    EXPECT_STREQ(e.what(), "SEARCH Unsupported charset");
  }
  EXPECT_EQ(client.uid_search("UNSEEN").size(), 5u);
}

// The server's 1500 ms delay outlasts the 0.3 s limit, so the constructor itself throws while
// waiting for the greeting. The message names the configured 0.3 seconds.
TEST_F(ImapFakeTest, SlowServerTimesOut) {
  FakeImapOptions o = options();
  o.delay = std::chrono::milliseconds(1500);
  FakeImapServer server(o);
  try {
    ImapClient client(client_options(server, 0.3));
    ADD_FAILURE() << "no time-out";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("超时(0.3 秒)"), std::string::npos) << e.what();
  }
}

// A CRLF inside an argument would smuggle in a second command such as "A9 LOGOUT". The client
// rejects it with ValueError, and the same session still answers the plain search afterwards.
TEST_F(ImapFakeTest, CommandsCannotCarryLineBreaks) {
  FakeImapServer server(options());
  ImapClient client(client_options(server));
  client.login("student@school.test", "k8s-授权码");
  client.select("INBOX");
  EXPECT_THROW(client.uid_search("ALL\r\nA9 LOGOUT"), ValueError);
  EXPECT_THROW(client.uid_store("1", "+FLAGS", "(\\Seen)\r\nX"), ValueError);
  // Nothing was sent; the session goes on.
  EXPECT_EQ(client.uid_search("ALL").size(), 6u);
}

// With envelope_address_fields, the fake answers address headers as parenthesized envelope-style
// lists. The client must hand back that text exactly as sent.
TEST_F(ImapFakeTest, EnvelopeFormAddressFields) {
  FakeImapOptions o = options();
  o.envelope_address_fields = true;
  FakeImapServer server(o);
  ImapClient client(client_options(server));
  client.login("student@school.test", "k8s-授权码");
  client.select("INBOX");
  const auto fetched = client.uid_fetch("1", "(BODY.PEEK[HEADER.FIELDS (FROM TO CC)])");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(*fetched[0].body(),
            "From: ((\"王老师\" NIL \"wang\" \"school.test\"))\r\n"
            "To: ((NIL NIL \"student\" \"school.test\")(\"李四, 班长\" NIL \"li.si\" "
            "\"school.test\"))\r\n"
            "Cc: ((\"Class 3\" NIL \"class3\" \"school.test\"))\r\n\r\n");
}

}  // namespace
}  // namespace tessalykit::net
