#include "serie/enums.h"

#include <arrow/array.h>
#include <arrow/array/data.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "arrow/full_validation.h"
#include "arrow/rebuilt_array.h"
#include "cast/dictionary_key.h"
#include "cast/dictionary_remap_inl.h"
#include "datatype/datatype.h"
#include "error/internal_fault.h"
#include "datatype/hash_sink.h"
#include "field/field.h"
#include "serie/arrow_bridge.h"
#include "serie/arrow/exposure.h"
#include "datatype/tree_predicates.h"
#include "serie/check.h"
#include "serie/pending_splice.h"
#include "serie/primitive.h"

namespace tessmar::serie::enums {

namespace {

constexpr StaticText kKeysPoint = "a dictionary column's keys point into its values: no public path misaligns them";
constexpr StaticText kIntegerKeys =
    "a dictionary field's keys are an integer column: the field's contract picked the width";

// The Arrow data of a dictionary's keys, an integer layout.
const ::arrow::ArrayData& key_data(const Serie& keys) {
  if (keys.tag() < SerieTag::Int8 || keys.tag() > SerieTag::UInt64) internal_fault(kIntegerKeys);
  return *keys.record<PrimitiveSerie>().array;
}

// Calls `f(row, key)` over the rows of the keys in order, the key none for a
// null row, with the key type chosen once for the column; `f` answers whether
// to go on.
template <class F>
void each_key(const Serie& keys, F&& f) {
  const ::arrow::ArrayData& data = key_data(keys);
  const std::uint8_t* bits = data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
  cast::with_key_type(data.type->id(), [&](auto key) {
    using Key = decltype(key);
    for (std::int64_t row = 0; row < data.length; ++row) {
      std::optional<std::uint64_t> index;
      if (bits == nullptr || ::arrow::bit_util::GetBit(bits, data.offset + row)) {
        index = cast::dictionary_key_index<Key>(data, row);
      }
      if (!f(static_cast<std::uint64_t>(row), index)) return;
    }
  });
}

constexpr StaticText kKeyFits = "check ran on these rows: the vocabulary they intern into fits the key";

// The most vocabulary entries a key layout indexes (its non-negative keys);
// none for uint64 keys.
std::optional<std::uint64_t> key_limit(SerieTag tag) {
  switch (tag) {
    case SerieTag::Int8: return std::uint64_t{1} << 7;
    case SerieTag::Int16: return std::uint64_t{1} << 15;
    case SerieTag::Int32: return std::uint64_t{1} << 31;
    case SerieTag::Int64: return std::uint64_t{1} << 63;
    case SerieTag::UInt8: return std::uint64_t{1} << 8;
    case SerieTag::UInt16: return std::uint64_t{1} << 16;
    case SerieTag::UInt32: return std::uint64_t{1} << 32;
    case SerieTag::UInt64: return std::nullopt;
    default: internal_fault(kIntegerKeys);
  }
}

Scalar key_scalar(SerieTag tag, std::uint64_t key) {
  switch (tag) {
    case SerieTag::Int8: return Scalar::i8(static_cast<std::int8_t>(key));
    case SerieTag::Int16: return Scalar::i16(static_cast<std::int16_t>(key));
    case SerieTag::Int32: return Scalar::i32(static_cast<std::int32_t>(key));
    case SerieTag::Int64: return Scalar::i64(static_cast<std::int64_t>(key));
    case SerieTag::UInt8: return Scalar::u8(static_cast<std::uint8_t>(key));
    case SerieTag::UInt16: return Scalar::u16(static_cast<std::uint16_t>(key));
    case SerieTag::UInt32: return Scalar::u32(static_cast<std::uint32_t>(key));
    case SerieTag::UInt64: return Scalar::u64(key);
    default: internal_fault(kIntegerKeys);
  }
}

}  // namespace

// Outside the unnamed namespace: VocabularyIndex, which the header declares,
// holds an Index, and a type other files can name should hold no file-local one.
struct ScalarHash {
  std::size_t operator()(const Scalar& s) const { return static_cast<std::size_t>(stable_hash(s)); }
};
struct ScalarEqual {
  bool operator()(const Scalar& a, const Scalar& b) const { return Scalar::compare(a, b) == 0; }
};
// A value's first row in a vocabulary.
using Index = std::unordered_map<Scalar, std::uint64_t, ScalarHash, ScalarEqual>;

namespace {

// Enters rows first to last - 1 of the vocabulary, each non-null value under
// the first row that holds it.
void enter_rows(Index& index, const Serie& vocabulary, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t row = first; row < last; ++row) {
    Result<Scalar> value = vocabulary.get(row);
    if (!value.ok()) internal_fault(fault::kStoredRow);
    if (!value->is_null()) index.emplace(std::move(*value), row);
  }
}

// Plans rows against the index of a vocabulary of v rows; the values it
// lacks are numbered after it in order of first appearance.
InternedRows plan_rows(const Index& vocabulary, std::uint64_t v, const ScalarList& rows) {
  Index fresh;
  InternedRows plan;
  plan.keys.reserve(rows.size());
  for (const Scalar& row : rows) {
    if (row.is_null()) {
      plan.keys.emplace_back();
      continue;
    }
    if (const auto found = vocabulary.find(row); found != vocabulary.end()) {
      plan.keys.emplace_back(found->second);
      continue;
    }
    if (const auto found = fresh.find(row); found != fresh.end()) {
      plan.keys.emplace_back(found->second);
      continue;
    }
    const std::uint64_t key = v + plan.new_values.size();
    plan.new_values.push_back(row);
    fresh.emplace(row, key);
    plan.keys.emplace_back(key);
  }
  return plan;
}


}  // namespace

