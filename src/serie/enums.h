// The dictionary layout.
#pragma once

#include "serie/serie.h"

namespace tessmar {

/// Tag 69: the keys (an integer layout, tags 3 to 10), the values and the field.
struct DictionarySerie {
  Serie keys;
  Serie values;
  FieldRef field;
};

}  // namespace tessmar
