/*
 * Runs a scripted IMAP server over TLS on loopback, with an optional SMTP submission listener, for
 * tests of a mail client. The constructor loads folders from a mailbox directory into a shared
 * State, makes a test certificate, binds the sockets and starts one acceptor thread per listener.
 * Each accepted connection gets its own thread running _serve or _serve_smtp. An IMAP connection
 * feeds each command to a Session, which answers from State under State's mutex, and SMTP sessions
 * store submitted mail in the same State. Tests read the logged commands, sent mail and flags back
 * through the locked accessors, and stop() must end every thread before the sockets close.
 */
#include "tests/fakes/imap/fake_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tessalykit/errors.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_syntax.h"
#include "tessalykit/net/imap_utf7.h"
#include "tessalykit/net/tls_stream.h"
#include "tests/support/test_tls.h"

namespace tessalykit::fakes {
namespace {

namespace fs = std::filesystem;
using net::imap::Value;

// Lets verbs, flags, search keys and header names be compared without regard to case; the cast to
// unsigned char keeps bytes above 127 a valid argument to toupper.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads the file as bytes, so the CRLF line ends of .eml files reach clients unchanged.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The raw message split at the blank line after its header.
std::pair<std::string, std::string> split_message(const std::string& raw) {
  // The header keeps its closing blank line: "A: b\r\n\r\nhi" splits into "A: b\r\n\r\n" and "hi".
  // CRLF is tried before bare LF. A message with no blank line is all header, with an empty body.
  std::size_t cut = raw.find("\r\n\r\n");
  if (cut != std::string::npos) return {raw.substr(0, cut + 4), raw.substr(cut + 4)};
  cut = raw.find("\n\n");
  if (cut != std::string::npos) return {raw.substr(0, cut + 2), raw.substr(cut + 2)};
  return {raw, ""};
}

// Builds an IMAP quoted string. Quotes and backslashes get a backslash in front, and CR and LF are
// dropped because a quoted string cannot hold them.
std::string quote_any(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c != '\r' && c != '\n') out += c;
  }
  return out + "\"";
}

// An address list as the provider writes it in envelope form:
// (("name" NIL "mailbox" "host") ...).
std::string envelope_form(const std::string& raw_value) {
  // Example: an address with display name N and email a@b gives (("N" NIL "a" "b")), and one
  // without a name gives (NIL NIL "a" "b"). The split is at the last '@', and addresses without
  // one are left out.
  std::string out = "(";
  for (const auto& address : mime::parse_addresses(raw_value)) {
    const std::size_t at = address.email.rfind('@');
    if (at == std::string::npos) continue;
    out += "(";
    out += address.name.empty() ? "NIL" : quote_any(address.name);
    out += " NIL " + quote_any(address.email.substr(0, at)) + " " +
           quote_any(address.email.substr(at + 1)) + ")";
  }
  return out + ")";
}

// The header fields of the given (upper-case) names with their folded lines,
// then a blank line; with `envelope_addresses`, From, To and Cc in envelope
// form.
std::string header_fields(const std::string& header, const std::set<std::string>& names,
                          bool envelope_addresses) {
  // Each field keeps its original lines for plain output and its unfolded value for the
  // envelope-form rewrite.
  struct Field {
    std::string name;   // as written
    std::string lines;  // the field as written, CRLF-ended
    std::string value;  // unfolded value
  };
  std::vector<Field> fields;
  std::istringstream in(header);
  // Continuation lines (leading space or tab) join the field above, going into lines as written
  // and into value with their leading whitespace kept. Lines without a colon and continuations
  // before any field are skipped, and the first empty line ends the header.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().lines += line + "\r\n";
      fields.back().value += line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.push_back(Field{line.substr(0, colon), line + "\r\n", line.substr(colon + 1)});
  }
  std::string out;
  // Fields come out in the header's own order, not in the order requested, and a field repeated in
  // the header comes out each time.
  for (const auto& f : fields) {
    const std::string key = upper(f.name);
    if (names.count(key) == 0) continue;
    if (envelope_addresses && (key == "FROM" || key == "TO" || key == "CC")) {
      // The rewritten field is a single line, so any folding of the original is lost.
      out += f.name + ": " + envelope_form(f.value) + "\r\n";
    } else {
      out += f.lines;
    }
  }
  // With no matching field, the result is just the closing CRLF.
  return out + "\r\n";
}

