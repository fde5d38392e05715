#include "fix/codec/enrich.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "fix/enrich/lifecycle.h"

namespace tessmar::fix::enrich {

namespace {

// Whether `next` states nothing an accepted observation did not: the same
// content, root and statement tags.
bool states_the_same(const FixMsg& next, const FixMsg& accepted) {
  if (Scalar::compare(next.row, accepted.row) != 0) return false;
  if (tessmar::Field::compare(next.root, accepted.root) != 0) return false;
  return std::none_of(kStatementTags.begin(), kStatementTags.end(),
                      [&](std::uint32_t tag) { return tag_differs(next, accepted, tag); });
}

// Folds one session event's observations (arrival order) into one message.
FixMsg fold_group(std::vector<FixMsg> group, std::vector<Error>& errors) {
  // The first arrival goes behind the later ones, then the stable sort by
  // descending observation order picks the head.
  std::rotate(group.begin(), group.begin() + 1, group.end());
  std::stable_sort(group.begin(), group.end(), [](const FixMsg& a, const FixMsg& b) { return ranks_below(b, a); });
  FixMsg head = std::move(group.front());
  std::vector<const FixMsg*> accepted;
  for (std::size_t at = 1; at < group.size(); ++at) {
    const FixMsg& next = group[at];
    const bool duplicate =
        std::any_of(accepted.begin(), accepted.end(), [&](const FixMsg* seen) { return states_the_same(next, *seen); });
    if (duplicate) {
      merge_event_facts(head, next);
      continue;
    }
    auto merged = merge_observation(head.writable_copy(), next);
    if (!merged.ok()) {
      errors.push_back(std::move(merged).error());
      continue;
    }
    head = std::move(merged).value();
    accepted.push_back(&next);
  }
  return head;
}

}  // namespace

LifecycleItems lifecycle_step(std::vector<FixMsg> messages, std::vector<Error> errors) {
  LifecycleItems out;
  out.errors = std::move(errors);
  // Each group in the order its first message arrived; a message that takes
  // no part in grouping is a group of its own.
  std::vector<std::vector<FixMsg>> groups;
  groups.reserve(messages.size());
  std::unordered_map<std::string, std::size_t> by_event;
  by_event.reserve(messages.size());
  for (FixMsg& message : messages) {
    const auto& event_id = message.capture->msgsesseventid;
    if (message.event->prevuuid || message.event->snapunix || !event_id || event_id->empty()) {
      groups.emplace_back().push_back(std::move(message));
      continue;
    }
    const auto [at, fresh] = by_event.try_emplace(std::string(event_id->view()), groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(std::move(message));
  }
  out.messages.reserve(groups.size());
  for (std::vector<FixMsg>& group : groups) {
    if (group.size() == 1) {
      out.messages.push_back(std::move(group.front()));
    } else {
      out.messages.push_back(fold_group(std::move(group), out.errors));
    }
  }
  return out;
}

}  // namespace tessmar::fix::enrich
