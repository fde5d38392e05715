// The merge of two fields into one that holds both.
#include "field/field.h"

namespace tessmar {

Result<Field> Field::merge(const Field& a, const Field& b, UnifyOptions options) {
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::unify(a.dtype(), b.dtype(), options));
  // Start from the second map and insert the first over it, so the first wins a shared key.
  FieldMetadata metadata = a.metadata();
  if (!b.metadata().empty_map() && !a.metadata().same_block(b.metadata())) {
    metadata = b.metadata();
    metadata.merge_entries(a.metadata());
  }
  Field merged(a.small_name(), std::move(dtype), a.nullable() || b.nullable(), std::move(metadata));
  if (merged.kind() == DataTypeTag::Dictionary) {
    const DictionaryOptions* kept = a.dictionary_options() ? a.dictionary_options() : b.dictionary_options();
    if (kept != nullptr) {
      merged.dictionary_ = *kept;
    }
  }
  return merged;
}

}  // namespace tessmar