struct VocabularyIndex {
  Index rows;
  std::uint64_t covered = 0;  // the vocabulary rows entered
};

namespace {

// The kept index when it covers every vocabulary row.
const Index* kept_index(const DictionarySerie& record) {
  if (record.index == nullptr || record.index->covered != record.values.len()) return nullptr;
  return &record.index->rows;
}

// Brings the record's index up to its grown vocabulary: the new rows are
// entered into an index held by this record alone that covered the rows
// before them; any other index is built again over the whole vocabulary.
// The rows are already written, so a failed allocation here drops the index
// instead of failing the write.
void keep_index(DictionarySerie& record, std::uint64_t old_rows) {
  const std::uint64_t rows = record.values.len();
  // A write that added no value leaves a covering index, shared or not, true.
  if (rows == old_rows && kept_index(record) != nullptr) return;
  try {
    if (record.index == nullptr || record.index.use_count() != 1 || record.index->covered != old_rows) {
      auto fresh = std::make_shared<VocabularyIndex>();
      fresh->rows.reserve(rows);
      enter_rows(fresh->rows, record.values, 0, rows);
      fresh->covered = rows;
      record.index = std::move(fresh);
      return;
    }
    // Marked stale first: an insert that fails leaves an index no read trusts.
    record.index->covered = 0;
    enter_rows(record.index->rows, record.values, old_rows, rows);
    record.index->covered = rows;
  } catch (const std::bad_alloc&) {
    record.index.reset();
  }
}

}  // namespace

Serie wrap(DictionarySerie record) { return Serie::wrap(SerieTag::Dictionary, std::move(record)); }

std::optional<std::uint64_t> key_at(const Serie& keys, std::uint64_t row) {
  const ::arrow::ArrayData& data = key_data(keys);
  if (row >= static_cast<std::uint64_t>(data.length)) return std::nullopt;
  const auto r = static_cast<std::int64_t>(row);
  if (data.buffers[0] != nullptr && !::arrow::bit_util::GetBit(data.buffers[0]->data(), data.offset + r)) {
    return std::nullopt;
  }
  return cast::dictionary_key_index(data, r);
}

std::uint64_t null_count(const DictionarySerie& record) {
  if (record.values.null_count() == 0) return record.keys.null_count();
  std::uint64_t nulls = 0;
  each_key(record.keys, [&](std::uint64_t, std::optional<std::uint64_t> key) {
    if (!key) {
      ++nulls;
      return true;
    }
    Result<bool> null = record.values.is_null(*key);
    if (!null.ok()) internal_fault(kKeysPoint);
    nulls += *null ? 1 : 0;
    return true;
  });
  return nulls;
}

