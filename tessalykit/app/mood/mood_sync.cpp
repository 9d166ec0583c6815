#include "tessalykit/app/mood/mood_sync.h"

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/lumvi/mood_entry.h"

namespace tessalykit {
namespace {

using docvalue::member;

// Pulled entries are absorbed in one write for this many: a first sync of a
// long journal rewrites the mirror a few times, not once a page.
constexpr std::size_t kAbsorbEvery = 10000;

void push(lumvi::LumviClient& client, MoodMirror& mirror, const std::string& token,
          MoodSyncReport& report) {
  const std::vector<json> dirty = mirror.dirty_entries();
  std::vector<json> accepted;
  try {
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
      for (std::size_t i = start; i < end; ++i) {
        if (refused.count(docvalue::text_of(dirty[i]["uuid"]))) {
          ++report.failed;
        } else {
          accepted.push_back(dirty[i]);
          ++report.pushed;
        }
      }
    }
  } catch (...) {
    // What the service accepted before the failure is clean all the same.
    mirror.mark_clean(accepted);
    throw;
  }
  mirror.mark_clean(accepted);
}

// Absorbs what was pulled so far in one write, then stores the cursor that
// covers it.
void absorb(MoodMirror& mirror, json& pulled, const std::string& cursor, MoodSyncReport& report) {
  report.pulled += static_cast<long long>(mirror.absorb(pulled));
  pulled = json::array();
  if (!cursor.empty()) mirror.advance_cursor(cursor);
}

std::future<std::string> fetch_page(lumvi::LumviClient& client, const std::string& token,
                                    const std::string& cursor) {
  return std::async(std::launch::async, [&client, &token, cursor] {
    return client.pull_text(token,
                            cursor.empty() ? std::nullopt : std::optional<std::string>(cursor));
  });
}

// The next page is asked for as soon as this one's cursor is known, so the
// service prepares it while this page is read; the pages and their order are
// those of one request after the other.
void pull(lumvi::LumviClient& client, MoodMirror& mirror, const std::string& token,
          MoodSyncReport& report) {
  const std::string stored = mirror.cursor();
  std::string cursor = stored;
  json pulled = json::array();
  std::future<std::string> next = fetch_page(client, token, cursor);
  try {
    while (true) {
      const std::string body = next.get();
      // Read ahead only from a full page whose cursor moves; the parse below
      // has the last word.
      std::string ahead;
      if (const auto head = lumvi::peek_page(body); head && head->entries == lumvi::PULL_PAGE &&
                                                    !head->server_time.empty() &&
                                                    head->server_time != cursor) {
        ahead = head->server_time;
        next = fetch_page(client, token, ahead);
      }
      json answer = lumvi::parse_answer(body);
      json none;
      json& entries = answer.is_object() && answer.contains("entries") ? answer["entries"] : none;
      const std::size_t count = entries.is_array() ? entries.size() : 0;
      if (entries.is_array()) {
        for (json& e : entries)
          pulled.push_back(std::move(e));
      }
      const json& server_time = member(answer, "server_time");
      const std::string following = server_time.is_string() ? server_time.get<std::string>() : "";
      const bool moved = !following.empty() && following != cursor;
      if (!following.empty()) cursor = following;
      // A full page is followed by the next one; a service that answers a
      // full page without moving the cursor would only repeat it.
      if (count < lumvi::PULL_PAGE || !moved) break;
      if (ahead != cursor) next = fetch_page(client, token, cursor);
      if (pulled.size() >= kAbsorbEvery) absorb(mirror, pulled, cursor, report);
    }
  } catch (...) {
    absorb(mirror, pulled, cursor == stored ? "" : cursor, report);
    throw;
  }
  absorb(mirror, pulled, cursor == stored ? "" : cursor, report);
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
