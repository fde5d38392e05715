/*
 * Renders a column of WKB bytes as WKT text, or checks that such a column parses, row by row. Both
 * entry points first narrow the source to a 32-bit-offset Binary array and pair it with the mask
 * in a row filter, so they agree on which rows are read. Rendering then measures each kept row,
 * charges the budget, and last reserves and fills a builder; the charges depend on the measured
 * totals and must precede the builder. The first row that fails to parse ends either kernel with
 * an error naming the field and row.
 */
#include "wkb/wkb_cast.h"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <limits>

#include "arrow/pool.h"
#include "budget/budget.h"
#include "cast/apply_kernel.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "serie/arrow/byte_payload.h"
#include "serie/arrow/selection.h"
#include "wkb/wkb.h"

namespace tessmar::cast {

namespace {

// The bytes one row-scratch slot is charged as.
constexpr std::uint64_t kScratchSlotBytes = 24;

ArrowRecordError incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }

// The source as a Binary array (32-bit offsets), or the mismatch error.
RecordResult<const arrow::BinaryArray*> binary_source(const arrow::Array& source) {
  // The type id is tested before the cast because Arrow's StringArray derives from BinaryArray, so
  // the cast alone would also accept text columns.
  const auto* binary =
      source.type_id() == arrow::Type::BINARY ? dynamic_cast<const arrow::BinaryArray*>(&source) : nullptr;
  if (binary == nullptr) {
    return serie::arrow::implementation_mismatch(*source.type());
  }
  return binary;
}

// The rows that are read: present in the source and kept by the mask.
class RowFilter {
 public:
  // Checks the mask's length before a filter can exist, which is what lets keeps index the mask
  // without a bounds check.
  static RecordResult<RowFilter> make(const arrow::BinaryArray& source, const RowMask& mask) {
    TM_TRY(check_row_mask(mask, source.length(), "WKB cast row mask shorter than the array"));
    return RowFilter(source, mask);
  }
  bool keeps(std::int64_t row) const {
    // Mask bits count from the lowest bit of each byte and from the array's logical row 0, so a
    // mask of 0b10111 drops row 3. Without a mask, only the null test applies.
    return !(mask_ && !arrow::bit_util::GetBit(mask_->data(), row)) && !source_->IsNull(row);
  }

 private:
  RowFilter(const arrow::BinaryArray& source, const RowMask& mask) : source_(&source), mask_(mask) {}
  // Borrowed, so the array must outlive the filter.
  const arrow::BinaryArray* source_;
  RowMask mask_;
};

std::string row_prefix(const Field& field, std::int64_t row) {
  std::string message = "field ";
  message += field.name();
  message += " row ";
  message += std::to_string(row);
  message += ": ";
  return message;
}

ArrowRecordError allocation_failed(const arrow::Status& status) {
  return incompatible("WKT output allocation failed: " + status.ToString());
}

// The second pass: every kept row rendered again straight into a builder
// reserved for the measured rows and payload.
template <class Builder>
RecordResult<std::shared_ptr<arrow::Array>> build_text(const arrow::BinaryArray& source, const RowFilter& filter,
                                                       const Field& field, std::uint64_t payload) {
  Builder builder(memory_pool());
  if (auto status = builder.Reserve(source.length()); !status.ok()) return allocation_failed(status);
  // Reserving the payload up front also catches text too large for the layout: StringBuilder
  // refuses more than its 32-bit offsets can address, before any row is rendered again.
  if (auto status = builder.ReserveData(static_cast<std::int64_t>(payload)); !status.ok()) {
    return allocation_failed(status);
  }
  for (std::int64_t row = 0; row < source.length(); ++row) {
    if (!filter.keeps(row)) {
      // The unchecked append relies on the Reserve above, which made a slot for each row, null
      // ones included.
      builder.UnsafeAppendNull();
      continue;
    }
    TM_ASSIGN_OR_RETURN(std::string text, render_wkt_row(source.GetView(row), static_cast<std::uint64_t>(row), field));
    // Checked appends: the reservation is exact, but a miscount must not write past it.
    if (auto status = builder.Append(text); !status.ok()) return allocation_failed(status);
  }
  std::shared_ptr<arrow::Array> out;
  if (auto status = builder.Finish(&out); !status.ok()) return arrow_status_record_error(status);
  return out;
}

// The refusal of a row that does not read as WKB.
ArrowRecordError render_error(const Field& field, std::uint64_t row, const Error& error) {
  return incompatible(row_prefix(field, static_cast<std::int64_t>(row)) + "expected WKB bytes to render as WKT, got " +
                      error.display());
}

}  // namespace

