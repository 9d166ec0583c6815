#pragma once
// A small IMAP4rev1 client over implicit TLS (port 993 style), offering the
// commands the mailbox needs and nothing else: LOGIN, SELECT, EXAMINE, LIST,
// UID SEARCH, UID FETCH, UID STORE and LOGOUT. Commands are tagged and run one
// at a time; responses are read with all their literals. One client is one
// connection, used by one thread. Certificates and host names are always
// verified (see TlsStream).
//
// Failures:
//  - the server refused a command (tagged NO or BAD): ImapRefusal, whose
//    message is the server's own text, so callers can read provider codes
//    such as "ERR.LOGIN.REQCODE" from it;
//  - connection, TLS, time-out and protocol failures: NetworkError.
// Passwords never appear in either.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/errors.h"
#include "tessalykit/net/server_options.h"

namespace tessalykit::net {

class TlsStream;
namespace imap {
class Writer;
}

// A tagged NO or BAD answer (or a BYE greeting).
class ImapRefusal : public NamedError {
 public:
  ImapRefusal(std::string status, const std::string& text)
      : NamedError("IMAPError", text), status_(std::move(status)) {}
  // "NO", "BAD" or "BYE".
  const std::string& status() const noexcept { return status_; }

 private:
  std::string status_;
};

// What SELECT or EXAMINE reported.
struct ImapMailbox {
  std::optional<std::uint64_t> exists;  // absent when the server sent no EXISTS
  std::optional<std::uint32_t> uid_validity;
  bool read_only = false;
};

// One line of a LIST answer.
struct ImapListEntry {
  std::vector<std::string> attributes;  // "\HasNoChildren", "\Sent", ...
  std::string delimiter;                // empty for a flat name space
  std::string name;                     // as the server sent it (modified UTF-7)
};

// One FETCH response.
struct ImapFetch {
  std::uint64_t sequence = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;  // absent when not in the response
  // Body sections in response order: the item name as sent
  // ("BODY[HEADER.FIELDS (SUBJECT FROM DATE)]", "BODY[]") and its bytes
  // (absent for NIL).
  std::vector<std::pair<std::string, std::optional<std::string>>> sections;

  // The bytes of the first section that has any, or nothing.
  const std::string* body() const;
  // Whether FLAGS holds `flag`, ignoring ASCII case ("\Seen").
  bool has_flag(std::string_view flag) const;
};

class ImapClient {
 public:
  // Connects and reads the server's greeting (a BYE greeting: ImapRefusal).
  explicit ImapClient(const ServerOptions& options);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // The greeting's text, for messages.
  const std::string& greeting() const { return greeting_; }

  // User name and password go as atoms, quoted strings or literals, whichever
  // carries them unchanged. A refused login leaves the connection usable for
  // another attempt.
  void login(std::string_view user, std::string_view password);
  // Read-write and read-only opening of a folder, by its name as the server
  // spells it.
  ImapMailbox select(std::string_view mailbox);
  ImapMailbox examine(std::string_view mailbox);
  std::vector<ImapListEntry> list(std::string_view reference = "", std::string_view pattern = "*");
  // UID SEARCH with the criteria as given ("ALL", "UNSEEN"); never names a
  // charset. UIDs in the order the server sent them.
  std::vector<std::uint32_t> uid_search(std::string_view criteria);
  // The same with criteria that carry text of the student's ("FROM" and a
  // name): the text goes as a quoted string or, beyond ASCII, as a literal
  // (imap::Writer), so nothing typed can change the command.
  std::vector<std::uint32_t> uid_search(const imap::Writer& criteria);
  // UID FETCH of a UID set ("7", "1,5,9", "3:*") with the items as given
  // ("(FLAGS BODY.PEEK[])"). Every FETCH response of the answer, unsolicited
  // ones included.
  std::vector<ImapFetch> uid_fetch(std::string_view uid_set, std::string_view items);
  // UID STORE, for example ("5", "+FLAGS", "(\\Seen)").
  void uid_store(std::string_view uid_set, std::string_view action, std::string_view flags);
  // Says goodbye and closes the connection; a server that hangs up first is
  // fine.
  void logout();

 private:
  struct Answer {
    std::string status;                 // OK, NO, BAD
    std::string text;                   // the tagged line after the status
    std::vector<std::string> untagged;  // raw untagged responses, "* " removed
  };
  Answer _run(const imap::Writer& command);
  Answer _expect_ok(const imap::Writer& command);
  ImapMailbox _open(std::string_view verb, std::string_view mailbox);
  std::string _read();

  std::unique_ptr<TlsStream> stream_;
  std::string greeting_;
  unsigned tag_ = 0;
  bool closed_ = false;
};

// UIDs joined by commas, the form UID FETCH and UID STORE take.
std::string uid_set(const std::vector<std::uint32_t>& uids);

}  // namespace tessalykit::net
