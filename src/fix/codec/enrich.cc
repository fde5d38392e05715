#include "fix/codec/enrich.h"

#include <string>
#include <unordered_map>

#include "fix/msg/fold.h"

namespace tessmar::fix::enrich {

LifecycleItems lifecycle_step(std::vector<FixMsg> messages, std::vector<Error> errors) {
  LifecycleItems out;
  out.errors = std::move(errors);
  out.messages.reserve(messages.size());
  // Session event identifier -> the positions of the kept survivors filed under it.
  std::unordered_map<std::string, std::vector<std::size_t>> survivors;
  for (FixMsg& message : messages) {
    const auto& event_id = message.capture->msgsesseventid;
    if (message.event->prevuuid || message.event->snapunix || !event_id || event_id->empty()) {
      out.messages.push_back(std::move(message));
      continue;
    }
    std::vector<std::size_t>& held = survivors[std::string(event_id->view())];
    bool folded = false;
    for (const std::size_t at : held) {
      if (*out.messages[at].lifted == *message.lifted) {
        msg::fold_observation(out.messages[at], message);
        folded = true;
        break;
      }
    }
    if (folded) continue;
    held.push_back(out.messages.size());
    out.messages.push_back(std::move(message));
  }
  return out;
}

}  // namespace tessmar::fix::enrich