// Binds a loopback listening socket (port 0: an ephemeral one); answers the port.
int listen_on(int port, int& fd_out) {
  // SO_REUSEADDR lets a fixed port be bound again soon after an earlier run closed it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  // getsockname reads back the port actually bound, which is how port 0 becomes the ephemeral port
  // reported to callers. Any failed step closes the socket and throws.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake imap: cannot listen on port " + std::to_string(port));
  }
  fd_out = fd;
  return ntohs(addr.sin_port);
}

// Decodes base64 from the SMTP AUTH exchange. Characters outside the alphabet, such as '='
// padding, spaces or CR, are skipped, and bits are gathered six at a time until a byte is full.
// Four characters give 24 bits and three bytes; two characters give 12 bits, one byte, and the
// four bits left over are dropped.
std::string smtp_base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;  // padding and blanks
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts only a whole run of decimal digits within the uint32 range. Empty text, a sign or
// trailing characters give nothing.
std::optional<std::uint32_t> to_number(std::string_view digits) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

// Flags are kept as the client spelled them, and has() compares case-insensitively, so \seen and
// \Seen count as one flag.
struct Message {
  std::uint32_t uid;
  std::string raw;
  std::vector<std::string> flags;

  bool has(std::string_view flag) const {
    return std::any_of(flags.begin(), flags.end(),
                       [&](const std::string& f) { return upper(f) == upper(flag); });
  }
};

// Messages are only appended, with UIDs taken from next_uid, so they stay in ascending UID order
// and messages.back() holds the highest UID. select_uids and the UID search key rely on that.
struct Folder {
  std::string name;  // UTF-8
  std::uint32_t next_uid = 1;
  std::vector<Message> messages;
};

// Shared by all session threads and the test-facing accessors. Every access to folders, commands
// and sent takes mutex, which is mutable so the const accessors can lock it.
struct FakeImapServer::State {
  mutable std::mutex mutex;
  std::vector<Folder> folders;
  // Every raw IMAP command line, tag included, in the order sessions handled them.
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, std::string>> sent;  // SMTP: recipient, message

  // INBOX matches in any case, as IMAP requires; all other names must match byte for byte.
  Folder* find(std::string_view utf8_name) {
    for (auto& f : folders) {
      if (f.name == utf8_name || (upper(f.name) == "INBOX" && upper(utf8_name) == "INBOX")) {
        return &f;
      }
    }
    return nullptr;
  }
  // A missing folder is created at the end of the list, so LIST shows folders in creation order,
  // with INBOX first.
  Folder& folder(const std::string& name) {
    if (Folder* f = find(name)) return *f;
    folders.push_back(Folder{name, 1, {}});
    return folders.back();
  }
  // The folder's counter only grows, so a UID is never handed out twice in one folder.
  std::uint32_t add(const std::string& folder_name, std::string raw, bool seen) {
    Folder& f = folder(folder_name);
    const std::uint32_t uid = f.next_uid++;
    f.messages.push_back(Message{uid, std::move(raw), {}});
    if (seen) f.messages.back().flags.push_back("\\Seen");
    return uid;
  }
};

