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
#include "tessalykit/net/imap_syntax.h"
#include "tessalykit/net/imap_utf7.h"
#include "tessalykit/net/tls_stream.h"
#include "tests/support/test_tls.h"

namespace tessalykit::fakes {
namespace {

namespace fs = std::filesystem;
using net::imap::Value;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The raw message split at the blank line after its header.
std::pair<std::string, std::string> split_message(const std::string& raw) {
  std::size_t cut = raw.find("\r\n\r\n");
  if (cut != std::string::npos) return {raw.substr(0, cut + 4), raw.substr(cut + 4)};
  cut = raw.find("\n\n");
  if (cut != std::string::npos) return {raw.substr(0, cut + 2), raw.substr(cut + 2)};
  return {raw, ""};
}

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
  struct Field {
    std::string name;   // as written
    std::string lines;  // the field as written, CRLF-ended
    std::string value;  // unfolded value
  };
  std::vector<Field> fields;
  std::istringstream in(header);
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
  for (const auto& f : fields) {
    const std::string key = upper(f.name);
    if (names.count(key) == 0) continue;
    if (envelope_addresses && (key == "FROM" || key == "TO" || key == "CC")) {
      out += f.name + ": " + envelope_form(f.value) + "\r\n";
    } else {
      out += f.lines;
    }
  }
  return out + "\r\n";
}

std::optional<std::uint32_t> to_number(std::string_view digits) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

struct Message {
  std::uint32_t uid;
  std::string raw;
  std::vector<std::string> flags;

  bool has(std::string_view flag) const {
    return std::any_of(flags.begin(), flags.end(),
                       [&](const std::string& f) { return upper(f) == upper(flag); });
  }
};

struct Folder {
  std::string name;  // UTF-8
  std::uint32_t next_uid = 1;
  std::vector<Message> messages;
};

struct FakeImapServer::State {
  mutable std::mutex mutex;
  std::vector<Folder> folders;
  std::vector<std::string> commands;

