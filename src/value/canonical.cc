/*
 * Checks scalar values against declared datatypes and turns accepted values into the physical form
 * those datatypes store. Two passes walk the same type tree: datatype_issue and field_issue look
 * for the first problem, then canonicalize_validated rebuilds the value or reports it unchanged.
 * The second pass counts on the first having succeeded, and canonical_for_datatype runs them in
 * that order. Problems travel outwards as a ValueIssue whose path grows at the front as the
 * recursion returns; issue_error and locate_error turn such steps into text starting at "$".
 * Nothing is shared between calls: nesting depth and the choice of texts are passed down as
 * arguments.
 */
#include "value/canonical.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>

#include "datatype/datatype.h"
#include "datatype/temporal.h"
#include "decimal/decimal.h"
#include "default/canonicalize.h"
#include "expression/field_path.h"
#include "figi_code/figi_code.h"
#include "isin_code/isin_code.h"
#include "field/field.h"
#include "metadata/metadata.h"
#include "string/code_text.h"
#include "text/display.h"
#include "value/canonical_internal.h"
#include "scalar/float_bits.h"

namespace tessmar::value::canonical {
namespace {

// Serves both as the longest name written bare after a dot and as the cut length given to
// quoted_form_cut, so the two forms of a name change over at the same size.
constexpr std::size_t kPlainNameLimit = 32;

// Accepts ASCII letters, digits and underscores with no leading digit, so col_1 is plain while
// 1col, an empty name and a name of 33 bytes are not. The ranges are spelled out, which keeps the
// answer independent of the locale.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > kPlainNameLimit) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // The empty test above makes name[0] valid, and testing the first character apart is what keeps
  // a digit from leading, since the loop below accepts digits.
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// "expected a struct root, got field {quoted name} of {datatype}" at "$".
Error not_a_struct_root(const Field& field) {
  std::string reason = "expected a struct root, got field ";
  reason += quoted_form(field.name());
  reason += " of ";
  reason += field.dtype().display();
  return Error(err::InvalidRecord{"$", std::move(reason)});
}

}  // namespace

// Appends to out and writes no root sign, so the caller puts "$" there first. With "$" in place,
// the steps name a, index 3, name b give $.a[3].b.
void write_value_path(std::span<const PathSegment> path, std::string& out) {
  for (const PathSegment& segment : path) {
    switch (segment.kind) {
      // Adds nothing, because the root is the "$" the caller has already written.
      case PathSegment::Kind::Root:
        break;
      case PathSegment::Kind::Name:
        if (is_plain_name(segment.text.view())) {
          out += '.';
          out += segment.text.view();
        } else {
          // Long names are cut on a character boundary so a path stays short.
          out += '[';
          out += quoted_form_cut(segment.text.view(), kPlainNameLimit);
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
      case PathSegment::Kind::Step:
        // The text goes in as it is, so a step of this kind must bring its own dot or brackets.
        // path_segment_of fills it from the segment's display form.
        out += segment.text.view();
        break;
    }
  }
}

// The datatype and the metadata are judged before the tag, so a field that is not a struct and
// also has a bad metadata entry reports the entry. Nullability is not looked at here;
// require_non_null_struct_root does that.
Status require_struct_root(const Field& field) {
  TM_TRY(field.validate_datatype());
  // Metadata may have been taken over unchecked (a handle built elsewhere), so
  // each entry is read again by the rules of its key.
  for (const auto& [key, value] : field.metadata().entries()) {
    TM_TRY(metadata::validate_entry(key, value));
  }
  if (field.dtype().tag() == DataTypeTag::Struct) return ok_status();
  return not_a_struct_root(field);
}

namespace {

using Int128 = __int128;
using internal::Texts;

// The bare "$" stands for wherever the error arose. As the error passes outwards, locate_error
// drops that sign and writes the outer steps in its place, so code deep in the tree need not know
// its own position.
Error record_error(std::string reason) { return Error(err::InvalidRecord{"$", std::move(reason)}); }

// Starts with an empty path, meaning the very value being looked at. Callers add the steps that
// lead to it through prefix.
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
    // The comparison is made unsigned and before the cast. Casting first would turn a value such
    // as 2^127 into a negative number that could then pass for a valid reading.
    if (*u > static_cast<unsigned __int128>(std::numeric_limits<Int128>::max())) return std::nullopt;
    return static_cast<Int128>(*u);
  }
  return std::nullopt;
}

// Inclusive bounds of an integer datatype with the scalar kind that stores it. The bounds are 128
// bits wide so that INT64_MIN and UINT64_MAX fit one signed type. A low bound of 0 is also how
// canonical_integer and check_kind recognize an unsigned datatype.
struct IntRange {
  Int128 low;
  Int128 high;
  ScalarKind kind;
};

// An empty result means the tag is no integer datatype, and callers use it as exactly that test
// before they try other families.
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

// Leans on the declaration order of ScalarKind: whatever stands from D32 to D256 counts as a
// decimal, so a kind inserted between them would be taken for one.
bool is_decimal_kind(ScalarKind kind) { return kind >= ScalarKind::D32 && kind <= ScalarKind::D256; }


// The casts drop high bits silently, so v must already lie within the range of the kind.
// canonical_integer checks that before it calls. The default case serves U64, the one kind from
// integer_range that is not listed.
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
unsigned digit_count(const Int256& v) {
  const std::size_t n = decimal::i256_digits(v).view().size();
  return static_cast<unsigned>(v.is_negative() ? n - 1 : n);
}

std::optional<ValueIssue> validate_decimal(const DataType& dtype, const Scalar& value) {
  if (!Scalar::is_integer_kind(value.kind()) && !is_decimal_kind(value.kind())) return expected_got(dtype, value);
  // A value that cannot be brought to the scale is refused by the
  // canonicalization pass, with the text that names the scale.
  // A decimal256 holds every u128 as well.
  auto c = dtype.tag() == DataTypeTag::Decimal256 ? decimal256_coefficient(value, dtype.scale())
                                                  : decimal_coefficient(value, dtype.scale());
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

// Checks the number against the target range, then restates it in the target's kind. An i64
// holding 200 becomes a u8 for UInt8 (0 to 255), while 300 is refused as too wide.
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
    // A u128 above the signed maximum has no signed reading and ends here rather than at the range
    // test, so the message names the value's type.
    if (!reading) {
      return record_error("validated signed value could not be canonicalized from " + std::string(value.type_name()));
    }
    if (*reading < range.low || *reading > range.high) return record_error("integer does not fit declared width");
  }
  (void)dtype;
  // Tested after the range, so the kind alone decides whether anything changes: an i16 holding 7
  // stays as it is for Int16, while an i64 holding 7 is rebuilt as an i16.
  if (value.kind() == range.kind) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(integer_of(range.kind, *reading));
}

// Builds the canonical float first and then asks whether the given value already has the same kind
// and the same bits. Comparing bits rather than numbers matters: == would call -0.0 and 0.0 equal
// and would call a NaN different from itself.
Result<CanonicalOutcome> canonical_float(DataTypeTag tag, const Scalar& value) {
  if (!is_float_kind(value.kind())) return record_error("validated float value could not be canonicalized");
  // The kind test above has to come first, because this reading is dereferenced without a check of
  // its own. All three widths are read as double.
  const double wide = *value.as_f64();
  Scalar result;
  if (tag == DataTypeTag::Float16) {
    // A NaN is replaced by one fixed bit pattern instead of being converted, so half floats
    // holding NaNs with different bits end up stored alike.
    result = std::isnan(wide) ? Scalar::f16_bits(float_bits::kQuietNanF16) : Scalar::f16(wide);
    if (value.kind() == ScalarKind::F16 && value.as_f16_bits() == result.as_f16_bits()) {
      return CanonicalOutcome::unchanged();
    }
  } else if (tag == DataTypeTag::Float32) {
    // Narrowing rounds instead of failing: an f64 of 0.1 becomes the nearest f32. Decimals and
    // temporal counts are stricter and are refused when they cannot be restated exactly.
    result = Scalar::f32(float_bits::canonical(static_cast<float>(wide)));
    if (value.kind() == ScalarKind::F32 &&
        std::bit_cast<std::uint32_t>(static_cast<float>(wide)) ==
            std::bit_cast<std::uint32_t>(static_cast<float>(*result.as_f64()))) {
      return CanonicalOutcome::unchanged();
    }
  } else {
    result = Scalar::f64(float_bits::canonical(wide));
    if (value.kind() == ScalarKind::F64 &&
        std::bit_cast<std::uint64_t>(wide) == std::bit_cast<std::uint64_t>(*result.as_f64())) {
      return CanonicalOutcome::unchanged();
    }
  }
  return CanonicalOutcome::changed(std::move(result));
}