namespace {

// UIDs of `folder` within an IMAP set ("1,3:5,7:*").
std::vector<std::size_t> select_uids(const Folder& folder, std::string_view set) {
  // Returns positions in folder.messages, not UIDs. Example: with UIDs 2, 4, 6 and 9, the set 4:*
  // becomes the range 4..9 and yields indexes 1, 2 and 3. "9:4" means the same, because each range
  // is ordered with min and max.
  std::vector<std::size_t> out;
  // "*" stands for the highest UID, or 0 when the folder is empty.
  const std::uint32_t max_uid = folder.messages.empty() ? 0 : folder.messages.back().uid;
  auto bound = [&](std::string_view t) -> std::optional<std::uint32_t> {
    if (t == "*") return max_uid;
    return to_number(t);
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::size_t start = 0;
  // The loop runs while start <= size, so the last piece is read too. An empty set, an empty piece
  // as in "1,,2", or a trailing comma fails to parse and throws.
  while (start <= set.size()) {
    const std::size_t comma = std::min(set.find(',', start), set.size());
    const std::string_view piece = set.substr(start, comma - start);
    const std::size_t colon = piece.find(':');
    const auto lo = bound(piece.substr(0, colon));
    const auto hi = colon == std::string_view::npos ? lo : bound(piece.substr(colon + 1));
    if (!lo || !hi) throw std::invalid_argument("bad set");
    ranges.emplace_back(std::min(*lo, *hi), std::max(*lo, *hi));
    start = comma + 1;
  }
  // Each message is listed at most once, in folder order, however many ranges cover it.
  for (std::size_t i = 0; i < folder.messages.size(); ++i) {
    const auto uid = folder.messages[i].uid;
    for (const auto& [lo, hi] : ranges) {
      if (uid >= lo && uid <= hi) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

std::string flag_list(const Message& m) {
  std::string out = "(";
  for (std::size_t i = 0; i < m.flags.size(); ++i)
    out += (i ? " " : "") + m.flags[i];
  return out + ")";
}

// One client's session: each command gives one answer (untagged lines and the
// tagged line), built under the mailbox lock and sent after it is released.
class Session {
 public:
  // Holds references to the server's State and options; the destructor's stop() joins every
  // session thread before either goes away.
  Session(FakeImapServer::State& state, const FakeImapOptions& options)
      : state_(state), options_(options) {}

  struct Answer {
    std::string text;
    bool last = false;  // the session ends after it
  };

  // Logs the command, takes its first word as the tag, parses the rest and dispatches on the verb.
  // LOGOUT, NOOP, CAPABILITY and LOGIN work before login. The other commands need a login, and UID
  // commands also need a selected folder. The lock covers the whole command, so no session sees a
  // folder half-changed.
  Answer handle(const std::string& message) {
    std::lock_guard lock(state_.mutex);
    state_.commands.push_back(message);
    const std::size_t space = message.find(' ');
    // A line with no space is all tag and no arguments, and ends as BAD Command unknown.
    tag_ = message.substr(0, space);
    // Clearing out_ keeps untagged lines of the previous command from being sent again.
    out_.clear();
    std::vector<Value> args;
    try {
      args = net::imap::parse_values(space == std::string::npos ? "" : message.substr(space + 1));
    } catch (const NetworkError&) {
      return done("BAD Command syntax error");
    }
    if (args.empty() || args[0].kind != Value::Kind::Atom) return done("BAD Command unknown");
    const std::string verb = upper(args[0].text);
    args.erase(args.begin());
    if (verb == "LOGOUT") {
      out_ += "* BYE IMAP4rev1 Server logging out\r\n";
      Answer a = done("OK LOGOUT completed");
      a.last = true;
      return a;
    }
    if (verb == "NOOP") return done("OK NOOP completed");
    if (verb == "CAPABILITY") {
      out_ += "* CAPABILITY IMAP4rev1 AUTH=LOGIN\r\n";
      return done("OK CAPABILITY completed");
    }
    if (verb == "LOGIN") return login(args);
    if (!logged_in_) return done("BAD Please login first");
    if (verb == "SELECT" || verb == "EXAMINE") return open(args, verb == "EXAMINE");
    if (verb == "LIST") return list();
    // Other verbs, and UID with a subcommand other than SEARCH, FETCH or STORE, fall through to
    // the BAD answer below.
    if (verb == "UID" && !args.empty()) {
      const std::string sub = upper(args[0].text);
      args.erase(args.begin());
      if (folder_ == nullptr) return done("BAD No mailbox selected");
      if (sub == "SEARCH") return search(args);
      if (sub == "FETCH") return fetch(args);
      if (sub == "STORE") return store(args);
    }
    return done("BAD Command unknown or not supported");
  }

 private:
  // Indexes of the selected folder's messages in a UID set; nothing when the
  // set does not parse.
  std::optional<std::vector<std::size_t>> messages_in(std::string_view set) const {
    try {
      return select_uids(*folder_, set);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }

  Answer done(const std::string& tagged) {
    return Answer{out_ + tag_ + " " + tagged + "\r\n", false};
  }

  // The checks run in order: a suspended account refuses every login, then the web password for
  // the right user gets the request-code error, and only then are user and password compared. A
  // failed LOGIN leaves logged_in_ as it was.
  Answer login(const std::vector<Value>& args) {
    if (args.size() != 2 || !args[0].is_text() || !args[1].is_text()) {
      return done("BAD LOGIN needs a user name and a password");
    }
    if (options_.imap_disabled) {
      return done("NO LOGIN Login error user suspended or IMAP service disabled ERR.ILLEGAL.EMAIL");
    }
    if (args[0].text == options_.user && !options_.web_password.empty() &&
        args[1].text == options_.web_password) {
      return done("NO LOGIN Login error password error ERR.LOGIN.REQCODE");
    }
    if (args[0].text != options_.user || args[1].text != options_.password) {
      return done("NO [AUTHENTICATIONFAILED] LOGIN Login error password error");
    }
    logged_in_ = true;
    return done("OK LOGIN completed");
  }

  // The name arrives in modified UTF-7 and is decoded first, since folders are stored in UTF-8. A
  // missing folder clears the selection, so later UID commands get BAD No mailbox selected.
  Answer open(const std::vector<Value>& args, bool read_only) {
    if (args.size() != 1 || !args[0].is_text()) return done("BAD SELECT needs a folder name");
    Folder* f = state_.find(net::imap_utf7_decode(args[0].text));
    folder_ = f;
    if (f == nullptr) return done("NO SELECT Folder not exist");
    read_only_ = read_only;
    // UIDVALIDITY is fixed at 1 and RECENT at 0. UIDNEXT is the folder's next_uid, e.g. 4 after
    // three messages have been added.
    out_ += "* " + std::to_string(f->messages.size()) + " EXISTS\r\n* 0 RECENT\r\n";
    out_ += "* OK [UIDVALIDITY 1] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(f->next_uid) +
            "] Predicted next UID\r\n";
    out_ += "* FLAGS (\\Answered \\Seen \\Deleted \\Draft \\Flagged)\r\n";
    return done(read_only ? "OK [READ-ONLY] EXAMINE completed"
                          : "OK [READ-WRITE] SELECT completed");
  }

  // The arguments are not read. Every folder is listed, with no attributes and "/" as the
  // delimiter, its name re-encoded to modified UTF-7.
  Answer list() {
    for (const auto& f : state_.folders) {
      out_ += "* LIST () \"/\" " + quote_any(net::imap_utf7_encode(f.name)) + "\r\n";
    }
    return done("OK LIST completed");
  }

  // A CHARSET and its name are skipped, unless the options refuse them. All remaining keys are
  // ANDed per message, and the answer lists the matching UIDs in folder order.
  Answer search(const std::vector<Value>& args) {
    std::size_t first = 0;
    if (!args.empty() && args[0].is_atom("CHARSET")) {
      if (options_.refuse_search_charset) return done("NO SEARCH Unsupported charset");
      first = 2;
    }
    std::vector<bool> match(folder_->messages.size(), true);
    try {
      for (std::size_t m = 0; m < match.size(); ++m) {
        std::size_t at = first;
        // criterion runs before match[m] is tested, so every key consumes its arguments even after
        // the message has already failed; otherwise at would stop moving and the loop would never
        // end.
        while (at < args.size())
          match[m] = criterion(args, at, folder_->messages[m]) && match[m];
      }
    } catch (const std::invalid_argument& e) {
      return done(std::string("BAD SEARCH ") + e.what());
    }
    out_ += "* SEARCH";
    for (std::size_t m = 0; m < match.size(); ++m) {
      if (match[m]) out_ += " " + std::to_string(folder_->messages[m].uid);
    }
    out_ += "\r\n";
    return done("OK SEARCH completed");
  }

  // One search key at `at` (moved past it) applied to a message: ALL, SEEN,
  // UNSEEN, UID set, a bare set, FROM / TO / SUBJECT / BODY / TEXT string
  // (ASCII case ignored, headers decoded), NOT key, OR key key, (keys).
  bool criterion(const std::vector<Value>& args, std::size_t& at, const Message& m) const {
    // Keys inside a parenthesised list are ANDed like the top level, again calling criterion first
    // so that each key is consumed.
    if (at >= args.size()) throw std::invalid_argument("criteria missing");
    const Value& v = args[at++];
    if (v.is_list()) {
      bool all = true;
      std::size_t inner = 0;
      while (inner < v.items.size())
        all = criterion(v.items, inner, m) && all;
      return all;
    }
    const std::string key = upper(v.text);
    if (key == "ALL") return true;
    if (key == "SEEN") return m.has("\\Seen");
    if (key == "UNSEEN") return !m.has("\\Seen");
    if (key == "NOT") return !criterion(args, at, m);
    if (key == "OR") {
      // OR evaluates both operands before combining them, so both are stepped past in args.
      const bool a = criterion(args, at, m);
      const bool b = criterion(args, at, m);
      return a || b;
    }
    const auto in_set = [&](const std::string& set) {
      // The set is tested against a folder holding only m, so select_uids answers whether m's UID
      // lies in it.
      Folder one{"", 0, {m}};
      one.next_uid = folder_->next_uid;
      // "*" is the folder's highest UID, not this message's.
      std::string bounded = set;
      // Example: with UIDs 3, 5 and 8, the set 6:* becomes 6:8 and matches only UID 8.
      for (std::size_t star = bounded.find('*'); star != std::string::npos;
           star = bounded.find('*'))
        bounded.replace(star, 1, std::to_string(folder_->messages.back().uid));
      return !select_uids(one, bounded).empty();
    };
    if (key == "UID") {
      if (at >= args.size()) throw std::invalid_argument("UID needs a set");
      return in_set(args[at++].text);
    }
    if (key == "FROM" || key == "TO" || key == "SUBJECT" || key == "BODY" || key == "TEXT") {
      if (at >= args.size() || !args[at].is_text()) throw std::invalid_argument("needs a string");
      const std::string wanted = ascii_lower(args[at++].text);
      // The raw message is parsed again for each message and key. BODY searches only the body
      // text, while TEXT adds the decoded From, To, Cc and Subject.
      const auto message = mime::MailMessage::parse(m.raw);
      std::string haystack;
      if (key == "FROM" || key == "TO") {
        haystack = message.header_text(key == "FROM" ? "From" : "To");
      } else if (key == "SUBJECT") {
        haystack = message.header_text("Subject");
      } else {
        haystack = message.body().text;
        if (key == "TEXT") {
          for (const char* name : {"From", "To", "Cc", "Subject"})
            haystack += "\n" + message.header_text(name);
        }
      }
      // Both sides are lower-cased in ASCII only, so non-ASCII letters must match exactly.
      return ascii_lower(haystack).find(wanted) != std::string::npos;
    }
    // search turns this exception into a BAD answer naming the key.
    throw std::invalid_argument("criteria not supported: " + v.text);
  }

  // Takes a UID set and either one data item or a list. Each answer line always carries the UID,
  // so a requested UID item adds nothing. An unsupported item answers BAD at once, after any FETCH
  // lines already built for earlier messages.
  Answer fetch(const std::vector<Value>& args) {
    if (args.size() != 2 || args[0].kind != Value::Kind::Atom) return done("BAD FETCH syntax");
    const std::vector<Value> items =
        args[1].is_list() ? args[1].items : std::vector<Value>{args[1]};
    const auto chosen = messages_in(args[0].text);
    if (!chosen) return done("BAD Invalid UID set");
    for (const std::size_t index : *chosen) {
      Message& m = folder_->messages[index];
      bool want_flags = false;
      std::string data_items;
      for (const auto& item : items) {
        const std::string name = upper(item.text);
        // Items are matched in upper case, but the section is cut from the item as written, so the
        // answer echoes the client's spelling.
        const bool body = name.rfind("BODY[", 0) == 0 || name.rfind("BODY.PEEK[", 0) == 0;
        if (name == "UID") continue;
        if (name == "FLAGS") {
          want_flags = true;
        } else if (name == "RFC822.SIZE") {
          data_items += " RFC822.SIZE " + std::to_string(m.raw.size());
        } else if (body) {
          const std::size_t open = item.text.find('[');
          const std::size_t close = item.text.rfind(']');
          const std::string section = item.text.substr(open + 1, close - open - 1);
          const std::string data = section_data(m, section);
          // The data is sent as a literal, so CR, LF and quotes need no escaping. For example, a
          // 120-byte message fetched with BODY.PEEK[] gives BODY[] {120}, CRLF, then the 120
          // bytes. The PEEK form is answered as BODY[...].
          data_items += " BODY[" + section + "] {" + std::to_string(data.size()) + "}\r\n" + data;
          // Reading a body without PEEK marks the message read.
          if (name.rfind("BODY[", 0) == 0 && !read_only_ && !m.has("\\Seen")) {
            // Because want_flags is set, the new flag list goes out in the same FETCH line. Under
            // EXAMINE, flags are left untouched.
            m.flags.push_back("\\Seen");
            want_flags = true;
          }
        } else {
          return done("BAD FETCH item not supported: " + item.text);
        }
      }
      // The leading number is the message's 1-based position in the folder, its sequence number.
      out_ += "* " + std::to_string(index + 1) + " FETCH (UID " + std::to_string(m.uid);
      if (want_flags) out_ += " FLAGS " + flag_list(m);
      out_ += data_items + ")\r\n";
    }
    return done("OK FETCH completed");
  }

  // An empty section is the whole raw message, HEADER is the header with its blank line and TEXT
  // is the body. Unknown sections give an empty literal.
  std::string section_data(const Message& m, const std::string& section) const {
    const auto [header, body] = split_message(m.raw);
    const std::string s = upper(section);
    if (s.empty()) return m.raw;
    if (s == "HEADER") return header;
    if (s == "TEXT") return body;
    if (s.rfind("HEADER.FIELDS (", 0) == 0 && s.back() == ')') {
      std::set<std::string> names;
      // 15 is the length of "HEADER.FIELDS (", and the closing ')' is dropped: "HEADER.FIELDS
      // (FROM TO)" has 23 characters, and substr(15, 7) gives "FROM TO". The names are already
      // upper case, as header_fields expects.
      std::istringstream list(s.substr(15, s.size() - 16));
      for (std::string n; list >> n;)
        names.insert(n);
      return header_fields(header, names, options_.envelope_address_fields);
    }
    return "";
  }

  // Takes a UID set, an action and a flag list. An action starting with '-' removes the flags,
  // case ignored; any other adds those still missing. A .SILENT suffix suppresses the per-message
  // FETCH line, and an EXAMINE selection refuses every STORE.
  Answer store(const std::vector<Value>& args) {
    if (args.size() != 3 || !args[2].is_list()) return done("BAD STORE syntax");
    if (read_only_) return done("NO STORE Folder is read-only");
    const std::string action = upper(args[1].text);
    const auto chosen = messages_in(args[0].text);
    if (!chosen) return done("BAD Invalid UID set");
    for (const std::size_t index : *chosen) {
      Message& m = folder_->messages[index];
      // A plain FLAGS action empties the list first, so the flags become exactly those given;
      // FLAGS () clears them all.
      if (action.rfind("FLAGS", 0) == 0) m.flags.clear();
      for (const auto& flag : args[2].items) {
        if (action[0] == '-') {
          std::erase_if(m.flags,
                        [&](const std::string& f) { return upper(f) == upper(flag.text); });
        } else if (!m.has(flag.text)) {
          m.flags.push_back(flag.text);
        }
      }
      if (action.find(".SILENT") == std::string::npos) {
        out_ += "* " + std::to_string(index + 1) + " FETCH (UID " + std::to_string(m.uid) +
                " FLAGS " + flag_list(m) + ")\r\n";
      }
    }
    return done("OK STORE completed");
  }

  FakeImapServer::State& state_;
  const FakeImapOptions& options_;
  // Stays "*" until the first command sets it.
  std::string tag_ = "*";
  std::string out_;
  bool logged_in_ = false;
  bool read_only_ = false;
  // Points into State::folders; null until a SELECT or EXAMINE finds a folder.
  Folder* folder_ = nullptr;
};

}  // namespace

// INBOX always exists and comes first. Each subdirectory of the mailbox directory becomes a
// folder, in sorted path order, and its .eml files are added in sorted file order, so UIDs follow
// the file names. For example, a.eml and b.seen.eml get UIDs 1 and 2, and the second starts \Seen.
// A subdirectory named INBOX, in any case, fills the existing INBOX.
FakeImapServer::FakeImapServer(FakeImapOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  state_->folder("INBOX");
  if (!options_.mailbox.empty()) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(options_.mailbox)) {
      if (entry.is_directory()) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      // Creating the folder before adding files keeps an empty subdirectory as an empty folder.
      state_->folder(folder.filename().string());
      for (const auto& file : files) {
        state_->add(folder.filename().string(), read_all(file),
                    file.filename().string().find(".seen.") != std::string::npos);
      }
    }
  }

  fs::path tls_dir = options_.tls_dir;
  // With no directory given, a fresh temporary one holds the certificate, and own_tls_dir_ records
  // it so the destructor removes it. A given directory is left in place.
  if (tls_dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tqll-fake-imap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fake imap: mkdtemp");
    own_tls_dir_ = tls_dir = pattern;
  }
  const auto cert = testing::make_test_certificate(tls_dir, "tessaly fake imap");
  // This is the file that clients trust as their extra CA.
  ca_file_ = cert.cert;
  tls_ = std::make_unique<net::TlsServerContext>(cert.cert.string(), cert.key.string());

  port_ = listen_on(options_.port, listen_fd_);
  if (options_.serve_smtp) {
    try {
      // A constructor that throws never runs the destructor, so the IMAP socket opened just before
      // is closed here.
      smtp_port_ = listen_on(0, smtp_fd_);
    } catch (...) {
      ::close(listen_fd_);
      throw;
    }
  }
  // The acceptor threads start last, once the sockets, certificate and state they use exist.
  acceptor_ = std::thread([this] { _accept_loop(listen_fd_, &FakeImapServer::_serve); });
  if (smtp_fd_ >= 0) {
    smtp_acceptor_ = std::thread([this] { _accept_loop(smtp_fd_, &FakeImapServer::_serve_smtp); });
  }
}

// stop() runs first, so no thread still uses the certificate when its directory is removed. Errors
// from the removal are ignored.
FakeImapServer::~FakeImapServer() {
  stop();
  if (!own_tls_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(own_tls_dir_, ec);
  }
}

// stopping_ is set under wait_mutex_, the mutex pause waits on, so a session cannot test the flag
// and then miss the notify. Later calls return at once.
void FakeImapServer::stop() {
  {
    std::lock_guard lock(wait_mutex_);
    if (stopping_.exchange(true)) return;
  }
  wake_.notify_all();
  // The acceptors are joined before sessions_ is taken, so no session can be added afterwards.
  // Sessions notice the flag within their 0.1 s read polls or when woken from pause.
  if (acceptor_.joinable()) acceptor_.join();
  if (smtp_acceptor_.joinable()) smtp_acceptor_.join();
  std::vector<SessionThread> sessions;
  {
    std::lock_guard lock(threads_mutex_);
    sessions.swap(sessions_);
  }
  for (auto& s : sessions)
    s.thread.join();
  // The listening sockets close only after every thread that polls them has ended.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (smtp_fd_ >= 0) ::close(smtp_fd_);
  smtp_fd_ = -1;
}

void FakeImapServer::_accept_loop(int listen_fd, void (FakeImapServer::*serve)(int)) {
  while (!stopping_) {
    pollfd p{listen_fd, POLLIN, 0};
    // The 100 ms timeout makes the loop recheck stopping_ even when no client connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(threads_mutex_);
    // Finished sessions are joined here, so a long-running server keeps no
    // dead threads.
    std::erase_if(sessions_, [](SessionThread& s) {
      if (!s.done->load()) return false;
      s.thread.join();
      return true;
    });
    // The shared flag lets the erase above tell a finished thread from a running one without
    // blocking on join.
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions_.push_back(SessionThread{std::thread([this, fd, done, serve] {
                                        (this->*serve)(fd);
                                        *done = true;
                                      }),
                                      done});
  }
}

// Each reply, the greeting included, waits options_.delay first, and that wait ends early when the
// server stops.
void FakeImapServer::_serve(int fd) {
  try {
    net::TlsStream stream = net::TlsStream::accept(fd, *tls_, 10);
    Session session(*state_, options_);
    // The configured delay before every answer; false when the server stops.
    auto pause = [this] {
      std::unique_lock lock(wait_mutex_);
      return !wake_.wait_for(lock, options_.delay, [this] { return stopping_.load(); });
    };
    if (!pause()) return;
    stream.write("* OK [CAPABILITY IMAP4rev1 AUTH=LOGIN] Coremail System IMap Server Ready\r\n");
    for (;;) {
      // Waiting in 0.1 s steps lets an idle connection notice stop() instead of blocking in a
      // read.
      while (!stream.wait_readable(0.1)) {
        if (stopping_) return;
      }
      // For a synchronizing literal, the client holds the bytes back until this continuation line
      // arrives.
      const std::string message = net::imap::read_message(
          stream, net::imap::Limits{}, [&](std::size_t, bool synchronizing) {
            if (synchronizing) stream.write("+ Ready for additional command text\r\n");
          });
      // The answer is built under the state lock, but the delay and the write come after handle
      // returns, so neither holds the lock.
      const Session::Answer answer = session.handle(message);
      if (!pause()) return;
      stream.write(answer.text);
      if (answer.last) return;
    }
  } catch (const std::exception&) {
    // The client went away or the server stops: the session simply ends.
  }
}

// One SMTP submission session, as the provider's outgoing server runs it: the
// account logs in with its code (AUTH PLAIN in one line or after the go-ahead,
// or AUTH LOGIN), then messages are taken and kept.
void FakeImapServer::_serve_smtp(int fd) {
  try {
    net::TlsStream stream = net::TlsStream::accept(fd, *tls_, 10);
    // Reads one line, passing a 64 KiB limit, and checks for stop every 0.1 s; it gives nothing
    // when the server stops.
    const auto line = [&]() -> std::optional<std::string> {
      while (!stream.wait_readable(0.1)) {
        if (stopping_) return std::nullopt;
      }
      return stream.read_line(64 * 1024);
    };
    const auto decode = [](std::string_view b64) { return smtp_base64_decode(b64); };
    const auto credentials_ok = [&](const std::string& user, const std::string& password) {
      return user == options_.user && password == options_.password;
    };
    // Unlike IMAP, SMTP answers get no configured delay.
    stream.write("220 smtp.fake.test ESMTP Coremail\r\n");
    bool authed = false;
    std::string recipient;
    for (;;) {
      const auto command = line();
      if (!command) return;
      const std::string verb = upper(command->substr(0, command->find(' ')));
      if (verb == "EHLO" || verb == "HELO") {
        stream.write("250-smtp.fake.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
      } else if (verb == "AUTH") {
        // 5 skips "AUTH "; the mechanism is the next word.
        const std::string rest = command->size() > 5 ? command->substr(5) : "";
        const std::string mechanism = upper(rest.substr(0, rest.find(' ')));
        std::string user, password;
        if (mechanism == "PLAIN") {
          // PLAIN takes its data on the same line or, when there is none, after an empty 334
          // go-ahead.
          std::string blob =
              rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
          if (blob.empty()) {
            stream.write("334 \r\n");
            const auto answer = line();
            if (!answer) return;
            blob = *answer;
          }
          const std::string plain = decode(blob);
          // Decoded PLAIN data is authorization id, NUL, user, NUL, password. The user lies
          // between the two NULs, and the password is everything after the second.
          const std::size_t first = plain.find('\0');
          const std::size_t second = plain.find('\0', first + 1);
          if (first != std::string::npos && second != std::string::npos) {
            user = plain.substr(first + 1, second - first - 1);
            password = plain.substr(second + 1);
          }
        } else if (mechanism == "LOGIN") {
          // LOGIN prompts twice with fixed 334 challenges, then decodes the two replies as user
          // and password.
          stream.write("334 VXNlcm5hbWU6\r\n");
          const auto u = line();
          if (!u) return;
          stream.write("334 UGFzc3dvcmQ6\r\n");
          const auto p = line();
          if (!p) return;
          user = decode(*u);
          password = decode(*p);
        }
        // Each AUTH sets authed anew, so a failed later attempt drops an earlier success. An
        // unknown mechanism leaves user and password empty.
        authed = credentials_ok(user, password);
        stream.write(authed ? "235 Authentication successful\r\n"
                            : "535 Error: authentication failed\r\n");
      } else if (verb == "NOOP") {
        stream.write("250 OK\r\n");
      } else if (verb == "QUIT") {
        stream.write("221 Bye\r\n");
        return;
      } else if (!authed) {
        stream.write("530 Authentication required\r\n");
      } else if (verb == "MAIL") {
        stream.write("250 Mail OK\r\n");
      } else if (verb == "RCPT") {
        const std::size_t open = command->find('<');
        const std::size_t close = command->find('>');
        // Only the text between the first < and the first > is kept. A later RCPT replaces it, and
        // it stays for later messages until then.
        recipient = open != std::string::npos && close > open
                        ? command->substr(open + 1, close - open - 1)
                        : "";
        stream.write("250 Mail OK\r\n");
      } else if (verb == "DATA") {
        stream.write("354 End data with <CR><LF>.<CR><LF>\r\n");
        std::string message;
        for (;;) {
          const auto data = line();
          if (!data) return;
          if (*data == ".") break;
          // A line starting with two dots loses one, and a line of a single dot ends the data.
          // Lines are rejoined with CRLF, so the stored message ends with CRLF.
          message += (data->starts_with("..") ? data->substr(1) : *data) + "\r\n";
        }
        {
          std::lock_guard lock(state_->mutex);
          state_->sent.emplace_back(recipient, message);
        }
        stream.write("250 Mail OK queued\r\n");
      } else {
        stream.write("502 Command not implemented\r\n");
      }
    }
  } catch (const std::exception&) {
    // The client went away or the server stops: the session simply ends.
  }
}

// Returns a copy taken under the lock, so a test can read it while sessions keep adding.
std::vector<std::pair<std::string, std::string>> FakeImapServer::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::vector<std::string> FakeImapServer::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

// Looks the folder up by UTF-8 name, INBOX in any case. It gives nothing when the folder or the
// UID is missing.
std::optional<std::vector<std::string>> FakeImapServer::flags(const std::string& folder,
                                                              std::uint32_t uid) const {
  std::lock_guard lock(state_->mutex);
  Folder* f = state_->find(folder);
  if (f == nullptr) return std::nullopt;
  for (const auto& m : f->messages) {
    if (m.uid == uid) return m.flags;
  }
  return std::nullopt;
}

// Creates the folder if needed and returns the new UID. Sessions with the folder selected get no
// EXISTS line, but their later SEARCH and FETCH commands see the message.
std::uint32_t FakeImapServer::add_message(const std::string& folder, const std::string& raw,
                                          bool seen) {
  std::lock_guard lock(state_->mutex);
  return state_->add(folder, raw, seen);
}

}  // namespace tessalykit::fakes
