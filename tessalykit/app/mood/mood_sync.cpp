#include "tessalykit/app/mood/mood_sync.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/lumvi/mood_entry.h"

namespace tessalykit {
namespace {

using docvalue::member;

void push(lumvi::LumviClient& client, MoodMirror& mirror, const std::string& token,
          MoodSyncReport& report) {
  const std::vector<json> dirty = mirror.dirty_entries();
  for (std::size_t start = 0; start < dirty.size(); start += lumvi::PUSH_LIMIT) {
    const std::size_t end = std::min(dirty.size(), start + lumvi::PUSH_LIMIT);
    json wire = json::array();
    for (std::size_t i = start; i < end; ++i)
      wire.push_back(lumvi::wire_entry(dirty[i]));
    const json answer = client.push(token, wire);

    std::set<std::string> refused;
    const json& errors = member(answer, "errors");
    if (errors.is_array()) {
      for (const json& item : errors) {
        const json& uuid = member(item, "uuid");
        if (uuid.is_string()) refused.insert(uuid.get<std::string>());
      }
    }
    std::vector<json> accepted;
    long long failed = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (refused.count(docvalue::text_of(dirty[i]["uuid"]))) {
        ++failed;
      } else {
        accepted.push_back(dirty[i]);
      }
    }
    mirror.mark_clean(accepted);
    report.pushed += static_cast<long long>(accepted.size());
    report.failed += failed;
  }
}

void pull(lumvi::LumviClient& client, MoodMirror& mirror, const std::string& token,
          MoodSyncReport& report) {
  std::string cursor = mirror.cursor();
  while (true) {
    const json answer =
        client.pull(token, cursor.empty() ? std::nullopt : std::optional<std::string>(cursor));
    const json& entries = member(answer, "entries");
    const std::size_t count = entries.is_array() ? entries.size() : 0;
    report.pulled += static_cast<long long>(mirror.absorb(entries));
    const json& server_time = member(answer, "server_time");
    const std::string next = server_time.is_string() ? server_time.get<std::string>() : "";
    const bool moved = !next.empty() && next != cursor;
    if (!next.empty()) {
      mirror.advance_cursor(next);
      cursor = next;
    }
    // A full page is followed by the next one; a service that answers a full
    // page without moving the cursor would only repeat it.
    if (count < lumvi::PULL_PAGE || !moved) break;
  }
}

}  // namespace

json MoodSyncReport::to_json() const {
  return json{{"pushed", pushed}, {"pulled", pulled}, {"failed", failed}, {"error", error}};
}

MoodSyncReport sync_mirror(lumvi::LumviClient& client, MoodMirror& mirror,
                           const std::string& token) {
  MoodSyncReport report;
  try {
    push(client, mirror, token, report);
    pull(client, mirror, token, report);
  } catch (const lumvi::LumviAuthError&) {
    throw;
  } catch (const TessalyError& e) {
    report.error = e.what();
  }
  return report;
}

}  // namespace tessalykit
