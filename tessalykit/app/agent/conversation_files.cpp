/*
 * Keeps each conversation as one JSON file named after its id, and reads those files back. load
 * parses a file, gives the engine a history that both protocols can send, and records in opened_
 * the raw stored messages and how many messages the engine received. save later rebuilds the
 * file's history from that record: the raw messages, then only the history entries past that
 * count. It merges them into the existing file so that other keys are kept. opened_, guarded by
 * mutex_, is the only state that load and save share.
 */
#include "tessalykit/app/agent/conversation_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/llm/history_compat.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/unicode.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::agent {
namespace {

// Written into every saved file's "app" key.
constexpr const char* kAppName = "Tessaly Launcher Lite";

// The first user message with text, cut to TITLE_CHARS characters.
std::string title_of(const json& messages) {
  // Content that is not a string, such as a list of parts, is skipped, so the title comes from the
  // first user message that has plain text.
  for (const json& m : messages) {
    if (!m.is_object() || m.value("role", json()) != "user") continue;
    const json content = m.value("content", json());
    if (content.is_string() && !content.get<std::string>().empty())
      return text::cut(content.get<std::string>(), TITLE_CHARS);
  }
  // The fallback title when no user message has text.
  return "会话";
}

// Seconds since the Unix epoch of the file's last write; 0 when the time can't be read, so list()
// sorts such files last.
double modified_seconds(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration<double>(system.time_since_epoch()).count();
}

}  // namespace

bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length of 3 keeps the NUL character in the search set; a plain C string would end before
  // it, and a name with an embedded NUL would pass.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

fs::path ConversationFiles::_folder() const {
  // Read on each call, so a change of the data directory takes effect without a new object.
  return folder_.empty() ? paths::agent_dir() : folder_;
}

fs::path ConversationFiles::_path_of(const std::string& id) const {
  return _folder() / (id + ".json");
}

std::optional<std::string> ConversationFiles::save(const std::string& id,
                                                   const std::vector<llm::Message>& history) {
  // Returns without touching the disk for an empty history or an id that could leave the folder.
  if (history.empty() || !is_plain_name(id)) return std::nullopt;
  try {
    json messages = json::array();
    std::size_t first_new = 0;
    {
      // The lock covers only the snapshot of the stored record, not the file write.
      std::lock_guard lock(mutex_);
      if (const auto it = opened_.find(id); it != opened_.end()) {
        messages = it->second.messages;
        // For example, a file with 10 stored messages that loaded as 8 sendable ones has shown 8;
        // with 11 entries in history, entries 8 to 10 are appended, giving 13 messages. min keeps
        // a shorter history from starting past its end.
        first_new = std::min(it->second.shown, history.size());
      }
    }
    for (std::size_t i = first_new; i < history.size(); ++i)
      messages.push_back(history[i].to_json());
    fs::create_directories(_folder());
    // The title is taken from the merged list, so a conversation that was opened keeps the title
    // of its stored messages.
    const std::string title = title_of(messages);
    const std::string now = now_iso();
    filestore::update_json(_path_of(id), [&](json& doc) -> std::optional<json> {
      if (!doc.is_object()) doc = json::object();
      doc["id"] = id;
      doc["title"] = title;
      doc["history"] = messages;
      doc["app"] = kAppName;
      doc["updated_at"] = now;
      // version is written only for a new file, so a version set by the other program is kept.
      if (!doc.contains("version")) doc["version"] = 1;
      return std::nullopt;
    });
    return id;
  } catch (const std::exception& e) {
    // The conversation stays in memory; the next turn tries again.
    logutil::warn("Agent: 会话 " + id + " 未能保存: " + e.what());
    return std::nullopt;
  }
}

OpenedConversation ConversationFiles::load(const std::string& id) {
  if (!is_plain_name(id)) throw TessalyError("会话名称无效: " + id);
  const std::optional<std::string> text = filestore::read_text(_path_of(id));
  if (!text) throw TessalyError("会话不存在: " + id);
  // Parsing without exceptions yields a value that is not an object for bad text, so the check
  // below turns it into a TessalyError.
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) throw TessalyError("会话文件已损坏, 无法打开: " + id);
  json stored = doc.value("history", json::array());
  if (!stored.is_array()) stored = json::array();
  const json title = doc.value("title", json(""));
  OpenedConversation out{.id = id,
                         .title = title.is_string() ? title.get<std::string>() : std::string(),
                         .history = llm::compatible_history(stored)};
  std::lock_guard lock(mutex_);
  // Reopening the same id replaces its earlier record.
  opened_[id] = Stored{.messages = std::move(stored), .shown = out.history.size()};
  return out;
}

json ConversationFiles::list() const {
  struct Entry {
    double updated;
    json row;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // A missing or unreadable folder sets ec, so the loop does not run and the result is an empty
  // list.
  for (fs::directory_iterator it(_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !it->is_regular_file(ec)) continue;
    const std::optional<std::string> text = filestore::read_text(path);
    if (!text) continue;
    const json doc = json::parse(*text, nullptr, false);
    if (!doc.is_object()) continue;
    // A missing or non-string id falls back to the file name without its extension, and a missing
    // title falls back to the default title.
    const json& id = doc.contains("id") ? doc["id"] : json();
    const json& title = doc.contains("title") ? doc["title"] : json();
    const double updated = modified_seconds(path);
    entries.push_back(
        {updated,
         {{"id", id.is_string() ? id.get<std::string>() : path.stem().string()},
          {"title", title.is_string() ? title.get<std::string>() : std::string("会话")},
          {"updated", updated}}});
  }
  // Newest first; stable_sort keeps the directory's order among files with equal times.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.updated > b.updated; });
  json out = json::array();
  for (std::size_t i = 0; i < entries.size() && i < MAX_LISTED_CONVERSATIONS; ++i)
    out.push_back(std::move(entries[i].row));
  return out;
}

bool ConversationFiles::exists(const std::string& id) const {
  std::error_code ec;
  // False for an id that is not a plain name, without touching the disk.
  return is_plain_name(id) && fs::exists(_path_of(id), ec);
}

}  // namespace tessalykit::agent
