#pragma once
// One synchronisation of the mood mirror with the service: local changes are
// pushed first, then the service's changes since the cursor are pulled.
//
// Push: every dirty entry, oldest updated_at first, in batches of at most 500.
// Of each batch, what the service did not list in its `errors` is accepted.
// Once the batches are sent (or a failure stops them), the accepted entries
// that the mirror still holds as they were sent are marked clean in one write;
// one changed meanwhile stays dirty and goes with the next run.
// Pull: from the stored cursor, page after page until a page holds fewer than
// 2000 entries. The pulled entries are absorbed in one write (every 10,000,
// and at the end of the run, also when a failure cuts it short), and only then
// is the cursor of the last absorbed page stored, exactly as the service gave
// it: the cursor never runs ahead of the mirror.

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
