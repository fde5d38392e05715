// Unification: the one data type that holds the values of two others.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "merge/merge.h"
#include "string/text_layout.h"

namespace tessmar {
namespace {

// A rule answers a type, gives no answer (the next rule is tried), or fails.
using Answer = Result<std::optional<DataType>>;

// A success that holds an empty optional, so it is not mistaken for a failure: the caller goes on
// to the next rule.
Answer no_rule() { return std::optional<DataType>(); }
Answer answer(DataType t) { return std::optional<DataType>(std::move(t)); }
// For builders that can refuse. Their error is passed on as a failure, which ends the search
// instead of letting a later rule answer.
Answer answer(Result<DataType> t) {
  if (!t.ok()) return std::move(t).error();
  return std::optional<DataType>(std::move(t).value());
}

// The named text types meet only themselves and null.
bool is_domain_text(DataTypeTag t) {
  switch (t) {
    case DataTypeTag::Version:
    case DataTypeTag::Url:
    case DataTypeTag::Urn:
    case DataTypeTag::Timezone:
    case DataTypeTag::MimeType:
    case DataTypeTag::MediaType:
      return true;
    default:
      return false;
  }
}

// The shapes the nested rules join; no leaf absorbs one of them.
bool is_shaped(DataTypeTag t) {
  // Dictionary and run-end types are not listed because unify() resolves them before the nested
  // and leaf rules run.
  return is_serie_tag(t) || t == DataTypeTag::Struct || t == DataTypeTag::Union ||
         t == DataTypeTag::Map || t == DataTypeTag::SortedMap;
}

bool is_wrapper(DataTypeTag t) { return t == DataTypeTag::Dictionary || t == DataTypeTag::RunEndEncoded; }

const DataType& value_type(const DataType& t) {
  const DataType* v = &t;
  // Wrappers can sit inside one another: a dictionary whose values are run-end encoded utf8 comes
  // down to utf8. The result refers into `t` and is valid only as long as `t` is.
  while (is_wrapper(v->tag())) {
    v = v->tag() == DataTypeTag::Dictionary ? &v->dictionary().value : &v->run_end().values.dtype();
  }
  return *v;
}

// ---- Nested rules ----

Answer unify_structs(const DataType& a, const DataType& b, UnifyOptions o) {
  const auto left = a.children();
  const auto right = b.children();
  std::unordered_map<std::string_view, std::size_t> right_by_name;
  right_by_name.reserve(right.size());
  // Fields pair up by name, not by position. emplace keeps the first index when a name repeats on
  // the right.
  for (std::size_t i = 0; i < right.size(); ++i) right_by_name.emplace(right[i].name(), i);
  std::vector<bool> matched(right.size(), false);
  std::vector<Field> children;
  children.reserve(left.size() + right.size());
  // The left order is kept and the unmatched right fields follow in theirs: {a, b} with {b, c}
  // gives {a, b, c}, where a and c become nullable.
  for (const Field& child : left) {
    if (auto it = right_by_name.find(child.name()); it != right_by_name.end()) {
      matched[it->second] = true;
      TM_ASSIGN_OR_RETURN(Field merged, Field::merge(child, right[it->second], o));
      children.push_back(std::move(merged));
    } else {
      children.push_back(child);
      // Rows coming from the other side have no value for this field, so it has to admit null
      // whatever it declared before.
      children.back().set_nullable(true);
    }
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    if (matched[i]) continue;
    children.push_back(right[i]);
    children.back().set_nullable(true);
  }
  return answer(DataType::new_struct(std::move(children)));
}

Answer unify_unions(const DataType& a, const DataType& b, UnifyOptions o) {
  const auto left = a.members();
  const auto right = b.members();
  std::vector<UnionMember> members;
  members.reserve(left.size() + right.size());
  std::vector<bool> matched(right.size(), false);
  for (const UnionMember& member : left) {
    // Members pair up by type id, since that is what a union's rows refer to; names play no part
    // in the match.
    const auto it = std::find_if(right.begin(), right.end(),
                                 [&](const UnionMember& r) { return r.type_id == member.type_id; });
    if (it == right.end()) {
      // Taken over without being made nullable: a union row selects one member, so a member that
      // the other side lacks is just never selected by its rows.
      members.push_back(member);
      continue;
    }
    matched[static_cast<std::size_t>(it - right.begin())] = true;
    TM_ASSIGN_OR_RETURN(Field merged, Field::merge(member.field, it->field, o));
    members.push_back(UnionMember{member.type_id, std::move(merged)});
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    if (!matched[i]) members.push_back(right[i]);
  }
  // Dense only if both sides are; one sparse side makes the result sparse, whatever the direction.
  const bool dense = a.union_mode() == UnionMode::Dense && b.union_mode() == UnionMode::Dense;
  return answer(DataType::new_union(std::move(members), dense ? UnionMode::Dense : UnionMode::Sparse, true));
}

Answer unify_maps(const DataType& a, const DataType& b, UnifyOptions o) {
  // The key and value are joined as children of the entries field, so no separate rule is needed
  // for them.
  TM_ASSIGN_OR_RETURN(Field entries, Field::merge(a.entries(), b.entries(), o));
  // The result may claim sorted keys only if both sides do, because the values of an unsorted side
  // could break that promise.
  return answer(DataType::new_map(std::move(entries), a.keys_sorted() && b.keys_sorted()));
}

// Serie, SerieView, LargeSerie, LargeSerieView.
int serie_rank(DataTypeTag t) {
  // The default stands for LargeSerieView. A fixed-size tag would be ranked with it, so
  // unify_series must not pass one in.
  switch (t) {
    case DataTypeTag::Serie: return 0;
    case DataTypeTag::SerieView: return 1;
    case DataTypeTag::LargeSerie: return 2;
    default: return 3;
  }
}

// Once a fixed-size side meets a different length or layout, the fixed, plain
// and view layouts all meet as a view: ranks 1 to 3 build these.
int loose_serie_rank(DataTypeTag t) {
  return t == DataTypeTag::LargeSerie ? 2 : t == DataTypeTag::LargeSerieView ? 3 : 1;
}

Answer unify_series(const DataType& a, const DataType& b, UnifyOptions o) {
  // The items are joined first, so items that cannot be joined fail the whole pair before a layout
  // is chosen.
  TM_ASSIGN_OR_RETURN(Field item, Field::merge(a.item(), b.item(), o));
  const bool fixed_a = a.tag() == DataTypeTag::FixedSizeSerie;
  const bool fixed_b = b.tag() == DataTypeTag::FixedSizeSerie;
  if (!fixed_a && !fixed_b) {
    // Comparing with `upscale` picks the higher rank upwards and the lower one downwards: Serie
    // with LargeSerie gives LargeSerie up and Serie down. On a tie both tags are the same.
    const bool a_higher = serie_rank(a.tag()) >= serie_rank(b.tag());
    return answer(DataType::serie_of(a_higher == o.upscale ? a.tag() : b.tag(), std::move(item)));
  }
  // The length survives only when both sides agree on it.
  if (fixed_a && fixed_b && a.length() == b.length()) {
    return answer(DataType::new_fixed_size_serie(std::move(item), a.length()));
  }
  const int ra = loose_serie_rank(a.tag()), rb = loose_serie_rank(b.tag());
  static constexpr DataTypeTag kByRank[] = {DataTypeTag::SerieView, DataTypeTag::LargeSerie,
                                            DataTypeTag::LargeSerieView};
  // Ranks start at 1, hence the - 1. Lengths 3 and 4 both rank 1 and meet as SerieView in either
  // direction; a fixed-size side with LargeSerie gives LargeSerie up and SerieView down.
  return answer(DataType::serie_of(kByRank[(o.upscale ? std::max(ra, rb) : std::min(ra, rb)) - 1],
                                   std::move(item)));
}

Answer unify_nested(const DataType& a, const DataType& b, UnifyOptions o) {
  // Both sides must have the same shape. A struct against a serie, say, finds no rule here and
  // none among the leaf rules either, so it ends at the fallback in unify().
  const DataTypeTag ta = a.tag(), tb = b.tag();
  if (ta == DataTypeTag::Struct && tb == DataTypeTag::Struct) return unify_structs(a, b, o);
  if (ta == DataTypeTag::Union && tb == DataTypeTag::Union) return unify_unions(a, b, o);
  auto is_map = [](DataTypeTag t) { return t == DataTypeTag::Map || t == DataTypeTag::SortedMap; };
  if (is_map(ta) && is_map(tb)) return unify_maps(a, b, o);
  if (is_serie_tag(ta) && is_serie_tag(tb)) return unify_series(a, b, o);
  return no_rule();
}

// ---- Leaf rules ----

Answer checked_bytes(DataType t) {
  // The inputs may not have been validated, and a width taken over from one of them could be 0.
  // Answers that may carry a width go through here for that reason.
  if (has_width(t.tag()) && t.width() == 0) {
    return Error(err::InvalidDataType{"bytes", "expected a width of at least one byte, got 0"});
  }
  return answer(std::move(t));
}

// Layout codes: 0 binary, 1 large, 2 view, 3 large view, 4 fixed, 5 sized.
Answer unify_byte_layouts(const DataType& a, const DataType& b, bool upscale) {
  // Codes from here up carry a width. Below it the code is a pair of flags: bit 0 for large, bit 1
  // for view.
  constexpr std::uint32_t kFixed = 4;
  const std::uint32_t ca = binary_layout_code(a.tag()), cb = binary_layout_code(b.tag());
  // Relies on the six binary tags following one another in the enum in the order of their codes.
  auto of_code = [](std::uint32_t code) {
    return static_cast<DataTypeTag>(static_cast<std::uint32_t>(DataTypeTag::Binary) + code);
  };
  if (ca == cb) {
    // The same layout without a width, or with equal widths, needs no joining.
    if (ca < kFixed || a.width() == b.width()) return checked_bytes(a);
    // Two fixed widths meet upwards as sized; two sized widths stay sized.
    if (upscale) {
      // Fixed widths 4 and 8 meet as sized 8: a fixed 8 could not hold the 4-byte values as they
      // are.
      return checked_bytes(DataType::with_width(DataTypeTag::SizedBinary, std::max(a.width(), b.width())));
    }
    // Downwards the layout stays and the smaller width wins, so fixed 4 and 8 give fixed 4.
    return checked_bytes(DataType::with_width(a.tag(), std::min(a.width(), b.width())));
  }
  if (ca < kFixed && cb < kFixed) {
    const bool large_a = ca & 1, large_b = cb & 1, view_a = ca & 2, view_b = cb & 2;
    // Large needs one side upwards and both downwards, while view needs both in either direction.
    // Large (1) with view (2) therefore gives large upwards and plain binary downwards.
    const bool large = upscale ? (large_a || large_b) : (large_a && large_b);
    return answer(DataType(of_code((large ? 1u : 0u) | (view_a && view_b ? 2u : 0u))));
  }
  // Mixed pairs: which side is bounded decides; the rule is symmetric.
  const bool a_bounded = ca >= kFixed;
  // With one bounded side, that side lands here. With two, one fixed and one sized, this is simply
  // `a`, and the end of the function sorts them by tag.
  const DataType& bounded = a_bounded ? a : b;
  const DataType& other = a_bounded ? b : a;
  const std::uint32_t co = binary_layout_code(other.tag());
  if (bounded.tag() == DataTypeTag::FixedBinary && co < kFixed) {
    // Upwards the variable layout is kept whole, view or not; downwards the fixed width wins.
    return checked_bytes(upscale ? other : bounded);
  }
  if (co < kFixed) {  // sized with a variable layout
    if (!upscale) return checked_bytes(bounded);
    // Only the large flag is carried over: a large view gives LargeBinary and a view gives Binary.
    return answer(DataType(co & 1 ? DataTypeTag::LargeBinary : DataTypeTag::Binary));
  }
  // Sized with fixed: upwards the sized, downwards the fixed, each with its own width.
  const DataType& sized = bounded.tag() == DataTypeTag::SizedBinary ? bounded : other;
  const DataType& fixed = bounded.tag() == DataTypeTag::SizedBinary ? other : bounded;
  return checked_bytes(upscale ? sized : fixed);
}

Answer unify_bytes(const DataType& a, const DataType& b, UnifyOptions o) {
  const bool bytes_a = is_binary_tag(a.tag()), bytes_b = is_binary_tag(b.tag());
  if (!bytes_a && !bytes_b) return no_rule();
  if (bytes_a && bytes_b) return unify_byte_layouts(a, b, o.upscale);
  const DataType& bytes = bytes_a ? a : b;
  const DataType& other = bytes_a ? b : a;
  // In strict mode bytes join only bytes. Shaped types are turned away too, so that a struct is
  // not absorbed into a byte column.
  if (o.strict || is_shaped(other.tag())) return no_rule();
  if (is_string_tag(other.tag()) || other.tag() == DataTypeTag::Uuid) {
    const auto width = bytes.fixed_byte_width();
    // Both sides must have a width and agree on it. A 16-byte binary against a type that is also
    // 16 bytes wide becomes fixed binary upwards and keeps the other type downwards.
    if (width && width == other.fixed_byte_width()) {
      if (!o.upscale) return answer(other);
      return checked_bytes(DataType::with_width(DataTypeTag::FixedBinary, *width));
    }
  }
  // Otherwise bytes absorb the other leaf in both directions, keeping their own layout.
  return answer(bytes);
}

Answer unify_text(const DataType& a, const DataType& b, UnifyOptions o) {
  // A pair with a byte side is the business of unify_bytes; if that found no rule, text must not
  // answer in its place.
  if (is_binary_tag(a.tag()) || is_binary_tag(b.tag())) return no_rule();
  const auto la = string::text_layout(a);
  const auto lb = string::text_layout(b);
  if (la && lb) return answer(string::merge_text_layouts(a, *la, b, *lb, o.upscale));
  if (!la && !lb) return no_rule();
  // The tag tested is that of the side that is not text.
  if (o.strict || is_shaped((la ? b : a).tag())) return no_rule();
  // Text absorbs the other leaf in both directions: text with int64 stays text, in the layout of
  // the text side.
  return answer(string::text_type(la ? *la : *lb));
}

// This and the float test below are range checks, so they depend on the enum keeping the signed
// integers, then the unsigned ones, and the floats in unbroken runs of increasing width.
bool is_integer(DataTypeTag t) { return t >= DataTypeTag::Int8 && t <= DataTypeTag::UInt64; }
bool is_float(DataTypeTag t) { return t >= DataTypeTag::Float16 && t <= DataTypeTag::Float64; }

// log2 of the byte width: 0 for the 8-bit integers up to 3 for the 64-bit ones.
int integer_size_step(DataTypeTag t) {
  const int tag = static_cast<int>(t);
  return t <= DataTypeTag::Int64 ? tag - static_cast<int>(DataTypeTag::Int8)
                                 : tag - static_cast<int>(DataTypeTag::UInt8);
}

// int8 < uint8 < int16 < uint16 < int32 < uint32 < int64 < uint64.
int integer_rank(DataTypeTag t) { return 2 * integer_size_step(t) + (t >= DataTypeTag::UInt8 ? 1 : 0); }

// A decimal side as the decimal rule sees it: integer digits, scale and the
// decimal width it brings (none for an integer).
struct DecimalSide {
  // Digits left of the point as precision minus a positive scale: decimal(10,2) has 8. A negative
  // scale is not taken off, so decimal(5,-2) has 5 here.
  int integer_digits;
  int scale;
  // Empty for an integer, so it has no say when the result's width is raised.
  std::optional<DataTypeTag> width;
};

DecimalSide decimal_side(const DataType& t) {
  if (is_integer(t.tag())) {
    // Digits of the largest unsigned value of each size: 255, 65535, 4294967295 and
    // 18446744073709551615. Signed types share the table, so int64 counts 20 digits though 19
    // would do.
    static constexpr int kDigits[] = {3, 5, 10, 20};
    return {kDigits[integer_size_step(t.tag())], 0, std::nullopt};
  }
  return {t.precision() - std::max(0, static_cast<int>(t.scale())), t.scale(), t.tag()};
}

// The digits left of the point that a side's values reach: a negative scale's
// zeros count too (decimal32(5,-2) reaches 9999900, seven digits).
int reached_integer_digits(const DecimalSide& side) { return side.integer_digits - std::min(side.scale, 0); }

Answer unify_decimals(const DataType& a, const DataType& b, bool upscale) {
  const DecimalSide da = decimal_side(a), db = decimal_side(b);
  // Decimal(10,2) with int32, worked through: the integer digits are 8 and 10. Upwards the scale
  // is 2 and the precision 10 + 2 = 12; downwards the scale is 0 and the precision 10.
  const int scale = upscale ? std::max(da.scale, db.scale) : std::min(da.scale, db.scale);
  // Not capped at the widest precision: a cap would drop integer digits a side
  // holds, so a precision past 76 goes to the decimal rule, which refuses it.
  int precision = std::max(da.integer_digits, db.integer_digits) + std::max(scale, 0);
  // Upwards the result holds both, so the digits a negative scale adds are kept
  // (this never lowers the count above; downwards that count is already the wider).
  if (upscale) {
    // For decimal(5,-2) with decimal(3,0) the scale is 0 and the reach is 7 and 3 digits, so the
    // precision is 7, where the count above gave 5. With scales -2 and -3 at precision 5 the reach
    // is 8, and 8 - 2 = 6 digits are stored.
    precision = std::max(reached_integer_digits(da), reached_integer_digits(db)) + scale;
  }
  // A scale larger than the precision makes the integer digits negative; a decimal still needs at
  // least one digit.
  if (precision <= 0) precision = 1;
  // Only unvalidated inputs reach past the byte; any such precision is refused alike.
  precision = std::min(precision, 255);
  // The limits above keep the value within 1 to 255, so this cast loses nothing.
  const auto p = static_cast<std::uint8_t>(precision);
  const auto s = static_cast<std::int8_t>(scale);
  TM_ASSIGN_OR_RETURN(DataType narrowest, DataType::decimal(p, s));
  if (!upscale) return answer(std::move(narrowest));
  // Upwards the result is never narrower than the widest decimal given.
  DataTypeTag tag = narrowest.tag();
  // Compares tags as widths, which needs the decimal tags to be declared from narrow to wide. A
  // decimal128(5,0) with a decimal32(5,0) stays decimal128, although five digits would fit the
  // narrower type.
  for (const auto& w : {da.width, db.width}) {
    if (w && *w > tag) tag = *w;
  }
  if (tag == narrowest.tag()) return answer(std::move(narrowest));
  // The precision was checked for the narrowest width, not for the raised one, and the constructor
  // below does not check, so the test has to come first.
  TM_TRY(check_precision_scale(tag, p, s));
  return answer(DataType::decimal_unchecked(tag, p, s));
}

Answer unify_numeric(const DataType& a, const DataType& b, UnifyOptions o) {
  const DataTypeTag ta = a.tag(), tb = b.tag();
  // Picks the wider float upwards and the narrower downwards.
  if (is_float(ta) && is_float(tb)) return answer((ta > tb) == o.upscale ? a : b);
  // A float beats an integer whatever the widths and the direction: int64 with float16 gives
  // float16.
  if (is_float(ta) && is_integer(tb)) return answer(a);
  if (is_integer(ta) && is_float(tb)) return answer(b);
  if (is_integer(ta) && is_integer(tb)) {
    // int32 ranks 4 and uint32 ranks 5, so the pair gives uint32 upwards and int32 downwards.
    return answer((integer_rank(ta) > integer_rank(tb)) == o.upscale ? a : b);
  }
  const bool exact_a = is_integer(ta) || is_decimal_tag(ta);
  const bool exact_b = is_integer(tb) || is_decimal_tag(tb);
  // Two integers have returned already, so at least one side is a decimal here. A decimal with a
  // float is left without a rule.
  if (exact_a && exact_b) return unify_decimals(a, b, o.upscale);
  return no_rule();
}

enum class TemporalClass { None, Date, Time, DateTime, Duration };

TemporalClass temporal_class(DataTypeTag t) {
  switch (t) {
    case DataTypeTag::Date32:
    case DataTypeTag::Date64: return TemporalClass::Date;
    case DataTypeTag::Time32:
    case DataTypeTag::Time64: return TemporalClass::Time;
    case DataTypeTag::DateTime64: return TemporalClass::DateTime;
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64: return TemporalClass::Duration;
    default: return TemporalClass::None;
  }
}

// Day 0, second to nanosecond 1 to 4, every interval layout 5.
int resolution_rank(TimeUnit u) { return std::min(static_cast<int>(u), 5); }

Answer unify_temporal(const DataType& a, const DataType& b, UnifyOptions o) {
  const TemporalClass cls = temporal_class(a.tag());
  // Only types of one class join; a date with a datetime finds no rule here.
  if (cls == TemporalClass::None || cls != temporal_class(b.tag())) return no_rule();
  if (cls == TemporalClass::Date) {
    // Dates ignore the direction: one Date64 side is enough for Date64. They return before units
    // are compared, as the tag alone decides.
    const bool wide = a.tag() == DataTypeTag::Date64 || b.tag() == DataTypeTag::Date64;
    return answer(DataType(wide ? DataTypeTag::Date64 : DataTypeTag::Date32));
  }
  const int ra = resolution_rank(a.unit()), rb = resolution_rank(b.unit());
  // Second (1) with nanosecond (4) gives nanosecond upwards and second downwards. Equal ranks keep
  // the unit of `a`.
  const TimeUnit unit = ra == rb || (ra > rb) == o.upscale ? a.unit() : b.unit();
  switch (cls) {
    case TemporalClass::Time:
      if (!is_resolution(unit)) return no_rule();
      // The width follows the joined unit, not the inputs: a Time64 brought down to seconds
      // becomes Time32.
      return answer(DataType::with_unit(
          unit <= TimeUnit::Millisecond ? DataTypeTag::Time32 : DataTypeTag::Time64, unit));
    case TemporalClass::DateTime:
      if (!is_resolution(unit)) return no_rule();
      // A naive side takes the zone of the other. If both have a zone, that of `a` is kept, so for
      // two different zones the order of the arguments decides the result.
      return answer(DataType::datetime64_unchecked(
          unit, a.timezone().is_naive() ? b.timezone() : a.timezone()));
    // Only durations get here: the other classes have returned or have their own case.
    default: {
      if (is_interval_layout(unit)) return no_rule();
      // One 64-bit side makes the result 64-bit in either direction, so only the unit follows
      // `upscale`.
      const bool wide = a.tag() == DataTypeTag::Duration64 || b.tag() == DataTypeTag::Duration64;
      return answer(DataType::with_unit(wide ? DataTypeTag::Duration64 : DataTypeTag::Duration32, unit));
    }
  }
}

Answer unify_leaf(const DataType& a, const DataType& b, UnifyOptions o) {
  // The order matters: bytes come before text, so bytes with text is settled by the byte rule.
  // Text comes before the numeric and temporal rules and absorbs their types.
  for (auto rule : {unify_bytes, unify_text, unify_numeric, unify_temporal}) {
    Answer found = rule(a, b, o);
    // Both a failure and a found type end the search; only an empty answer moves on to the next
    // rule.
    if (!found.ok() || found->has_value()) return found;
  }
  return no_rule();
}

}  // namespace

Result<DataType> DataType::unify(const DataType& a, const DataType& b, UnifyOptions options) {
  if (a == b) return a;
  // Null adds no values of its own, so the other type is taken unchanged.
  if (a.tag() == DataTypeTag::Null) return b;
  if (b.tag() == DataTypeTag::Null) return a;
  // Tested before the wrappers are opened, so a dictionary against one of these types goes to the
  // merge as a whole, not by its value type.
  if (is_domain_text(a.tag()) || is_domain_text(b.tag())) return merge::merge_datatypes(a, b);

  if (a.tag() == DataTypeTag::Dictionary) {
    // With only one dictionary the encoding is dropped: dictionary values of utf8 against
    // large_utf8 are joined as two plain text types. All wrappers of `a` come off at once, so this
    // recursion ends.
    if (b.tag() != DataTypeTag::Dictionary) return unify(value_type(a), b, options);
    TM_ASSIGN_OR_RETURN(DataType key, unify(a.dictionary().key, b.dictionary().key, options));
    TM_ASSIGN_OR_RETURN(DataType value, unify(a.dictionary().value, b.dictionary().value, options));
    return new_dictionary(std::move(key), std::move(value));
  }
  if (a.tag() == DataTypeTag::RunEndEncoded) {
    // If `b` is a dictionary here, it is still wrapped in the recursive call and is opened by the
    // test on `b` below.
    if (b.tag() != DataTypeTag::RunEndEncoded) return unify(value_type(a), b, options);
    TM_ASSIGN_OR_RETURN(Field run_ends, Field::merge(a.run_end().run_ends, b.run_end().run_ends, options));
    TM_ASSIGN_OR_RETURN(Field values, Field::merge(a.run_end().values, b.run_end().values, options));
    return run_end_encoded(std::move(run_ends), std::move(values));
  }
  // Here `a` is no wrapper, so `b` is reduced to its values.
  if (is_wrapper(b.tag())) return unify(a, value_type(b), options);

  // A failure inside a nested type returns from here at once; only an empty answer lets the leaf
  // rules try.
  TM_ASSIGN_OR_RETURN(std::optional<DataType> nested, unify_nested(a, b, options));
  if (nested) return std::move(*nested);
  TM_ASSIGN_OR_RETURN(std::optional<DataType> leaf, unify_leaf(a, b, options));
  if (leaf) return std::move(*leaf);
  // No rule answered, so the plain merge decides, without the options.
  return merge::merge_datatypes(a, b);
}

}  // namespace tessmar