// Restates the value as a coefficient at the datatype's scale, so 12.5 at scale 2 becomes 1250,
// and then tests the physical width. Precision is not tested here; check_kind covers that in the
// checking pass.
Result<CanonicalOutcome> canonical_decimal(const DataType& dtype, const Scalar& value) {
  const std::int8_t s = dtype.scale();
  // The two helpers differ for a u128 above the signed 128-bit maximum: decimal_coefficient
  // refuses it for the narrower decimals, while decimal256_coefficient goes on with it.
  auto c = dtype.tag() == DataTypeTag::Decimal256 ? decimal256_coefficient(value, s) : decimal_coefficient(value, s);
  const std::string at_scale = " representable at scale " + std::to_string(static_cast<int>(s));
  Scalar result;
  switch (dtype.tag()) {
    case DataTypeTag::Decimal32: {
      if (!c) return record_error("expected a d32" + at_scale);
      auto n = c->to_i64();
      // Two limits are needed: to_i64 is empty for a coefficient beyond 64 bits, and the
      // comparisons then catch one that fits 64 bits but not 32, such as 3,000,000,000. Without
      // them the cast below would cut it.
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
      // A value with no coefficient at this scale and a coefficient wider than 128 bits are folded
      // into one empty result and share one error.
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
  // An integer given for a decimal column counts as changed even when it denotes the same number,
  // because decimal_equal requires equal kinds.
  if (decimal_equal(value, result)) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(std::move(result));
}


// Also leans on the order of ScalarKind, from Date32 to Duration64. Interval is handled apart by
// the callers, which name it explicitly where they need it.
bool is_temporal_kind(ScalarKind kind) { return kind >= ScalarKind::Date32 && kind <= ScalarKind::Duration64; }

bool is_temporal_tag(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Date32: case DataTypeTag::Date64: case DataTypeTag::Time32: case DataTypeTag::Time64:
    case DataTypeTag::DateTime64: case DataTypeTag::Duration32: case DataTypeTag::Duration64:
      return true;
    default:
      return false;
  }
}

// Groups the 32-bit and 64-bit kinds of one meaning. Values may move within a family, for example
// from Date64 to Date32, but not from one family to another.
enum class Family : std::uint8_t { Date, Time, DateTime, Duration };

// Empty for kinds outside the four families. Interval is one of these, which is why count_in_unit
// refuses it at the family comparison.
std::optional<Family> family_of(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Date32: case ScalarKind::Date64: return Family::Date;
    case ScalarKind::Time32: case ScalarKind::Time64: return Family::Time;
    case ScalarKind::DateTime64: return Family::DateTime;
    case ScalarKind::Duration32: case ScalarKind::Duration64: return Family::Duration;
    default: return std::nullopt;
  }
}

// Both tests take a 128-bit argument so that a count is judged before it is narrowed, not after
// bits have been lost.
bool fits_i32(Int128 v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool fits_i64(Int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// The count of a value in a unit of a family: integers are counts already;
// temporal values move between fixed units only when exact.
Result<std::int64_t> count_in_unit(const Scalar& value, TimeUnit unit, Family family, std::optional<Timezone> zone) {
  // An interval is a temporal value of no family: it reaches the family check.
  if (!is_temporal_kind(value.kind()) && value.kind() != ScalarKind::Interval) {
    // An integer is taken as a count already in the target unit, with no conversion and no look at
    // a timezone. The number 5 for a millisecond column means 5 ms.
    auto reading = signed_reading(value);
    if (!reading || !fits_i64(*reading)) return record_error("expected a signed 64-bit temporal count");
    return static_cast<std::int64_t>(*reading);
  }
  const Timezone carried = value.as_timezone().value_or(Timezone::naive());
  // A datetime must carry the very zone the datatype declares; a value for any other family must
  // be naive. The condition groups as (family is DateTime and a zone was passed), then picks one
  // of the two comparisons.
  const bool zone_ok = family == Family::DateTime && zone ? carried == *zone : carried.is_naive();
  if (family_of(value.kind()) != family || !zone_ok) {
    return record_error("temporal family or timezone does not match the declared datatype");
  }
  const auto [count, from] = *value.as_temporal();
  // Converts only when no part is lost: 86,400,000 ms restated in days is 1, while 90,000,000 ms
  // is no whole number of days and falls through to the error.
  if (auto restated = temporal::restate_exact(count, from, unit)) return *restated;
  return record_error("temporal count cannot be represented in the declared unit");
}


// The cases fill in count, kind, unit and zone, and the single construction after the switch uses
// them. Counts are obtained as 64-bit numbers, so the three 32-bit datatypes need their own width
// test.
Result<CanonicalOutcome> canonical_temporal(const DataType& dtype, const Scalar& value) {
  const TimeUnit u = dtype.unit();
  // The Date32 case relies on this starting value and does not set the kind; the other cases
  // overwrite it.
  ScalarKind kind = ScalarKind::Date32;
  TimeUnit unit = u;
  Timezone zone = Timezone::naive();
  std::int64_t c = 0;
  switch (dtype.tag()) {
    case DataTypeTag::Date32: {
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, TimeUnit::Day, Family::Date, std::nullopt));
      if (!fits_i32(c)) return record_error("date32 count does not fit signed 32 bits");
      unit = TimeUnit::Day;
      break;
    }
    case DataTypeTag::Date64: {
      // Dates have a unit fixed by their kind, days for Date32 and milliseconds for Date64, so the
      // unit read from the datatype is not used for them.
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, TimeUnit::Millisecond, Family::Date, std::nullopt));
      kind = ScalarKind::Date64, unit = TimeUnit::Millisecond;
      break;
    }
    case DataTypeTag::Time32: {
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, u, Family::Time, std::nullopt));
      if (!fits_i32(c)) return record_error("time32 count does not fit signed 32 bits");
      // Runs after the count has been read and found to fit, so a value that is wrong in both ways
      // reports its count rather than its unit.
      TM_TRY(temporal::check_value_unit(DataTypeTag::Time32, u));
      kind = ScalarKind::Time32;
      break;
    }
    case DataTypeTag::Time64: {
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, u, Family::Time, std::nullopt));
      TM_TRY(temporal::check_value_unit(DataTypeTag::Time64, u));
      kind = ScalarKind::Time64;
      break;
    }
    case DataTypeTag::Duration32: {
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, u, Family::Duration, std::nullopt));
      if (!fits_i32(c)) return record_error("duration32 count does not fit signed 32 bits");
      TM_TRY(temporal::check_value_unit(DataTypeTag::Duration32, u));
      kind = ScalarKind::Duration32;
      break;
    }
    case DataTypeTag::Duration64: {
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, u, Family::Duration, std::nullopt));
      TM_TRY(temporal::check_value_unit(DataTypeTag::Duration64, u));
      kind = ScalarKind::Duration64;
      break;
    }
    default: {  // datetime64
      // The one case that passes a zone to count_in_unit, which makes a datetime with another zone
      // fail. The result then carries the declared zone, also when the input was a plain integer
      // count.
      TM_ASSIGN_OR_RETURN(c, count_in_unit(value, u, Family::DateTime, dtype.timezone()));
      TM_TRY(temporal::check_value_unit(DataTypeTag::DateTime64, u));
      kind = ScalarKind::DateTime64, zone = dtype.timezone();
      break;
    }
  }
  Scalar result = Scalar::temporal(kind, c, unit, zone);
  // The value is rebuilt first and compared afterwards, so a plain integer is reported as changed
  // even though its count was already right.
  if (temporal_equal(value, result)) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(std::move(result));
}

// Leans on DataTypeTag declaring the sequence datatypes side by side, from Serie to
// LargeSerieView.
bool is_sequence_tag(DataTypeTag tag) { return tag >= DataTypeTag::Serie && tag <= DataTypeTag::LargeSerieView; }

// Maps a datatype tag to the scalar kind of its list. Tags outside the sequence family also give
// Serie, so with_target_kind can call this for whatever target it receives.
ScalarKind sequence_kind_of(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::SerieView: return ScalarKind::SerieView;
    case DataTypeTag::FixedSizeSerie: return ScalarKind::FixedSizeSerie;
    case DataTypeTag::LargeSerie: return ScalarKind::LargeSerie;
    case DataTypeTag::LargeSerieView: return ScalarKind::LargeSerieView;
    default: return ScalarKind::Serie;
  }
}

// Puts steps in front of an issue's path, outermost first.
void prefix(ValueIssue& issue, std::initializer_list<PathSegment> steps) {
  // The steps go in as one block and keep their order: putting index 2 and name a before a path
  // holding x gives index 2, name a, x.
  issue.path.insert(issue.path.begin(), steps.begin(), steps.end());
}

PathSegment name_step(const Field& field) { return PathSegment::name(SmallString(field.name())); }

// A child's canonical value: nulls stay, anything else follows its field's
// data type, a failure naming the steps to it.
Result<CanonicalOutcome> child_outcome(const Field& field, const Scalar& value,
                                       std::initializer_list<PathSegment> steps) {
  // Stops before code_text or any datatype rule sees the null. Whether the field may hold a null
  // is not judged here; field_issue decides that in the checking pass.
  if (value.is_null()) return CanonicalOutcome::unchanged();
  auto outcome = canonicalize_validated(field.dtype(), value);
  if (!outcome.ok()) return locate_error(outcome.error(), steps);
  return outcome;
}

}  // namespace

// Accepts an integer of another width as long as its number fits a signed byte, so a u64 holding 5
// gives 5 and one holding 200 gives nothing.
std::optional<std::int8_t> union_type_id(const Scalar& element) {
  auto reading = signed_reading(element);
  if (!reading || *reading < -128 || *reading > 127) return std::nullopt;
  return static_cast<std::int8_t>(*reading);
}

