/*
 * Parses JSON from outside the program through nlohmann's SAX callbacks instead of its own tree
 * parse, so size, depth and key handling are decided here. read_outside_json refuses an oversized
 * text before parsing, then feeds the text to a BoundedBuilder. The builder keeps one OpenValue
 * per open map or list on a stack and hands each finished value to its parent, or to the root at
 * the bottom. Any callback that returns false stops the parse; the builder's too_deep flag then
 * decides whether the refusal is reported as too deep or as malformed.
 */
#include "tessalykit/outside_json.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessalykit {
namespace {

// Maps with fewer keys than this find a repeated key by looking through them;
// larger ones keep an index, so no map costs more than linear time.
constexpr std::size_t kIndexFrom = 16;

// One open map or list while the text is read.
struct OpenValue {
  bool is_map = false;
  json list = json::array();
  // Map members in arrival order; close() turns them into the object in this same order.
  std::vector<std::pair<std::string, json>> members;
  // Key to position in members; it stays empty until the map reaches kIndexFrom members, and
  // find() uses it whenever it is non-empty.
  std::unordered_map<std::string, std::size_t> index;
  std::string pending_key;

  void add(json value) {
    if (!is_map) {
      list.push_back(std::move(value));
      return;
    }
    // A repeated key overwrites the value in its first slot, so it keeps its first place and its
    // last value.
    if (auto at = find(pending_key)) {
      members[*at].second = std::move(value);
      return;
    }
    // The index is built when the 16th distinct key arrives: with 15 members, 15 + 1 >= 16, so
    // members 0 to 14 go in first and the new key takes position 15. After that, each new key is
    // added on its own.
    if (members.size() + 1 >= kIndexFrom) {
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i)
          index.emplace(members[i].first, i);
      index.emplace(pending_key, members.size());
    }
    members.emplace_back(std::move(pending_key), std::move(value));
    pending_key.clear();
  }

  std::optional<std::size_t> find(const std::string& key) const {
    if (!index.empty()) {
      auto it = index.find(key);
      return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].first == key) return i;
    return std::nullopt;
  }

  json close() {
    if (!is_map) return std::move(list);
    json map = json::object();
    auto& object = map.get_ref<json::object_t&>();
    object.reserve(members.size());
    // ordered_map's own insert searches for the key first; the keys are
    // already known to be distinct, so they go straight into its storage.
    for (auto& [key, value] : members)
      object.emplace_back(std::move(key), std::move(value));
    return map;
  }
};

class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return put(json(value)); }
  bool string(std::string& value) { return put(json(std::move(value))); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& value) {
    stack_.back().pending_key = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (!too_deep_) malformed_ = true;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  json take() { return std::move(root_); }

 private:
  bool open(bool is_map) {
    // Depth counts open containers. With max_depth 64, the 64th nested container opens with 63 on
    // the stack and the 65th is refused. A max_depth of 0 refuses any container, while a lone
    // scalar still parses.
    if (stack_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    stack_.emplace_back();
    stack_.back().is_map = is_map;
    return true;
  }
  bool close() {
    json done = stack_.back().close();
    stack_.pop_back();
    return put(std::move(done));
  }
  bool put(json value) {
    if (stack_.empty())
      root_ = std::move(value);
    else
      stack_.back().add(std::move(value));
    return true;
  }

  std::size_t max_depth_;
  std::vector<OpenValue> stack_;
  json root_;
  bool too_deep_ = false;
  bool malformed_ = false;
};

}  // namespace

json read_outside_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    // Rounds the limit up to whole MiB for the message: the default 8 << 20 bytes gives 8, and
    // 1,500,000 bytes gives (1,500,000 + 1,048,575) >> 20 = 2.
    const auto mib = std::to_string((limits.max_bytes + (1u << 20) - 1) >> 20);
    throw OutsideJsonError(JsonProblem::TooLarge,
                           "收到的数据太大（超过 " + mib + " MB），没有读取。");
  }
  BoundedBuilder builder(limits.max_depth);
  bool complete = false;
  try {
    complete = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception&) {
    complete = false;
  }
  // Checked before complete, because a depth stop also leaves complete false and would otherwise
  // be reported as malformed.
  if (builder.too_deep())
    throw OutsideJsonError(JsonProblem::TooDeep, "收到的数据层层嵌套太深，没有读取。");
  if (!complete) throw OutsideJsonError(JsonProblem::Malformed, "收到的数据不是有效的 JSON。");
  return builder.take();
}

std::optional<json> try_read_outside_json(std::string_view text,
                                          const JsonLimits& limits) noexcept {
  try {
    return read_outside_json(text, limits);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tessalykit
