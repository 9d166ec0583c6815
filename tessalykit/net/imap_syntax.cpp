/*
 * Implements the IMAP syntax helpers. read_message pulls one message off a TlsStream line by line
 * and appends each announced literal's bytes inline. parse_values turns that raw form into a tree
 * of Values, and any parse failure raises NetworkError through malformed. Writer builds outgoing
 * text as pieces: adjacent text merges, and each literal stays a piece of its own so a sender can
 * stop for a go-ahead before it. joined renders all pieces at once with inline markers.
 */
#include "tessalykit/net/imap_syntax.h"

#include <cctype>

#include "tessalykit/errors.h"
#include "tessalykit/net/tls_stream.h"

namespace tessalykit::net::imap {
namespace {

// Caps the open stack in parse_values, so a long run of "(" cannot make it grow without bound.
constexpr std::size_t kMaxDepth = 64;

// Every parse failure ends here, so callers see the same NetworkError kind as for a broken
// connection.
[[noreturn]] void malformed(const char* what) {
  throw NetworkError(std::string("邮件服务器的回答格式不对: ") + what);
}

bool is_atom_char(unsigned char c) {
  // RFC 3501 atom-specials, plus "]" which closes resp-text codes and so
  // cannot begin a bare atom here.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

// The end of an atom that starts at `pos`: up to a blank or a parenthesis, with
// a bracketed part (which may hold blanks and parentheses) read whole.
std::size_t atom_end(std::string_view raw, std::size_t pos) {
  // The scan stops at characters that begin or end another kind of value. A "[" jumps to the first
  // "]" after it, so "BODY[HEADER.FIELDS (FROM TO)]<0>" stays one atom, blanks and parentheses
  // included. Example: in "FLAGS (\Seen)" from 0, the end is 5.
  while (pos < raw.size()) {
    const char c = raw[pos];
    if (c == '[') {
      const std::size_t close = raw.find(']', pos);
      if (close == std::string_view::npos) malformed("方括号没有闭合");
      pos = close + 1;
      continue;
    }
    if (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"') break;
    ++pos;
  }
  return pos;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Value::is_atom(std::string_view name) const {
  return kind == Kind::Atom && iequals(text, name);
}

// Lists are built bottom-up. An unclosed list waits on the open stack until its ")" moves it into
// its parent or into root, so no pointer into a growing vector is ever held. Example: "(A (B)) C"
// gives root [List[A, List[B]], Atom C].
std::vector<Value> parse_values(std::string_view raw) {
  std::vector<Value> root;
  std::vector<Value> open;  // lists not closed yet, innermost last
  auto add = [&](Value v) {
    if (open.empty()) {
      root.push_back(std::move(v));
    } else {
      open.back().items.push_back(std::move(v));
    }
  };
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const char c = raw[pos];
    // Line ends are plain blanks here because read_message joins a literal's lines with CRLF.
    if (c == ' ' || c == '\r' || c == '\n') {
      ++pos;
    } else if (c == '(') {
      if (open.size() >= kMaxDepth) malformed("括号嵌套过深");
      open.push_back(Value{Value::Kind::List, {}, {}});
      ++pos;
    } else if (c == ')') {
      if (open.empty()) malformed("多余的右括号");
      Value done = std::move(open.back());
      open.pop_back();
      add(std::move(done));
      ++pos;
    } else if (c == '"') {
      std::string text;
      ++pos;
      bool closed = false;
      while (pos < raw.size()) {
        const char q = raw[pos++];
        if (q == '\\' && pos < raw.size()) {
          text += raw[pos++];
        } else if (q == '"') {
          closed = true;
          break;
        } else {
          text += q;
        }
      }
      if (!closed) malformed("引号没有闭合");
      add(Value{Value::Kind::String, std::move(text), {}});
    } else if (c == '{') {
      // A literal is "{n}" or "{n+}", a line end, then exactly n bytes, as read_message produces
      // it. Twelve digits at most keep n below 10^12.
      const std::size_t close = raw.find('}', pos);
      if (close == std::string_view::npos) malformed("字面量标记没有闭合");
      std::string_view digits = raw.substr(pos + 1, close - pos - 1);
      if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
      if (digits.empty() || digits.size() > 12) malformed("字面量长度不对");
      std::size_t n = 0;
      for (char d : digits) {
        if (d < '0' || d > '9') malformed("字面量长度不对");
        n = n * 10 + static_cast<std::size_t>(d - '0');
      }
      std::size_t start = close + 1;
      // Accepts CRLF or a bare LF after the marker.
      if (raw.substr(start, 2) == "\r\n") {
        start += 2;
      } else if (raw.substr(start, 1) == "\n") {
        start += 1;
      } else {
        malformed("字面量之后缺少换行");
      }
      // start cannot pass raw.size() here, because the line end was found, so the subtraction
      // cannot wrap.
      if (raw.size() - start < n) malformed("字面量不完整");
      add(Value{Value::Kind::String, std::string(raw.substr(start, n)), {}});
      pos = start + n;
    } else {
      const std::size_t end = atom_end(raw, pos);
      if (end == pos) malformed("意外的字符");
      std::string text(raw.substr(pos, end - pos));
      pos = end;
      // An unquoted NIL in any case becomes a Nil value. A quoted "NIL" stays a String.
      if (iequals(text, "NIL")) {
        add(Value{});
      } else {
        add(Value{Value::Kind::Atom, std::move(text), {}});
      }
    }
  }
  if (!open.empty()) malformed("括号没有闭合");
  return root;
}

// Only the last "{" counts, and the line must end in "}" with digits and an optional final "+"
// between. Example: "a LOGIN {5+}" gives 5 with synchronizing false. "{}" or "{x}" gives nothing,
// so such a line counts as complete.
std::optional<std::size_t> trailing_literal(std::string_view line, bool* synchronizing) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  bool sync = true;
  if (!digits.empty() && digits.back() == '+') {
    sync = false;
    digits.remove_suffix(1);
  }
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(d - '0');
  }
  // Written only when a size is returned.
  if (synchronizing != nullptr) *synchronizing = sync;
  return n;
}

// After each line that ends in a marker, the callback runs, the literal's exact bytes are read,
// and one more line follows. Only the text read after the latest literal is checked for a further
// marker, so a "}" inside literal bytes is never taken for one. Example: "a LOGIN {3}", then
// "bob", then " pw" gives "a LOGIN {3}\r\nbob pw".
std::string read_message(TlsStream& stream, const Limits& limits,
                         const std::function<void(std::size_t, bool)>& before_literal) {
  std::string message = stream.read_line(limits.max_line);
  std::size_t line_start = 0;
  for (;;) {
    bool sync = true;
    const auto size = trailing_literal(std::string_view(message).substr(line_start), &sync);
    if (!size) return message;
    // The size is checked before any bytes are read, so one literal never asks for more than
    // max_literal.
    if (*size > limits.max_literal) {
      throw NetworkError(stream.peer() + " 发来的数据块过大(" + std::to_string(*size) + " 字节)");
    }
    if (before_literal) before_literal(*size, sync);
    message += "\r\n";
    message += stream.read_exact(*size);
    line_start = message.size();
    message += stream.read_line(limits.max_line);
  }
}

// Backslash and double quote get escaped. Example: a"b becomes "a\"b". Bytes that a quoted string
// cannot carry give nothing, so the caller falls back to a literal.
std::optional<std::string> quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A blank after a literal must start a new text piece, because it continues the line after the
// literal's bytes. After an empty text piece, no blank is added.
void Writer::separate() {
  if (pieces_.empty()) return;
  if (pieces_.back().literal) {
    pieces_.push_back(Piece{false, " "});
  } else if (!pieces_.back().bytes.empty()) {
    pieces_.back().bytes += ' ';
  }
}

// Text merges into a trailing text piece, so two text pieces never sit side by side.
Writer& Writer::raw(std::string_view text) {
  if (pieces_.empty() || pieces_.back().literal) pieces_.push_back(Piece{false, ""});
  pieces_.back().bytes += text;
  return *this;
}

// Takes the first form that carries the bytes unchanged. A non-empty value made only of atom
// characters goes bare; the empty string needs quotes. Example: INBOX goes bare, "My Folder" goes
// quoted, and a name with UTF-8 or a line end becomes a literal.
Writer& Writer::astring(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    throw ValueError("IMAP 参数里不能含有 NUL 字符");
  }
  bool atom = !value.empty();
  for (const char c : value)
    atom = atom && is_atom_char(static_cast<unsigned char>(c));
  separate();
  if (atom) return raw(value);
  if (auto q = quoted(value)) return raw(*q);
  pieces_.push_back(Piece{true, std::string(value)});
  return *this;
}

Writer& Writer::literal(std::string_view bytes) {
  separate();
  pieces_.push_back(Piece{true, std::string(bytes)});
  return *this;
}

// Text goes through raw, so it merges with a trailing text piece. No blank is inserted, so the
// caller adds one where needed.
Writer& Writer::append(const Writer& other) {
  for (const Piece& piece : other.pieces_) {
    if (piece.literal) {
      pieces_.push_back(piece);
    } else {
      raw(piece.bytes);
    }
  }
  return *this;
}

// Each literal gets the marker "{n}" and CRLF before its bytes. The text piece after it carries on
// from there.
std::string Writer::joined() const {
  std::string out;
  for (const auto& piece : pieces_) {
    if (piece.literal) {
      out += "{" + std::to_string(piece.bytes.size()) + "}\r\n";
    }
    out += piece.bytes;
  }
  return out;
}

}  // namespace tessalykit::net::imap
