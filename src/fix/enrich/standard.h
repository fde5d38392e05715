// The standard derivations computed directly: the test that a registry
// declares exactly the 29 standard texts over fields of the standard names
// and types, and the pass that derives what those texts derive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datatype/datatype.h"
#include "fix/enrich/derived_fields.h"
#include "fix/registry.h"

namespace tessmar::fix::enrich {

/// Whether the data type is the kind's (0 boolean, 1 country, 2 currency,
/// 3 timestamp in nanoseconds at UTC, 4 decimal128(38, 18), 5 float64,
/// 6 int32, 7 utf8).
bool standard_type_matches(std::uint8_t kind, const DataType& dtype);

/// Whether the registry's derived fields are exactly the standard texts, in
/// order, over the 51 standard fields and the `secaltids` group.
bool is_standard_registry(const FixRegistry& registry);

/// Appends the standard derivations computable now, row by row in tag order;
/// a row whose tag is derived already or stated by the message is skipped.
void standard_pass(const FixMsg& message, std::vector<DerivedEntry>& entries);

/// The standard derivations to a fixed point: passes of `standard_pass` until
/// one derives nothing, each later pass computing only the rows an entry
/// appended since their last computation is read by (the same values, fewer
/// computations). At most `max_passes` passes. Answers the tags of the
/// standard fields (bit i for kStandardFields[i]) that no child of the
/// message's row answers to, by tag or name.
std::uint64_t standard_passes(const FixMsg& message, std::vector<DerivedEntry>& entries, std::size_t max_passes);

}  // namespace tessmar::fix::enrich
