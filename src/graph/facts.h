// The event facts record every message, operation, trade and book side
// carries: its copies, the filling of missing market facts from another
// record, the sixteen lifecycle fact names and the capture-name resolution.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "fix/msg/message.h"

namespace tessmar::fix {
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::graph::facts {

using fix::EventLane;
using fix::OperationEventData;

/// The lifecycle facts by event kind (0 `currunix` ... 15 `state`): the
/// column names under which an event's clocks and identities are written.
inline constexpr std::array<std::string_view, 16> kLifecycleFactNames{
    "currunix",  "creaunix",     "execunix",      "recdunix", "exprtime", "prevunix", "snapunix", "curruuid",
    "crossuuid", "crosscode",    "currhashcode",  "crosshashcode", "prevuuid", "seqnum", "srcuuids", "state"};

/// An independent copy: long texts shared, identity maps copied entry by
/// entry, each lane held into a new lane.
OperationEventData copy(const OperationEventData& facts);

/// A new lane holding the same six values.
fix::Box<EventLane> copy_lane(const EventLane& lane);

/// Fills the market facts the target lacks from the source: currency over
/// "XXX", the side (only with `fill_side`, over UNKNOWN), the unit, the
/// ticker, the identifiers of sources it has none for, the CFI code (the two
/// combined, the target's kept where they do not) and the MIC. Whether any
/// fact of the target changed.
bool fill_missing(OperationEventData& target, const OperationEventData& source, bool fill_side);

/// What a capture name writes.
struct CaptureTarget {
  enum class Kind : std::uint8_t {
    /// The message's FIX version (BeginString).
    FixVersion,
    /// Nothing: a lifecycle fact the parse and the walk derive, or a name the
    /// registry does not reach.
    None,
    /// A field of the registry.
    Field,
  };
  Kind kind = Kind::None;
  const tessmar::Field* field = nullptr;
};

/// Resolves one capture name, compared loosely (ASCII case, spaces, hyphens
/// and underscores ignored): "beginstring" the FIX version, the sixteen
/// lifecycle names nothing, any other name the field the registry reaches by
/// tag or by name, nothing for the system's own field of tag 65026.
CaptureTarget resolve_capture_name(std::string_view name, const fix::FixRegistry& registry);

}  // namespace tessmar::graph::facts