// Finds a member by its declared type id, not by its position; if two members shared an id, the
// first would win. The pointer refers into members, so it must not be used after they are gone.
const Field* union_member(std::span<const UnionMember> members, std::int8_t type_id) {
  for (const UnionMember& member : members) {
    if (member.type_id == type_id) return &member.field;
  }
  return nullptr;
}

namespace {

// Canonicalizes the items one by one and copies the list lazily. For [a, b, c] where b is the
// first to change, rebuilt starts as [a] at index 1, then takes the new b and finally c.
Result<CanonicalOutcome> canonical_sequence(const DataType& dtype, const Scalar& value) {
  const ScalarList* items = value.items();
  if (items == nullptr) return record_error("validated sequence could not be canonicalized");
  const Field& element = dtype.item();
  // Copy only from the first changed element on.
  std::optional<ScalarList> rebuilt;
  for (std::size_t i = 0; i < items->size(); ++i) {
    TM_ASSIGN_OR_RETURN(CanonicalOutcome child,
                        child_outcome(element, (*items)[i],
                                      {PathSegment::index(static_cast<std::int64_t>(i)), name_step(element)}));
    if (!child.is_unchanged() && !rebuilt) {
      rebuilt.emplace();
      rebuilt->reserve(items->size());
      rebuilt->assign(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Once a copy exists, unchanged items must be appended as well, or the rebuilt list would come
    // out shorter than the given one.
    if (rebuilt) rebuilt->push_back(child.is_unchanged() ? (*items)[i] : std::move(*child.value));
  }
  if (!rebuilt && value.kind() == sequence_kind_of(dtype.tag())) return CanonicalOutcome::unchanged();
  if (rebuilt) return CanonicalOutcome::changed(Scalar::sequence(sequence_kind_of(dtype.tag()), std::move(*rebuilt)));
  // Reached when the items are all fine but the container kind differs, for example a Serie given
  // for a LargeSerie column. The items keep their values and get a new kind around them.
  return CanonicalOutcome::changed(with_target_kind(dtype, value.kind(), value, false).value);
}

// Callers index children 0 and 1 without a further test, so this has to hold before the key and
// value fields are read.
bool entries_shape(const Field& entries) {
  return entries.dtype().tag() == DataTypeTag::Struct && entries.dtype().children().size() == 2;
}

// Works like canonical_sequence but on pairs: keys and values are canonicalized side by side, and
// copying starts at the first pair in which either half changes. The order of the pairs is kept
// while copying.
Result<CanonicalOutcome> canonical_map(const DataType& dtype, const Scalar& value) {
  const bool sorted = dtype.keys_sorted();
  const ScalarPairs* pairs = value.entries();
  const Field& entries = dtype.entries();
  if (pairs == nullptr || !entries_shape(entries)) {
    return record_error(sorted ? "validated sorted_map value could not be canonicalized"
                               : "validated map value could not be canonicalized");
  }
  const ScalarKind kind = sorted ? ScalarKind::SortedMap : ScalarKind::Map;
  // An empty map of the other kind is not returned here: it passes the loop without a step and
  // gets the right kind from with_target_kind below.
  if (pairs->empty() && value.kind() == kind) return CanonicalOutcome::unchanged();
  const Field& key_field = entries.dtype().children()[0];
  const Field& value_field = entries.dtype().children()[1];
  std::optional<ScalarPairs> rebuilt;
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto at = PathSegment::index(static_cast<std::int64_t>(i));
    const auto& [key, item] = (*pairs)[i];
    TM_ASSIGN_OR_RETURN(CanonicalOutcome k, child_outcome(key_field, key, {at, PathSegment::name("key")}));
    TM_ASSIGN_OR_RETURN(CanonicalOutcome v, child_outcome(value_field, item, {at, PathSegment::name("value")}));
    if ((!k.is_unchanged() || !v.is_unchanged()) && !rebuilt) {
      rebuilt.emplace();
      rebuilt->reserve(pairs->size());
      rebuilt->assign(pairs->begin(), pairs->begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (rebuilt) {
      rebuilt->emplace_back(k.is_unchanged() ? key : std::move(*k.value), v.is_unchanged() ? item : std::move(*v.value));
    }
  }
  // With no pair rebuilt, the keys are the ones the checking pass already compared, so they need
  // no second look and at most the container kind changes.
  if (!rebuilt) {
    if (value.kind() == kind) return CanonicalOutcome::unchanged();
    return CanonicalOutcome::changed(with_target_kind(dtype, value.kind(), value, false).value);
  }
  // Keys that were distinct when given can become equal through conversion: two f64 keys that
  // round to the same f32 collide for a Float32 key field. Conversion can therefore break what
  // validate_map established, and the keys are compared again.
  if (auto clash = check_map_keys(*rebuilt, sorted)) {
    return Error(err::InvalidRecord{"$[" + std::to_string(clash->first) + "].key",
                                    clash->second + " after schema-directed physical normalization"});
  }
  // The keys were checked just above (or by validation), so the builders
  // cannot refuse them; a sorted map keeps its given order, already checked.
  TM_ASSIGN_OR_RETURN(Scalar built, sorted ? Scalar::sorted_map_as_given(std::move(*rebuilt))
                                           : Scalar::map_from_pairs(std::move(*rebuilt)));
  return CanonicalOutcome::changed(std::move(built));
}

// The canonical form of a union value is a Serie holding the type id as an i64 and then the
// payload, canonicalized by the rules of the member that the id names.
Result<CanonicalOutcome> canonical_union(std::span<const UnionMember> members, const Scalar& value) {
  const ScalarList* items = value.items();
  if (items == nullptr || items->size() != 2) return record_error("validated union could not be canonicalized");
  auto type_id = union_type_id((*items)[0]);
  if (!type_id) return record_error("validated union type id could not be canonicalized");
  const Field* member = union_member(members, *type_id);
  if (member == nullptr) return record_error("validated union branch could not be canonicalized");
  TM_ASSIGN_OR_RETURN(CanonicalOutcome payload,
                      child_outcome(*member, (*items)[1],
                                    {PathSegment::name("union"), PathSegment::index(*type_id), name_step(*member)}));
  // The width of the type id counts too: an i8 id with an untouched payload still leads to a
  // rebuilt pair.
  if (payload.is_unchanged() && (*items)[0].kind() == ScalarKind::I64) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(
      Scalar::serie({Scalar::i64(*type_id), payload.is_unchanged() ? (*items)[1] : std::move(*payload.value)}));
}

// Declared ahead because the recursion is mutual: the container validators below call field_issue,
// which reaches them again through datatype_issue and check_kind.
std::optional<ValueIssue> field_issue(const Field& field, const Scalar& value, std::uint32_t depth, Texts texts);
std::optional<ValueIssue> datatype_issue(const DataType& dtype, const Scalar& given, std::uint32_t depth, Texts texts);

// Stops at the first bad item, so a caller learns one problem at a time. For a fixed-size datatype
// the length is settled before any item is read.
std::optional<ValueIssue> validate_sequence(const DataType& dtype, const Scalar& value, std::uint32_t depth,
                                            Texts texts) {
  const ScalarList* items = value.items();
  if (items == nullptr) return expected_got(dtype, value);
  if (dtype.tag() == DataTypeTag::FixedSizeSerie && items->size() != static_cast<std::size_t>(dtype.length())) {
    return make_issue(keyword(dtype) + " requires " + std::to_string(dtype.length()) + " items, got " +
                      std::to_string(items->size()));
  }
  const Field& element = dtype.item();
  for (std::size_t i = 0; i < items->size(); ++i) {
    // The depth goes on as received, because check_kind has already raised it by one on entering
    // this container. Raising it here again would halve the nesting allowed.
    if (auto issue = field_issue(element, (*items)[i], depth, texts)) {
      prefix(*issue, {PathSegment::index(static_cast<std::int64_t>(i)), name_step(element)});
      return issue;
    }
  }
  return std::nullopt;
}

// Judges the pairs singly, key before value, and compares the keys with one another last. A key of
// the wrong type is thus reported as such and not as a collision or a wrong order.
std::optional<ValueIssue> validate_map(const DataType& dtype, const Scalar& value, std::uint32_t depth, Texts texts) {
  const ScalarPairs* pairs = value.entries();
  if (pairs == nullptr) return make_issue("expected map entries, got " + std::string(value.type_name()));
  const Field& entries = dtype.entries();
  if (!entries_shape(entries)) return make_issue("map entries must declare exactly a key and a value field");
  const Field& key_field = entries.dtype().children()[0];
  const Field& value_field = entries.dtype().children()[1];
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto at = PathSegment::index(static_cast<std::int64_t>(i));
    if (auto issue = field_issue(key_field, (*pairs)[i].first, depth, texts)) {
      prefix(*issue, {at, PathSegment::name("key"), name_step(key_field)});
      return issue;
    }
    if (auto issue = field_issue(value_field, (*pairs)[i].second, depth, texts)) {
      prefix(*issue, {at, PathSegment::name("value"), name_step(value_field)});
      return issue;
    }
  }
  // check_map_keys gives a pair's index and a reason; the index becomes the first step of the
  // path, so a clash at pair 2 is placed at [2].key.
  if (auto clash = check_map_keys(*pairs, dtype.keys_sorted())) {
    return ValueIssue{{PathSegment::index(static_cast<std::int64_t>(clash->first)), PathSegment::name("key")},
                      clash->second};
  }
  return std::nullopt;
}

// Settles the shape first, then the type id, then the payload, as the later steps need the earlier
// ones: the id picks the member whose field judges the payload.
std::optional<ValueIssue> validate_union(std::span<const UnionMember> members, const Scalar& value,
                                         std::uint32_t depth, Texts texts) {
  const ScalarList* items = value.items();
  if (items == nullptr) {
    return make_issue("expected union [type_id, payload] sequence, got " + std::string(value.type_name()));
  }
  if (items->size() != 2) return make_issue("union value must contain exactly [type_id, payload]");
  auto type_id = union_type_id((*items)[0]);
  if (!type_id) return make_issue("union type_id must fit in signed int8");
  const Field* member = union_member(members, *type_id);
  if (member == nullptr) return make_issue("unknown union type id " + std::to_string(*type_id));
  // The payload is checked as a value of the member's field rather than of its datatype alone, so
  // the member's own nullability applies to it.
  if (auto issue = field_issue(*member, (*items)[1], depth, texts)) {
    prefix(*issue, {PathSegment::name("union"), PathSegment::index(*type_id), name_step(*member)});
    return issue;
  }
  return std::nullopt;
}



// A field missing from a record takes its default value; until fields carry
// defaults, that is null.
Scalar missing_field_value(const Field&) { return Scalar(); }

const Scalar* record_value(const Scalar& record, const Field& field) { return record.lookup(field.name()); }

}  // namespace

// Wide structs look names up in a sorted copy, so the check stays linearithmic.
std::optional<std::string_view> first_unknown_name(std::span<const Field> fields, const ScalarFields& named) {
  // For up to 16 fields a direct scan per name is used and declared stays empty. From 17 on, the
  // sorted list makes a lookup logarithmic in the number of fields.
  constexpr std::size_t kScanLimit = 16;
  std::vector<std::string_view> declared;
  if (fields.size() > kScanLimit) {
    declared.reserve(fields.size());
    for (const Field& f : fields) declared.emplace_back(f.name());
    // binary_search below is correct only on a list sorted by this same ordering of string views.
    std::sort(declared.begin(), declared.end());
  }
  for (const auto& [name, _] : named) {
    const std::string_view text = name.view();
    const bool known = fields.size() > kScanLimit
                           ? std::binary_search(declared.begin(), declared.end(), text)
                           : std::any_of(fields.begin(), fields.end(),
                                         [&](const Field& f) { return std::string_view(f.name()) == text; });
    // The returned view points into the names of the record passed in, so it has to be used while
    // that record is alive.
    if (!known) return text;
  }
  return std::nullopt;
}

namespace {

// The value must be a record, since its fields are dereferenced without a test. Unknown names are
// looked for before any field value is checked, so a misspelt name is reported as such and not as
// a missing field.
std::optional<ValueIssue> validate_record_fields(std::span<const Field> fields, const Scalar& record,
                                                 std::uint32_t depth, Texts texts) {
  if (auto unknown = first_unknown_name(fields, *record.fields())) {
    return make_issue("record contains unknown field " + quoted_form(*unknown));
  }
  for (const Field& f : fields) {
    const Scalar* found = record_value(record, f);
    // A missing field goes through the same check as a given one, so leaving out a non-nullable
    // field fails with the message for a null.
    const Scalar value = found != nullptr ? *found : missing_field_value(f);
    if (auto issue = field_issue(f, value, depth, texts)) {
      prefix(*issue, {name_step(f)});
      return issue;
    }
  }
  return std::nullopt;
}

// A mapping whose keys are all texts names the fields of a record: a Python
// dict read as a value arrives so. Nothing for any other value, or when two
// keys spell one name.
std::optional<Scalar> record_of_text_mapping(const Scalar& value) {
  const ScalarPairs* entries = value.entries();
  if (entries == nullptr) return std::nullopt;
  std::vector<std::pair<SmallString, Scalar>> pairs;
  pairs.reserve(entries->size());
  for (const auto& [key, member] : *entries) {
    // One key that is not text rules the whole mapping out as a record, even when the others would
    // name fields. An empty mapping passes the loop and is offered as a record without fields.
    if (!Scalar::is_text_kind(key.kind())) return std::nullopt;
    pairs.emplace_back(SmallString(*key.as_text()), member);
  }
  auto record = Scalar::struct_from_pairs(std::move(pairs));
  // A refusal is not reported as an error but as "no record", and the caller goes on to try the
  // value in another shape.
  if (!record.ok()) return std::nullopt;
  return std::move(*record);
}

// Three shapes are tried in order: a record, a mapping with text keys, then an ordered list. The
// first two match by name and may leave fields out; the list matches by position and needs exactly
// one value per field.
std::optional<ValueIssue> validate_struct(std::span<const Field> fields, const Scalar& value, std::uint32_t depth,
                                          Texts texts) {
  if (value.fields() != nullptr) return validate_record_fields(fields, value, depth, texts);
  if (auto record = record_of_text_mapping(value)) return validate_record_fields(fields, *record, depth, texts);
  const ScalarList* items = value.items();
  if (items == nullptr) return make_issue("expected struct sequence, got " + std::string(value.type_name()));
  if (items->size() != fields.size()) {
    return make_issue("struct requires " + std::to_string(fields.size()) + " fields, got " +
                      std::to_string(items->size()) + " values");
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto issue = field_issue(fields[i], (*items)[i], depth, texts)) {
      prefix(*issue, {name_step(fields[i])});
      return issue;
    }
  }
  return std::nullopt;
}

// One field's canonical value from a record or an ordered list.
Result<Scalar> canonical_record_field(const Scalar& source, std::size_t position, const Field& f) {
  const Scalar* found = nullptr;
  if (source.fields() != nullptr) {
    found = record_value(source, f);
  } else if (const ScalarList* items = source.items(); items != nullptr && position < items->size()) {
    found = &(*items)[position];
  }
  // Copied so that the value itself can be returned when the outcome is unchanged, as an unchanged
  // outcome carries no value of its own.
  Scalar value = found != nullptr ? *found : missing_field_value(f);
  TM_ASSIGN_OR_RETURN(CanonicalOutcome outcome, child_outcome(f, value, {name_step(f)}));
  if (outcome.is_unchanged()) return value;
  return std::move(*outcome.value);
}

// The canonical row of a record or an ordered list: a serie of one value per
// field; an ordered list in which nothing changed stays as it is.
Result<CanonicalOutcome> canonical_struct_row(std::span<const Field> fields, const Scalar& value) {
  // Turns a text-keyed mapping into a record before anything else, in step with validate_struct,
  // which accepts the same shape.
  if (auto record = record_of_text_mapping(value)) return canonical_struct_row(fields, *record);
  if (value.fields() != nullptr) {
    ScalarList row;
    row.reserve(fields.size());
    // The declared fields set the order of the row, not the record: for fields a and b, a record
    // with b = 1 and a = 2 gives [2, 1].
    for (std::size_t i = 0; i < fields.size(); ++i) {
      TM_ASSIGN_OR_RETURN(Scalar v, canonical_record_field(value, i, fields[i]));
      row.push_back(std::move(v));
    }
    // Reported as changed even if no single value was converted, since the shape itself moves from
    // named to positional.
    return CanonicalOutcome::changed(Scalar::serie(std::move(row)));
  }
  const ScalarList* items = value.items();
  // The loop below pairs fields and items by index, so unequal lengths have to be refused before
  // it starts.
  if (items == nullptr || items->size() != fields.size()) {
    return record_error("validated struct value could not be canonicalized");
  }
  std::optional<ScalarList> rebuilt;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TM_ASSIGN_OR_RETURN(CanonicalOutcome child, child_outcome(fields[i], (*items)[i], {name_step(fields[i])}));
    if (!child.is_unchanged() && !rebuilt) {
      rebuilt.emplace();
      rebuilt->reserve(items->size());
      rebuilt->assign(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (rebuilt) rebuilt->push_back(child.is_unchanged() ? (*items)[i] : std::move(*child.value));
  }
  if (!rebuilt) return CanonicalOutcome::unchanged();
  return CanonicalOutcome::changed(Scalar::serie(std::move(*rebuilt)));
}

}  // namespace

std::optional<Int256> decimal_coefficient(const Scalar& value, std::int8_t scale) {
  // Integers are read as signed 128-bit numbers, which a u128 above the
  // signed maximum is not.
  if (Scalar::is_integer_kind(value.kind()) && !signed_reading(value)) return std::nullopt;
  return decimal256_coefficient(value, scale);
}

// Splits the value into a coefficient and its own scale, then restates the coefficient at the
// wanted scale: 12.5 is 125 at scale 1 and gives 1250 at scale 2. The result is empty if either
// step has no exact answer.
std::optional<Int256> decimal256_coefficient(const Scalar& value, std::int8_t scale) {
  auto parts = decimal::exact_parts(value);
  if (!parts) return std::nullopt;
  return decimal::rescale_coefficient(parts->coefficient, parts->scale, scale);
}

// Equality of storage, not of number: equal amounts held as a d64 and a d128 are unequal here, and
// two values that are not decimals give false even when identical. canonical_decimal uses it to
// decide whether anything changed.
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

// Returns the index of an offending pair and the reason, or nothing when the keys are acceptable.
// Fewer than two pairs cannot clash. The path is left to the caller, as both passes use this and
// word their errors differently.
std::optional<std::pair<std::size_t, std::string>> check_map_keys(const ScalarPairs& entries, bool sorted) {
  const std::size_t n = entries.size();
  if (n < 2) return std::nullopt;
  if (auto collision = first_duplicate_key(entries)) {
    return std::pair<std::size_t, std::string>{*collision, "map keys collide"};
  }
  if (sorted) {
    // Equal keys were dealt with above, so a comparison greater than 0 is all that breaks the
    // order. For the keys 1, 3, 2 the index reported is 2, the later key of the pair that is out
    // of order.
    for (std::size_t i = 1; i < n; ++i) {
      if (Scalar::compare(entries[i - 1].first, entries[i].first) > 0) {
        return std::pair<std::size_t, std::string>{i, "map keys are not sorted"};
      }
    }
  }
  return std::nullopt;
}

// Also an equality of storage: the unit counts as well as the count, so 1 second and 1000
// milliseconds differ, and so do equal counts in different zones. Kinds that are neither temporal
// nor intervals give false.
bool temporal_equal(const Scalar& a, const Scalar& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ScalarKind::Interval) {
    auto x = a.as_interval();
    auto y = b.as_interval();
    // Intervals are compared part by part without trading one part for another, so one month and
    // 30 days are different values.
    return x->months == y->months && x->days == y->days && x->nanoseconds == y->nanoseconds && x->layout == y->layout;
  }
  if (!is_temporal_kind(a.kind())) return false;
  return a.as_temporal() == b.as_temporal() && a.as_timezone() == b.as_timezone();
}

// An interval scalar is either kept or refused; integers and lists of integers are the inputs that
// get built into a new one.
Result<CanonicalOutcome> canonical_interval(TimeUnit layout, const Scalar& value) {
  if (auto parts = value.as_interval()) {
    // The parts must be what the layout stores: months alone for year-month,
    // days and whole milliseconds of 32 bits for day-time.
    const std::int64_t millis = parts->nanoseconds / 1'000'000;
    // Tests the parts against what the layout can hold. For day-time, 1,500,000 ns leaves a
    // remainder of 500,000 after division into milliseconds and is not held. Month-day-nano stores
    // all three parts, so nothing is tested for it.
    const bool held = layout == TimeUnit::YearMonth ? parts->days == 0 && parts->nanoseconds == 0
                      : layout == TimeUnit::DayTime
                          ? parts->months == 0 && parts->nanoseconds % 1'000'000 == 0 && fits_i32(millis)
                          : true;
    // There is no conversion between layouts: a mismatch is an error even when the parts would fit
    // the other layout.
    if (parts->layout == layout && held) return CanonicalOutcome::unchanged();
    return record_error("interval layout does not match the declared datatype");
  }
  switch (layout) {
    case TimeUnit::YearMonth: {
      TM_ASSIGN_OR_RETURN(const std::int32_t months,
                          narrow_i32(value, "interval month count does not fit signed 32 bits"));
      return CanonicalOutcome::changed(Scalar::interval(months, 0, 0, layout));
    }
    case TimeUnit::DayTime: {
      const ScalarList* items = value.items();
      if (items == nullptr) return record_error("expected a [days, milliseconds] interval");
      if (items->size() != 2) return record_error("day_time interval requires exactly two components");
      TM_ASSIGN_OR_RETURN(const std::int32_t days,
                          narrow_i32((*items)[0], "interval day count does not fit signed 32 bits"));
      // Bounding the milliseconds to 32 bits also protects the multiplication below, which is done
      // in 64 bits: 2,147,483,647 times 1,000,000 is about 2.1e15, far inside that range.
      TM_ASSIGN_OR_RETURN(const std::int32_t millis,
                          narrow_i32((*items)[1], "interval millisecond count does not fit signed 32 bits"));
      // Interval scalars hold nanoseconds in every layout.
      return CanonicalOutcome::changed(Scalar::interval(0, days, static_cast<std::int64_t>(millis) * 1'000'000, layout));
    }
    case TimeUnit::MonthDayNano: {
      const ScalarList* items = value.items();
      if (items == nullptr) return record_error("expected a [months, days, nanoseconds] interval");
      if (items->size() != 3) return record_error("month_day_nano interval requires exactly three components");
      // The third component is read before the first two, so when several are bad the nanosecond
      // message is the one reported. It is also the one component allowed 64 bits.
      auto nanos = signed_reading((*items)[2]);
      if (!nanos || !fits_i64(*nanos)) return record_error("interval nanosecond count does not fit signed 64 bits");
      TM_ASSIGN_OR_RETURN(const std::int32_t months,
                          narrow_i32((*items)[0], "interval month count does not fit signed 32 bits"));
      TM_ASSIGN_OR_RETURN(const std::int32_t days,
                          narrow_i32((*items)[1], "interval day count does not fit signed 32 bits"));
      return CanonicalOutcome::changed(
          Scalar::interval(months, days, static_cast<std::int64_t>(*nanos), layout));
    }
    default:
      return record_error("invalid interval layout");
  }
}

namespace {

// The child fields of a root, one per row value: a struct's own fields, or the
// members, element, entries or run-end fields of the other nested types (held
// in the caller's copy).
std::span<const Field> row_fields(const Field& root, std::vector<Field>& held) {
  if (root.dtype().tag() == DataTypeTag::Struct) return root.dtype().children();
  // The returned span points into held in this case, so the caller must keep held alive and
  // unchanged for as long as it uses the fields.
  held = root.dtype().children_copy();
  return held;
}

}  // namespace

// Works on a copy, because the issue is received as const, and puts the root's name in front so
// that the path reads "$", root, then field.
Error struct_record_error(std::string_view root_name, const ValueIssue& issue) {
  ValueIssue named = issue;
  prefix(named, {PathSegment::name(SmallString(root_name))});
  return issue_error(named);
}

// Checks a row and builds nothing; canonical_row_values does the conversion. A record is matched
// by name, an ordered list by position with exactly one value per field, and both start counting
// depth at 0.
Status canonical_struct(const Field& root, const Scalar& value) {
  std::vector<Field> held;
  const std::span<const Field> fields = row_fields(root, held);
  const std::string n = std::to_string(fields.size());
  if (value.fields() != nullptr) {
    if (auto issue = validate_record_fields(fields, value, 0, Texts::Canonical)) {
      return struct_record_error(root.name(), *issue);
    }
    return ok_status();
  }
  const ScalarList* items = value.items();
  if (items == nullptr) {
    return Error(err::InvalidRecord{std::string(root.name()), "expected a record or " + n + " ordered values, got " +
                                                                  std::string(value.type_name())});
  }
  if (items->size() != fields.size()) {
    return Error(err::InvalidRecord{std::string(root.name()), "expected " + n + " values for " + n + " fields, got " +
                                                                  std::to_string(items->size())});
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto issue = field_issue(fields[i], (*items)[i], 0, Texts::Canonical)) {
      prefix(*issue, {name_step(fields[i])});
      return struct_record_error(root.name(), *issue);
    }
  }
  return ok_status();
}

