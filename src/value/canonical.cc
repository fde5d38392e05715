#include "value/canonical.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "datatype/datatype.h"
#include "field/field.h"
#include "json/json.h"
#include "metadata/metadata.h"

namespace tessmar::value::canonical {
namespace {

constexpr std::size_t kPlainNameLimit = 32;

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > kPlainNameLimit) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

void write_value_path(std::span<const PathSegment> path, std::string& out) {
  for (const PathSegment& segment : path) {
    switch (segment.kind) {
      case PathSegment::Kind::Root:
        break;
      case PathSegment::Kind::Name:
        if (is_plain_name(segment.text.view())) {
          out += '.';
          out += segment.text.view();
        } else {
          out += '[';
          json::write_quoted_text(segment.text.view(), out);
          out += ']';
        }
        break;
      case PathSegment::Kind::Index:
        out += '[';
        out += std::to_string(segment.number);
        out += ']';
        break;
      case PathSegment::Kind::Item:
        out += "[]";
        break;
      case PathSegment::Kind::Entries:
        out += ".entries";
        break;
      case PathSegment::Kind::UnionMember:
        out += "<union:";
        out += std::to_string(segment.number);
        out += '>';
        break;
      case PathSegment::Kind::DictionaryValue:
        out += ".dictionary_value";
        break;
      case PathSegment::Kind::RunEnds:
        out += ".run_ends";
        break;
      case PathSegment::Kind::RunEndValues:
        out += ".run_end_values";
        break;
    }
  }
}

Status require_struct_root(const Field& field) {
  // Metadata may have been taken over unchecked (a handle built elsewhere), so
  // each entry is read again by the rules of its key.
  for (const auto& [key, value] : field.metadata().entries()) {
    TM_TRY(metadata::validate_entry(key, value));
  }
  if (field.dtype().tag() == DataTypeTag::Struct) return ok_status();
  std::string reason = "expected a struct root, got field ";
  reason += field.name();
  reason += ": ";
  reason += field.dtype().display();
  return Error(err::InvalidRecord{"$", std::move(reason)});
}

namespace {

using Int128 = __int128;

Error record_error(std::string reason) { return Error(err::InvalidRecord{"$", std::move(reason)}); }

ValueIssue make_issue(std::string reason) { return ValueIssue{{}, std::move(reason)}; }

std::string keyword(const DataType& dtype) { return std::string(dtype.id().name()); }

ValueIssue expected_got(const DataType& dtype, const Scalar& value) {
  std::string reason = "expected ";
  reason += keyword(dtype);
  reason += ", got ";
  reason += value.type_name();
  return make_issue(std::move(reason));
}

// An integer kind read as a signed 128-bit integer; a u128 above the signed
// maximum has no such reading.
std::optional<Int128> signed_reading(const Scalar& value) {
  if (auto s = value.as_signed()) return *s;
  if (auto u = value.as_unsigned()) {
    if (*u > static_cast<unsigned __int128>(std::numeric_limits<Int128>::max())) return std::nullopt;
    return static_cast<Int128>(*u);
  }
  return std::nullopt;
}

struct IntRange {
  Int128 low;
  Int128 high;
  ScalarKind kind;
};

std::optional<IntRange> integer_range(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Int8: return IntRange{-128, 127, ScalarKind::I8};
    case DataTypeTag::Int16: return IntRange{-32768, 32767, ScalarKind::I16};
    case DataTypeTag::Int32: return IntRange{INT32_MIN, INT32_MAX, ScalarKind::I32};
    case DataTypeTag::Int64: return IntRange{INT64_MIN, INT64_MAX, ScalarKind::I64};
    case DataTypeTag::UInt8: return IntRange{0, 255, ScalarKind::U8};
    case DataTypeTag::UInt16: return IntRange{0, 65535, ScalarKind::U16};
    case DataTypeTag::UInt32: return IntRange{0, UINT32_MAX, ScalarKind::U32};
    case DataTypeTag::UInt64: return IntRange{0, static_cast<Int128>(UINT64_MAX), ScalarKind::U64};
    default: return std::nullopt;
  }
}

bool is_float_kind(ScalarKind kind) {
  return kind == ScalarKind::F16 || kind == ScalarKind::F32 || kind == ScalarKind::F64;
}

bool is_decimal_kind(ScalarKind kind) { return kind >= ScalarKind::D32 && kind <= ScalarKind::D256; }


Scalar integer_of(ScalarKind kind, Int128 v) {
  switch (kind) {
    case ScalarKind::I8: return Scalar::i8(static_cast<std::int8_t>(v));
    case ScalarKind::I16: return Scalar::i16(static_cast<std::int16_t>(v));
    case ScalarKind::I32: return Scalar::i32(static_cast<std::int32_t>(v));
    case ScalarKind::I64: return Scalar::i64(static_cast<std::int64_t>(v));
    case ScalarKind::U8: return Scalar::u8(static_cast<std::uint8_t>(v));
    case ScalarKind::U16: return Scalar::u16(static_cast<std::uint16_t>(v));
    case ScalarKind::U32: return Scalar::u32(static_cast<std::uint32_t>(v));
    default: return Scalar::u64(static_cast<std::uint64_t>(v));
  }
}

// Decimal digits of a coefficient's magnitude (0 has one digit).
unsigned digit_count(Int256 v) {
  if (v.is_negative()) {
    auto n = v.checked_neg();
    if (!n) return 77;  // the minimum: 77 digits
    v = *n;
  }
  unsigned digits = 1;
  const Int256 ten(10);
  while (!(v < ten)) {
    v = *Int256::checked_div(v, ten);
    ++digits;
  }
  return digits;
}

std::optional<ValueIssue> validate_decimal(const DataType& dtype, const Scalar& value) {
  if (!Scalar::is_integer_kind(value.kind()) && !is_decimal_kind(value.kind())) return expected_got(dtype, value);
  // A value that cannot be brought to the scale is refused by the
  // canonicalization pass, with the text that names the scale.
  auto c = decimal_coefficient(value, dtype.scale());
  if (!c) return std::nullopt;
  const unsigned digits = digit_count(*c);
  const unsigned precision = dtype.precision();
  if (dtype.tag() == DataTypeTag::Decimal256) {
    if (digits > precision) return make_issue("decimal256 value exceeds precision " + std::to_string(precision));
    return std::nullopt;
  }
  const unsigned bits = dtype.tag() == DataTypeTag::Decimal32 ? 32 : dtype.tag() == DataTypeTag::Decimal64 ? 64 : 128;
  bool fits_width = true;
  if (bits == 128) {
    fits_width = c->to_i128().has_value();
  } else {
    auto narrow = c->to_i64();
    fits_width = narrow && (bits == 64 || (*narrow >= INT32_MIN && *narrow <= INT32_MAX));
  }
  if (digits > precision || !fits_width) {
    return make_issue("decimal value exceeds precision " + std::to_string(precision) + " or physical width " +
                      std::to_string(bits));
  }
  return std::nullopt;
}

Result<CanonicalOutcome> canonical_integer(const DataType& dtype, const IntRange& range, const Scalar& value) {
  const bool is_unsigned = range.low == 0;
  const std::optional<Int128> reading = signed_reading(value);
  if (is_unsigned) {
    const bool negative = value.as_signed() && *value.as_signed() < 0;
    if (!Scalar::is_integer_kind(value.kind()) || negative) {
      return record_error("validated unsigned value could not be canonicalized");
    }
    // A u128 above the signed maximum is past every unsigned width here.
    if (!reading || *reading > range.high) return record_error("integer does not fit declared width");
  } else {
    if (!reading) {
      return record_error("validated signed value could not be canonicalized from " + std::string(value.type_name()));
    }
    if (*reading < range.low || *reading > range.high) return record_error("integer does not fit declared width");
  }
  (void)dtype;
  if (value.kind() == range.kind) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(integer_of(range.kind, *reading));
}

Result<CanonicalOutcome> canonical_float(DataTypeTag tag, const Scalar& value) {
  if (!is_float_kind(value.kind())) return record_error("validated float value could not be canonicalized");
  const double wide = *value.as_f64();
  Scalar result;
  if (tag == DataTypeTag::Float16) {
    result = std::isnan(wide) ? Scalar::f16_bits(0x7E00) : Scalar::f16(wide);
    if (value.kind() == ScalarKind::F16 && value.as_f16_bits() == result.as_f16_bits()) {
      return CanonicalOutcome::unchanged();
    }
  } else if (tag == DataTypeTag::Float32) {
    result = Scalar::f32(std::isnan(wide) ? std::bit_cast<float>(std::uint32_t{0x7FC00000}) : static_cast<float>(wide));
    if (value.kind() == ScalarKind::F32 &&
        std::bit_cast<std::uint32_t>(static_cast<float>(wide)) ==
            std::bit_cast<std::uint32_t>(static_cast<float>(*result.as_f64()))) {
      return CanonicalOutcome::unchanged();
    }
  } else {
    result = Scalar::f64(std::isnan(wide) ? std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}) : wide);
    if (value.kind() == ScalarKind::F64 &&
        std::bit_cast<std::uint64_t>(wide) == std::bit_cast<std::uint64_t>(*result.as_f64())) {
      return CanonicalOutcome::unchanged();
    }
  }
  return CanonicalOutcome::changed(std::move(result));
}

