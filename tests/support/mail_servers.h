#pragma once
// Real mail servers for the tests, started and stopped by the test itself:
// Dovecot serving IMAP over TLS, and Postfix accepting SMTP over TLS (logins
// checked by Dovecot) and delivering into the same mailboxes over LMTP. Each
// instance has its own folder, configuration, self-signed certificate, free
// loopback ports and password-file users, so several can run at once.
//
// Started as root (Dovecot and Postfix hand their work to their own system
// users); `unavailable()` tells a test when that cannot be done here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessalykit::testing {

struct MailAccount {
  std::string address;   // also the login name
  std::string password;  // any bytes but ":" and line ends
};

class MailServers {
 public:
  struct Options {
    std::vector<MailAccount> accounts;
    // A folder with one subfolder per IMAP folder ("INBOX", "已发送", ...), each
    // holding .eml files; they are delivered to the first account in file-name
    // order (so UIDs follow that order), and a name containing ".seen." marks
    // the message read. Empty: every mailbox starts empty.
    std::filesystem::path mailbox;
    bool smtp = true;  // also start Postfix
  };

  // Why the servers cannot run here (not root, a program or system user
  // missing), or nothing.
  static std::optional<std::string> unavailable(bool smtp = true);

  explicit MailServers(Options options);
  ~MailServers();
  MailServers(const MailServers&) = delete;
  MailServers& operator=(const MailServers&) = delete;

  static std::string host() { return "127.0.0.1"; }
  int imap_port() const { return imap_port_; }
  int smtp_port() const { return smtp_port_; }
  // The certificate both servers present; clients trust it as their extra CA.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The end of both servers' logs, for failure messages.
  std::string log_tail() const;

 private:
  void _start_dovecot();
  void _start_postfix();
  void _seed(const std::filesystem::path& maildir) const;
  void _stop() noexcept;

  Options options_;
  std::filesystem::path base_;
  std::filesystem::path ca_file_;
  int imap_port_ = 0;
  int smtp_port_ = 0;
  bool postfix_started_ = false;
};

}  // namespace tessalykit::testing
