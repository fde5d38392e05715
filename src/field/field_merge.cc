// The merge of two fields into one that holds both.
#include "field/field.h"

namespace tessmar {

Result<Field> Field::merge(const Field& a, const Field& b, UnifyOptions options) {
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::unify(a.dtype(), b.dtype(), options));
  // Every entry validated again; the first's value wins a shared key.
  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, FieldMetadata::merge(a.metadata(), b.metadata()));
  Field merged(a.small_name(), std::move(dtype), a.nullable() || b.nullable(), std::move(metadata));
  // Options only when both sides carry them: the first's identifier, ordered
  // only when both are. One dictionary side leaves the new field's defaults.
  const DictionaryOptions* first = a.dictionary_options();
  const DictionaryOptions* second = b.dictionary_options();
  if (first != nullptr && second != nullptr) {
    TM_TRY(merged.with_dictionary_options(
        {first->dictionary_id, first->dictionary_is_ordered && second->dictionary_is_ordered}));
  }
  return merged;
}

}  // namespace tessmar