Result<Scalar> get(const DictionarySerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, record.keys.len()));
  const std::optional<std::uint64_t> key = key_at(record.keys, row);
  if (!key) return Scalar();
  return record.values.get(*key);
}

Result<bool> is_null(const DictionarySerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, record.keys.len()));
  const std::optional<std::uint64_t> key = key_at(record.keys, row);
  if (!key) return true;
  Result<bool> null = record.values.is_null(*key);
  if (!null.ok()) internal_fault(kKeysPoint);
  return *null;
}

Scalar value_at(const DictionarySerie& record, std::uint64_t row) {
  if (!check_row(record.field->name(), row, record.keys.len()).ok()) internal_fault(fault::kStoredRow);
  const std::optional<std::uint64_t> key = key_at(record.keys, row);
  if (!key) return Scalar();
  Result<Scalar> value = record.values.get(*key);
  if (!value.ok()) internal_fault(fault::kStoredRow);
  return std::move(value).value();
}

Result<DictionarySerie> slice(const DictionarySerie& record, std::uint64_t offset, std::uint64_t count) {
  TM_ASSIGN_OR_RETURN(Serie keys, record.keys.slice(offset, count));
  return DictionarySerie{std::move(keys), record.values, record.field, record.index};
}

std::shared_ptr<::arrow::Array> to_array(const DictionarySerie& record) {
  Result<ProjectionRef> projection = record.field->arrow_projection();
  if (!projection.ok()) internal_fault(kKeysPoint);
  const std::shared_ptr<::arrow::DataType>& type = (*projection)->type();
  if (type->id() != ::arrow::Type::DICTIONARY) internal_fault(kKeysPoint);
  const std::shared_ptr<::arrow::Array> keys = record.keys.to_array();
  const std::shared_ptr<::arrow::Array> values = record.values.to_array();
  if (keys == nullptr || values == nullptr) internal_fault(kKeysPoint);
  std::shared_ptr<::arrow::ArrayData> data = keys->data()->Copy();
  data->type = type;
  data->dictionary = values->data();
  auto array = arrow_records::rebuilt_array(std::move(data));
  if (!array.ok()) internal_fault(kKeysPoint);
  return std::move(*array);
}

namespace {

template <class K>
RecordResult<arrow::Exposure> picked_values(const ::arrow::ArrayData& data, const arrow::Exposure& exposure,
                                            MaterializationBudget& budget) {
  const auto n = static_cast<std::uint64_t>(data.length);
  const std::uint8_t* bits = data.buffers.empty() || data.buffers[0] == nullptr ? nullptr : data.buffers[0]->data();
  const arrow::DictionaryKeySelection<K> keys{
      std::span<const K>(data.GetValues<K>(1), static_cast<std::size_t>(n)), bits,
      static_cast<std::uint64_t>(data.offset)};
  RecordResult<arrow::Exposure> shown =
      arrow::selection_exposure(static_cast<std::uint64_t>(data.dictionary->length), n, exposure, keys, budget);
  // A key past the values is refused below, in the words of the key check.
  if (!shown.ok() && shown.error().as<rec::IncompatibleSchema>() != nullptr) return arrow::Exposure();
  return shown;
}

// The values the exposed, valid keys pick: only those are held to the value
// field. Flat values under rows all exposed need no exposure.
RecordResult<arrow::Exposure> values_exposure(::arrow::Type::type key, const ::arrow::ArrayData& data,
                                              const arrow::Exposure& exposure, const DataType& value,
                                              MaterializationBudget& budget) {
  // An exposure of another length than the keys hides nothing here.
  const arrow::Exposure rows =
      exposure && exposure->buffer != nullptr && exposure->length == static_cast<std::uint64_t>(data.length)
          ? arrow::effective_exposure(exposure)
          : arrow::Exposure();
  if ((is_flat_tree(value) && !rows) || data.length == 0) return arrow::Exposure();
  switch (key) {
    case ::arrow::Type::INT8: return picked_values<std::int8_t>(data, rows, budget);
    case ::arrow::Type::INT16: return picked_values<std::int16_t>(data, rows, budget);
    case ::arrow::Type::INT32: return picked_values<std::int32_t>(data, rows, budget);
    case ::arrow::Type::INT64:
    case ::arrow::Type::UINT64: return picked_values<std::int64_t>(data, rows, budget);
    case ::arrow::Type::UINT8: return picked_values<std::uint8_t>(data, rows, budget);
    case ::arrow::Type::UINT16: return picked_values<std::uint16_t>(data, rows, budget);
    case ::arrow::Type::UINT32: return picked_values<std::uint32_t>(data, rows, budget);
    default: return arrow::Exposure();
  }
}

}  // namespace