  Folder* find(std::string_view utf8_name) {
    for (auto& f : folders) {
      if (f.name == utf8_name || (upper(f.name) == "INBOX" && upper(utf8_name) == "INBOX")) {
        return &f;
      }
    }
    return nullptr;
  }
  Folder& folder(const std::string& name) {
    if (Folder* f = find(name)) return *f;
    folders.push_back(Folder{name, 1, {}});
    return folders.back();
  }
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
  std::vector<std::size_t> out;
  const std::uint32_t max_uid = folder.messages.empty() ? 0 : folder.messages.back().uid;
  auto bound = [&](std::string_view t) -> std::optional<std::uint32_t> {
    if (t == "*") return max_uid;
    return to_number(t);
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::size_t start = 0;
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
  Session(FakeImapServer::State& state, const FakeImapOptions& options)
      : state_(state), options_(options) {}

  struct Answer {
    std::string text;
    bool last = false;  // the session ends after it
  };

  Answer handle(const std::string& message) {
    std::lock_guard lock(state_.mutex);
    state_.commands.push_back(message);
    const std::size_t space = message.find(' ');
    tag_ = message.substr(0, space);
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

  Answer open(const std::vector<Value>& args, bool read_only) {
    if (args.size() != 1 || !args[0].is_text()) return done("BAD SELECT needs a folder name");
    Folder* f = state_.find(net::imap_utf7_decode(args[0].text));
    folder_ = f;
    if (f == nullptr) return done("NO SELECT Folder not exist");
    read_only_ = read_only;
    out_ += "* " + std::to_string(f->messages.size()) + " EXISTS\r\n* 0 RECENT\r\n";
    out_ += "* OK [UIDVALIDITY 1] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(f->next_uid) +
            "] Predicted next UID\r\n";
    out_ += "* FLAGS (\\Answered \\Seen \\Deleted \\Draft \\Flagged)\r\n";
    return done(read_only ? "OK [READ-ONLY] EXAMINE completed"
                          : "OK [READ-WRITE] SELECT completed");
  }

  Answer list() {
    for (const auto& f : state_.folders) {
      out_ += "* LIST () \"/\" " + quote_any(net::imap_utf7_encode(f.name)) + "\r\n";
    }
    return done("OK LIST completed");
  }

  Answer search(const std::vector<Value>& args) {
    std::size_t first = 0;
    if (!args.empty() && args[0].is_atom("CHARSET")) {
      if (options_.refuse_search_charset) return done("NO SEARCH Unsupported charset");
      first = 2;
    }
    std::vector<bool> match(folder_->messages.size(), true);
    for (std::size_t i = first; i < args.size(); ++i) {
      const std::string key = upper(args[i].text);
      if (key != "ALL" && key != "SEEN" && key != "UNSEEN") {
        return done("BAD SEARCH criteria not supported");
      }
      for (std::size_t m = 0; m < match.size(); ++m) {
        const bool seen = folder_->messages[m].has("\\Seen");
        if (key == "SEEN") match[m] = match[m] && seen;
        if (key == "UNSEEN") match[m] = match[m] && !seen;
      }
    }
    out_ += "* SEARCH";
    for (std::size_t m = 0; m < match.size(); ++m) {
      if (match[m]) out_ += " " + std::to_string(folder_->messages[m].uid);
    }
    out_ += "\r\n";
    return done("OK SEARCH completed");
  }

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
          data_items += " BODY[" + section + "] {" + std::to_string(data.size()) + "}\r\n" + data;
          // Reading a body without PEEK marks the message read.
          if (name.rfind("BODY[", 0) == 0 && !read_only_ && !m.has("\\Seen")) {
            m.flags.push_back("\\Seen");
            want_flags = true;
          }
        } else {
          return done("BAD FETCH item not supported: " + item.text);
        }
      }
      out_ += "* " + std::to_string(index + 1) + " FETCH (UID " + std::to_string(m.uid);
      if (want_flags) out_ += " FLAGS " + flag_list(m);
      out_ += data_items + ")\r\n";
    }
    return done("OK FETCH completed");
  }

  std::string section_data(const Message& m, const std::string& section) const {
    const auto [header, body] = split_message(m.raw);
    const std::string s = upper(section);
    if (s.empty()) return m.raw;
    if (s == "HEADER") return header;
    if (s == "TEXT") return body;
    if (s.rfind("HEADER.FIELDS (", 0) == 0 && s.back() == ')') {
      std::set<std::string> names;
      std::istringstream list(s.substr(15, s.size() - 16));
      for (std::string n; list >> n;)
        names.insert(n);
      return header_fields(header, names, options_.envelope_address_fields);
    }
    return "";
  }

  Answer store(const std::vector<Value>& args) {
    if (args.size() != 3 || !args[2].is_list()) return done("BAD STORE syntax");
    if (read_only_) return done("NO STORE Folder is read-only");
    const std::string action = upper(args[1].text);
    const auto chosen = messages_in(args[0].text);
    if (!chosen) return done("BAD Invalid UID set");
    for (const std::size_t index : *chosen) {
      Message& m = folder_->messages[index];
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
  std::string tag_ = "*";
  std::string out_;
  bool logged_in_ = false;
  bool read_only_ = false;
  Folder* folder_ = nullptr;
};

}  // namespace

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
      state_->folder(folder.filename().string());
      for (const auto& file : files) {
        state_->add(folder.filename().string(), read_all(file),
                    file.filename().string().find(".seen.") != std::string::npos);
      }
    }
  }

  fs::path tls_dir = options_.tls_dir;
  if (tls_dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tqll-fake-imap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fake imap: mkdtemp");
    own_tls_dir_ = tls_dir = pattern;
  }
  const auto cert = testing::make_test_certificate(tls_dir, "tessaly fake imap");
  ca_file_ = cert.cert;
  tls_ = std::make_unique<net::TlsServerContext>(cert.cert.string(), cert.key.string());

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("fake imap: cannot listen on port " + std::to_string(options_.port));
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { _accept_loop(); });
}

FakeImapServer::~FakeImapServer() {
  stop();
  if (!own_tls_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(own_tls_dir_, ec);
  }
}

void FakeImapServer::stop() {
  {
    std::lock_guard lock(wait_mutex_);
    if (stopping_.exchange(true)) return;
  }
  wake_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<SessionThread> sessions;
  {
    std::lock_guard lock(threads_mutex_);
    sessions.swap(sessions_);
  }
  for (auto& s : sessions)
    s.thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void FakeImapServer::_accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions_.push_back(SessionThread{std::thread([this, fd, done] {
                                        _serve(fd);
                                        *done = true;
                                      }),
                                      done});
  }
}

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
      while (!stream.wait_readable(0.1)) {
        if (stopping_) return;
      }
      const std::string message = net::imap::read_message(
          stream, net::imap::Limits{}, [&](std::size_t, bool synchronizing) {
            if (synchronizing) stream.write("+ Ready for additional command text\r\n");
          });
      const Session::Answer answer = session.handle(message);
      if (!pause()) return;
      stream.write(answer.text);
      if (answer.last) return;
    }
  } catch (const std::exception&) {
    // The client went away or the server stops: the session simply ends.
  }
}

std::vector<std::string> FakeImapServer::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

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

std::uint32_t FakeImapServer::add_message(const std::string& folder, const std::string& raw,
                                          bool seen) {
  std::lock_guard lock(state_->mutex);
  return state_->add(folder, raw, seen);
}

}  // namespace tessalykit::fakes
