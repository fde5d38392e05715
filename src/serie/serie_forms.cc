// The row-value forms of a column: its display text, its order against
// another column and its hash feed. All three stream the rows one at a time;
// none builds a vector of rows or a text of the whole column.
#include <string>

#include "datatype/hash_sink.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/enums.h"
#include "serie/serie.h"
#include "text/text_sink.h"

namespace tessmar {

namespace {

// A row of a typed column, as every form reads it. Every stored row passed
// its field's check on the way in, so a failed read is a broken invariant.
Scalar read_row(const Serie& typed, std::uint64_t row) {
  if (typed.tag() == SerieTag::Dictionary) return serie::enums::value_at(typed.record<DictionarySerie>(), row);
  return typed.row_value(row);
}

// A run's rows are used in place; a typed column's are read into `slot`.
const Scalar& row_of(const Serie& serie, std::uint64_t row, Scalar& slot) {
  if (serie.is_run()) return serie.run_scalars()[row];
  slot = read_row(serie, row);
  return slot;
}

// "[", the rows in the debug form separated by ", ", "]".
Status write_rows(const Serie& serie, TextSink& sink) {
  TM_TRY(sink.write("["));
  const std::uint64_t n = serie.len();
  Scalar slot;
  for (std::uint64_t row = 0; row < n; ++row) {
    if (row != 0) TM_TRY(sink.write(", "));
    TM_TRY(row_of(serie, row, slot).fmt_debug(sink));
  }
  return sink.write("]");
}

}  // namespace

Status Serie::fmt_display(TextSink& sink) const {
  if (is_run()) return write_rows(*this, sink);
  return serie::write_text(*this, sink);
}

std::string Serie::display() const {
  std::string out;
  StringTextSink sink(out);
  (void)fmt_display(sink);  // a string sink never refuses
  return out;
}

std::strong_ordering Serie::compare(const Serie& a, const Serie& b) {
  const std::uint64_t na = a.len();
  const std::uint64_t nb = b.len();
  const std::uint64_t n = na < nb ? na : nb;
  Scalar slot_a;
  Scalar slot_b;
  for (std::uint64_t row = 0; row < n; ++row) {
    const Scalar& x = row_of(a, row, slot_a);
    const Scalar& y = row_of(b, row, slot_b);
    if (const auto c = Scalar::compare(x, y); c != 0) return c;
  }
  return na <=> nb;
}

void Serie::hash(HashSink& sink) const {
  const std::uint64_t n = len();
  sink.write_u64(n);
  Scalar slot;
  for (std::uint64_t row = 0; row < n; ++row) row_of(*this, row, slot).hash(sink);
}

namespace serie {

Status write_text(const Serie& typed, TextSink& sink) {
  if (typed.is_run()) return write_rows(typed, sink);
  TM_TRY(sink.write(typed.name()));
  return write_rows(typed, sink);
}

}  // namespace serie

}  // namespace tessmar
