#pragma once
// One synchronisation of the mood mirror with the service: local changes are
// pushed first, then the service's changes since the cursor are pulled.
//
// Push: every dirty entry, oldest updated_at first, in batches of at most 500.
// Of each batch, what the service did not list in its `errors` is accepted;
// accepted entries that the mirror still holds as they were sent are marked
// clean (one changed meanwhile stays dirty and goes with the next run).
// Pull: from the stored cursor, page after page, each page absorbed in one
// write and the page's `server_time` stored at once as the next cursor, until
// a page holds fewer than 2000 entries.

#include <string>

#include "tessalykit/app/mood/mood_mirror.h"
#include "tessalykit/json.h"
#include "tessalykit/lumvi/lumvi_client.h"

namespace tessalykit {

struct MoodSyncReport {
  long long pushed = 0;  // entries the service accepted
  long long pulled = 0;  // server entries that changed the mirror
  long long failed = 0;  // entries the service refused (they stay dirty)
  std::string error;     // empty, or what cut the run short

  json to_json() const;
};

// Runs one synchronisation with the token. A refused token (LumviAuthError)
// propagates; any other TessalyError ends the run with its message in
// `error`, keeping what was done (accepted entries clean, the cursor of the
// last absorbed page).
MoodSyncReport sync_mirror(lumvi::LumviClient& client, MoodMirror& mirror,
                           const std::string& token);

}  // namespace tessalykit
