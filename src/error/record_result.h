// A value or an `ArrowRecordError`: the answer of materialisation and cast
// operations, which fail with record errors rather than core errors.
#pragma once

#include "error/arrow_record_error.h"
#include "error/error.h"

namespace tessmar {

/// A value or an `ArrowRecordError`; `TM_TRY` and `TM_ASSIGN_OR_RETURN` pass the error on.
template <class T>
using RecordResult = BasicResult<T, ArrowRecordError>;

using RecordStatus = RecordResult<void>;

}  // namespace tessmar
