// Deterministic containers of datums built whole in memory: one deflate
// block holding every row, a marker derived from the schema text and the
// rows, so the same schema, metadata and rows always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "avro/schema.h"
#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar::avro::container {

/// The container of `rows` encoded against `schema`: the magic, a header of
/// "avro.schema" (the compact JSON text of the schema document), "avro.codec"
/// "deflate" and the metadata pairs in the given order, the derived marker,
/// then, when there is a row, one deflate block (level 6) of all rows. The
/// first row that does not encode is the answer.
Result<std::string> encode_container(const AvroSchema& schema, const ScalarList& rows,
                                     const std::vector<std::pair<std::string, std::string>>& metadata);

/// The same container around datums already encoded against the schema
/// whose JSON text is `schema_text`: `rows` of them, concatenated.
Result<std::string> frame_container(std::string_view schema_text, std::string_view datums, std::uint64_t rows,
                                    const std::vector<std::pair<std::string, std::string>>& metadata);

}  // namespace tessmar::avro::container