Result<CanonicalOutcome> canonical_decimal(const DataType& dtype, const Scalar& value) {
  const std::int8_t s = dtype.scale();
  auto c = decimal_coefficient(value, s);
  const std::string at_scale = " representable at scale " + std::to_string(static_cast<int>(s));
  Scalar result;
  switch (dtype.tag()) {
    case DataTypeTag::Decimal32: {
      if (!c) return record_error("expected a d32" + at_scale);
      auto n = c->to_i64();
      if (!n || *n < INT32_MIN || *n > INT32_MAX) return record_error("decimal32 coefficient does not fit signed 32 bits");
      result = Scalar::d32(Decimal32{static_cast<std::int32_t>(*n), s});
      break;
    }
    case DataTypeTag::Decimal64: {
      if (!c) return record_error("expected a d64" + at_scale);
      auto n = c->to_i64();
      if (!n) return record_error("decimal64 coefficient does not fit signed 64 bits");
      result = Scalar::d64(Decimal64{*n, s});
      break;
    }
    case DataTypeTag::Decimal128: {
      auto n = c ? c->to_i128() : std::nullopt;
      if (!n) return record_error("expected a d128" + at_scale);
      result = Scalar::d128(Decimal128{*n, s});
      break;
    }
    default:
      if (!c) return record_error("expected a d256" + at_scale);
      result = Scalar::d256(Decimal256{*c, s});
      break;
  }
  if (decimal_equal(value, result)) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(std::move(result));
}

}  // namespace

