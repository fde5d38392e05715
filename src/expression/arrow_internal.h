// Helpers of the vectorised tier no other module includes.
#pragma once

#include <arrow/status.h>

#include <string>

#include "error/arrow_record_error.h"

namespace tessmar::expression::arrow {

/// The incompatible-schema kind with its text.
inline ArrowRecordError incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }
/// A failure of the Arrow library, in the Arrow kind.
inline ArrowRecordError arrow_failure(const ::arrow::Status& status) {
  return ArrowRecordError::from_arrow_error(status);
}
/// A core error carried unchanged.
inline ArrowRecordError core_failure(Error error) { return ArrowRecordError::from_core(std::move(error)); }

}  // namespace tessmar::expression::arrow
