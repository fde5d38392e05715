// The TOML writer of values: the check of a whole document before its first
// byte, then one line per root entry over a buffer or a byte writer.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <limits>
#include <string>
#include <unordered_set>

#include "codec/text_out.h"
#include "datatype/temporal_text.h"
#include "decimal/decimal.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "toml/toml.h"
#include "variant/variant.h"

namespace tessmar::toml {
namespace {

using Int128 = __int128;

// Keys and quoted values share this one rule, since both go through put_basic, so changing a flag
// changes how keys are escaped as well.
constexpr codec::QuoteRule kBasicString{true, false, true};
constexpr std::int64_t kMillisPerDay = 86'400'000;

// The 0 fills the byte position of the shared codec error. A writer has no input position to give,
// so its messages read "at byte 0".
Error refusal(std::string_view reason) { return Error(err::Codec{"toml", 0, std::string(reason)}); }

// Answers true for a value that is no integer at all, so a true result alone does not permit
// reading as_i64. The unsigned bound is compared in 128 bits, which keeps 9223372036854775808 from
// wrapping to a negative number; it is one past the maximum and is refused.
bool fits_i64(const Scalar& v) {
  if (auto s = v.as_signed()) {
    return *s >= std::numeric_limits<std::int64_t>::min() && *s <= std::numeric_limits<std::int64_t>::max();
  }
  if (auto u = v.as_unsigned()) return *u <= static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return true;
}

// The caller must have seen the Variant kind first, because as_variant is dereferenced without a
// test.
Result<Scalar> decoded(const Scalar& v) {
  const auto [metadata, bytes] = *v.as_variant();
  return Variant::decode_bytes(metadata, bytes);
}

// Keys of one table must differ in their text: a reader takes no repeated key.
Status keys_unique(const ScalarPairs& pairs) {
  if (pairs.size() < 2) return ok_status();
  // Up to 16 keys are compared pairwise, at most 120 comparisons with no allocation. Larger tables
  // pay for a hash set to avoid the quadratic growth.
  if (pairs.size() <= 16) {
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Dereferencing as_text needs a key that has text. keys_carry_text proves that for the
        // whole table before it calls here.
        if (*pairs[i].first.as_text() == *pairs[j].first.as_text()) return refusal("TOML table keys must be unique");
      }
    }
    return ok_status();
  }
  // The set holds views of the key texts and not copies, so the pairs have to stay unchanged while
  // it lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (!seen.insert(*key.as_text()).second) return refusal("TOML table keys must be unique");
  }
  return ok_status();
}

// Finishes the text check over the whole table before comparing keys, as keys_unique reads their
// texts unchecked. The caller picks the message: a bad key in the root means the root is no
// record, while one further down is a bad table key.
Status keys_carry_text(const ScalarPairs& pairs, std::string_view refusal_text) {
  for (const auto& [key, value] : pairs) {
    if (!key.as_text()) return refusal(refusal_text);
  }
  return keys_unique(pairs);
}

template <class Out>
Status put_basic(Out& out, std::string_view text) {
  return codec::put_quoted(out, text, kBasicString);
}

// NaN and the infinities are settled first because they have their own TOML words and no digits.
// The sign of a NaN is dropped, that of an infinity is kept.
template <class Out>
Status float_into(Out& out, double value) {
  if (std::isnan(value)) return out.put("nan");
  if (std::isinf(value)) return out.put(value < 0 ? "-inf" : "inf");
  // The document digits always hold a point or an exponent: a float reads back as one.
  return out.put(json::float_text(value).view());
}

// When the count has no clock text, it is written as a bare integer instead of failing. A zone is
// refused, since neither form could carry it.
template <class Out>
Status time_of_day_into(Out& out, std::int64_t count, TimeUnit unit, Timezone zone) {
  if (!zone.is_naive()) return refusal(json::kZonedTimeOfDay);
  if (auto text = temporal::format_time_of_day(count, unit)) return put_basic(out, *text);
  return codec::put_signed(out, count);
}