Result<Scalar> canonical_row_values(const Field& root, const Scalar& value) {
  // held is declared here, outside row_fields, since the span of fields may point into it until
  // the function returns.
  std::vector<Field> held;
  const std::span<const Field> fields = row_fields(root, held);
  // Tested ahead of canonical_struct_row so that a value of a wholly different shape gets an error
  // that names the root and the value's type. The values themselves are converted without the
  // checks canonical_struct makes.
  if (value.fields() == nullptr && value.items() == nullptr) {
    ValueIssue issue = make_issue("expected an ordered sequence of column values, got " + std::string(value.type_name()));
    return struct_record_error(root.name(), issue);
  }
  TM_ASSIGN_OR_RETURN(CanonicalOutcome outcome, canonical_struct_row(fields, value));
  if (outcome.is_unchanged()) return value;
  return std::move(*outcome.value);
}

Status require_non_null_struct_root(const Field& field) {
  // Nullability is tested before the tag, so a nullable field that is not a struct either is
  // reported as nullable.
  if (field.nullable()) {
    return Error(
        err::InvalidRecord{"$", "expected a non-null struct root, got nullable field " + quoted_form(field.name())});
  }
  if (field.dtype().tag() == DataTypeTag::Struct) return ok_status();
  return not_a_struct_root(field);
}