std::optional<Int256> decimal_coefficient(const Scalar& value, std::int8_t scale) {
  Int256 coefficient;
  int from = 0;
  if (auto d = value.as_d32()) {
    coefficient = Int256(d->coefficient), from = d->scale;
  } else if (auto d64 = value.as_d64()) {
    coefficient = Int256(d64->coefficient), from = d64->scale;
  } else if (auto d128 = value.as_d128()) {
    coefficient = Int256::from_i128(d128->coefficient), from = d128->scale;
  } else if (auto d256 = value.as_d256()) {
    coefficient = d256->coefficient, from = d256->scale;
  } else if (Scalar::is_integer_kind(value.kind())) {
    auto reading = signed_reading(value);
    if (!reading) return std::nullopt;
    coefficient = Int256::from_i128(*reading);
  } else {
    return std::nullopt;
  }
  // One step per digit, so a zero moves to any scale and nothing else
  // overflows silently.
  for (int at = from; at < scale; ++at) {
    auto next = coefficient.checked_mul10();
    if (!next) return std::nullopt;
    coefficient = *next;
  }
  const Int256 ten(10);
  for (int at = from; at > scale; --at) {
    if (coefficient.is_zero()) break;
    auto rem = Int256::checked_rem(coefficient, ten);
    if (!rem || !rem->is_zero()) return std::nullopt;
    coefficient = *Int256::checked_div(coefficient, ten);
  }
  return coefficient;
}

bool decimal_equal(const Scalar& a, const Scalar& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ScalarKind::D32: return a.as_d32() == b.as_d32();
    case ScalarKind::D64: return a.as_d64() == b.as_d64();
    case ScalarKind::D128: return a.as_d128() == b.as_d128();
    case ScalarKind::D256: return a.as_d256() == b.as_d256();
    default: return false;
  }
}

ValueIssue issue_reason(const Error& error) {
  if (const auto* record = error.as<err::InvalidRecord>()) return make_issue(record->reason);
  return make_issue(error.display());
}

std::string iso_text_error(const Error& error) {
  if (const auto* record = error.as<err::InvalidRecord>()) return record->reason;
  if (const auto* parse = error.as<err::Parse>()) {
    std::string reason = "expected an ISO ";
    reason += parse->target.view();
    reason += ": ";
    reason += parse->reason;
    reason += " at byte ";
    reason += std::to_string(parse->position);
    return reason;
  }
  return error.display();
}

