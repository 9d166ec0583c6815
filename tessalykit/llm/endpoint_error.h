#pragma once
// What the student reads when a model endpoint fails: a Chinese message that
// names the provider and says what to check, with the server's own short
// explanation when it gave one. The key is never part of it, even when the
// server echoes it back.

#include <string>
#include <string_view>

#include "tessalykit/errors.h"
#include "tessalykit/json.h"
#include "tessalykit/llm/endpoint.h"

namespace tessalykit::llm {

// A model call that failed for a reason the student can act on.
class ModelError : public TessalyError {
 public:
  using TessalyError::TessalyError;
};

// The server's explanation in an error body of either protocol
// ({"error": {"message": ...}}, {"error": "..."}, {"message": ...},
// {"detail": ...}), cleaned and cut to 200 characters; empty when there is none.
std::string server_detail(const json& body);

// An answer with an error status (401 key refused, 404 unknown model or
// address, 429 rate or quota, 5xx server trouble, ...).
ModelError answer_error(const Endpoint& endpoint, long status, std::string_view body);
// An error event inside the stream (its JSON payload).
ModelError stream_error(const Endpoint& endpoint, const json& payload);
// The stream ended before the protocol's end marker.
ModelError incomplete_answer(const Endpoint& endpoint);
// A chunk of the stream that is not the protocol's JSON.
ModelError unreadable_answer(const Endpoint& endpoint);
// A network failure, before (`started` false) or during the answer.
ModelError network_failure(const Endpoint& endpoint, std::string_view message, bool started);

}  // namespace tessalykit::llm
