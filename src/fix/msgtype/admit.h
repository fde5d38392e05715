// The admission of messages into a lifecycle collection: each pulled message
// the codec's message-type lists keep is either a message to chain or an
// observation of a session event, to be folded with the other observations
// of that event before the walk; a pull that brings nothing ends the
// collection, and the rest of the source stays unread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fix/codec/settings.h"
#include "fix/msg/message.h"

namespace tessmar::fix::lifecycle {

enum class Admitted : std::uint8_t {
  /// A message to chain.
  Item,
  /// A message observing a session event: its capture names the event, it
  /// follows nothing yet and is no snapshot copy.
  Observation,
  /// Nothing was pulled (the source ended or failed).
  End,
};

struct Admission {
  Admitted kind = Admitted::End;
  /// None at the end.
  std::optional<FixMsg> message;
};

/// One pull of the collection (none when the source gave nothing) admitted.
Admission admit(std::optional<FixMsg> pulled);

/// Whether the message-type lists keep a message: not excluded, and listed
/// when the inclusion list is not empty (types as `message_type_of` reads
/// them).
bool keeps_message_type(std::span<const std::string> include, std::span<const std::string> exclude,
                        const FixMsg& message);

/// The collection of one lifecycle input: every pull the type lists keep,
/// admitted into the item or the observation queue, the arrival order kept
/// across both. The lists it is given must outlive it.
class Collection {
 public:
  Collection(std::span<const std::string> include, std::span<const std::string> exclude);
  explicit Collection(const codec::CodecSettings& codec);

  /// Offers one pull (none when the source gave nothing); false once the
  /// collection has ended, after which offers are ignored.
  bool offer(std::optional<FixMsg> pulled);

  const std::vector<FixMsg>& items() const { return items_; }
  const std::vector<FixMsg>& observations() const { return observations_; }

  /// Both queues merged back into arrival order, the input of the fold.
  std::vector<FixMsg> into_arrival_order() &&;

 private:
  std::span<const std::string> include_;
  std::span<const std::string> exclude_;
  std::vector<FixMsg> items_;
  std::vector<FixMsg> observations_;
  /// Per admitted message, in arrival: whether it went to the observations.
  std::vector<bool> observed_;
  bool ended_ = false;
};

}  // namespace tessmar::fix::lifecycle
