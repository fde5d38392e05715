// The check that new rows of a windows-1252 text column can be stored as
// windows-1252 bytes, run before any byte layout is changed.
#pragma once

#include <cstdint>
#include <span>

#include "error/error.h"

namespace tessmar {

class Field;
class Scalar;

namespace serie::bytes {

/// For a field of one of the six windows-1252 string data types, refuses the
/// first character of `rows` (text values or nulls, to be written from row
/// `start` on) that windows-1252 cannot encode: `InvalidRecord` at
/// "{name}[{start + i}]" whose reason is the display of the `Codec` error of
/// "windows-1252" at the character's byte offset in its text. Other fields
/// pass without reading the rows. Changes nothing.
Status check_cp1252_text(const Field& field, std::uint64_t start, std::span<const Scalar> rows);

}  // namespace serie::bytes
}  // namespace tessmar
