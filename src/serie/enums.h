// The dictionary layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "error/record_result.h"
#include "serie/serie.h"

namespace arrow {
class ArrayData;
}  // namespace arrow

namespace tessmar {

/// Tag 69: the keys (an integer layout, tags 3 to 10), the values and the field.
struct DictionarySerie {
  Serie keys;
  Serie values;
  FieldRef field;
};

}  // namespace tessmar

namespace tessmar::serie::enums {

/// The record behind a new shared pointer, as a `Serie` of tag 69.
Serie wrap(DictionarySerie record);
/// The key of a row as an unsigned word (a signed key widened with its sign);
/// nothing for a null key or a row past the keys. Keys of a layout other than
/// the eight integer layouts are an `InternalFault`.
std::optional<std::uint64_t> key_at(const Serie& keys, std::uint64_t row);
/// The rows without a key or keyed to a null value.
std::uint64_t null_count(const DictionarySerie& record);
/// The value a row's key selects, the null scalar for a null key.
Result<Scalar> get(const DictionarySerie& record, std::uint64_t row);
/// Whether a row has no key or its key selects a null value.
Result<bool> is_null(const DictionarySerie& record, std::uint64_t row);
/// The keys cut to the window (their checks name the keys field); the values
/// are shared whole.
Result<DictionarySerie> slice(const DictionarySerie& record, std::uint64_t offset, std::uint64_t count);
/// The Arrow dictionary array of the keys' and the values' arrays.
std::shared_ptr<::arrow::Array> to_array(const DictionarySerie& record);
/// The record over validated Arrow dictionary data for the dictionary field:
/// its Arrow type must be a dictionary of the field's key type.
RecordResult<DictionarySerie> from_valid_array(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data);

}  // namespace tessmar::serie::enums
