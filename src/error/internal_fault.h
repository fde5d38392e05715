// The one exception of a broken internal invariant. Core errors are values;
// this is not one of them: it marks a state no public path can produce, so it
// carries a fixed text naming the contract and is never turned into an `Error`.
#pragma once

#include <stdexcept>

#include "error/error.h"

namespace tessmar {

/// A broken internal invariant, carrying the fixed text of the contract.
class InternalFault : public std::logic_error {
 public:
  explicit InternalFault(StaticText contract) : std::logic_error(std::string(contract.view())), contract_(contract) {}
  /// The fixed text naming the contract.
  StaticText contract() const { return contract_; }

 private:
  StaticText contract_;
};

/// Throws the fault of the contract.
[[noreturn]] inline void internal_fault(StaticText contract) { throw InternalFault(contract); }

namespace fault {
/// A typed column reads back every stored row.
inline constexpr StaticText kStoredRow = "a stored row is one its field accepts: the door proved it";
/// A row the caller vouched for lies below the row count.
inline constexpr StaticText kRowExists = "a row the caller reads lies below the row count: the caller walked only shared rows";
/// A union's children are aligned with its type ids.
inline constexpr StaticText kUnionChildren =
    "a union column's children hold the rows its type ids reach: no public path misaligns them";
/// The offsets total a check approved fits its offset type.
inline constexpr StaticText kOffsetTotal =
    "the offsets total fits the offset type: `check` ran `require_offset` on it";
/// A splice's validity covers exactly the spliced values.
inline constexpr StaticText kValidityLength = "a spliced validity bitmap covers every spliced row";
/// A dispatch reached a layout whose family has no arm yet.
inline constexpr StaticText kNoArm = "every layout a constructor builds has an arm in the dispatch";
/// A map column's offsets stay within its entries.
inline constexpr StaticText kMapEntries = "a mapping column's cut ends at its entries: no public path misaligns them";
/// A map field's Arrow projection is a map type.
inline constexpr StaticText kMapProjection = "a mapping field projects to a map";
/// A variant column's two Binary runs hold one entry per row.
inline constexpr StaticText kVariantRuns = "a variant column's two runs hold its rows: no public path misaligns them";
/// A struct column's children hold one row per row of the column.
inline constexpr StaticText kStructChildren =
    "a record column's children hold its rows and its field's members: no public path misaligns them";
}  // namespace fault

}  // namespace tessmar
