// The executor of compiled plans: one node over one array, its step run by
// its kernel, the result brought to the node's exact type and held to the
// target's nullability. Nested kernels call it back for their children.
#include <arrow/array.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/extension_type.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "budget/budget.h"
#include "cast/apply_kernel.h"
#include "cast/blank_text.h"
#include "cast/default_array.h"
#include "cast/execute.h"
#include "cast/exposure.h"
#include "cast/logical_null.h"
#include "cast/masked_cast.h"
#include "cast/nested.h"
#include "cast/plan.h"
#include "cast/plan_internal.h"
#include "cast/value_kernels.h"
#include "cast/windows.h"
#include "datatype/datatype.h"
#include "datatype/layout_parameters.h"
#include "error/arrow_status.h"
#include "parallel/cpu_tasks.h"
#include "serie/arrow/byte_payload.h"
#include "string/string_cast.h"
#include "uuid/uuid_cast.h"
#include "wkb/wkb_cast.h"

namespace tessmar {

using ArrayPtr = std::shared_ptr<arrow::Array>;

namespace cast {

RowMaskView::RowMaskView(const ExposureMask& mask) {
  if (!mask) return;
  const std::uint8_t* data = mask->buffer->data();
  const std::uint64_t bytes = (mask->length + 7) / 8;
  if (mask->offset % 8 == 0) {
    mask_ = std::span<const std::uint8_t>(data + mask->offset / 8, bytes);
    return;
  }
  owned_.resize(bytes);
  arrow::internal::CopyBitmap(data, static_cast<std::int64_t>(mask->offset), static_cast<std::int64_t>(mask->length),
                              owned_.data(), 0);
  mask_ = std::span<const std::uint8_t>(owned_.data(), owned_.size());
}

RecordResult<ArrayPtr> with_field_context(const CastNode& node, RecordResult<ArrayPtr> result) {
  if (result.ok()) return result;
  if (const auto* arrow_error = result.error().as<rec::Arrow>()) {
    ArrowError error = arrow_error->error;
    error.message = "field " + node.path + ": " + error.message;
    return ArrowRecordError(rec::Arrow{std::move(error)});
  }
  return result;
}

RecordResult<ArrayPtr> reinterpret(const ArrayPtr& array, const std::shared_ptr<arrow::DataType>& target) {
  std::shared_ptr<arrow::ArrayData> data = array->data()->Copy();
  data->type = target;
  auto out = arrow_records::rebuilt_array(std::move(data));
  if (!out.ok()) return arrow_status_record_error(out.status());
  return std::move(*out);
}

ArrowRecordError unprojected_target_error(StaticText kind) { return unexpected_target_error(kind); }

namespace {

ArrowRecordError execute_incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }

RecordResult<ArrayPtr> masked(const CastNode& node, const ArrayPtr& array, const std::shared_ptr<arrow::DataType>& to,
                              const ExposureMask& mask, MaterializationBudget& budget) {
  const RowMaskView view(mask);
  return masked_cast(array, to, node.safe, view.mask(), node.target, budget);
}

// Values encoded into the node's dictionary type. Keys narrower than 32
// bits are first given to the values as 32-bit keys, so more distinct
// values than the target's keys can index is refused as such, and not as
// the library's failure to narrow a key.
RecordResult<ArrayPtr> encoded_dictionary(const CastNode& node, const ArrayPtr& values, const ExposureMask& mask,
                                          MaterializationBudget& budget) {
  const auto& target = static_cast<const arrow::DictionaryType&>(*node.target_type);
  if (target.index_type()->byte_width() >= 4) return masked(node, values, node.target_type, mask, budget);
  const std::shared_ptr<arrow::DataType> wide =
      arrow::dictionary(arrow::int32(), target.value_type(), target.ordered());
  Result<DataType> wide_dtype = DataType::from_arrow(*wide);
  if (!wide_dtype.ok()) return ArrowRecordError::from_core(std::move(wide_dtype).error());
  const Field wide_field(node.target.small_name(), std::move(wide_dtype).value(), true);
  const RowMaskView view(mask);
  TM_ASSIGN_OR_RETURN(ArrayPtr encoded, masked_cast(values, wide, node.safe, view.mask(), wide_field, budget));
  return fit_dictionary_keys(node, encoded, mask, budget);
}

// A nullable intermediate field named like the node's target.
Field intermediate_field(const CastNode& node, DataTypeTag tag) {
  return Field(node.target.small_name(), DataType(tag), true);
}

// A step whose kernel this build lacks: like a refusal, it fails only when
// an exposed row holds a value.
RecordResult<ArrayPtr> refuse_present(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                      std::string_view reason, MaterializationBudget& budget) {
  auto source_dtype = DataType::from_arrow(*array->type());
  if (!source_dtype.ok()) return ArrowRecordError::from_core(std::move(source_dtype).error());
  const std::uint64_t exposed = exposed_rows(mask, static_cast<std::uint64_t>(array->length()));
  TM_ASSIGN_OR_RETURN(const std::uint64_t nulls, exposed_null_count(*array, *source_dtype, mask));
  if (exposed > nulls) {
    return ArrowRecordError(rec::Unsupported{StaticText::from_static(node.target.dtype().id().name()),
                                             std::string(reason)});
  }
  TM_TRY(budget::datatype_memory(budget, node.target.dtype(), static_cast<std::uint64_t>(array->length()), true));
  auto nulls_array = arrow_records::null_array(node.target_type, array->length(), memory_pool());
  if (!nulls_array.ok()) return arrow_status_record_error(nulls_array.status());
  return std::move(*nulls_array);
}

StringSource string_source(const CastNode& node) {
  StringSource source;
  if (!node.declared_source) return source;
  const DataType& declared = *node.declared_source;
  if (declared.tag() == DataTypeTag::Uuid) {
    source.value = StringSource::Uuid{};
  } else if (is_string_tag(declared.tag())) {
    const auto layout = StringParameters::of(declared);
    source.value = StringSource::String{layout.leaf_number(), layout.bound};
  } else {
    source.value = StringSource::Code{declared};
  }
  return source;
}

// Columns of fewer bytes in all are cast apart on the calling thread:
// below it, waking the pool's threads costs about what they save (measured:
// 4.7 MB of output no faster side by side, 9.4 MB 1.1-1.5 times faster).
constexpr std::int64_t kSideBySideBytes = std::int64_t{1} << 23;

// Roughly the bytes the record's columns hold for its rows (a slice's own rows).
std::int64_t column_bytes(const CastNode& node, const arrow::Array& array) {
  std::int64_t per_row = 0;
  for (const auto& field : node.target_fields) {
    const int width = field->type()->byte_width();
    per_row += width > 0 ? width : 8;
  }
  return array.length() * per_row;
}

// With `apart`, each column is cast as an input of its own (a fresh budget,
// windows where it passes one) in place of sharing the struct's budget; the
// columns of a large input are then cast side by side on the CPU pool. Each
// writes only its own slot, and the answers are read in column order, so
// the first failing column is the one the serial order would meet first.
RecordResult<ArrayPtr> run_struct(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                  MaterializationBudget& budget, bool apart) {
  if (array->type_id() != arrow::Type::STRUCT) return serie::arrow::implementation_mismatch(*array->type());
  const auto& source = static_cast<const arrow::StructArray&>(*array);
  TM_ASSIGN_OR_RETURN(const ExposureMask children_mask, struct_child_exposure(*array, mask, budget));
  const auto column_of = [&](const StructChildPlan& child) -> RecordResult<ArrayPtr> {
    if (child.source) {
      const ArrayPtr& input = source.field(static_cast<int>(*child.source));
      const CastNode& inner = node.inner[child.node];
      if (apart) return cast_fitted(inner, slots_per_row(inner), input);
      return ArrowCastPlan::cast_array(inner, input, children_mask, budget);
    }
    MaterializationBudget own;
    return missing_field_column(*child.missing, child.default_array, static_cast<std::uint64_t>(array->length()),
                                children_mask, apart ? own : budget);
  };
  std::vector<std::optional<RecordResult<ArrayPtr>>> cast(node.children.size());
  if (apart && node.children.size() > 1 && column_bytes(node, *array) >= kSideBySideBytes) {
    // The fields are boxed here, once, so no task builds a column's box.
    for (int i = 0; i < source.num_fields(); ++i) static_cast<void>(source.field(i));
    parallel::run_cpu_tasks(node.children.size(), [&](std::size_t i) { cast[i].emplace(column_of(node.children[i])); });
  }
  bool unchanged = node.source_type->Equals(*node.target_type);
  std::vector<ArrayPtr> columns;
  columns.reserve(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const StructChildPlan& child = node.children[i];
    TM_ASSIGN_OR_RETURN(ArrayPtr column, cast[i] ? std::move(*cast[i]) : column_of(child));
    unchanged = unchanged && child.source && column == source.field(static_cast<int>(*child.source));
    columns.push_back(std::move(column));
  }
  if (unchanged) return array;
  // The library builds a struct whatever its non-nullable children hold; a
  // null left on a row the children were cast for (exposed and valid) is
  // refused here as it would be. Hidden rows hold nulls and are never read.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const arrow::Field& field = *node.target_fields[i];
    const ArrayPtr& column = columns[i];
    if (field.nullable() || column->null_count() == 0 || column->type_id() == arrow::Type::NA) continue;
    for (std::int64_t row = 0; row < column->length(); ++row) {
      if (column->IsNull(row) && array->IsValid(row) && is_exposed(children_mask, static_cast<std::uint64_t>(row))) {
        return ArrowRecordError(rec::Arrow{ArrowError{
            "Invalid", "non-nullable struct field " + quoted_form(field.name()) + " holds a null at row " +
                           std::to_string(row)}});
      }
    }
  }
  std::shared_ptr<arrow::Buffer> validity;
  if (array->null_count() > 0) {
    auto copied = arrow::internal::CopyBitmap(memory_pool(), array->null_bitmap_data(), array->offset(),
                                              array->length());
    if (!copied.ok()) return arrow_status_record_error(copied.status());
    validity = std::move(*copied);
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> child_data;
  child_data.reserve(columns.size());
  for (const ArrayPtr& column : columns) {
    if (column->length() != array->length()) return execute_incompatible("struct child column length differs from its struct");
    child_data.push_back(column->data());
  }
  auto data = arrow::ArrayData::Make(node.target_type, array->length(), {std::move(validity)},
                                     std::move(child_data), array->null_count(), 0);
  auto out = arrow_records::rebuilt_array(std::move(data));
  if (!out.ok()) return arrow_status_record_error(out.status());
  return std::move(*out);
}

RecordResult<ArrayPtr> run_step(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                MaterializationBudget& budget, bool apart = false) {
  switch (node.step) {
    case CastStep::Identity: return array;
    case CastStep::ArrowCast: return with_field_context(node, masked(node, array, node.target_type, mask, budget));
    case CastStep::Reinterpret: return reinterpret(array, node.target_type);
    case CastStep::ViaBinary: {
      const RowMaskView view(mask);
      TM_ASSIGN_OR_RETURN(ArrayPtr binary,
                          with_field_context(node, masked_cast(array, arrow::binary(), node.safe, view.mask(),
                                                               intermediate_field(node, DataTypeTag::Binary), budget)));
      return with_field_context(node, masked_cast(binary, node.target_type, node.safe, view.mask(), node.target, budget));
    }
    case CastStep::Wkb: {
      const RowMaskView view(mask);
      ArrayPtr binary = array;
      if (array->type_id() != arrow::Type::BINARY) {
        TM_ASSIGN_OR_RETURN(binary, masked_cast(array, arrow::binary(), node.safe, view.mask(),
                                                intermediate_field(node, DataTypeTag::Binary), budget));
      }
      TM_TRY(validate_wkb(binary, node.target, view.mask()));
      return binary;
    }
    case CastStep::GeometryText: {
      const RowMaskView view(mask);
      return wkb_to_wkt(array, *node.target_type, node.target, view.mask(), budget);
    }
    case CastStep::StringLayout: {
      const RowMaskView view(mask);
      return cast_to_string(array, string_source(node), node.safe, node.target, view.mask(), budget);
    }
    case CastStep::Uuid: {
      const RowMaskView view(mask);
      return cast_to_uuid(array, *node.target_type, node.safe, node.target, view.mask(), budget);
    }
    case CastStep::BytesLayout:
    case CastStep::Code:
    case CastStep::Version:
    case CastStep::Url:
    case CastStep::Urn:
    case CastStep::Timezone:
    case CastStep::MimeType:
    case CastStep::MediaType:
    case CastStep::ParseDecimal:
    case CastStep::ParseTemporal:
    case CastStep::TemporalText: {
      TM_ASSIGN_OR_RETURN(std::optional<ArrayPtr> done, run_value_kernel(node, array, mask, budget));
      if (done) return std::move(*done);
      // Without its kernel, a text parse or a temporal rendering is the
      // library's own; every other value kernel refuses present values.
      if ((node.step == CastStep::ParseDecimal || node.step == CastStep::ParseTemporal ||
           node.step == CastStep::TemporalText) &&
          arrow::compute::CanCast(*array->type(), *node.target_type)) {
        return with_field_context(node, masked(node, array, node.target_type, mask, budget));
      }
      return refuse_present(node, array, mask,
                            "casting " + array->type()->ToString() + " to " +
                                std::string(node.target.dtype().id().name()) + " needs its " +
                                std::string(step_name(node.step)) + " kernel, which this build does not have yet",
                            budget);
    }
    case CastStep::Refused: return refuse_present(node, array, mask, node.reason, budget);
    case CastStep::Struct: return run_struct(node, array, mask, budget, apart);
    case CastStep::ThenArrowCast: {
      TM_ASSIGN_OR_RETURN(ArrayPtr values, ArrowCastPlan::cast_array(node.inner[0], array, mask, budget));
      if (node.target_type->id() == arrow::Type::DICTIONARY) return encoded_dictionary(node, values, mask, budget);
      return masked(node, values, node.target_type, mask, budget);
    }
    case CastStep::ArrowCastThen: {
      // The decoded rows are of the encoding's own values, nulls included:
      // the target's field would misdescribe them (its layout and its nullability).
      Result<DataType> values = DataType::from_arrow(*node.intermediate);
      if (!values.ok()) return ArrowRecordError::from_core(std::move(values).error());
      const Field decoding(node.target.small_name(), std::move(values).value(), true);
      const RowMaskView view(mask);
      TM_ASSIGN_OR_RETURN(ArrayPtr decoded,
                          with_field_context(node, masked_cast(array, node.intermediate, node.safe, view.mask(),
                                                               decoding, budget)));
      return ArrowCastPlan::cast_array(node.inner[0], decoded, mask, budget);
    }
    case CastStep::List: return cast_list_array(node, array, mask, budget);
    case CastStep::Map: return cast_map_array(node, array, mask, budget);
    case CastStep::Dictionary: return cast_dictionary_array(node, array, mask, budget);
    case CastStep::Union: return cast_union(node, array, mask, budget);
    case CastStep::RunEnd: return cast_run_end(node, array, mask, budget);
  }
  return ArrowRecordError(rec::Internal{"cast step without an executor"});
}

// The executor's answer for one node, its struct columns cast apart with `apart`.
RecordResult<ArrayPtr> cast_node(const CastNode& node, const ArrayPtr& given, const ExposureMask& mask,
                                 MaterializationBudget& budget, bool apart) {
  // A registered extension was planned as its storage.
  const ArrayPtr& array = given->type_id() == arrow::Type::EXTENSION && node.source_type->id() != arrow::Type::EXTENSION
                              ? static_cast<const arrow::ExtensionArray&>(*given).storage()
                              : given;
  if (array->type() != node.source_type && !array->type()->Equals(*node.source_type)) {
    return execute_incompatible("array changed datatype after cast planning: expected " + node.source_type->ToString() +
                        ", got " + array->type()->ToString());
  }
  if (mask && mask->length != static_cast<std::uint64_t>(array->length())) {
    return execute_incompatible("nested Arrow exposure mask length differs from its child array");
  }
  ArrayPtr input = array;
  if (node.blank_to_null) {
    TM_ASSIGN_OR_RETURN(input, blank_text_to_null(input, mask, budget));
  }
  TM_ASSIGN_OR_RETURN(ArrayPtr result, run_step(node, input, mask, budget, apart));
  if (result->type() != node.target_type && !result->type()->Equals(*node.target_type)) {
    TM_ASSIGN_OR_RETURN(result, masked(node, result, node.target_type, mask, budget));
  }
  const DataType& dtype = node.target.dtype();
  TM_ASSIGN_OR_RETURN(const std::uint64_t nulls, exposed_null_count(*result, dtype, mask));
  const bool fills = nulls > 0 && !node.strict_nulls && !node.target.nullable() && !node.default_is_empty;
  if (node.strict_nulls && nulls > 0) {
    return execute_incompatible("field " + node.path + " contains " + std::to_string(nulls) + " logical null values");
  }
  if (fills) {
    if (node.nullability == CastNullability::Strict) {
      return ArrowRecordError(rec::RequiredField{node.path, nulls});
    }
    TM_ASSIGN_OR_RETURN(result, fill_defaults(node, result, mask, budget));
  }
  if (!result->type()->Equals(*node.target_type)) {
    return execute_incompatible("cast result datatype " + result->type()->ToString() + " differs from target " +
                        node.target_type->ToString());
  }
  if (fills) {
    TM_ASSIGN_OR_RETURN(const std::uint64_t left, exposed_null_count(*result, dtype, mask));
    if (left > 0) {
      TM_ASSIGN_OR_RETURN(ArrayPtr fill, default_array(node.target));
      if (!first_row_is_null(*fill)) {
        return execute_incompatible("required field " + node.path + " still contains " + std::to_string(left) +
                            " logical null values after default filling");
      }
    }
  }
  // Equal but for the labels of list items or map entries (an input's
  // "item" where the target says "element"): the target's labels.
  if (result->type() != node.target_type && !same_child_names(*result->type(), *node.target_type)) {
    auto relabelled = arrow_records::rebuilt_array(arrow_records::retyped(*result->data(), node.target_type));
    if (!relabelled.ok()) return arrow_status_record_error(relabelled.status());
    result = std::move(*relabelled);
  }
  return result;
}

}  // namespace

RecordResult<ArrayPtr> cast_columns_apart(const CastNode& root, const ArrayPtr& array) {
  MaterializationBudget budget;
  return cast_node(root, array, std::nullopt, budget, true);
}

}  // namespace cast

RecordResult<ArrayPtr> ArrowCastPlan::cast_array(const cast::CastNode& node, const ArrayPtr& array,
                                                 const cast::ExposureMask& mask, MaterializationBudget& budget) {
  return cast::cast_node(node, array, mask, budget, false);
}

RecordResult<ArrayPtr> ArrowCastPlan::cast_array(const ArrayPtr& array) const {
  return cast::cast_fitted(root(), compiled_->slots_per_row, array);
}

RecordStatus ArrowCastPlan::preflight() const {
  auto empty = arrow::MakeEmptyArray(source()->type(), memory_pool());
  if (!empty.ok()) return arrow_status_record_error(empty.status());
  MaterializationBudget budget;
  TM_TRY(cast_array(root(), *empty, std::nullopt, budget));
  return {};
}

}  // namespace tessmar