// Keeps the reason of a record error and drops its path. The callers' steps are put in front of an
// issue as it travels outwards, and a path kept inside the text would appear a second time.
ValueIssue issue_reason(const Error& error) {
  if (const auto* record = error.as<err::InvalidRecord>()) return make_issue(record->reason);
  return make_issue(error.display());
}

// Rewords a parse failure into one sentence: a target T with reason R at position 5 reads
// "expected an ISO T: R at byte 5". A record error gives its reason without the path, and other
// errors give their display text.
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

// Turns the steps into text for good. Steps to be added after this point have to go through
// locate_error, which works on the written path.
Error issue_error(const ValueIssue& issue) {
  std::string path = "$";
  write_value_path(issue.path, path);
  return Error(err::InvalidRecord{std::move(path), issue.reason});
}

// A value can be null without being a null scalar. Dictionary and run-end datatypes are looked
// through to the datatype of their values, and a union pair is judged by its payload.
bool is_null_for(const DataType& dtype, const Scalar& value) {
  if (value.is_null()) return true;
  switch (dtype.tag()) {
    case DataTypeTag::Dictionary: return is_null_for(dtype.dictionary().value, value);
    case DataTypeTag::RunEndEncoded: return is_null_for(dtype.run_end().values.dtype(), value);
    case DataTypeTag::Union: {
      // A [type id, payload] pair is null when its payload is null for the member it names.
      const ScalarList* items = value.items();
      // A malformed pair is called not null rather than refused, which leaves it to validate_union
      // to name what is wrong with it.
      if (items == nullptr || items->size() != 2) return false;
      const auto type_id = union_type_id((*items)[0]);
      const Field* member = type_id ? union_member(dtype.members(), *type_id) : nullptr;
      return member != nullptr && is_null_for(member->dtype(), (*items)[1]);
    }
    default: return false;
  }
}

