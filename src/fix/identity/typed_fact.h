// Storing one value in the typed slot of a tag: the conversions of the
// header, capture, lifted and event-fact slots, which never refuse a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fix/market/decimal.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"

namespace tessmar::fix {

namespace identity {

/// A temporal value restated to nanoseconds by its unit; none for any other
/// value and on overflow.
std::optional<std::int64_t> clock_nanos(const Scalar& value);

/// Stores the value on the holder that owns the tag; false for a tag no
/// holder owns (nothing changed).
bool write_holder_fact(OperationEventData& event, FixHeader& header, FixCapture& capture, LiftedFields& lifted,
                       std::uint32_t tag, const Scalar& value);

/// Replaces, removes (no or blank text) or keeps (an identifier that does not
/// check) the identifier of one of the sources "ISIN", "BLOOMBERG", "FIGI".
void set_security_id(OperationEventData& event, std::string_view source, std::optional<std::string_view> text);

}  // namespace identity
}  // namespace tessmar::fix

namespace tessmar::fix::identity {

/// `curruuid` from (`currhashcode`, `currunix`, `seqnum`, `crosshashcode`),
/// kept when the UUIDv7 rule refuses; `crossuuid` equal to it when
/// `crosshashcode` is 0, else the version-8 form of `crosshashcode`.
void derive_clock_uuids(OperationEventData& event);

}  // namespace tessmar::fix::identity
