#include "error/arrow_status.h"

#include <arrow/status.h>

namespace tessmar {

Error arrow_status_error(const arrow::Status& status) {
  return Error(err::Arrow{ArrowError{status.CodeAsString(), status.message()}});
}

}  // namespace tessmar
