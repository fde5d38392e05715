// The one failure of merging two data types that have no common type.
#pragma once

#include "error/error.h"

namespace tessmar {

class DataType;

namespace merge {

/// The `InvalidDataType` error labelled "DataType": "expected a datatype that
/// merges with {first}, got {second}", both in their display form.
Error merge_datatypes(const DataType& first, const DataType& second);

}  // namespace merge
}  // namespace tessmar
