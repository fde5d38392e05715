// Messages as rows of a Struct root and rows back into messages: the fixed
// root or any Struct a caller built. A row is a plain serie value holding
// one value per root child in child order; the residual `fixentries` column
// keeps, in arrival order, every entry no other column represents.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/entry/entries.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixMsg;
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::fix::schema {

/// Lays one message out as a row of `root`: each column filled by the tag it
/// carries (a typed fact from the holders, the rest from the content row),
/// the residue in `fixentries` and its count in `nofixentries`. A value a
/// nullable column will not hold is nulled with a warning; a non-null column
/// that refuses its value fails the row.
[[nodiscard]] Result<Scalar> format_messages(const FixMsg& message, const tessmar::Field& root);

/// The canonical row of `value` under a Struct root: a plain serie with one
/// canonical value per child, from a record, an ordered sequence or a row
/// value; the located error of the first member that does not fit.
[[nodiscard]] Result<Scalar> canonical_row(const tessmar::Field& root, const Scalar& value);

/// The message a canonical row of `root` holds: typed columns to the holders,
/// the `fixentries` arrival record and the projected columns back into the
/// content, the capture's own columns as carried cells. Nothing is parsed
/// again and no stated clock is re-derived.
[[nodiscard]] Result<FixMsg> message_from_row(std::shared_ptr<const FixRegistry> registry,
                                              const tessmar::Field& root, const Scalar& row);

/// The message `message_from_row` reads, holding only what its wire frame
/// reads: the same holders and content, no carried cells and no settled
/// identities (they never reach `FixMsg::into_bytes`). For framing rows.
[[nodiscard]] Result<FixMsg> frame_message_from_row(std::shared_ptr<const FixRegistry> registry,
                                                    const tessmar::Field& root, const Scalar& row);

/// `frame_message_from_row` of a row whose arrival record was read apart:
/// `root` holds no `fixentries` column and `record` is the one it held.
[[nodiscard]] Result<FixMsg> frame_message_from_row_and_record(std::shared_ptr<const FixRegistry> registry,
                                                               const tessmar::Field& root, const Scalar& row,
                                                               std::vector<entry::ArrivalEntry> record);

/// `canonical_row` then `message_from_row`.
[[nodiscard]] Result<FixMsg> message_from_any_row(std::shared_ptr<const FixRegistry> registry,
                                                  const tessmar::Field& root, const Scalar& value);

/// The message a root field and a value state (the message constructor): the
/// canonical row, then the builder with its identity settle.
[[nodiscard]] Result<FixMsg> message_from_content(std::shared_ptr<const FixRegistry> registry,
                                                  const tessmar::Field& root, const Scalar& value);

}  // namespace tessmar::fix::schema
