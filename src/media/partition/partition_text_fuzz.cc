// Partition texts of outside values: any typed value renders the same text
// every time, and a column of it renders that text at its row.
#include "fuzz/fuzz.h"
#include "media/partition/text.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "wire/value_json.h"

#include <arrow/array.h>

using namespace tessmar;

TESSMAR_FUZZ_TARGET(partition_text) {
  const Result<Scalar> value = wire::read_typed_value(fuzz::as_text(data, size));
  if (!value.ok()) return 0;
  const Result<SmallString> text = media::partition::partition_text(*value);
  const Result<SmallString> again = media::partition::partition_text(*value);
  TESSMAR_FUZZ_CHECK(text.ok() == again.ok());
  if (!text.ok()) return 0;
  TESSMAR_FUZZ_CHECK(std::string_view(*text) == std::string_view(*again));
  const auto field = media::partition::value_field_of(*value);
  if (field == nullptr) return 0;
  const auto column = Serie::from_scalars(field, {*value});
  if (!column.ok()) return 0;
  const auto texts = media::partition::PartitionTextColumn::of(field->dtype()).texts(*column->second);
  TESSMAR_FUZZ_CHECK(texts.ok() && (*texts)->length() == 1);
  // A canonicalised value may spell differently from the one given only where
  // canonicalisation changed it; values the column holds unchanged agree.
  const Result<SmallString> stored = media::partition::partition_text(column->first.row_value(0));
  TESSMAR_FUZZ_CHECK(stored.ok() && (*texts)->GetView(0) == std::string_view(*stored));
  return 0;
}
