/*
 * Holds pending proposals in a vector in creation order. Every call that takes a time drops
 * expired entries first, so take and list never see a stale proposal.
 */
#include "tessalykit/app/agent/proposal_table.h"

#include <algorithm>
#include <utility>

#include "tessalykit/app/agent/agent_modes.h"

namespace tessalykit::agent {

std::string ProposalTable::add(std::string title, std::string detail, Action action, double now,
                               long long unix_seconds) {
  _drop_expired(now);
  ++counter_;
  // For example, unix_seconds 1000 and a third proposal give "p1000-3"; the counter is never
  // reset, so ids stay distinct even after clear().
  std::string id = "p" + std::to_string(unix_seconds) + "-" + std::to_string(counter_);
  entries_.push_back({id, std::move(title), std::move(detail), std::move(action), now});
  return id;
}

std::optional<Proposal> ProposalTable::take(const std::string& id, double now) {
  _drop_expired(now);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Proposal& p) { return p.id == id; });
  if (it == entries_.end()) return std::nullopt;
  Proposal taken = std::move(*it);
  entries_.erase(it);
  return taken;
}

void ProposalTable::remove(const std::string& id) {
  std::erase_if(entries_, [&](const Proposal& p) { return p.id == id; });
}

json ProposalTable::list(double now) {
  _drop_expired(now);
  json out = json::array();
  for (const Proposal& p : entries_)
    out.push_back({{"id", p.id}, {"title", p.title}, {"detail", p.detail}});
  return out;
}

void ProposalTable::clear() {
  entries_.clear();
}

void ProposalTable::_drop_expired(double now) {
  // A proposal exactly PROPOSAL_TTL seconds old is still live; only older ones go.
  std::erase_if(entries_, [&](const Proposal& p) { return now - p.created > PROPOSAL_TTL; });
}

}  // namespace tessalykit::agent