RecordResult<std::string> render_wkt_row(std::string_view bytes, std::uint64_t row, const Field& field) {
  auto text = wkb::to_wkt(bytes);
  if (text.ok()) return std::move(*text);
  return render_error(field, row, text.error());
}

RecordResult<std::shared_ptr<arrow::Array>> wkb_to_wkt(const std::shared_ptr<arrow::Array>& source,
                                                       const arrow::DataType& target, const Field& field,
                                                       const RowMask& mask, MaterializationBudget& budget) {
  TM_ASSIGN_OR_RETURN(const arrow::BinaryArray* binary, binary_source(*source));
  TM_ASSIGN_OR_RETURN(const RowFilter filter, RowFilter::make(*binary, mask));
  const auto n = static_cast<std::uint64_t>(binary->length());

  // Texts are only measured, never built, so nothing is allocated for them
  // before their exact size has been charged: a row's text can be some forty
  // times its bytes.
  std::uint64_t payload = 0;
  std::uint64_t longest = 0;
  for (std::int64_t row = 0; row < binary->length(); ++row) {
    if (!filter.keeps(row)) continue;
    auto length = wkb::wkt_length(binary->GetView(row));
    if (!length.ok()) return render_error(field, static_cast<std::uint64_t>(row), length.error());
    // Compares against the room left instead of adding first, since the sum itself could wrap:
    // with 5 bytes of room, a length of 5 passes and 6 is refused.
    if (*length > std::numeric_limits<std::uint64_t>::max() - payload) return wkb::wkt_overflow_error();
    payload += *length;
    longest = std::max(longest, *length);
  }

  // The slot charge covers all n rows, while null and masked rows add nothing to the payload.
  // Charging slots first means that a column over both limits reports the slot limit.
  TM_TRY(budget::expanded_slots(budget, field.dtype(), n));
  TM_TRY(budget::charge_bytes(budget, payload));
  // For texts of 11 and 24 bytes the payload charge is 35, and a view target adds another 24.
  if (target.id() == arrow::Type::STRING_VIEW) TM_TRY(budget::charge_bytes(budget, longest));
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, n, kScratchSlotBytes));

  // The target is examined last, so an unreadable row or an exhausted budget is reported ahead of
  // an unsupported layout.
  switch (target.id()) {
    case arrow::Type::STRING:
      return build_text<arrow::StringBuilder>(*binary, filter, field, payload);
    case arrow::Type::LARGE_STRING:
      return build_text<arrow::LargeStringBuilder>(*binary, filter, field, payload);
    case arrow::Type::STRING_VIEW:
      return build_text<arrow::StringViewBuilder>(*binary, filter, field, payload);
    default:
      return unexpected_target_error("geospatial WKT");
  }
}

RecordStatus validate_wkb(const std::shared_ptr<arrow::Array>& source, const Field& field, const RowMask& mask) {
  TM_ASSIGN_OR_RETURN(const arrow::BinaryArray* binary, binary_source(*source));
  TM_ASSIGN_OR_RETURN(const RowFilter filter, RowFilter::make(*binary, mask));
  for (std::int64_t row = 0; row < binary->length(); ++row) {
    if (!filter.keeps(row)) continue;
    if (auto status = wkb::check_whole(binary->GetView(row)); !status.ok()) {
      // The type's own name goes into the message, so one kernel serves both geometry and
      // geography columns.
      return incompatible(row_prefix(field, row) + "expected WKB bytes for a " +
                          std::string(field.dtype().id().name()) +
                          " value, got " + status.error().display());
    }
  }
  return {};
}

}  // namespace tessmar::cast
