#pragma once
// The writes waiting for the student's confirmation, in creation order. A
// proposal lives PROPOSAL_TTL seconds on the monotonic clock; its id is "p",
// the Unix time in seconds, "-" and a counter that only ever grows.
//
// The table has no lock of its own: the engine holds its lock around every
// call, and runs an action only after taking it out of the table.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::agent {

// A deferred write: answers its result (text or a map) or throws.
using Action = std::function<json()>;

struct Proposal {
  std::string id;
  std::string title;   // one line for the student
  std::string detail;  // several lines
  Action action;
  double created = 0;  // monotonic seconds
};

class ProposalTable {
 public:
  // Stores a proposal made at `now` (monotonic) and `unix_seconds` (wall
  // clock, for the id); answers its id. Expired ones are dropped first.
  std::string add(std::string title, std::string detail, Action action, double now,
                  long long unix_seconds);
  // Removes and answers the live proposal `id`, or nothing when it is unknown
  // or expired.
  std::optional<Proposal> take(const std::string& id, double now);
  // Removes `id` if present.
  void remove(const std::string& id);
  // id, title and detail of every live proposal, in creation order.
  json list(double now);
  // Every proposal goes (a conversation is left); the counter stays.
  void clear();

 private:
  // Removes every proposal older than PROPOSAL_TTL seconds.
  void _drop_expired(double now);

  std::vector<Proposal> entries_;
  long long counter_ = 0;
};

}  // namespace tessalykit::agent
