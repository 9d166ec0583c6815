#pragma once
// The exchange both protocol clients share: POST a JSON request, read the
// answer as server-sent events, and turn an error status or a network failure
// into the student's message naming the provider. Neither the headers (the
// key) nor the bodies (mail, grades) are logged.

#include <functional>
#include <string>

#include "tessalykit/llm/endpoint.h"
#include "tessalykit/llm/model_client.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/net/sse_reader.h"

namespace tessalykit::llm {

struct EventStreamPost {
  std::string url;
  net::Fields headers;  // besides Content-Type and Accept
  std::string body;     // JSON text
};

// Calls `on_event` for every event of a 2xx answer, then returns. Raises
// answer_error for another status and network_failure for a broken
// connection; errors of `on_event` and TransferCancelled pass through.
void post_event_stream(net::HttpSession& session, const Endpoint& endpoint,
                       const EventStreamPost& post, const ClientOptions& options,
                       const std::function<void(const net::SseEvent&)>& on_event);

// `base` without trailing slashes, followed by `path`.
std::string join_url(std::string base, std::string_view path);

}  // namespace tessalykit::llm