RecordResult<std::optional<Serie>> column_of(const FieldRef& field, const std::shared_ptr<::arrow::ArrayData>& data,
                                             const arrow::Exposure& exposure, const arrow::ConversionContext& context,
                                             arrow::ConversionBudget& budget) {
  const ::arrow::DataType& type = *data->type;
  if (type.id() != ::arrow::Type::DICTIONARY) return std::optional<Serie>();
  if (field->dtype().tag() != DataTypeTag::Dictionary) {
    return ArrowRecordError(rec::Internal{"serie::enums::column_of"});
  }
  const DictionaryType& dict = field->dtype().dictionary();
  const std::optional<::arrow::Type::type> key_id = cast::arrow_integer_id(dict.key.tag());
  if (!key_id || !cast::check_dictionary_key_type(dict.key).ok()) {
    return ArrowRecordError(rec::Internal{"serie::enums::column_of"});
  }
  if (data->dictionary == nullptr || static_cast<const ::arrow::DictionaryType&>(type).index_type()->id() != *key_id) {
    return ArrowRecordError(rec::Internal{"serie::arrow::held"});
  }
  std::shared_ptr<::arrow::ArrayData> keys_data = data->Copy();
  keys_data->type = static_cast<const ::arrow::DictionaryType&>(type).index_type();
  keys_data->dictionary = nullptr;
  // The keys are laid out as they came and may be null whatever the column
  // field says: its nullability was checked through the encoding.
  auto keys_field = std::make_shared<const Field>(field->small_name(), dict.key, true);
  auto values_field = std::make_shared<const Field>(field->small_name(), dict.value, true);
  TM_ASSIGN_OR_RETURN(Serie keys, arrow::column_of(std::move(keys_field), std::move(keys_data), std::nullopt,
                                                   arrow::ConversionContext::as_is(), budget));
  TM_ASSIGN_OR_RETURN(const arrow::Exposure picked, values_exposure(*key_id, *data, exposure, dict.value, budget));
  TM_ASSIGN_OR_RETURN(Serie values, arrow::column_of(std::move(values_field), data->dictionary, picked,
                                                     context.child(0), budget));
  DictionarySerie record{std::move(keys), std::move(values), field};
  // Every key is checked once here, so reads never follow one past the values.
  const std::uint64_t vocabulary = record.values.len();
  const bool signed_keys = record.keys.tag() <= SerieTag::Int64;
  std::optional<ArrowRecordError> outside;
  // Most columns have every key slot inside the values; only the others
  // are walked key by key to name the first row past them.
  if (arrow_records::key_slots_below(*data, vocabulary)) return std::optional<Serie>(wrap(std::move(record)));
  each_key(record.keys, [&](std::uint64_t row, std::optional<std::uint64_t> key) {
    if (!key || *key < vocabulary) return true;
    // The key as stored: a signed key was widened with its sign.
    const std::string stored = signed_keys ? std::to_string(static_cast<std::int64_t>(*key)) : std::to_string(*key);
    outside.emplace(rec::IncompatibleSchema{"dictionary column " + std::string(record.field->name()) + " row " +
                                            std::to_string(row) + " has key " + stored + " past its " +
                                            std::to_string(vocabulary) + " values"});
    return false;
  });
  if (outside) return *std::move(outside);
  return std::optional<Serie>(wrap(std::move(record)));
}

