// The stable, cross-language hashes of fields that bindings hand out.
#pragma once

#include <cstdint>

namespace tessmar {
class Field;
}

namespace tessmar::py::digest {

/// XXH3-64 (seed 0) of the field's layout text: name, data type and
/// nullability, without the field's own metadata and dictionary options.
std::uint64_t field_layout_hash(const Field& field);

}  // namespace tessmar::py::digest
