// Identity maps of messages and book entries: rebuilding a message's maps
// from the identity-map sources of its registry, writing one identity into a
// message, and the inheritance of identities along a lifecycle.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar::fix {
class FixMsg;
struct OperationEventData;
namespace idmap {
enum class IdMapKind : std::uint8_t;
}  // namespace idmap
}  // namespace tessmar::fix

namespace tessmar::fix::idmap {

/// The `altids` keys an operation continuing a live book entry inherits.
inline constexpr std::array<std::string_view, 7> kBookFollowedAltids{
    "ORDERID", "PARENTORDERID", "PARENTCLORDID", "TRANSVERSALKEY", "SECONDARYORDERID", "EXCHANGECLIENTORDERID",
    "OMSDEALERPARENTORDERID"};

/// Replaces the message's three maps with maps rebuilt from the registry's
/// sources in list order: a source without a role reads its tag, a source
/// with a role the PartyID of every party occurrence of that role. The first
/// value of a key wins; a later, different one is appended as an anomaly.
/// Null, invalid and overlong values are skipped silently. Never fails.
void ids_from_parties(FixMsg& message);

/// Adds one identity to a message, writing the field that states the key
/// first; whether the map gained the entry (false when the key is held).
/// A key no field states, a refused write and a refused key or value are
/// answered as errors.
Result<bool> set_in_message(FixMsg& message, IdMapKind map, std::string_view key, std::string_view value);

/// The successor message takes over the predecessor's `tif`, `tradable`,
/// accounts, users and the `altids` keys the registry marks as following,
/// where it states none itself; refused identities are dropped. Whether
/// anything changed.
bool inherit_into_message(FixMsg& successor, const FixMsg& predecessor);

/// The same on the facts of an operation continuing a live book entry: no
/// field is written, and the followed `altids` keys are `kBookFollowedAltids`.
bool inherit(OperationEventData& successor, const OperationEventData& predecessor);

}  // namespace tessmar::fix::idmap