InternedRows intern_rows(const DictionarySerie& record, const ScalarList& rows) {
  const std::uint64_t v = record.values.len();
  if (const Index* kept = kept_index(record)) return plan_rows(*kept, v, rows);
  Index vocabulary;
  vocabulary.reserve(v + rows.size());
  enter_rows(vocabulary, record.values, 0, v);
  return plan_rows(vocabulary, v, rows);
}

Status check_vocabulary(const DictionarySerie& record, const InternedRows& plan) {
  const std::uint64_t v = record.values.len();
  const std::uint64_t total = v + plan.new_values.size();
  const std::optional<std::uint64_t> limit = key_limit(record.keys.tag());
  if (limit && total > *limit) {
    const std::string name(record.field->name());
    return Error(err::InvalidRecord{name, std::to_string(total) + " distinct values are past the " +
                                              std::to_string(*limit) + " a " +
                                              record.keys.field()->dtype().display() + " key indexes in " + name});
  }
  if (plan.new_values.empty()) return ok_status();
  return record.values.check_splice(v, v, plan.new_values);
}

Status check_rows(const DictionarySerie& record, const ScalarList& rows) {
  return check_vocabulary(record, intern_rows(record, rows));
}

namespace {

// The values' growth and the keys prepared before either changes.
class PreparedKeys final : public PreparedWrite {
 public:
  PreparedKeys(DictionarySerie& record, std::uint64_t start, std::uint64_t end, InternedRows plan)
      : record_(record), vocabulary_(record.values.len()) {
    const SerieTag key_tag = record.keys.tag();
    const std::optional<std::uint64_t> limit = key_limit(key_tag);
    ScalarList keys;
    keys.reserve(plan.keys.size());
    for (const std::optional<std::uint64_t>& key : plan.keys) {
      if (!key) {
        keys.emplace_back();
        continue;
      }
      if (limit && *key >= *limit) internal_fault(kKeyFits);
      keys.push_back(key_scalar(key_tag, *key));
    }
    if (!plan.new_values.empty()) {
      const std::uint64_t v = record.values.len();
      values_.emplace(record.values, v, v, std::move(plan.new_values));
    }
    keys_.emplace(record.keys, start, end, std::move(keys));
  }

  void commit() override {
    // The vocabulary grows before any key points at it.
    if (values_) values_->commit();
    keys_->commit();
    keep_index(record_, vocabulary_);
  }

 private:
  DictionarySerie& record_;
  std::uint64_t vocabulary_;
  std::optional<PendingSplice> values_;
  std::optional<PendingSplice> keys_;
};

}  // namespace

void from_scalars(DictionarySerie& record, std::uint64_t start, std::uint64_t end, InternedRows plan) {
  PreparedKeys(record, start, end, std::move(plan)).commit();
}

void splice(DictionarySerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  from_scalars(record, start, end, intern_rows(record, rows));
}

std::unique_ptr<PreparedWrite> prepare_splice(DictionarySerie& record, std::uint64_t start, std::uint64_t end,
                                              const ScalarList& rows) {
  return std::make_unique<PreparedKeys>(record, start, end, intern_rows(record, rows));
}

bool append(DictionarySerie& record, const DictionarySerie& other) {
  // The other's vocabulary planned into this one gives the remap of its keys.
  const InternedRows remap = intern_rows(record, other.values.to_scalars());
  const std::uint64_t entries = remap.keys.size();
  InternedRows plan{{}, remap.new_values};
  plan.keys.reserve(other.keys.len());
  each_key(other.keys, [&](std::uint64_t, std::optional<std::uint64_t> key) {
    if (!key) {
      plan.keys.emplace_back();
      return true;
    }
    if (*key >= entries) internal_fault(kKeysPoint);
    plan.keys.push_back(remap.keys[*key]);
    return true;
  });
  if (!check_vocabulary(record, plan).ok()) return false;
  const std::uint64_t len = record.keys.len();
  from_scalars(record, len, len, std::move(plan));
  return true;
}

}  // namespace tessmar::serie::enums
