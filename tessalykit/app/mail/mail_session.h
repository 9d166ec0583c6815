#pragma once
// Logging in to the school mailbox. The provider (a Coremail server) accepts
// only a client authorisation code for IMAP and SMTP, not the web login
// password, and answers a wrong one with terse codes; so the login tries the
// stored code first, falls back to the web password once, and turns every
// failure into a message that tells the student where to get a code.
//
// A MailSession is one IMAP connection for one operation: connected, logged in
// and on INBOX when built, logged out when it goes (also after an error).
// Passwords and codes never appear in an error text or the log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/errors.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/net/server_options.h"

namespace tessalykit {

class Config;

// The school's webmail, named in the login hints.
inline constexpr const char* MAIL_WEBMAIL_URL = "https://mail.qiye.163.com";

// The account and the secret to log in with.
struct MailLogin {
  std::string email;     // the account address, trimmed; also the login name
  std::string password;  // the authorisation code, else the web password (trimmed)
  std::optional<std::string> web_password;  // the stored web password, trimmed
};

// The password rule: the authorisation code stored for the address wins; else
// the web password when the address is not empty; else LoginRequiredError
// "mail". Reads the credential store.
MailLogin choose_mail_login(const Config& cfg);

// Where the mailbox's servers are, from the settings: the hosts of the
// account, the ports, CA file and time-out of the `advanced` section.
net::ServerOptions imap_server(const Config& cfg);
net::ServerOptions smtp_server(const Config& cfg);

// The message of a failed connection or login: "IMAP 连接/登录失败: " and the
// failure, a hint chosen by the provider's code in it, and a general checklist.
std::string mail_login_hint(std::string_view failure);

class MailSession {
 public:
  // Connects, logs in (a refused code is retried once with a different stored
  // web password, on the same connection) and selects INBOX. Every failure of
  // these steps raises TessalyError with mail_login_hint of the first failure.
  MailSession(const net::ServerOptions& server, const MailLogin& login);
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  net::ImapClient& imap() { return *client_; }

 private:
  std::unique_ptr<net::ImapClient> client_;
};

}  // namespace tessalykit
