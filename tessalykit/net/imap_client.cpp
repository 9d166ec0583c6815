/*
 * Runs an IMAP session over a TLS stream. The constructor connects and checks the greeting. `_run`
 * then sends each tagged command, pausing before each literal until the server says to go on, and
 * gathers untagged data until the tagged reply arrives. `_expect_ok` turns any status other than
 * OK into an ImapRefusal. The public commands build their text with imap::Writer and pick their
 * results out of the untagged lines: mailbox counts, LIST entries, SEARCH UIDs and FETCH items.
 * Once `logout` sets `closed_`, every later command fails before anything is written.
 */
#include "tessalykit/net/imap_client.h"

#include <cctype>
#include <charconv>

#include "tessalykit/net/imap_syntax.h"
#include "tessalykit/net/redact.h"
#include "tessalykit/net/tls_stream.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::net {
namespace {

// A server's text as it may appear in a message: valid UTF-8, bounded.
std::string server_text(std::string_view raw) {
  // Turns server text into valid UTF-8 and cuts it to 1000, so a hostile or broken reply cannot
  // flood an error message.
  return text::cut(text::to_valid_utf8(raw), 1000);
}

// Only `text` is upper-cased, so `prefix` must already be upper case: "* ok" matches "* OK", but a
// prefix of "ok" never matches anything.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Accepts only a string that is entirely digits in range: "12" gives 12, while "", "12a" and a
// value too large for T all give nullopt.
template <typename T>
std::optional<T> number(std::string_view digits) {
  T value{};
  if (digits.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "[CODE args] text" at the start of a response text: the code with its args.
std::string_view response_code(std::string_view text) {
  // "[READ-ONLY] done" gives "READ-ONLY"; text without a leading bracket, or with no closing one,
  // gives an empty view.
  if (text.empty() || text.front() != '[') return {};
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return {};
  return text.substr(1, close - 1);
}

// Names of FETCH items whose value is message data.
bool is_section(std::string_view name) {
  // RFC822.SIZE is left out because its value is a number, not message data; RFC822, BODY[...] and
  // BINARY[...] all count.
  return starts_with_ci(name, "BODY[") || starts_with_ci(name, "BINARY[") ||
         (starts_with_ci(name, "RFC822") && !starts_with_ci(name, "RFC822.SIZE"));
}

// Takes one untagged line without its "* ", such as "12 FETCH (UID 7 FLAGS (\Seen) BODY[]
// {5}...)". Lines that do not match this shape, such as "3 EXISTS", give nullopt.
std::optional<ImapFetch> parse_fetch(std::string_view data) {
  std::vector<imap::Value> values;
  try {
    values = imap::parse_values(data);
  } catch (const NetworkError&) {
    return std::nullopt;  // a malformed response is left out, the others still count
  }
  if (values.size() < 3 || !values[1].is_atom("FETCH") || !values[2].is_list()) return std::nullopt;
  const auto seq = number<std::uint64_t>(values[0].text);
  if (values[0].kind != imap::Value::Kind::Atom || !seq) return std::nullopt;
  ImapFetch fetch;
  fetch.sequence = *seq;
  const auto& items = values[2].items;
  // Items are read as name/value pairs. A trailing name without a value is ignored, and so is any
  // name that is not an atom.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const auto& name = items[i];
    const auto& value = items[i + 1];
    if (name.kind != imap::Value::Kind::Atom) continue;
    if (name.is_atom("UID")) {
      fetch.uid = number<std::uint32_t>(value.text);
    } else if (name.is_atom("FLAGS") && value.is_list()) {
      std::vector<std::string> flags;
      for (const auto& flag : value.items) {
        if (flag.is_text()) flags.push_back(flag.text);
      }
      fetch.flags = std::move(flags);
    } else if (is_section(name.text)) {
      if (value.is_string()) {
        fetch.sections.emplace_back(name.text, value.text);
      } else if (value.is_nil()) {
        fetch.sections.emplace_back(name.text, std::nullopt);
      }
    }
  }
  return fetch;
}

// Takes the text after "LIST ", for example "(\HasNoChildren) "/" INBOX". A delimiter that is not
// text, such as NIL, leaves `delimiter` as it was default-built.
std::optional<ImapListEntry> parse_list(std::string_view data) {
  std::vector<imap::Value> values;
  try {
    values = imap::parse_values(data);
  } catch (const NetworkError&) {
    return std::nullopt;
  }
  if (values.size() < 3 || !values[0].is_list() || !values[2].is_text()) return std::nullopt;
  ImapListEntry entry;
  for (const auto& attribute : values[0].items) {
    if (attribute.is_text()) entry.attributes.push_back(attribute.text);
  }
  if (values[1].is_text()) entry.delimiter = values[1].text;
  entry.name = values[2].text;
  return entry;
}

}  // namespace

// Returns the first section that has bytes, in server order, skipping NIL ones; nullptr if there
// are none. The pointer lives only as long as this fetch.
const std::string* ImapFetch::body() const {
  for (const auto& [name, bytes] : sections) {
    if (bytes) return &*bytes;
  }
  return nullptr;
}

bool ImapFetch::has_flag(std::string_view flag) const {
  if (!flags) return false;
  for (const auto& f : *flags) {
    // Equal sizes plus a case-insensitive prefix match amount to case-insensitive equality:
    // "\seen" matches "\Seen", but "\See" does not.
    if (f.size() == flag.size() && starts_with_ci(f, text::upper(flag))) return true;
  }
  return false;
}

// {3, 7, 9} gives "3,7,9" and an empty list gives "". UIDs are neither sorted nor merged into
// ranges.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (const auto uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

ImapClient::ImapClient(const ServerOptions& options)
    : stream_(std::make_unique<TlsStream>(TlsStream::connect(
          options.host, options.port, {options.ca_file, options.timeout_seconds}))) {
  const std::string first = _read();
  // For "* OK ready", the space after "OK" is at index 4, so the greeting is "ready". The search
  // starts at 2 to skip the space after "*".
  if (starts_with_ci(first, "* OK") || starts_with_ci(first, "* PREAUTH")) {
    const std::size_t space = first.find(' ', 2);
    greeting_ = server_text(space == std::string::npos ? "" : first.substr(space + 1));
    return;
  }
  if (starts_with_ci(first, "* BYE")) {
    // substr(6) drops "* BYE " and keeps only the server's reason.
    throw ImapRefusal("BYE", server_text(first.size() > 6 ? first.substr(6) : ""));
  }
  // Any other first line means the peer is not speaking IMAP. Only its first 80 bytes are shown.
  throw NetworkError(stream_->peer() +
                     " 不是 IMAP 服务器(问候语: " + server_text(first.substr(0, 80)) + ")");
}

ImapClient::~ImapClient() = default;

std::string ImapClient::_read() {
  return imap::read_message(*stream_, imap::Limits{});
}

ImapClient::Answer ImapClient::_run(const imap::Writer& command) {
  if (closed_) throw NetworkError("IMAP 连接已经关闭");
  for (const auto& piece : command.pieces()) {
    // A CR, LF or NUL outside a literal would end or corrupt the command line, so such data may
    // only travel as a literal.
    if (!piece.literal &&
        piece.bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ValueError("IMAP 命令里不能含有换行");
    }
  }
  // Tags run A1, A2, ..., one per command, so a reply can be matched to the command that asked for
  // it.
  const std::string tag = "A" + std::to_string(++tag_);
  Answer answer;
  std::string bye;

  // One server message: collects untagged data; true when it is our tagged
  // answer (then stored in `answer`).
  auto take = [&](const std::string& message) {
    if (message.rfind(tag + " ", 0) == 0) {
      const std::string rest = message.substr(tag.size() + 1);
      const std::size_t space = rest.find(' ');
      answer.status = text::upper(rest.substr(0, space));
      answer.text = space == std::string::npos ? "" : server_text(rest.substr(space + 1));
      return true;
    }
    if (message.rfind("* ", 0) == 0) {
      // A BYE is remembered so that a connection drop that follows can be reported with the
      // server's own reason.
      if (starts_with_ci(message, "* BYE")) bye = server_text(message.substr(2));
      answer.untagged.push_back(message.substr(2));
    }
    return false;
  };

  try {
    // Non-literal pieces build up in `pending` and are written only at a literal or at the end of
    // the command.
    std::string pending = tag + " ";
    for (const auto& piece : command.pieces()) {
      if (!piece.literal) {
        pending += piece.bytes;
        continue;
      }
      // The literal header "{n}\r\n" ends the current line. The literal bytes may only follow once
      // the server's "+" continuation has arrived.
      pending += "{" + std::to_string(piece.bytes.size()) + "}\r\n";
      stream_->write(pending);
      pending.clear();
      // Wait for the go-ahead; a tagged answer instead means the command was
      // refused before its literal.
      for (;;) {
        const std::string message = _read();
        if (message.rfind("+", 0) == 0) break;
        // A tagged reply before the "+" (usually NO or BAD) finishes the command, and the literal
        // is never sent.
        if (take(message)) return answer;
      }
      stream_->write(piece.bytes);
    }
    pending += "\r\n";
    stream_->write(pending);
    // Untagged lines may arrive in any number before the tagged reply; all of them are collected
    // into `answer.untagged`.
    while (!take(_read())) {
    }
  } catch (const NetworkError& e) {
    if (!bye.empty()) throw NetworkError("邮件服务器结束了会话: " + bye);
    throw;
  }
  return answer;
}

// NO, BAD or any other non-OK status becomes an ImapRefusal that carries the server's status and
// text.
ImapClient::Answer ImapClient::_expect_ok(const imap::Writer& command) {
  Answer answer = _run(command);
  if (answer.status != "OK") throw ImapRefusal(answer.status, answer.text);
  return answer;
}

void ImapClient::login(std::string_view user, std::string_view password) {
  imap::Writer command;
  command.raw("LOGIN").astring(user).astring(password);
  try {
    _expect_ok(command);
  } catch (const ImapRefusal& e) {
    // The server's refusal text could echo the password, so it is redacted before the error leaves
    // this method.
    throw ImapRefusal(e.status(), redact(e.what(), password));
  }
}

ImapMailbox ImapClient::_open(std::string_view verb, std::string_view mailbox) {
  imap::Writer command;
  command.raw(verb).astring(mailbox);
  const Answer answer = _expect_ok(command);
  ImapMailbox result;
  for (const auto& data : answer.untagged) {
    const std::size_t space = data.find(' ');
    // "* 23 EXISTS" is stored as "23 EXISTS", so the number before the first space becomes
    // `exists` = 23.
    if (space != std::string::npos && starts_with_ci(data.substr(space + 1), "EXISTS")) {
      if (auto n = number<std::uint64_t>(std::string_view(data).substr(0, space)))
        result.exists = n;
    } else if (starts_with_ci(data, "OK [UIDVALIDITY ")) {
      // substr(3) skips "OK ": "OK [UIDVALIDITY 42] ok" gives the code "UIDVALIDITY 42" and then
      // `uid_validity` = 42.
      const std::string_view code = response_code(std::string_view(data).substr(3));
      result.uid_validity = number<std::uint32_t>(code.substr(code.find(' ') + 1));
    }
  }
  // READ-ONLY is read from the tagged OK text, which is where a read-only open reports it.
  result.read_only = starts_with_ci(response_code(answer.text), "READ-ONLY");
  return result;
}

ImapMailbox ImapClient::select(std::string_view mailbox) {
  return _open("SELECT", mailbox);
}

ImapMailbox ImapClient::examine(std::string_view mailbox) {
  return _open("EXAMINE", mailbox);
}

std::vector<ImapListEntry> ImapClient::list(std::string_view reference, std::string_view pattern) {
  imap::Writer command;
  command.raw("LIST").astring(reference).astring(pattern);
  std::vector<ImapListEntry> entries;
  for (const auto& data : _expect_ok(command).untagged) {
    if (!starts_with_ci(data, "LIST ")) continue;
    if (auto entry = parse_list(std::string_view(data).substr(5))) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::vector<std::uint32_t> ImapClient::uid_search(std::string_view criteria) {
  imap::Writer command;
  // The criteria go out raw and unquoted, so the caller must pass valid IMAP search syntax.
  command.raw(criteria);
  return uid_search(command);
}

std::vector<std::uint32_t> ImapClient::uid_search(const imap::Writer& criteria) {
  imap::Writer command;
  command.raw("UID SEARCH ").append(criteria);
  std::vector<std::uint32_t> uids;
  for (const auto& data : _expect_ok(command).untagged) {
    // "SEARCH 4 9 12" gives {4, 9, 12}; a bare "SEARCH" gives nothing. Tokens that are not numbers
    // are skipped, and several SEARCH lines are joined in order.
    if (!starts_with_ci(data, "SEARCH")) continue;
    std::string_view rest = std::string_view(data).substr(6);
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      // When there is no further space, npos is clamped to the end of `rest`, so the last token is
      // still read.
      const std::size_t end = std::min(rest.find(' '), rest.size());
      if (auto uid = number<std::uint32_t>(rest.substr(0, end))) uids.push_back(*uid);
      rest.remove_prefix(end);
    }
  }
  return uids;
}

std::vector<ImapFetch> ImapClient::uid_fetch(std::string_view uid_set_text,
                                             std::string_view items) {
  imap::Writer command;
  // The UID set and item list go out raw. Untagged lines that are not FETCH data are dropped by
  // `parse_fetch`.
  command.raw("UID FETCH ").raw(uid_set_text).raw(" ").raw(items);
  std::vector<ImapFetch> fetches;
  for (const auto& data : _expect_ok(command).untagged) {
    if (auto fetch = parse_fetch(data)) fetches.push_back(std::move(*fetch));
  }
  return fetches;
}

void ImapClient::uid_store(std::string_view uid_set_text, std::string_view action,
                           std::string_view flags) {
  imap::Writer command;
  // All three parts are sent raw and unquoted; the only check on them is the newline check in
  // `_run`.
  command.raw("UID STORE ").raw(uid_set_text).raw(" ").raw(action).raw(" ").raw(flags);
  _expect_ok(command);
}

void ImapClient::logout() {
  // Calling this twice is harmless, and the stream is closed even when LOGOUT itself fails.
  if (closed_) return;
  imap::Writer command;
  command.raw("LOGOUT");
  try {
    _run(command);
  } catch (const NetworkError&) {
    // The server may hang up right after its BYE; the session is over either way.
  }
  closed_ = true;
  stream_->close();
}

}  // namespace tessalykit::net
