// Folding an arriving definition onto the stored one of the same identity:
// the FIX namespace of the merged definition, the membership union of the
// dictionaries a definition came from, and the nested members of a component or group brought to their stored form.
// Pure functions of their arguments; neither input is ever changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"

namespace tessmar::fix {

/// The arriving field folded onto the stored one (`fix::field_tag` reads a
/// field's own tag and identity): the arriving datatype under
/// the stored name and nullability, both metadata maps merged (the arriving
/// value where both hold a key), the stored field's tag (or none), and the
/// FIX namespace normalised by `field::normalize_definition`.
Result<tessmar::Field> merge_definition(const tessmar::Field& stored, const tessmar::Field& arriving);

/// The field with its nested members in stored form: a member (not the root)
/// that references a group or component and no field loses its "FIX:tag";
/// Serie, large Serie, Map and sorted Map children and Struct members are
/// visited, every other datatype is left as it is; each level's identifiers
/// are read and written again in canonical form.
Result<tessmar::Field> normalize_nested_references(const tessmar::Field& field, bool is_root);

}  // namespace tessmar::fix

namespace tessmar::fix::field {

/// The union of two "FIX:branches" texts: pieces split on ',', empty ones
/// dropped, lowered, loosely deduplicated (the first spelling kept) and
/// sorted by their bytes; none when no piece is left.
std::optional<std::string> merge_branches(std::optional<std::string_view> candidate,
                                          std::optional<std::string_view> stored);

/// The candidate with its FIX namespace replaced by the merge of its own and
/// the stored definition's: equal tags (a `Conflict` otherwise: "tag Some(35)
/// merged with None"), agreeing references, the unions of "FIX:tags",
/// "FIX:names" and "FIX:branches", and one side's text for every other
/// property. Everything outside the FIX namespace is the candidate's.
Result<tessmar::Field> normalize_definition(const tessmar::Field& candidate, const tessmar::Field& stored);

/// A copy of the field holding exactly the given (property, text) entries in
/// the namespace and every entry outside it unchanged; an entry the metadata
/// rules refuse is their error.
Result<tessmar::Field> replace_namespace_properties(const tessmar::Field& field, const MetadataNamespace& space,
                                                    const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tessmar::fix::field
