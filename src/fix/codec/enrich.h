// The lifecycle step that folds the observations of one session event into
// one message; enrichment itself lives in fix/enrich.
#pragma once

#include <vector>

#include "error/error.h"
#include "fix/enrich/enrich.h"
#include "fix/msg/message.h"

namespace tessmar::fix::enrich {

/// Messages and the errors met beside them, each in arrival order.
struct LifecycleItems {
  std::vector<FixMsg> messages;
  std::vector<Error> errors;
};

/// Groups the messages that have neither `prevuuid` nor `snapunix` and state
/// a session event identifier by that identifier, keeps the others apart,
/// and folds each group into its head: the highest in observation order (on
/// a tie the later arrival). A later observation that states what an
/// accepted one stated merges only its facts; any other merges whole, and
/// one whose merge fails is dropped with its error appended. A group stands
/// where its first message stood.
LifecycleItems lifecycle_step(std::vector<FixMsg> messages, std::vector<Error> errors);

}  // namespace tessmar::fix::enrich
