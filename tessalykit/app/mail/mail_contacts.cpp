/*
 * Builds the student's address book from two sources: addresses counted in mail headers, and a
 * JSON file of entries the student made. ContactTally reads each header block's From, To and Cc
 * fields with the MIME address parser. When a field yields no address with "@" and its decoded
 * text opens with "(", it falls back to parse_envelope_addresses. Every address then goes through
 * add, which keeps entries_ in first-seen order and index_ from address to position. The harvest
 * and custom files are read through parse_json; every custom edit goes through edit_custom, which
 * reads, changes and rewrites the whole file under the file store's lock for its path. merge lays
 * the custom entries over the harvest, and search filters that merged list.
 */
#include "tessalykit/app/mail/mail_contacts.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <unordered_set>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_utf7.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::mail_contacts {
namespace {

// Deeper nesting than any real address list; guards the recursive walk.
constexpr std::size_t kMaxEnvelopeDepth = 32;

// Header names are compared in lower case, so "FROM" and "Cc" both match; Bcc, Reply-To and Sender
// fields are never counted.
bool is_address_field(std::string_view name) {
  const std::string lower = text::lower(name);
  return lower == "from" || lower == "to" || lower == "cc";
}

// Every character of `chars` removed from both ends.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  // Covers empty text and text made only of `chars`: nothing is left, so the result is empty.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

// Senders that are machines, not people.
bool is_automatic(std::string_view address) {
  static const text::Regex pattern(
      "noreply|no-reply|donotreply|do-not-reply|mailer-daemon|postmaster|bounce|notification|"
      "notice|system",
      text::Regex::kIgnoreCase);
  return pattern.contains(address);
}

std::string normal_address(std::string_view address) {
  // Stripped, then lower-cased: the form in which addresses are compared and stored in both files.
  return text::lower(text::strip(address));
}

// ---- Envelope-form address lists ----

struct Node {
  // A default Node is Nil; a bare NIL atom stays Nil, any other atom becomes Text, and a
  // parenthesised group becomes List.
  enum class Kind { Nil, Text, List } kind = Kind::Nil;
  std::string text;
  std::vector<Node> items;