// Text where the unit allows it, else the bare count: -250 microseconds becomes the string
// "-PT0.000250S", but 3 days become the integer 3.
template <class Out>
Status duration_into(Out& out, std::int64_t count, TimeUnit unit, Timezone zone) {
  if (!zone.is_naive()) return refusal(json::kZonedDuration);
  if (auto text = temporal::format_duration(count, unit)) return put_basic(out, *text);
  return codec::put_signed(out, count);
}

// Writes one value by recursion: value() picks the form, and the container methods call it again
// for their items. A null unit means compact output; a non-null unit, even an empty one, puts
// array items on their own lines. Only the pointer is kept, so the string view must outlive the
// writer.
template <class Out>
class Writer {
 public:
  Writer(Out out, const std::string_view* unit) : out_(out), unit_(unit) {}

  // Refusals here are found while writing, so earlier bytes may be out already: for the list 1,
  // null, the text "[1, " has been put before the null is refused. Document callers run
  // encode_document first to avoid that.
  Status value(const Scalar& v, std::size_t level) {
    switch (v.kind()) {
      case ScalarKind::Null: return refusal("TOML cannot represent null");
      case ScalarKind::Boolean: return out_.put(*v.as_bool() ? "true" : "false");
      // The narrower floats are widened to double before printing, so an F32 of 0.1 shows the
      // digits 0.10000000149011612.
      case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64: return float_into(out_, *v.as_f64());
      // Decimals go out as strings, which keeps their scale: 1250 with scale 2 is "12.50". A TOML
      // float would not preserve it.
      case ScalarKind::D32: return put_basic(out_, Decimal::to_text(*v.as_d32()));
      case ScalarKind::D64: return put_basic(out_, Decimal::to_text(*v.as_d64()));
      case ScalarKind::D128: return put_basic(out_, Decimal::to_text(*v.as_d128()));
      case ScalarKind::D256: return put_basic(out_, Decimal::to_text(*v.as_d256()));
      case ScalarKind::Date32: case ScalarKind::Date64: case ScalarKind::Time32: case ScalarKind::Time64:
      case ScalarKind::DateTime64: return temporal_value(v);
      case ScalarKind::Duration32: case ScalarKind::Duration64: {
        const auto [count, unit] = *v.as_temporal();
        return duration_into(out_, count, unit, *v.as_timezone());
      }
      case ScalarKind::Interval: return interval(*v.as_interval());
      case ScalarKind::Map: case ScalarKind::SortedMap: return table(*v.entries(), level);
      case ScalarKind::Struct: return record(*v.fields(), level);
      case ScalarKind::Variant: {
        // The variant adds no level of its own. Its decoded value takes the variant's place and
        // lives in this frame until written.
        TM_ASSIGN_OR_RETURN(Scalar inner, decoded(v));
        return value(inner, level);
      }
      default: break;
    }
    if (v.as_signed() || v.as_unsigned()) {
      // The range test has to come before as_i64 is dereferenced on the next line.
      if (!fits_i64(v)) return refusal("TOML integer exceeds i64");
      return codec::put_signed(out_, *v.as_i64());
    }
    if (auto b64 = json::base64_text(v)) return put_basic(out_, *b64);
    // Declared outside the condition so that a text viewing this buffer is still valid when
    // put_basic reads it.
    std::string scratch;
    if (auto text = json::leaf_text(v, scratch)) return put_basic(out_, *text);
    if (const ScalarList* items = v.items()) return array(*items, level);
    return refusal("TOML cannot hold a " + std::string(v.type_name()) + " value");
  }

 private:
  // Tries three forms in order: a native TOML date or time without quotes, then a quoted text,
  // then the raw count. The last loses the unit, so it serves just where no text exists.
  Status temporal_value(const Scalar& v) {
    const auto [count, unit] = *v.as_temporal();
    const Timezone zone = *v.as_timezone();
    const bool time = v.kind() == ScalarKind::Time32 || v.kind() == ScalarKind::Time64;
    // This must precede datetime_of, which ignores the zone of a time of day and would write the
    // time with the zone silently gone.
    if (time && !zone.is_naive()) return refusal(json::kZonedTimeOfDay);
    if (auto form = datetime_of(v)) return out_.put(datetime_text(*form));
    if (time) return time_of_day_into(out_, count, unit, zone);
    // Reached when no native form exists, as for a named zone, whose text with the zone in
    // brackets goes out as a string.
    if (v.kind() == ScalarKind::DateTime64) {
      if (auto text = json::datetime_text(v)) return put_basic(out_, *text);
    }
    return codec::put_signed(out_, count);
  }

