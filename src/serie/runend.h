// The run-end encoded layout.
#pragma once

#include <cstdint>

#include "serie/serie.h"

namespace tessmar {

/// Tag 76: the run ends (an `Int16Serie`, `Int32Serie` or `Int64Serie`), the
/// values, the field and the row count.
struct RunEndEncodedSerie {
  Serie run_ends;
  Serie values;
  FieldRef field;
  std::uint64_t len = 0;
};

}  // namespace tessmar
