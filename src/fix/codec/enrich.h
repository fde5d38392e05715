// The enrichment a built message passes through: derived fields where the
// message states none (no derivation rule answers yet), then the identity
// settle; and the lifecycle step that folds the observations of one session
// event into one message.
#pragma once

#include <vector>

#include "error/error.h"
#include "fix/msg/message.h"

namespace tessmar::fix::enrich {

/// The message with its derived fields filled and its identities settled.
Result<FixMsg> enrich_message(const FixRegistry& registry, FixMsg message);

/// Messages and the errors met beside them, each in arrival order.
struct LifecycleItems {
  std::vector<FixMsg> messages;
  std::vector<Error> errors;
};

/// Groups the messages that have neither `prevuuid` nor `snapunix` and state
/// a session event identifier by that identifier, keeps the others apart,
/// and folds each group's observations that state the same lifted values
/// into its first one. A group stands where its first message stood.
LifecycleItems lifecycle_step(std::vector<FixMsg> messages, std::vector<Error> errors);

}  // namespace tessmar::fix::enrich