  Status interval(const Scalar::IntervalParts& p) {
    switch (p.layout) {
      case TimeUnit::YearMonth: return codec::put_signed(out_, p.months);
      // Nanoseconds are cut to milliseconds toward zero: 2 days and 1,500,000 ns give [2, 1], and
      // the half millisecond is lost.
      case TimeUnit::DayTime: return codec::put_integer_list(out_, {p.days, p.nanoseconds / 1'000'000});
      case TimeUnit::MonthDayNano: return codec::put_integer_list(out_, {p.months, p.days, p.nanoseconds});
      default: return refusal(json::kBadIntervalLayout);
    }
  }

  Status units(std::size_t count) {
    // An empty unit still breaks lines, but leaves nothing to put before the items.
    if (unit_->empty()) return ok_status();
    for (std::size_t i = 0; i < count; ++i) TM_TRY(out_.put(*unit_));
    return ok_status();
  }

  // In the broken form the last item has a comma too, which TOML permits in arrays. Items are
  // indented by level + 1 and the closing bracket by level, so it lines up with the line that
  // opened it. An empty array stays "[]" in both forms.
  Status array(const ScalarList& items, std::size_t level) {
    if (unit_ != nullptr && !items.empty()) {
      TM_TRY(out_.put("[\n"));
      for (const Scalar& item : items) {
        TM_TRY(units(level + 1));
        TM_TRY(value(item, level + 1));
        TM_TRY(out_.put(",\n"));
      }
      TM_TRY(units(level));
      return out_.put(']');
    }
    TM_TRY(out_.put('['));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) TM_TRY(out_.put(", "));
      TM_TRY(value(items[i], level));
    }
    return out_.put(']');
  }

  Status entry(std::string_view key, const Scalar& v, std::size_t level) {
    TM_TRY(put_basic(out_, key));
    TM_TRY(out_.put(" = "));
    return value(v, level);
  }

  // Stays on one line under an indent too, since TOML 1.0 allows no line break between the entries
  // of an inline table. For that reason level is passed on unchanged, and just the arrays inside
  // may break. Key text is tested again because write_value comes here without the document check;
  // repeated keys are not looked for.
  Status table(const ScalarPairs& pairs, std::size_t level) {
    TM_TRY(out_.put('{'));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto key = pairs[i].first.as_text();
      if (!key) return refusal("TOML table keys must be strings");
      if (i > 0) TM_TRY(out_.put(", "));
      TM_TRY(entry(*key, pairs[i].second, level));
    }
    return out_.put('}');
  }

  Status record(const ScalarFields& fields, std::size_t level) {
    TM_TRY(out_.put('{'));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) TM_TRY(out_.put(", "));
      TM_TRY(entry(fields[i].first.view(), fields[i].second, level));
    }
    return out_.put('}');
  }

  // document() puts keys through its own Out while values pass through this copy, so an Out has to
  // be a handle onto one shared destination. State buffered inside the handle would put the bytes
  // out of order.
  Out out_;
  const std::string_view* unit_;
};

// The root entries, one line each.
template <class Out>
Status document(Out out, const Scalar& root, const std::string_view* unit) {
  // The root must have entries or fields, which encode_document guarantees; the else branch below
  // dereferences fields() without a test.
  Writer<Out> writer(out, unit);
  auto line = [&](std::string_view key, const Scalar& v) -> Status {
    TM_TRY(put_basic(out, key));
    TM_TRY(out.put(" = "));
    // Values start at level 0, so a broken array closes at the left margin.
    TM_TRY(writer.value(v, 0));
    return out.put('\n');
  };
  if (const ScalarPairs* pairs = root.entries()) {
    for (const auto& [key, v] : *pairs) {
      const auto text = key.as_text();
      if (!text) return refusal("TOML table keys must be strings");
      TM_TRY(line(*text, v));
    }
  } else {
    for (const auto& [name, v] : *root.fields()) TM_TRY(line(name.view(), v));
  }
  return ok_status();
}

