#include "error/arrow_status.h"

#include "error/arrow_record_error.h"

#include <arrow/status.h>

namespace tessmar {

ArrowError arrow_status_text(const arrow::Status& status) {
  return ArrowError{status.CodeAsString(), status.message()};
}

Error arrow_status_error(const arrow::Status& status) {
  return Error(err::Arrow{arrow_status_text(status)});
}

ArrowRecordError arrow_status_record_error(const arrow::Status& status) {
  return rec::Arrow{arrow_status_text(status)};
}

}  // namespace tessmar