Error issue_error(const ValueIssue& issue) {
  std::string path = "$";
  write_value_path(issue.path, path);
  return Error(err::InvalidRecord{std::move(path), issue.reason});
}

bool is_null_for(const DataType& dtype, const Scalar& value) {
  if (value.is_null()) return true;
  switch (dtype.tag()) {
    case DataTypeTag::Dictionary: return is_null_for(dtype.dictionary().value, value);
    case DataTypeTag::RunEndEncoded: return is_null_for(dtype.run_end().values.dtype(), value);
    default: return false;
  }
}

std::optional<ValueIssue> validate_field_value(const Field& field, const Scalar& value, std::uint32_t depth) {
  if (depth >= kMaxValueDepth) {
    return make_issue("record nesting exceeds the hard limit of " + std::to_string(kMaxValueDepth));
  }
  const DataTypeTag tag = field.dtype().tag();
  if (is_null_for(field.dtype(), value) && !field.nullable()) return make_issue("non-nullable field received null");
  if (value.is_null() && tag != DataTypeTag::RunEndEncoded && tag != DataTypeTag::Union) return std::nullopt;
  return validate_for_datatype(field.dtype(), value, depth);
}

std::optional<ValueIssue> validate_for_datatype(const DataType& dtype, const Scalar& value, std::uint32_t depth) {
  const DataTypeTag tag = dtype.tag();
  if (auto range = integer_range(tag)) {
    auto reading = signed_reading(value);
    if (!Scalar::is_integer_kind(value.kind()) || !reading || *reading < range->low || *reading > range->high) {
      return expected_got(dtype, value);
    }
    return std::nullopt;
  }
  if (tag == DataTypeTag::Float16 || tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64) {
    if (!is_float_kind(value.kind())) return expected_got(dtype, value);
    return std::nullopt;
  }
  if (is_decimal_tag(tag)) return validate_decimal(dtype, value);
  switch (tag) {
    case DataTypeTag::Null:
      if (!value.is_null()) return expected_got(dtype, value);
      return std::nullopt;
    case DataTypeTag::Boolean:
      if (value.kind() != ScalarKind::Boolean) return expected_got(dtype, value);
      return std::nullopt;
    case DataTypeTag::Dictionary:
      return validate_for_datatype(dtype.dictionary().value, value, depth);
    case DataTypeTag::RunEndEncoded: {
      const Field& values = dtype.run_end().values;
      auto issue = validate_field_value(values, value, depth + 1);
      if (issue) issue->path.insert(issue->path.begin(), PathSegment::name(SmallString(values.name())));
      return issue;
    }
    default:
      // The remaining families are checked by their canonicalization rules.
      return std::nullopt;
  }
}

Result<CanonicalOutcome> canonicalize_validated(const DataType& dtype, const Scalar& value) {
  const DataTypeTag tag = dtype.tag();
  if (auto range = integer_range(tag)) return canonical_integer(dtype, *range, value);
  if (tag == DataTypeTag::Float16 || tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64) {
    return canonical_float(tag, value);
  }
  if (is_decimal_tag(tag)) return canonical_decimal(dtype, value);
  switch (tag) {
    case DataTypeTag::Null:
    case DataTypeTag::Boolean:
      return CanonicalOutcome::unchanged();
    case DataTypeTag::Dictionary:
      return canonicalize_validated(dtype.dictionary().value, value);
    case DataTypeTag::RunEndEncoded:
      if (value.is_null()) return CanonicalOutcome::unchanged();
      return canonicalize_validated(dtype.run_end().values.dtype(), value);
    default:
      return record_error("validated " + keyword(dtype) + " value could not be canonicalized");
  }
}

Result<Scalar> canonical_for_datatype(const DataType& dtype, Scalar value) {
  const DataTypeTag tag = dtype.tag();
  if (value.is_null() && tag != DataTypeTag::Union && tag != DataTypeTag::RunEndEncoded &&
      tag != DataTypeTag::Variant) {
    return value;
  }
  if (auto issue = validate_for_datatype(dtype, value, 0)) return issue_error(*issue);
  TM_ASSIGN_OR_RETURN(CanonicalOutcome outcome, canonicalize_validated(dtype, value));
  if (outcome.is_unchanged()) return value;
  return std::move(*outcome.value);
}

}  // namespace tessmar::value::canonical
