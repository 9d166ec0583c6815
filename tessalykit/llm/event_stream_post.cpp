/*
 * Performs the one streamed POST that both clients share. It builds the HTTP request, feeds every
 * received piece to an SseReader that calls on_event, and turns network failures and error
 * statuses into ModelError.
 */
#include "tessalykit/llm/event_stream_post.h"

#include "tessalykit/llm/endpoint_error.h"

namespace tessalykit::llm {

void post_event_stream(net::HttpSession& session, const Endpoint& endpoint,
                       const EventStreamPost& post, const ClientOptions& options,
                       const std::function<void(const net::SseEvent&)>& on_event) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = post.url;
  request.headers = post.headers;
  // These two headers are appended after the caller's headers.
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "text/event-stream");
  request.body = post.body;
  request.timeout_seconds = 0;  // an answer may stream for minutes; stalls end it
  // The request carries the provider's key: a redirect is the answer, so the
  // key never travels to another address.
  request.redirects = net::Redirects::None;

  net::SseReader reader(on_event);
  bool started = false;
  net::HttpResponse response;
  try {
    response = session.stream(request,
                              [&](std::string_view piece) {
                                // The first piece flips this, so a later failure is reported as an
                                // answer that broke off rather than a failed connection.
                                started = true;
                                reader.feed(piece);
                              },
                              {.stall_seconds = options.stall_seconds, .cancel = options.cancel});
  } catch (const net::TransferCancelled&) {
    throw;
  } catch (const NetworkError& e) {
    throw network_failure(endpoint, e.what(), started);
  }
  // The status is checked only after the transfer ends, using the body that the session returned.
  if (!response.ok()) throw answer_error(endpoint, response.status, response.body);
  reader.finish();
}

std::string join_url(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + std::string(path);
}

}  // namespace tessalykit::llm