// Keeps the last two digits, padded with a zero: 5 gives "05" and 123 gives "23". Callers have to
// split larger numbers first.
void two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

// Borrows the value, so the caller's Scalar must outlive the Root.
Root::Root(const Scalar& value) : value_(&value) {}
// The pointer is read from decoded_, as the parameter is already empty by then. This needs
// decoded_ declared ahead of value_, because members are initialized in declaration order.
Root::Root(std::unique_ptr<Scalar> decoded) : decoded_(std::move(decoded)), value_(decoded_.get()) {}
// The default move suffices: the decoded Scalar is on the heap and keeps its address when its
// owner moves, so value_ still points at it.
Root::Root(Root&&) noexcept = default;
Root& Root::operator=(Root&&) noexcept = default;
Root::~Root() = default;

// Breaks a temporal value into the calendar and clock parts of a native TOML form. An empty result
// is no error; it tells temporal_value to fall back to a string or a count.
std::optional<DateTime> datetime_of(const Scalar& value) {
  const auto temporal = value.as_temporal();
  if (!temporal) return std::nullopt;
  const auto [count, unit] = *temporal;
  DateTime form;
  auto set_date = [&](std::int64_t days) {
    const temporal::CivilDate date = temporal::civil_from_days(days);
    // TOML years have exactly four digits. Day 2,932,896 is 9999-12-31 and still fits; the next
    // day does not.
    if (date.year < 0 || date.year > 9999) return false;
    form.has_date = true;
    form.year = static_cast<std::int32_t>(date.year);
    form.month = static_cast<std::uint8_t>(date.month);
    form.day = static_cast<std::uint8_t>(date.day);
    return true;
  };
  auto set_time = [&](std::int64_t second_of_day, std::int64_t remainder, std::int64_t per_second) {
    form.has_time = true;
    form.hour = static_cast<std::uint8_t>(second_of_day / 3600);
    form.minute = static_cast<std::uint8_t>(second_of_day % 3600 / 60);
    form.second = static_cast<std::uint8_t>(second_of_day % 60);
    // Scales the remainder to nanoseconds: 500 at 1,000 units per second is 500 * 1,000,000 =
    // 500,000,000.
    form.nanosecond = static_cast<std::uint32_t>(remainder * (1'000'000'000 / per_second));
    form.fraction_digits = form.nanosecond == 0 ? 0 : 9;
  };
  switch (value.kind()) {
    case ScalarKind::Date32:
      if (!set_date(count)) return std::nullopt;
      return form;
    case ScalarKind::Date64:
      // A count inside a day would lose its time part as a date, so 86,400,001 has no form. Past
      // this test the division is exact, for negative counts too.
      if (count % kMillisPerDay != 0 || !set_date(count / kMillisPerDay)) return std::nullopt;
      return form;
    case ScalarKind::Time32: case ScalarKind::Time64: case ScalarKind::DateTime64: break;
    default: return std::nullopt;
  }
  const auto per_second = units_per_second(unit);
  if (!per_second) return std::nullopt;
  // Rounding down keeps the remainder non-negative before 1970: -1,500 ms is second -2 plus 500
  // ms, where plain division would give -1 and -500.
  std::int64_t seconds = temporal::floor_div(count, *per_second);
  const std::int64_t remainder = count - seconds * *per_second;
  if (value.kind() != ScalarKind::DateTime64) {
    // A time of day must lie within one day; 90,000 seconds does not, and temporal_value then
    // writes its count.
    if (seconds < 0 || seconds >= 86'400) return std::nullopt;
    set_time(seconds, remainder, *per_second);
    return form;
  }
  const Timezone zone = *value.as_timezone();
  if (zone.is_utc()) {
    form.has_offset = true;
  } else if (zone.is_fixed_offset()) {
    // A fixed offset is the same at each instant, so asking at 0 is enough. The count is in UTC
    // and TOML writes local time, hence the addition: 0 at +05:30 becomes 19,800 seconds, shown as
    // 05:30:00.
    const std::int32_t minutes = *zone.utc_offset_at(0) / 60;
    if (__builtin_add_overflow(seconds, static_cast<std::int64_t>(minutes) * 60, &seconds)) return std::nullopt;
    form.has_offset = true;
    form.offset_minutes = minutes;
  } else if (!zone.is_naive()) {
    // The offset of a named zone depends on the instant, and TOML has no place for the name.
    return std::nullopt;
  }
  // The day is split off after the offset is added, so the date is local too: 19:00 UTC at +05:30
  // is 88,200 seconds, giving the next day at 00:30.
  const std::int64_t days = temporal::floor_div(seconds, 86'400);
  if (!set_date(days)) return std::nullopt;
  set_time(seconds - days * 86'400, remainder, *per_second);
  return form;
}

// Writes the parts whose flags are set, and expects ranges as datetime_of produces them; a
// negative year would be garbled by the unsigned cast.
std::string datetime_text(const DateTime& value) {
  std::string out;
  if (value.has_date) {
    two(out, static_cast<unsigned>(value.year) / 100);
    two(out, static_cast<unsigned>(value.year) % 100);
    out.push_back('-');
    two(out, value.month);
    out.push_back('-');
    two(out, value.day);
    if (value.has_time) out.push_back('T');
  }
  if (value.has_time) {
    two(out, value.hour);
    out.push_back(':');
    two(out, value.minute);
    out.push_back(':');
    two(out, value.second);
    // A nonzero fraction is also what stops the loop that strips zeros. 500,000,000 is cut to
    // ".5", while 1 keeps its nine digits.
    if (value.nanosecond != 0) {
      char digits[10];
      std::snprintf(digits, sizeof digits, "%09u", value.nanosecond);
      std::string_view fraction(digits, 9);
      while (fraction.back() == '0') fraction.remove_suffix(1);
      out.push_back('.');
      out += fraction;
    }
  }
  if (value.has_offset) {
    if (value.offset_minutes == 0) {
      out.push_back('Z');
    } else {
      // The sign is taken off first so that hours and minutes divide cleanly: -90 gives 1 and 30,
      // written "-01:30".
      const std::int32_t magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
      out.push_back(value.offset_minutes < 0 ? '-' : '+');
      two(out, static_cast<unsigned>(magnitude / 60));
      out.push_back(':');
      two(out, static_cast<unsigned>(magnitude % 60));
    }
  }
  return out;
}

// Mirrors the refusals of Writer::value for nulls, integers and keys, and adds depth and key
// uniqueness. Depth is the number of containers already around the value.
Status check_encodable(const Scalar& value, std::uint64_t depth, std::uint64_t limit) {
  if (value.is_null()) return refusal("TOML cannot represent null");
  if (value.kind() == ScalarKind::Variant) {
    TM_ASSIGN_OR_RETURN(Scalar inner, decoded(value));
    return check_encodable(inner, depth, limit);
  }
  if (!fits_i64(value)) return refusal("TOML integer exceeds i64");
  const ScalarList* items = value.items();
  const ScalarPairs* pairs = value.entries();
  const ScalarFields* fields = value.fields();
  // Leaves return before the depth tests, so a plain value may sit inside the deepest container
  // allowed.
  if (items == nullptr && pairs == nullptr && fields == nullptr) return ok_status();
  if (pairs != nullptr) TM_TRY(keys_carry_text(*pairs, "TOML table keys must be strings"));
  // Stops at the maximum instead of wrapping to 0, which would pass both limits below.
  const std::uint64_t below = depth == UINT64_MAX ? depth : depth + 1;
  // The parser's limit is tested first and holds even when the caller allows more, so that written
  // text can be read back.
  if (below > kParserDepthLimit) return refusal("TOML nesting exceeds the parser limit");
  if (below > limit) return refusal("nesting depth limit exceeded while encoding");
  if (items != nullptr) {
    for (const Scalar& item : *items) TM_TRY(check_encodable(item, below, limit));
  } else if (pairs != nullptr) {
    for (const auto& [key, item] : *pairs) TM_TRY(check_encodable(item, below, limit));
  } else {
    for (const auto& [name, item] : *fields) TM_TRY(check_encodable(item, below, limit));
  }
  return ok_status();
}

// Checks the whole value and hands back the Root to write, producing no bytes. A Root made from a
// plain value borrows it; one made from a variant owns the decoded value.
Result<Root> encode_document(const Scalar& value, std::uint64_t limit) {
  std::unique_ptr<Scalar> inner;
  if (value.kind() == ScalarKind::Variant) {
    TM_ASSIGN_OR_RETURN(Scalar decoded_root, decoded(value));
    inner = std::make_unique<Scalar>(std::move(decoded_root));
  }
  const Scalar& root = inner ? *inner : value;
  // The root is itself one level of nesting, so a limit of 0 refuses an empty record too. The
  // entries below therefore start at depth 1.
  if (limit == 0) return refusal("nesting depth limit exceeded while encoding");
  if (const ScalarPairs* pairs = root.entries()) {
    TM_TRY(keys_carry_text(*pairs, "TOML document root must be a record"));
    for (const auto& [key, item] : *pairs) TM_TRY(check_encodable(item, 1, limit));
  } else if (const ScalarFields* fields = root.fields()) {
    for (const auto& [name, item] : *fields) TM_TRY(check_encodable(item, 1, limit));
  } else {
    return refusal("TOML document root must be a record");
  }
  return inner ? Root(std::move(inner)) : Root(value);
}

void write_basic_string(std::string_view text, std::string& out) {
  codec::BufferOut sink{out};
  (void)put_basic(sink, text);
}
Status write_basic_string(iobase::ByteWriter& out, std::string_view text) {
  codec::WriterOut sink{out};
  return put_basic(sink, text);
}

// Every writer, once for each sink.
#define TM_TOML_SINK(Sink)                                                                              \
  Status write_value(Sink& out, const Scalar& value, const std::string_view* unit, std::size_t level) { \
    return Writer(codec::out_of(out), unit).value(value, level);                                        \
  }                                                                                                     \
  Status write_float(Sink& out, double value) {                                                         \
    auto sink = codec::out_of(out);                                                                     \
    return float_into(sink, value);                                                                     \
  }                                                                                                     \
  Status write_time_of_day(Sink& out, std::int64_t count, TimeUnit unit, Timezone zone) {               \
    auto sink = codec::out_of(out);                                                                     \
    return time_of_day_into(sink, count, unit, zone);                                                   \
  }                                                                                                     \
  Status write_duration(Sink& out, std::int64_t count, TimeUnit unit, Timezone zone) {                  \
    auto sink = codec::out_of(out);                                                                     \
    return duration_into(sink, count, unit, zone);                                                      \
  }
// Both sinks get the same overloads over the templates above. They write single values without the
// document check.
TM_TOML_SINK(std::string)
TM_TOML_SINK(iobase::ByteWriter)
#undef TM_TOML_SINK

Status encode_to_vec(const Scalar& value, std::string& out, const codec::Indent& indent) {
  // The check runs before the sink exists, so a refusal leaves the caller's string as it was.
  TM_ASSIGN_OR_RETURN(const Root root, encode_document(value, json::kEncodeDepthLimit));
  const std::string_view unit = indent.unit();
  // Line breaks are decided by breaks_lines and not by the unit's length, as an indent of zero
  // spaces has an empty unit yet still breaks lines.
  return document(codec::BufferOut{out}, root.value(), indent.breaks_lines() ? &unit : nullptr);
}

Status write_document(const Scalar& value, iobase::ByteWriter& out) {
  TM_ASSIGN_OR_RETURN(const Root root, encode_document(value, json::kEncodeDepthLimit));
  return document(codec::WriterOut{out}, root.value(), nullptr);
}

}  // namespace tessmar::toml