namespace {

// The entry point for every nested field, and the place where the depth limit stops the recursion.
// The limit is tested before the value is looked at, so depths from 0 up to kMaxValueDepth - 1 are
// accepted.
std::optional<ValueIssue> field_issue(const Field& field, const Scalar& value, std::uint32_t depth, Texts texts) {
  if (depth >= kMaxValueDepth) {
    return make_issue("record nesting exceeds the hard limit of " + std::to_string(kMaxValueDepth));
  }
  const DataTypeTag tag = field.dtype().tag();
  // Uses is_null_for rather than is_null, so a union pair with a null payload is refused by a
  // non-nullable field too. It must stand before the next line, which lets plain nulls through.
  if (is_null_for(field.dtype(), value) && !field.nullable()) return make_issue("non-nullable field received null");
  // For most datatypes a permitted null needs no more checks. Run-end values have a field with its
  // own nullability, and a bare null is no [type_id, payload] pair, so these two go on to their
  // datatype's rules.
  if (value.is_null() && tag != DataTypeTag::RunEndEncoded && tag != DataTypeTag::Union) return std::nullopt;
  return datatype_issue(field.dtype(), value, depth, texts);
}

std::optional<ValueIssue> named_field_issue(const Field& field, const Scalar& value, std::uint32_t depth,
                                            Texts texts) {
  auto issue = field_issue(field, value, depth, texts);
  if (issue) prefix(*issue, {name_step(field)});
  return issue;
}

}  // namespace

// The path in the result starts below this field; check_field_named is the variant that adds the
// field's own name. Both ask for the Check texts, whereas canonical_for_datatype asks for the
// Canonical ones.
std::optional<ValueIssue> check_field(const Field& field, const Scalar& value, std::uint32_t depth) {
  return field_issue(field, value, depth, Texts::Check);
}

std::optional<ValueIssue> check_field_named(const Field& field, const Scalar& value, std::uint32_t depth) {
  return named_field_issue(field, value, depth, Texts::Check);
}

ValueIssue kind_mismatch(std::string_view expected, const Scalar& value) {
  return make_issue(text::display::expected_got(expected, value.type_name()));
}

// Both bounds are inclusive. A value that is no integer and an integer out of range get the same
// message, which names the value's type and not its number.
std::optional<ValueIssue> check_signed_range(const Scalar& value, __int128 low, __int128 high,
                                             std::string_view expected) {
  const std::optional<Int128> reading = Scalar::is_integer_kind(value.kind()) ? signed_reading(value) : std::nullopt;
  if (reading && *reading >= low && *reading <= high) return std::nullopt;
  return kind_mismatch(expected, value);
}

std::optional<ValueIssue> check_unsigned_max(const Scalar& value, unsigned __int128 max, std::string_view expected) {
  if (Scalar::is_integer_kind(value.kind())) {
    const bool negative = value.as_signed() && *value.as_signed() < 0;
    // The magnitude is held unsigned so that a u128 above the signed maximum is still compared as
    // it stands. The negative test is needed beside it, because -1 cast to this type becomes its
    // largest value.
    const auto magnitude = value.as_unsigned() ? *value.as_unsigned()
                                               : static_cast<unsigned __int128>(value.as_signed().value_or(0));
    if (!negative && magnitude <= max) return std::nullopt;
  }
  return kind_mismatch(expected, value);
}

std::optional<ValueIssue> check_boolean(bool is_boolean, const Scalar& value) {
  if (is_boolean) return std::nullopt;
  return kind_mismatch("boolean", value);
}

std::optional<ValueIssue> check_date64(const Scalar& value) {
  if (!Scalar::is_integer_kind(value.kind())) return kind_mismatch("date64 whole-day milliseconds", value);
  const std::optional<Int128> reading = signed_reading(value);
  // The date must be a whole number of days: 172,800,000 passes as two days, 172,800,001 does not,
  // and negative multiples pass. canonical_temporal takes integer counts as they are, so a partial
  // day has to be caught here.
  if (!reading || !fits_i64(*reading) || *reading % 86'400'000 != 0) {
    return make_issue("date64 must be signed 64-bit whole-day milliseconds");
  }
  return std::nullopt;
}

namespace {

// The components of a day-time or month-day-nano interval given as a
// sequence: that many integers, each within its component's width.
std::optional<ValueIssue> check_interval_components(const Scalar& value, std::span<const bool> wide,
                                                    std::string_view expected) {
  const ScalarList* items = value.items();
  if (items == nullptr) return kind_mismatch(expected, value);
  if (items->size() != wide.size()) {
    return make_issue(std::string(expected) + " requires " + std::to_string(wide.size()) +
                      " integer components, got " + std::to_string(items->size()));
  }
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The length of wide gives the number of components and its flags give their widths, true
    // meaning 64 bits and false 32.
    auto issue = wide[i] ? check_signed_range((*items)[i], INT64_MIN, INT64_MAX, "int64")
                         : check_signed_range((*items)[i], INT32_MIN, INT32_MAX, "int32");
    if (issue) {
      prefix(*issue, {PathSegment::index(static_cast<std::int64_t>(i))});
      return issue;
    }
  }
  return std::nullopt;
}

// Empty for a unit that is no interval layout, which check_interval uses to refuse an interval
// scalar even if its layout equals the declared unit.
std::optional<std::string_view> interval_text(TimeUnit layout) {
  switch (layout) {
    case TimeUnit::YearMonth: return "interval year_month";
    case TimeUnit::DayTime: return "interval day_time";
    case TimeUnit::MonthDayNano: return "interval month_day_nano";
    default: return std::nullopt;
  }
}

}  // namespace

// An interval scalar is judged here by its layout alone; whether its parts suit that layout is
// tested in canonical_interval. Other values are judged as the integers from which an interval can
// be built.
std::optional<ValueIssue> check_interval(const Scalar& value, TimeUnit layout) {
  const std::optional<std::string_view> expected = interval_text(layout);
  if (auto parts = value.as_interval()) {
    if (expected && parts->layout == layout) return std::nullopt;
    return kind_mismatch(expected.value_or("valid interval layout"), value);
  }
  static constexpr bool kDayTime[] = {false, false};
  static constexpr bool kMonthDayNano[] = {false, false, true};
  // Dereferencing expected is valid in these three cases because interval_text gives a name for
  // the same three layouts.
  switch (layout) {
    case TimeUnit::YearMonth: return check_signed_range(value, INT32_MIN, INT32_MAX, *expected);
    case TimeUnit::DayTime: return check_interval_components(value, kDayTime, *expected);
    case TimeUnit::MonthDayNano: return check_interval_components(value, kMonthDayNano, *expected);
    default: return make_issue("invalid interval layout");
  }
}

