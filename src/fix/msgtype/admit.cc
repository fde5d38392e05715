/*
 * Filters pulled messages by type, sorts each kept one into an item or an observation, and can
 * rebuild their arrival order. Collection::offer checks the type lists, hands the pull to admit()
 * and queues the result, noting the chosen queue in observed_. into_arrival_order() replays those
 * flags to interleave the two queues.
 */
#include "fix/msgtype/admit.h"

#include <algorithm>
#include <utility>

#include "fix/msgtype/batches.h"

namespace tessmar::fix::lifecycle {

namespace {

bool type_listed(std::span<const std::string> list, const std::string& type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

// A null list reads as empty. The span points into the shared vector without keeping it alive.
std::span<const std::string> list_of(const std::shared_ptr<const std::vector<std::string>>& list) {
  return list ? std::span<const std::string>(*list) : std::span<const std::string>();
}

}  // namespace

Admission admit(std::optional<FixMsg> pulled) {
  if (!pulled) return Admission{};
  const auto& event_id = pulled->capture->msgsesseventid;
  const bool observes = event_id && !event_id->empty() && !pulled->event->prevuuid && !pulled->event->snapunix;
  return Admission{observes ? Admitted::Observation : Admitted::Item, std::move(pulled)};
}

bool keeps_message_type(std::span<const std::string> include, std::span<const std::string> exclude,
                        const FixMsg& message) {
  const std::string type = msgtype::message_type_of(message);
  // Exclusion is tested first, so a type on both lists is dropped.
  if (type_listed(exclude, type)) return false;
  return include.empty() || type_listed(include, type);
}

Collection::Collection(std::span<const std::string> include, std::span<const std::string> exclude)
    : include_(include), exclude_(exclude) {}

Collection::Collection(const codec::CodecSettings& codec)
    : Collection(list_of(codec.include_msgtypes), list_of(codec.exclude_msgtypes)) {}

bool Collection::offer(std::optional<FixMsg> pulled) {
  if (ended_) return false;
  // A filtered message still answers true and leaves no flag, so false means nothing but the end.
  if (pulled && !keeps_message_type(include_, exclude_, *pulled)) return true;
  Admission admitted = admit(std::move(pulled));
  switch (admitted.kind) {
    case Admitted::End:
      ended_ = true;
      return false;
    case Admitted::Item:
      items_.push_back(std::move(*admitted.message));
      observed_.push_back(false);
      return true;
    case Admitted::Observation:
      observations_.push_back(std::move(*admitted.message));
      observed_.push_back(true);
      return true;
  }
  return true;
}

std::vector<FixMsg> Collection::into_arrival_order() && {
  std::vector<FixMsg> out;
  out.reserve(observed_.size());
  auto item = items_.begin();
  auto observation = observations_.begin();
  // Flags {false, true, false} give items_[0], observations_[0], items_[1]; each queue must hold
  // exactly as many messages as it has flags.
  for (const bool observed : observed_) out.push_back(std::move(observed ? *observation++ : *item++));
  items_.clear();
  observations_.clear();
  observed_.clear();
  return out;
}

}  // namespace tessmar::fix::lifecycle
