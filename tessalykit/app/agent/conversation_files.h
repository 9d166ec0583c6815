#pragma once
// The assistant's conversation files: one JSON file per conversation in the
// data directory's `agent` folder, shared with the sibling program, which reads
// and writes them too.
//
// Saving keeps what the file already holds: keys the sibling wrote stay in
// their places, and a conversation that was opened from its file is written
// back losslessly: the stored message list exactly as it was read, followed by
// the messages added since (the protocols only see a reduced form of the stored
// messages, which must never replace them).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/agent/agent_neighbours.h"
#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"

namespace tessalykit::agent {

namespace fs = std::filesystem;

// Conversations listed at most.
inline constexpr std::size_t MAX_LISTED_CONVERSATIONS = 30;
// Characters of the first user message that make the title.
inline constexpr std::size_t TITLE_CHARS = 30;

// A conversation read back for the engine.
struct OpenedConversation {
  std::string id;
  std::string title;                  // the file's, else empty
  std::vector<llm::Message> history;  // the form both protocols can send
};

class ConversationFiles : public ConversationStore {
 public:
  // `folder` empty: the `agent` folder of the data directory in force at each
  // use.
  explicit ConversationFiles(fs::path folder = {}) : folder_(std::move(folder)) {}

  // Writes `agent/<id>.json`; answers the id, or nothing for an empty history
  // or when the write failed (never throws).
  std::optional<std::string> save(const std::string& id,
                                  const std::vector<llm::Message>& history) override;
  // Reads `agent/<id>.json` and remembers its stored messages for a lossless
  // save. Throws TessalyError for an id that is not a plain file name, a
  // missing file or one that is not a conversation.
  OpenedConversation load(const std::string& id);
  // Up to MAX_LISTED_CONVERSATIONS entries {id, title, updated}, newest file
  // first; files that are not JSON maps are left out.
  json list() const;
  // Whether a file of that id exists (new ids must not reuse one).
  bool exists(const std::string& id) const override;

 private:
  fs::path _folder() const;
  fs::path _path_of(const std::string& id) const;

  struct Stored {
    json messages;          // the file's history as it was read
    std::size_t shown = 0;  // how many messages the engine got from it
  };
  fs::path folder_;
  mutable std::mutex mutex_;  // guards opened_
  std::map<std::string, Stored> opened_;
};

// True for a plain file name: not empty, no path separator, not "." or "..".
bool is_plain_name(const std::string& name);

}  // namespace tessalykit::agent
