// Sorting a root field and its canonical row into a message's typed holders
// and content row, then settling the clocks the row left open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "error/error.h"
#include "field/field.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"

namespace tessmar::fix::build {

/// The options of one typed-holder step.
struct TypedHolderOptions {
  /// The sending clock for a row that states no SendingTime(52).
  std::optional<Scalar> default_sending_time;
  /// How far an official transaction clock may stand from SendingTime(52).
  std::uint64_t official_time_delay = 1'000'000'000;
  /// The identity of the text line the message was read from.
  std::optional<Uuid128> source_identity;
  /// Run the identity settle at the end.
  bool settle_identities = false;
  /// Settle the clocks a row leaves unstated (SendingTime(52), `currunix`,
  /// `creaunix`) and `msgcat`; off for a message read only to be framed,
  /// whose frame writes none of them.
  bool settle_clocks = true;
};

/// The message a root and its row state: typed tags to their holders, dotted
/// untagged names to `metadata`, `sourceurl` dropped, the rest content; then
/// SendingTime(52), `msgcat`, `currunix` and `creaunix` settled.
Result<FixMsg> build_typed_holders(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                   const Scalar& row, const TypedHolderOptions& options);

/// Whether a value fits a system column: a u64 column takes a `u64`, a uuid
/// column a `uuid`, the nanosecond UTC column a nanosecond UTC `datetime64`,
/// any other column a text; else the invalid-record error at "$.{column}".
Status check_column_value(std::string_view column, const DataType& dtype, const Scalar& value);

}  // namespace tessmar::fix::build
