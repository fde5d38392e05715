// The record surface: an Avro schema as a non-nullable struct root field of
// columns, and a struct root field spelled as an Avro writer schema document.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar::avro {
class AvroNode;
class AvroNamedTypes;
class AvroSchema;
}  // namespace tessmar::avro

namespace tessmar::avro::arrow {

/// The data type of a scalar node kind (null to fixed, enum as utf8), none for
/// records, arrays, maps, unions and references; a decimal or fixed whose
/// parameters no data type holds fails.
Result<std::optional<DataType>> leaf_datatype(const AvroNode& node);

/// The data type and nullability of any node: unions of null and at most one
/// other branch, records without recursion, references through `named`.
/// `guard` holds the records being expanded; `nodes` counts data type nodes
/// built, refused past the schema node limit.
Result<std::pair<DataType, bool>> node_datatype(const AvroNode& node, const AvroNamedTypes& named,
                                                std::vector<std::string_view>& guard, std::uint64_t& nodes);

/// The struct root field of a schema: a root record's columns under its short
/// name, or one column "value" under `root_name`.
Result<Field> record_root_field(const AvroSchema& schema, std::string_view root_name);

/// The writer schema document of a struct root field: a record named after
/// the field whose fields spell its children.
Result<Scalar> writer_schema(const Field& root);

/// The document of one data type; named types get `generated_name(field_name, counter)`.
Result<Scalar> type_document(const DataType& dtype, std::string_view field_name, std::uint64_t& counter);

/// A generated type name: the field name with every character but ASCII
/// letters and digits as "_", "r" before an empty or digit-led result, then
/// "_" and the counter.
std::string generated_name(std::string_view field_name, std::uint64_t counter);

}  // namespace tessmar::avro::arrow
