#pragma once
// A scripted IMAP server over TLS that behaves like the school's mail provider
// where a real Dovecot cannot: it refuses logins with the provider's codes
// ("ERR.LOGIN.REQCODE" when the web password is used instead of the
// authorisation code, "ERR.ILLEGAL.EMAIL" when the account has no IMAP
// service), refuses a SEARCH that names a charset, and can answer header
// fetches of address fields in envelope form. It serves LOGIN, SELECT,
// EXAMINE, LIST, UID SEARCH, UID FETCH, UID STORE, NOOP, CAPABILITY and LOGOUT
// over a mailbox loaded from fixture messages, with an optional delay before
// every answer. SEARCH knows ALL, SEEN, UNSEEN, UID set, FROM, TO, SUBJECT,
// BODY and TEXT (decoded headers and text, ASCII case ignored, strings
// quoted or as literals), NOT, OR and parenthesised keys. Tests start it in-process on an ephemeral
// loopback port; the program fake-imap runs it on its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessalykit::net {
class TlsServerContext;
}

namespace tessalykit::fakes {

struct FakeImapOptions {
  std::string user = "student@school.test";
  std::string password = "authcode";  // the one accepted (the authorisation code)
  // When not empty: a LOGIN with this password is refused with
  // "ERR.LOGIN.REQCODE", as the provider does for the web login password.
  std::string web_password;
  // Every LOGIN refused with "ERR.ILLEGAL.EMAIL" (IMAP not enabled).
  bool imap_disabled = false;
  // "UID SEARCH CHARSET ..." is refused, as the school's server does.
  bool refuse_search_charset = true;
  // HEADER.FIELDS fetches give From, To and Cc as envelope address lists.
  bool envelope_address_fields = false;
  // A folder with one subfolder per IMAP folder ("INBOX", "已发送", ...) of
  // .eml files, loaded in file-name order (UIDs 1, 2, ...); ".seen." in a file
  // name marks the message read. Empty: an empty INBOX.
  std::filesystem::path mailbox;
  std::chrono::milliseconds delay{0};  // before every answer
  int port = 0;                        // 0: an ephemeral port
  // Where the self-signed certificate is written; empty: a folder of its own,
  // removed when the server goes.
  std::filesystem::path tls_dir;
  // Also serve the provider's outgoing mail: SMTP over TLS from the first
  // byte on a port of its own (smtp_port), with AUTH PLAIN and LOGIN for the
  // same account and code, NOOP, MAIL, RCPT, DATA and QUIT. Sent messages are
  // kept (sent()) and go nowhere.
  bool serve_smtp = false;
};

class FakeImapServer {
 public:
  explicit FakeImapServer(FakeImapOptions options);
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  int port() const { return port_; }
  // The SMTP port (serve_smtp), else 0.
  int smtp_port() const { return smtp_port_; }
  static std::string host() { return "127.0.0.1"; }
  // The certificate to trust as the client's extra CA file.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Every command received so far, as sent (literals inline).
  std::vector<std::string> commands() const;
  // A message's flags, or nothing when the folder or UID is unknown.
  std::optional<std::vector<std::string>> flags(const std::string& folder, std::uint32_t uid) const;
  // Adds a message to a folder (created if missing); returns its UID.
  std::uint32_t add_message(const std::string& folder, const std::string& raw, bool seen = false);
  // How many connections have been accepted.
  int connections() const { return connections_.load(); }
  // Messages taken over SMTP: the envelope recipient and the message.
  std::vector<std::pair<std::string, std::string>> sent() const;

  // Stops accepting, ends every session and joins the threads.
  void stop();

  struct State;  // the mailbox, shared by the sessions

 private:
  void _accept_loop(int listen_fd, void (FakeImapServer::*serve)(int));
  void _serve(int fd);
  void _serve_smtp(int fd);

  FakeImapOptions options_;
  std::shared_ptr<State> state_;
  std::filesystem::path own_tls_dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<net::TlsServerContext> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  int smtp_fd_ = -1;
  int smtp_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex threads_mutex_;
  struct SessionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<SessionThread> sessions_;
  std::thread acceptor_;
  std::thread smtp_acceptor_;
  std::mutex wait_mutex_;
  std::condition_variable wake_;
};

}  // namespace tessalykit::fakes
