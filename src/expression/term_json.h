// The structural JSON form of terms: one object per node, keyed by its kind,
// every literal with its data type. Plan documents embed the same form and
// read their write verbs with the same reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class Term;

/// The verb of a plan's write section, by code.
enum class WriteVerb : std::uint8_t { InsertInto, InsertOverwrite, UpsertInto, DeleteFrom };

namespace term_json {

/// The nesting of arrays and objects a document may hold.
inline constexpr std::uint32_t kMaxNesting = 127;

/// Appends a term's compact document. Refuses, appending nothing, when a
/// data type does not validate or a value has no JSON form.
Status serialize(const Term& term, std::string& out);
/// Reads one term at `offset` of a document (white space before it skipped),
/// `depth` arrays and objects being open around it; moves `offset` past the
/// term. Checks no budget.
Result<Term> deserialize(std::string_view text, std::size_t& offset, std::uint32_t depth = 0);
/// Reads a write verb ("insert", "overwrite", "upsert", "delete") at `offset`.
Result<WriteVerb> read_write_verb(std::string_view text, std::size_t& offset);
/// The spelling of a write verb.
std::string_view write_verb_name(WriteVerb verb);

}  // namespace term_json
}  // namespace tessmar