  bool is_text() const { return kind == Kind::Text; }
};

void collect_envelope(const Node& list, std::vector<mime::Address>& out) {
  const auto& items = list.items;
  if (items.size() >= 4 && items[2].is_text() && items[3].is_text()) {
    out.push_back({items[0].is_text() ? items[0].text : "", items[2].text + "@" + items[3].text});
    return;
  }
  for (const Node& item : items) {
    if (item.kind == Node::Kind::List) collect_envelope(item, out);
  }
}

// ---- The custom file ----

std::string custom_email(const json& entry) {
  // Stored entries are normalised like incoming addresses, so they compare equal to hidden and
  // harvested ones.
  return normal_address(docvalue::text_of(docvalue::member(entry, "email")));
}

CustomContacts parse_custom(const json& doc) {
  CustomContacts out;
  // Valid JSON that is not a map, such as an array or a number, gives two empty lists.
  if (!doc.is_object()) return out;
  const json& custom = docvalue::member(doc, "custom");
  if (custom.is_array()) {
    for (const json& entry : custom) {
      // Entries that are not maps are dropped here, so the next write leaves them out of the file.
      if (entry.is_object()) out.custom.push_back(entry);
    }
  }
  const json& hidden = docvalue::member(doc, "hidden");
  if (hidden.is_array()) {
    for (const json& address : hidden)
      out.hidden.push_back(text::lower(docvalue::text_of(address)));
  }
  return out;
}

std::optional<json> parse_json(const std::optional<std::string>& text) {
  // A missing file gives nothing, just as text that is not JSON does. Any valid JSON, even an
  // array, is returned, and the caller checks its kind.
  if (!text) return std::nullopt;
  try {
    return json::parse(*text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

bool is_hidden(const CustomContacts& c, const std::string& email) {
  // Exact match against the stored lower-case form; callers pass addresses that have already been
  // normalised.
  return std::find(c.hidden.begin(), c.hidden.end(), email) != c.hidden.end();
}

// Removes the custom entries of an address; whether there were any.
bool remove_custom(CustomContacts& c, const std::string& email) {
  // Every entry for the address goes, not only the first, so duplicates in a hand-edited file
  // collapse to none.
  return std::erase_if(c.custom, [&](const json& e) { return custom_email(e) == email; }) > 0;
}

// One edit: the address and name checked first, then the custom file read,
// changed and written back under its lock.
template <typename Change>
void edit_custom(Change change) {
  const fs::path path = custom_path();
  // The lock spans reading, changing and writing, so two edits at once cannot both start from the
  // old file and lose one change.
  std::lock_guard lock(filestore::lock_for(path));
  const auto raw = filestore::read_text(path);
  const auto doc = parse_json(raw);
  // Text that exists but is not a JSON map is kept aside before the write below replaces it. A
  // missing file simply starts empty.
  if (raw && (!doc || !doc->is_object())) filestore::keep_aside(path);
  CustomContacts contacts = parse_custom(doc.value_or(json::object()));
  // If the change throws, nothing has been written and the file is unchanged.
  change(contacts);
  json out = json::object();
  out["custom"] = json(contacts.custom);
  out["hidden"] = json(contacts.hidden);
  // One-space indent, non-ASCII written as is, and invalid UTF-8 replaced rather than thrown on.
  filestore::atomic_write(path, out.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

// The checked (name, address) of an entry about to be stored.
std::pair<std::string, std::string> checked_entry(std::string_view name, std::string_view email) {
  std::string address = normal_address(email);
  // The address is checked before the name, so input with both wrong reports the address.
  if (!valid_address(address)) throw TessalyError("邮箱地址不合法");
  std::string clean_name = text::strip(name);
  if (clean_name.empty()) throw TessalyError("姓名不能为空");
  return {std::move(clean_name), std::move(address)};
}

json custom_entry(const std::string& name, const std::string& email) {
  return json{{"name", name}, {"email", email}};
}

}  // namespace

fs::path harvest_path() {
  return paths::tqll(paths::MAIL_SUB, "contacts.json");
}

fs::path custom_path() {
  return paths::tqll(paths::MAIL_SUB, "contacts_custom.json");
}

json Contact::to_json() const {
  return json{{"name", name}, {"email", email}, {"count", count}};
}

// ---- Harvest ----

ContactTally::ContactTally(std::string own_address) : own_(normal_address(own_address)) {}

// Fields are taken in header order. A ValueError from the envelope parser leaves this method, but
// whatever earlier fields of the block were counted stays counted.
void ContactTally::add_header_block(std::string_view block) {
  const auto message = mime::MailMessage::parse(block);
  for (const auto& field : message.headers()) {
    if (!is_address_field(field.name)) continue;
    std::vector<mime::Address> pairs;
    for (auto& pair : mime::parse_addresses(field.value)) {
      // Pairs without "@" are dropped: groups, and text the MIME parser could not read as an
      // address.
      if (pair.email.find('@') != std::string::npos) pairs.push_back(std::move(pair));
    }
    if (pairs.empty()) {
      const std::string decoded = mime::decode_header(field.value);
      // Only when no usable pair was left is the field tried as envelope form, and only when its
      // decoded text starts with "(" after leading blanks.
      if (text::lstrip(decoded).starts_with("(")) pairs = parse_envelope_addresses(decoded);
    }
    for (const auto& pair : pairs)
      add(pair.email, pair.name);
  }
}

void ContactTally::add(std::string_view address, std::string_view display_name) {
  const std::string email = text::lower(trim_chars(text::strip(address), "<>"));
  const std::size_t at = email.find('@');
  // at == 0 rejects "@host". own_ went through the same strip and lower case, so the account's own
  // address never counts, in any case.
  if (at == std::string::npos || at == 0 || email == own_ || is_automatic(email)) return;
  // The position is recorded only for a new address; it points into entries_, which is only ever
  // appended to.
  auto [it, fresh] = index_.try_emplace(email, entries_.size());
  if (fresh) entries_.push_back(Entry{email, 0, {}});
  Entry& entry = entries_[it->second];
  // The occurrence is counted even when no display name came with it.
  ++entry.count;
  // Quotes around the name are removed: "\"Wang Li\"" becomes Wang Li.
  const std::string name = text::strip(trim_chars(text::strip(display_name), "\"'"));
  if (name.empty()) return;
  // Names are matched exactly, so "wang li" and "Wang Li" are counted apart.
  auto known = std::find_if(entry.names.begin(), entry.names.end(),
                            [&](const auto& n) { return n.first == name; });
  if (known == entry.names.end()) {
    entry.names.emplace_back(name, 1);
  } else {
    ++known->second;
  }
}

std::vector<Contact> ContactTally::ranked(std::size_t limit) const {
  std::vector<std::size_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indexes with stable_sort keeps equal counts in first-seen order, because entries_ is
  // in that order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries_[a].count > entries_[b].count;
  });
  // A limit of 0 gives an empty result.
  if (order.size() > limit) order.resize(limit);
  std::vector<Contact> out;
  out.reserve(order.size());
  for (const std::size_t i : order) {
    const Entry& e = entries_[i];
    std::string name;
    // Only a strictly higher count replaces the name, so the first-seen name wins ties. With
    // [("Wang",2),("Mr Wang",2),("W",1)] the result is "Wang"; an entry without names gets "".
    long long best = 0;
    for (const auto& [candidate, count] : e.names) {
      if (count > best) {
        best = count;
        name = candidate;
      }
    }
    out.push_back(Contact{std::move(name), e.email, e.count});
  }
  return out;
}

std::vector<mime::Address> parse_envelope_addresses(std::string_view value) {
  // The bottom of the stack is a root list that no ")" closes. "((a NIL b c))" therefore ends as
  // root → list → address.
  std::vector<Node> stack(1, Node{Node::Kind::List, "", {}});
  std::string buffer;
  bool quoted = false;      // inside a quoted string
  bool was_quoted = false;  // the current atom had quotes: "" is an empty name, not nothing
  auto end_atom = [&] {
    // Quote characters never enter the buffer (they toggle `quoted`), so an atom's text is what
    // lay between and around them.
    std::string atom(trim_chars(text::strip(buffer), "\""));
    if (!atom.empty() || was_quoted) {
      Node node;
      // Only a bare NIL, in any case, becomes Nil; a quoted "NIL", or "" (empty text), becomes a
      // Text node.
      if (was_quoted || text::upper(atom) != "NIL") {
        node.kind = Node::Kind::Text;
        node.text = std::move(atom);
      }
      stack.back().items.push_back(std::move(node));
    }
    buffer.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // A backslash inside quotes takes the next character literally; a backslash that is the very
      // last character is kept as is.
      if (c == '\\' && i + 1 < value.size()) {
        buffer += value[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        buffer += c;
      }
      continue;
    }
    switch (c) {
      case '"':
        // An opening quote does not end the atom, so ab"cd" gives one atom, abcd.
        quoted = was_quoted = true;
        break;
      case '(':
        end_atom();
        // The root counts toward the size, so at most 32 lists can be open beneath it.
        if (stack.size() > kMaxEnvelopeDepth) throw ValueError("地址列表嵌套过深");
        stack.push_back(Node{Node::Kind::List, "", {}});
        break;
      case ')': {
        end_atom();
        // Only the root is open, so this ")" has no list to close.
        if (stack.size() == 1) throw ValueError("地址列表的括号不匹配");
        Node closed = std::move(stack.back());
        stack.pop_back();
        stack.back().items.push_back(std::move(closed));
        break;
      }
      // Only space and tab separate atoms; other white space stays inside an atom unless strip
      // removes it at the ends.
      case ' ':
      case '\t':
        end_atom();
        break;
      default:
        buffer += c;
    }
  }
  end_atom();
  std::vector<mime::Address> out;
  // Only the root's items are walked; a list still open at the end of the text is never attached
  // to it.
  collect_envelope(stack.front(), out);
  return out;
}

bool is_sent_folder(std::string_view raw_name) {
  const std::string raw = text::to_valid_utf8(raw_name);
  // The raw name is decoded as modified UTF-7 as well, so both "Sent Items" and an encoded
  // non-ASCII name can match.
  const std::string decoded = net::imap_utf7_decode(raw_name);
  return text::lower(raw + " " + decoded).find("sent") != std::string::npos ||
         decoded.find("已发送") != std::string::npos;
}

std::optional<std::vector<Contact>> load_harvest(double now, double max_age) {
  const auto doc = parse_json(filestore::read_text(harvest_path()));
  if (!doc || !doc->is_object()) return std::nullopt;
  const json& ts = docvalue::member(*doc, "ts");
  const json& list = docvalue::member(*doc, "contacts");
  if (!ts.is_number() || !list.is_array()) return std::nullopt;
  const double age = now - ts.get<double>();
  // A negative age (a stored time later than now) counts as too old, as does an age of exactly
  // max_age.
  if (age < 0 || age >= max_age) return std::nullopt;
  std::vector<Contact> out;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    // Entries without an address are skipped; a count that is not a whole number becomes 0.
    const std::string email = normal_address(docvalue::text_of(docvalue::member(entry, "email")));
    if (email.empty()) continue;
    out.push_back(Contact{docvalue::text_of(docvalue::member(entry, "name")), email,
                          docvalue::whole_number(docvalue::member(entry, "count")).value_or(0)});
  }
  return out;
}

void save_harvest(const std::vector<Contact>& contacts, double now) {
  json list = json::array();
  for (const auto& c : contacts)
    list.push_back(c.to_json());
  const json doc{{"ts", now}, {"contacts", std::move(list)}};
  const fs::path path = harvest_path();
  // The lock is taken after the document is built, so it spans only the write.
  std::lock_guard lock(filestore::lock_for(path));
  filestore::atomic_write(path, dump_compact(doc));
}

// ---- Custom contacts ----

CustomContacts load_custom() {
  const auto doc = parse_json(filestore::read_text(custom_path()));
  // This only reads, so a damaged file is not kept aside here; that happens only on the next edit.
  return parse_custom(doc.value_or(json::object()));
}

bool valid_address(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  if (address.substr(at + 1).find('.') == std::string_view::npos) return false;
  for (const char32_t c : text::to_u32(address)) {
    // Any white space the text library knows, any C0 control character or DEL anywhere in the
    // address rejects it.
    if (text::is_space(c) || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void add_custom(std::string_view name, std::string_view email) {
  auto [clean_name, address] = checked_entry(name, email);
  edit_custom([&](CustomContacts& c) {
    // Adding an address that already has an entry moves it to the end with the new name; the
    // address is also unhidden.
    remove_custom(c, address);
    c.custom.push_back(custom_entry(clean_name, address));
    std::erase(c.hidden, address);
  });
}

void update_custom(std::string_view old_email, std::string_view name, std::string_view email) {
  const std::string old_address = normal_address(old_email);
  auto [clean_name, address] = checked_entry(name, email);
  edit_custom([&](CustomContacts& c) {
    // A harvested contact that is edited is replaced by the custom entry.
    if (!remove_custom(c, old_address) && !is_hidden(c, old_address))
      c.hidden.push_back(old_address);
    // Clears any entry already stored under the new address, so a rename onto it leaves one entry.
    remove_custom(c, address);
    c.custom.push_back(custom_entry(clean_name, address));
    // With the address unchanged it stays hidden: the custom entry stands in.
    if (address != old_address) std::erase(c.hidden, address);
  });
}

void delete_custom(std::string_view email) {
  const std::string address = normal_address(email);
  edit_custom([&](CustomContacts& c) {
    // Deleting a custom entry only removes it. Hiding happens only when none existed, and no
    // address is hidden twice.
    if (!remove_custom(c, address) && !is_hidden(c, address)) c.hidden.push_back(address);
  });
}

json merge(const CustomContacts& custom, const std::vector<Contact>& harvest) {
  json out = json::array();
  // Hidden addresses are reserved first; each custom address is then reserved too, so a harvested
  // contact never repeats one.
  std::unordered_set<std::string> taken(custom.hidden.begin(), custom.hidden.end());
  for (const json& entry : custom.custom) {
    json shown = entry;
    // Only custom rows carry "custom": true; harvest rows go through to_json and lack the key.
    shown["custom"] = true;
    out.push_back(std::move(shown));
    taken.insert(custom_email(entry));
  }
  for (const auto& contact : harvest) {
    if (taken.count(contact.email) == 0) out.push_back(contact.to_json());
  }
  return out;
}

json search(const json& merged, std::string_view query, std::size_t limit) {
  const std::string q = text::lower(text::strip(query));
  json out = json::array();
  for (const json& entry : merged) {
    // The limit is checked before each entry, so a limit of 0 gives an empty array.
    if (out.size() >= limit) break;
    if (!q.empty()) {
      const std::string haystack =
          text::lower(docvalue::text_of(docvalue::member(entry, "name")) + " " +
                      docvalue::text_of(docvalue::member(entry, "email")));
      // The haystack is "name email" in lower case, so a query that holds a blank can match across
      // the end of the name and the start of the address.
      if (haystack.find(q) == std::string::npos) continue;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace tessalykit::mail_contacts