namespace {

// A time of day lies within one day of its unit.
std::optional<ValueIssue> check_time_of_day(TimeUnit unit, const Scalar& value) {
  const auto unit_ns = nanos_per_unit(unit);
  // Day is excluded although it has a fixed length: a day holds one day, so 0 would be the single
  // value allowed. Units with no fixed length have no nanosecond count to divide by.
  if (!unit_ns || unit == TimeUnit::Day) return make_issue("invalid time-of-day unit");
  if (!Scalar::is_integer_kind(value.kind())) return kind_mismatch("time-of-day integer", value);
  const std::optional<Int128> count = signed_reading(value);
  // The number of units in a day is an exclusive upper bound. For milliseconds it is 86,400,000,
  // so the last accepted count is 86,399,999.
  const Int128 per_day = *nanos_per_unit(TimeUnit::Day) / *unit_ns;
  if (count && *count >= 0 && *count < per_day) return std::nullopt;
  return make_issue("time-of-day value must be in 0.." + std::to_string(static_cast<std::int64_t>(per_day)) +
                    " for " + std::string(time_unit_text(unit)));
}

// A temporal value of a kind related to the target restated exactly in the
// target's unit, as the integer count the target stores; none when no
// restatement applies or it would lose information.
std::optional<Scalar> exact_restatement(const DataType& dtype, const Scalar& value) {
  const DataTypeTag tag = dtype.tag();
  const std::optional<Family> family = family_of(value.kind());
  if (!family) return std::nullopt;
  const bool naive = value.as_timezone().value_or(Timezone::naive()).is_naive();
  // Stays empty unless the case below finds a matching family and zone, and an empty unit means
  // that no restatement applies.
  std::optional<TimeUnit> to;
  switch (tag) {
    case DataTypeTag::DateTime64:
      // The zone must be the declared one exactly; two zones naming the same instant differently
      // are not converted into each other.
      if (*family == Family::DateTime && value.as_timezone() == std::optional<Timezone>(dtype.timezone())) {
        to = dtype.unit();
      }
      break;
    case DataTypeTag::Date32:
      if (*family == Family::Date && naive) to = TimeUnit::Day;
      break;
    case DataTypeTag::Date64:
      if (*family == Family::Date && naive) to = TimeUnit::Millisecond;
      break;
    case DataTypeTag::Time32: case DataTypeTag::Time64:
      if (*family == Family::Time && naive) to = dtype.unit();
      break;
    case DataTypeTag::Duration32: case DataTypeTag::Duration64:
      if (*family == Family::Duration && naive) to = dtype.unit();
      break;
    default: break;
  }
  if (!to) return std::nullopt;
  const auto [count, from] = *value.as_temporal();
  auto restated = temporal::restate_exact(count, from, *to);
  if (!restated) return std::nullopt;
  // Handed back as a plain i64 so that check_kind can apply its ordinary integer rules. A date64
  // of 172,800,000 ms for Date32 arrives there as 2 and is then held to 32 bits.
  return Scalar::i64(*restated);
}

// The coefficient checked for a decimal target: a decimal restated exactly at
// the target's scale (one that cannot be is checked as it is, and refused as
// no integer), and an integer as the number itself at that scale, so 12345
// for a decimal of precision 5 and scale 2 (12345.00) is refused rather than
// stored wider than its precision.
std::optional<ValueIssue> check_unscaled(const DataType& dtype, const Scalar& value) {
  // The fallback of 128 stands for Decimal128. Decimal256 does not come here, as check_kind sends
  // it to its own check.
  const std::uint32_t bits =
      dtype.tag() == DataTypeTag::Decimal32 ? 32 : dtype.tag() == DataTypeTag::Decimal64 ? 64 : 128;
  if (is_decimal_kind(value.kind())) {
    if (auto coefficient = decimal::rescale_to_i128(value, dtype.scale())) {
      return decimal::check_unscaled_integer(Scalar::i128(*coefficient), dtype.precision(), bits);
    }
    return decimal::check_unscaled_integer(value, dtype.precision(), bits);
  }
  if (Scalar::is_integer_kind(value.kind())) {
    // Precision is measured on the scaled number: 123 at precision 5 and scale 2 becomes 12300,
    // which has five digits.
    auto coefficient = decimal_coefficient(value, dtype.scale());
    auto narrow = coefficient ? coefficient->to_i128() : std::nullopt;
    // Empty both when the integer has no coefficient at this scale and when the coefficient needs
    // more than 128 bits, hence a message that names precision and width together.
    if (!narrow) {
      return make_issue("decimal value exceeds precision " + std::to_string(dtype.precision()) +
                        " or physical width " + std::to_string(bits));
    }
    return decimal::check_unscaled_integer(Scalar::i128(*narrow), dtype.precision(), bits);
  }
  return decimal::check_unscaled_integer(value, dtype.precision(), bits);
}

// The rules of each target once a value is neither coerced nor restated.
std::optional<ValueIssue> check_kind(const DataType& dtype, const Scalar& value, std::uint32_t depth, Texts texts) {
  const DataTypeTag tag = dtype.tag();
  if (auto range = integer_range(tag)) {
    // The low bound of 0 sends the unsigned datatypes to the unsigned comparison, where a large
    // u128 is compared as it is.
    if (range->low == 0) return check_unsigned_max(value, static_cast<unsigned __int128>(range->high), keyword(dtype));
    return check_signed_range(value, range->low, range->high, keyword(dtype));
  }
  switch (tag) {
    case DataTypeTag::Float16: case DataTypeTag::Float32: case DataTypeTag::Float64:
      // Any float width is accepted for any float datatype, and the width is settled later by
      // canonical_float. Integers are not accepted as floats.
      if (!is_float_kind(value.kind())) return expected_got(dtype, value);
      return std::nullopt;
    case DataTypeTag::DateTime64: case DataTypeTag::Duration64:
      // These targets expect integers because datatype_issue has already turned matching temporal
      // values into counts. One that could not be restated arrives as it is and fails the integer
      // test.
      return check_signed_range(value, INT64_MIN, INT64_MAX, keyword(dtype));
    case DataTypeTag::Date32: case DataTypeTag::Duration32:
      return check_signed_range(value, INT32_MIN, INT32_MAX, keyword(dtype));
    case DataTypeTag::Date64: return check_date64(value);
    case DataTypeTag::Time32: case DataTypeTag::Time64: return check_time_of_day(dtype.unit(), value);
    case DataTypeTag::Interval: return check_interval(value, dtype.unit());
    case DataTypeTag::Decimal32: case DataTypeTag::Decimal64: case DataTypeTag::Decimal128:
      return check_unscaled(dtype, value);
    case DataTypeTag::Decimal256:
      return decimal::check_decimal256_value(value, dtype.precision(), dtype.scale());
    case DataTypeTag::Null:
      if (!value.is_null()) return expected_got(dtype, value);
      return std::nullopt;
    case DataTypeTag::Boolean: return check_boolean(value.kind() == ScalarKind::Boolean, value);
    // A dictionary column is checked as a value of its value datatype. No field lies between them,
    // so no step is added to the path.
    case DataTypeTag::Dictionary: return datatype_issue(dtype.dictionary().value, value, depth + 1, texts);
    case DataTypeTag::Serie: case DataTypeTag::SerieView: case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie: case DataTypeTag::LargeSerieView:
      // Depth rises by one here for each nested datatype and is compared with the limit in
      // field_issue when a child is entered.
      return validate_sequence(dtype, value, depth + 1, texts);
    case DataTypeTag::Map: case DataTypeTag::SortedMap: return validate_map(dtype, value, depth + 1, texts);
    case DataTypeTag::Union: return validate_union(dtype.members(), value, depth + 1, texts);
    case DataTypeTag::Struct: return validate_struct(dtype.children(), value, depth + 1, texts);
    case DataTypeTag::RunEndEncoded: return named_field_issue(dtype.run_end().values, value, depth + 1, texts);
    default: return internal::validate_leaf(dtype, value, texts);
  }
}

std::optional<ValueIssue> datatype_issue(const DataType& dtype, const Scalar& given, std::uint32_t depth,
                                         Texts texts) {
  // Text that spells a value of the target is checked as that value, as the
  // canonicalization pass will see it: that pass converts a converted value
  // again (a variant holding text, then the text), so this check does too.
  auto converted = string::code_text(dtype, given);
  if (!converted.ok()) return make_issue(iso_text_error(converted.error()));
  // Goes round again until code_text has nothing more to convert. The depth stays the same,
  // because a conversion replaces the value and does not nest it.
  if (*converted) return datatype_issue(dtype, **converted, depth, texts);
  // Has to come before the plain kind check, which wants integer counts for temporal targets and
  // would refuse a date64 given for a Date32 column.
  if (auto restated = exact_restatement(dtype, given)) return check_kind(dtype, *restated, depth, texts);
  // A temporal value no restatement takes: the canonical rule names why
  // (another family or zone, or a count the unit cannot hold exactly).
  if (texts == Texts::Canonical && is_temporal_tag(dtype.tag()) &&
      (is_temporal_kind(given.kind()) || given.kind() == ScalarKind::Interval)) {
    // Run for the sake of its error, whose reason is more exact than a type mismatch; a successful
    // result is dropped and the ordinary check goes on. With the Check texts this step is skipped.
    Result<CanonicalOutcome> canonical = canonical_temporal(dtype, given);
    if (!canonical.ok()) return issue_reason(canonical.error());
  }
  return check_kind(dtype, given, depth, texts);
}

}  // namespace

std::optional<ValueIssue> check_datatype(const DataType& dtype, const Scalar& given, std::uint32_t depth) {
  return datatype_issue(dtype, given, depth, Texts::Check);
}

