#pragma once
// The pieces of IMAP syntax (RFC 3501) that both ends of a connection need:
// reading one message with its literals off a stream, parsing its data into
// values, and writing strings as atoms, quoted strings or literals. The IMAP
// client uses them, and so does the scripted IMAP server of the tests.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalykit::net {
class TlsStream;
}

namespace tessalykit::net::imap {

// One parsed data item.
struct Value {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;          // an atom's or a string's bytes
  std::vector<Value> items;  // a list's items

  bool is_list() const { return kind == Kind::List; }
  bool is_string() const { return kind == Kind::String; }
  bool is_nil() const { return kind == Kind::Nil; }
  // An atom equal to `name`, ignoring ASCII case.
  bool is_atom(std::string_view name) const;
  // An atom or a string (the two forms of an IMAP "astring").
  bool is_text() const { return kind == Kind::Atom || kind == Kind::String; }
};

// Parses raw data, with each literal inline as "{n}" CRLF and n bytes, as
// `read_message` returns it. Atoms may carry a bracketed part with blanks in it
// ("BODY[HEADER.FIELDS (FROM TO)]<0>"). Malformed data (an unclosed list or
// string, a literal cut short, nesting deeper than 64) raises NetworkError.
std::vector<Value> parse_values(std::string_view raw);

struct Limits {
  std::size_t max_line = 16u << 20;      // one line between literals
  std::size_t max_literal = 256u << 20;  // one literal
};

// Reads one message (a command or a response) with all its literals, which
// several in one message are. `before_literal(size, synchronizing)` runs
// before the bytes of each literal are read: a server sends its go-ahead there.
// Returns the message in the raw form `parse_values` takes, without the final
// line end.
std::string read_message(TlsStream& stream, const Limits& limits,
                         const std::function<void(std::size_t, bool)>& before_literal = {});

// The size announced by a literal marker ("{12}" or "{12+}") that ends `line`;
// `synchronizing` is false for the "+" form.
std::optional<std::size_t> trailing_literal(std::string_view line, bool* synchronizing = nullptr);

// A command (or a response) being written: text, and literals that go after a
// line end of their own.
class Writer {
 public:
  struct Piece {
    bool literal = false;
    std::string bytes;
  };

  // Appends text as it stands.
  Writer& raw(std::string_view text);
  // Appends a blank unless at the start, then the value as an atom when it is
  // one, else as a quoted string when it can be one, else as a literal. A NUL
  // byte cannot travel in IMAP at all: ValueError.
  Writer& astring(std::string_view value);
  // Appends a blank unless at the start, then the value as a literal.
  Writer& literal(std::string_view bytes);
  // Appends another writer's pieces exactly as they are.
  Writer& append(const Writer& other);
  const std::vector<Piece>& pieces() const { return pieces_; }
  // The whole message as one text, literals marked inline (the form a server
  // sends, which needs no go-ahead).
  std::string joined() const;

 private:
  void separate();
  std::vector<Piece> pieces_;
};

// The value as an IMAP quoted string, or nothing when it cannot be one (line
// ends, NUL or bytes above 0x7f).
std::optional<std::string> quoted(std::string_view value);

}  // namespace tessalykit::net::imap
