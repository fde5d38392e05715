// The system's own FIX fields: forty definitions in the system tag block
// (65003 to 65077) for what the system derives or a log line states beside
// the message, built once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
class Scalar;
}
namespace tessmar::fix {
struct OperationEventData;
}

namespace tessmar::fix::crated {

/// The own fields in tag order, built on the first call and shared; a failed
/// build is logged once and answered on every call as the invalid-record error
/// at "crate": expected the crate's own fields, got a build failure.
Result<std::shared_ptr<const std::vector<tessmar::Field>>> crate_fields();

/// The tags the content digest leaves out, sorted and each once: BeginString,
/// the standard header but MsgType, the standard trailer and the tag of every
/// own field. Built on the first call under a one-time guard, then shared.
const std::vector<std::uint32_t>& fixed_tags();

/// The event kind (0 to 15) of one of the sixteen event tags; 255 otherwise.
std::uint8_t event_kind_of_tag(std::uint32_t tag);

/// Stores one lifecycle fact (0 `currunix` ... 15 `state`) from a value:
/// clocks from a temporal value restated to nanoseconds, identities from a
/// uuid, hash codes and `seqnum` from an integer of 0 to 2^64 - 1, the cross
/// code from a text (rehashed), `state` from a state value or a text that
/// names one. A value that does not convert leaves `currunix`, the UUIDs and
/// the hash codes as they were, clears the other clocks and `prevuuid`,
/// stores 0 as `seqnum` and "00UNKNOWN" as `state`. The identities are
/// derived again after `currunix`, the cross code, a hash code or `seqnum`.
void apply_event_fact(std::uint8_t kind, OperationEventData& event, const Scalar& value);

/// `marketoperationid` from an integer in the signed 32-bit range; cleared
/// for any other value.
void apply_msgcat(OperationEventData& event, const Scalar& value);

/// The absent error of an identifier: expected `expected`, at "identifier N".
Error absent_identifier_error(StaticText expected, std::uint32_t identifier);

}  // namespace tessmar::fix::crated
