// The debug form of a scalar: what diagnostics and the display of columns print.
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal.h"
#include "integer/integer.h"
#include "scalar/scalar.h"
#include "text/text_sink.h"
#include "uuid/uuid.h"

namespace tessmar {

namespace {

// In kind order.
constexpr std::string_view kKindNames[] = {
    "Null", "Boolean", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64", "Int128",
    "UInt128", "Float16", "Float32", "Float64", "Decimal32", "Decimal64", "Decimal128", "Decimal256", "Date32",
    "Date64", "Time32", "Time64", "DateTime64", "Duration32", "Duration64", "Interval", "Utf8", "LargeUtf8",
    "Utf8View", "LargeUtf8View", "FixedUtf8", "SizedUtf8", "Ascii", "LargeAscii", "AsciiView", "LargeAsciiView",
    "FixedAscii", "SizedAscii", "Cp1252", "LargeCp1252", "Cp1252View", "LargeCp1252View", "FixedCp1252",
    "SizedCp1252", "Country", "Ccy", "Mic", "Cfi", "Side", "State", "TimeInForce", "Isin", "Cusip", "Sedol",
    "Bloomberg", "Uuid", "Version", "Url", "Urn", "Timezone", "MimeType", "MediaType", "Binary", "LargeBinary",
    "BinaryView", "LargeBinaryView", "FixedBinary", "SizedBinary", "Geometry", "Geography", "Serie", "SerieView",
    "FixedSizeSerie", "LargeSerie", "LargeSerieView", "Map", "SortedMap", "Struct", "Variant", "Figi", "Unit",
};
static_assert(std::size(kKindNames) == kScalarKindCount);

std::string float_text(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Shortest round trip at the stored width; an integral value keeps a ".0"
  // so that it never reads as an integer.
  const auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, r.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string hex_text(std::string_view bytes) {
  std::string out;
  out.reserve(2 + 2 * bytes.size());
  StringTextSink sink(out);
  (void)SmallBytes::fmt_debug(bytes, sink);  // a string sink never refuses
  return out;
}

std::string integer_text(const Scalar& s) {
  std::string out;
  if (auto v = s.as_signed()) {
    const bool negative = *v < 0;
    integer::append_decimal(out, negative ? Scalar::UInt128(0) - static_cast<Scalar::UInt128>(*v)
                                          : static_cast<Scalar::UInt128>(*v),
                            negative);
  } else {
    integer::append_decimal(out, *s.as_unsigned());
  }
  return out;
}

// The count, its unit and the zone it is read in, as "1700000000@s[UTC]";
// every date, time, date-time and duration kind of either width alike.
std::string temporal_text(const Scalar& s) {
  const auto [count, unit] = *s.as_temporal();
  const Timezone zone = s.as_timezone().value_or(Timezone::naive());
  return std::to_string(count) + "@" + std::string(time_unit_text(unit)) + "[" + zone.name() + "]";
}

// The payload of every kind whose payload is one flat piece of text.
std::string flat_payload(const Scalar& s) {
  const ScalarKind kind = s.kind();
  if (Scalar::is_integer_kind(kind)) return integer_text(s);
  switch (kind) {
    case ScalarKind::Boolean: return *s.as_bool() ? "true" : "false";
    case ScalarKind::F16:
    case ScalarKind::F32: return float_text(*s.as_f64(), true);
    case ScalarKind::F64: return float_text(*s.as_f64(), false);
    case ScalarKind::D32: return Decimal::to_text(*s.as_d32());
    case ScalarKind::D64: return Decimal::to_text(*s.as_d64());
    case ScalarKind::D128: return Decimal::to_text(*s.as_d128());
    case ScalarKind::D256: return Decimal::to_text(*s.as_d256());
    case ScalarKind::Interval: {
      const Scalar::IntervalParts v = *s.as_interval();
      return std::to_string(v.months) + ", " + std::to_string(v.days) + ", " + std::to_string(v.nanoseconds) +
             ", " + std::string(time_unit_name(v.layout));
    }
    case ScalarKind::Uuid: return Uuid::from_value(*s.as_uuid()).to_text();
    case ScalarKind::Version: {
      const Scalar::VersionParts v = *s.as_version();
      return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    }
    case ScalarKind::Timezone: return quoted_form(s.as_timezone()->name_view());
    case ScalarKind::Variant: {
      const auto [metadata, value] = *s.as_variant();
      return hex_text(metadata) + ", " + hex_text(value);
    }
    default: break;
  }
  if (s.temporal_key()) return temporal_text(s);
  if (const auto text = s.as_text()) return quoted_form(*text);
  if (const auto text = s.as_domain_text()) return quoted_form(*text);
  if (const auto wkb = s.as_wkb()) return hex_text(*wkb);
  if (const auto bytes = s.as_bytes()) return hex_text(*bytes);
  return {};
}

// A container whose items are being written, and the next step: one per
// item of a sequence or field of a record, three per map entry (open and key,
// value, close).
struct Open {
  const Scalar* value;
  std::size_t step;
  // Written without its kind name and parentheses (a display view's root).
  bool bare;
};

// Writes a flat value whole, or a container's kind and opening bracket and
// stacks it for its items. Values may nest as deep as their builders allow,
// so the walk keeps its own stack instead of recursing.
Status open_value(const Scalar& s, TextSink& sink, std::vector<Open>& stack, bool bare = false) {
  if (s.is_null()) return sink.write("Null");
  if (!bare) {
    TM_TRY(sink.write(Scalar::kind_name(s.kind())));
    TM_TRY(sink.write("("));
  }
  if (s.items() != nullptr || s.entries() != nullptr) {
    TM_TRY(sink.write("["));
  } else if (s.fields() != nullptr) {
    TM_TRY(sink.write("{"));
  } else {
    TM_TRY(sink.write(flat_payload(s)));
    return bare ? ok_status() : sink.write(")");
  }
  stack.push_back({&s, 0, bare});
  return ok_status();
}

// Closes the container on top of the stack with its bracket.
Status close_value(std::vector<Open>& stack, std::string_view bracket, TextSink& sink) {
  const bool bare = stack.back().bare;
  stack.pop_back();
  TM_TRY(sink.write(bracket));
  return bare ? ok_status() : sink.write(")");
}

Status write_debug(const Scalar& root, TextSink& sink, bool bare) {
  std::vector<Open> stack;
  TM_TRY(open_value(root, sink, stack, bare));
  while (!stack.empty()) {
    // Copied out: opening a child may grow the stack.
    const Scalar& s = *stack.back().value;
    const std::size_t step = stack.back().step++;
    if (const ScalarList* items = s.items()) {
      if (step == items->size()) {
        TM_TRY(close_value(stack, "]", sink));
        continue;
      }
      if (step != 0) TM_TRY(sink.write(", "));
      TM_TRY(open_value((*items)[step], sink, stack));
    } else if (const ScalarPairs* entries = s.entries()) {
      const std::size_t entry = step / 3;
      if (entry == entries->size()) {
        TM_TRY(close_value(stack, "]", sink));
        continue;
      }
      switch (step % 3) {
        case 0:
          TM_TRY(sink.write(entry == 0 ? "(" : ", ("));
          TM_TRY(open_value((*entries)[entry].first, sink, stack));
          break;
        case 1:
          TM_TRY(sink.write(", "));
          TM_TRY(open_value((*entries)[entry].second, sink, stack));
          break;
        default:
          TM_TRY(sink.write(")"));
          break;
      }
    } else {
      const ScalarFields& fields = *s.fields();
      if (step == fields.size()) {
        TM_TRY(close_value(stack, "}", sink));
        continue;
      }
      if (step != 0) TM_TRY(sink.write(", "));
      TM_TRY(sink.write(quoted_form(fields[step].first.view())));
      TM_TRY(sink.write(": "));
      TM_TRY(open_value(fields[step].second, sink, stack));
    }
  }
  return ok_status();
}

}  // namespace

std::string_view Scalar::kind_name(ScalarKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

Status Scalar::fmt_debug(TextSink& sink) const { return write_debug(*this, sink, false); }

namespace {

Status write_flat_payload(const Scalar& s, TextSink& sink) { return sink.write(flat_payload(s)); }
Status write_content(const Scalar& s, TextSink& sink) { return write_debug(s, sink, true); }

}  // namespace

std::optional<Scalar::DisplayView> Scalar::display_view(const Scalar& value) {
  const ScalarKind kind = value.kind();
  if (kind >= ScalarKind::I8 && kind <= ScalarKind::Interval) return DisplayView(value, &write_flat_payload);
  // A variant's content is its two byte strings, flat like a number's payload.
  if (kind == ScalarKind::Variant) return DisplayView(value, &write_flat_payload);
  if (is_sequence_kind(kind) || is_mapping_kind(kind)) return DisplayView(value, &write_content);
  return std::nullopt;
}

std::string Scalar::DisplayView::text() const {
  std::string out;
  StringTextSink sink(out);
  (void)write(sink);  // a string sink never refuses
  return out;
}

std::string Scalar::debug() const {
  std::string out;
  StringTextSink sink(out);
  (void)fmt_debug(sink);  // a string sink never refuses
  return out;
}

}  // namespace tessmar