// Expects a value that datatype_issue has accepted for the same datatype. An unchanged outcome
// carries no value and tells the caller to keep the one it has, which spares copies of large
// nested values.
Result<CanonicalOutcome> canonicalize_validated(const DataType& dtype, const Scalar& value) {
  TM_ASSIGN_OR_RETURN(std::optional<Scalar> converted, string::code_text(dtype, value));
  if (converted) {
    TM_ASSIGN_OR_RETURN(CanonicalOutcome outcome, canonicalize_validated(dtype, *converted));
    // Changed in both cases: even when the converted value needs no more work, the caller still
    // holds the text it was read from, and "unchanged" would make it keep that text.
    return CanonicalOutcome::changed(outcome.is_unchanged() ? std::move(*converted) : std::move(*outcome.value));
  }
  const DataTypeTag tag = dtype.tag();
  if (auto range = integer_range(tag)) return canonical_integer(dtype, *range, value);
  if (tag == DataTypeTag::Float16 || tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64) {
    return canonical_float(tag, value);
  }
  if (is_decimal_tag(tag)) return canonical_decimal(dtype, value);
  if (is_temporal_tag(tag)) return canonical_temporal(dtype, value);
  if (is_sequence_tag(tag)) return canonical_sequence(dtype, value);
  switch (tag) {
    case DataTypeTag::Null:
    case DataTypeTag::Boolean:
      // These two datatypes have one physical form, so there is nothing to restate after the
      // check.
      return CanonicalOutcome::unchanged();
    case DataTypeTag::Interval:
      return canonical_interval(dtype.unit(), value);
    case DataTypeTag::Dictionary:
      return canonicalize_validated(dtype.dictionary().value, value);
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      return canonical_map(dtype, value);
    case DataTypeTag::Union:
      return canonical_union(dtype.members(), value);
    case DataTypeTag::Struct:
      return canonical_struct_row(dtype.children(), value);
    case DataTypeTag::RunEndEncoded:
      return child_outcome(dtype.run_end().values, value, {name_step(dtype.run_end().values)});
    default:
      if (internal::is_leaf_family(tag)) return internal::canonical_leaf(dtype, value);
      return validated_error(dtype);
  }
}

Result<Scalar> canonical_for_field(const Field& field, Scalar value) {
  // A null for a Variant field is left as a null scalar and is not passed to canonicalize_value;
  // whether the field may hold it is decided by the test further down.
  if (!(value.is_null() && field.dtype().tag() == DataTypeTag::Variant)) {
    auto canonical = defaults::canonicalize_value(field.dtype(), std::move(value));
    if (!canonical.ok()) return locate_error(canonical.error(), {name_step(field)});
    value = std::move(*canonical);
  }
  // Asked of the converted value, so a value that comes out of the conversion as null is refused
  // as well. A union pair with a null payload counts as null here too.
  if (!field.nullable() && is_null_for(field.dtype(), value)) {
    return locate_error(record_error("non-nullable field received null"), {name_step(field)});
  }
  return value;
}

Error validated_error(const DataType& dtype) {
  return record_error("validated " + keyword(dtype) + " value could not be canonicalized");
}

// The full path for one value: settle plain nulls, read text, check, then convert. The check must
// come before the conversion, which relies on it and has much less precise messages.
Result<Scalar> canonical_for_datatype(const DataType& dtype, Scalar value) {
  const DataTypeTag tag = dtype.tag();
  // A null of these three datatypes is not settled here, as their own rules decide what it means.
  // A null for any other datatype goes back untouched.
  if (value.is_null() && tag != DataTypeTag::Union && tag != DataTypeTag::RunEndEncoded &&
      tag != DataTypeTag::Variant) {
    return value;
  }
  auto converted = string::code_text(dtype, value);
  if (!converted.ok()) return record_error(iso_text_error(converted.error()));
  // The value itself is replaced, so that the return for an unchanged outcome hands back the
  // converted value and not the text.
  if (*converted) value = std::move(**converted);
  if (auto issue = datatype_issue(dtype, value, 0, Texts::Canonical)) return issue_error(*issue);
  TM_ASSIGN_OR_RETURN(CanonicalOutcome outcome, canonicalize_validated(dtype, value));
  if (outcome.is_unchanged()) return value;
  return std::move(*outcome.value);
}


Error locate_error(const Error& error, std::initializer_list<PathSegment> segments) {
  std::string text = "$";
  write_value_path(std::span<const PathSegment>(segments.begin(), segments.size()), text);
  if (const auto* record = error.as<err::InvalidRecord>()) {
    const std::string_view old = record->path;
    text += old.starts_with('$') ? old.substr(1) : old;
    return Error(err::InvalidRecord{std::move(text), record->reason});
  }
  // Any other kind of error becomes a record error holding its display text, so callers further
  // out can add steps to it in the same way.
  return Error(err::InvalidRecord{std::move(text), error.display()});
}

PathSegment path_segment_of(const FieldSegment& segment) {
  if (segment.kind == FieldSegment::Kind::Field) return PathSegment::name(segment.name);
  // A negative position does not become an index step; it falls through to a step that keeps the
  // segment's own spelling.
  if (segment.kind == FieldSegment::Kind::Index && segment.position >= 0) {
    return PathSegment::index(segment.position);
  }
  return PathSegment::step(SmallString(segment.display()));
}

ValueIssue prefix_name(ValueIssue reason, std::string_view name) {
  prefix(reason, {PathSegment::name(SmallString(name))});
  return reason;
}

// The second step counts only together with the first: given alone it is ignored and the reason
// comes back as it was.
ValueIssue prefix_segments(ValueIssue reason, const std::optional<PathSegment>& first,
                           const std::optional<PathSegment>& second) {
  if (!first) return reason;
  if (!second) {
    prefix(reason, {*first});
  } else {
    prefix(reason, {*first, *second});
  }
  return reason;
}

ValueIssue kind_mismatch(const DataType& dtype, const Scalar& offered, const Error& failure) {
  ValueIssue issue = expected_got(dtype, offered);
  issue.reason += ": ";
  issue.reason += failure.display();
  return issue;
}

Result<std::optional<Scalar>> canonical_row_child(const Field& child, std::size_t row, std::optional<Scalar> value) {
  // An absent value stays absent and is kept apart from a null scalar, which would go through the
  // conversion below.
  if (!value) return std::optional<Scalar>();
  auto canonical = defaults::canonicalize_value(child.dtype(), std::move(*value));
  if (!canonical.ok()) {
    // The inner call adds the column's name and the outer one the row in front of it, so row 4 of
    // a column price is reported at $[4].price.
    return locate_error(locate_error(canonical.error(), {name_step(child)}),
                        {PathSegment::index(static_cast<std::int64_t>(row))});
  }
  return std::optional<Scalar>(std::move(*canonical));
}

std::optional<ScalarList> fill_record_fields(std::span<const Field> fields, ScalarList values) {
  // A value with no field to hold it would be lost without a word.
  if (values.size() > fields.size()) return std::nullopt;
  // Noted before the resize, after which the size no longer tells given values from the filled
  // ones.
  const std::size_t given = values.size();
  values.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Past the given values a field takes null, which only a nullable field holds.
    auto canonical = canonical_for_field(fields[i], i < given ? std::move(values[i]) : Scalar());
    // One refused field discards the whole list; no partly converted row is handed out.
    if (!canonical.ok()) return std::nullopt;
    values[i] = std::move(*canonical);
  }
  return values;
}

// The caller's reason covers both failures, a value without an integer reading and a number
// outside 32 bits.
Result<std::int32_t> narrow_i32(const Scalar& value, std::string_view reason) {
  auto reading = signed_reading(value);
  if (!reading || !fits_i32(*reading)) return record_error(std::string(reason));
  return static_cast<std::int32_t>(*reading);
}

// Gives a list or map the container kind of the target without touching its contents; other values
// pass through. The kind is compared with before, the kind the caller started from, and joined
// with changed, so that earlier changes are not forgotten.
KindedValue with_target_kind(const DataType& target, ScalarKind before, Scalar value, bool changed) {
  if (const ScalarList* items = value.items()) {
    const ScalarKind kind = sequence_kind_of(target.tag());
    // The new scalar is complete before the assignment replaces the one that items points into, so
    // the pointer is still valid when it is read.
    if (kind != value.kind()) value = Scalar::sequence(kind, *items);
  } else if (const ScalarPairs* pairs = value.entries()) {
    const bool sorted = target.tag() == DataTypeTag::SortedMap;
    if (value.kind() != (sorted ? ScalarKind::SortedMap : ScalarKind::Map)) {
      // A stored map holds no repeated key, so neither builder refuses it.
      auto rekinded = sorted ? Scalar::sorted_map_as_given(*pairs) : Scalar::map_from_pairs(*pairs);
      // If the builder refuses, the value keeps its old kind and no error is raised.
      if (rekinded.ok()) value = std::move(*rekinded);
    }
  }
  const bool differs = value.kind() != before;
  return {std::move(value), changed || differs};
}

// Turns a parse error into an empty result, for callers that want to try a text without handling a
// failure. On success the text comes from the parsed code, not from the argument, and is copied
// because the code is local.
std::optional<std::string> lenient_isin(std::string_view text) {
  auto code = IsinCode::parse(text);
  if (!code.ok()) return std::nullopt;
  return std::string(code->text());
}

std::optional<std::string> lenient_figi(std::string_view text) {
  auto code = FIGICode::parse(text);
  if (!code.ok()) return std::nullopt;
  return std::string(code->text());
}

// Does the same by way of a scalar, whose text is copied out before the scalar goes out of scope.
std::optional<std::string> lenient_bloomberg(std::string_view text) {
  auto code = Scalar::bloomberg_from_text(text);
  if (!code.ok()) return std::nullopt;
  return std::string(*code->as_text());
}

}  // namespace tessmar::value::canonical
