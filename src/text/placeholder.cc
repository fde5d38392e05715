/*
 * Expands placeholders inside a scalar tree and turns resolved values into text. expand_value
 * walks the tree recursively and sends texts and record names to expand_text, which finds the
 * brace pairs and hands what lies between them to resolve. A text that is one placeholder takes
 * the resolved value with its kind; in a longer text the value goes through embedded_text. The
 * walk shares one path string, which is extended on the way down and cut back on the way up, so
 * that errors name the element. The first failure ends the walk, and resolved values are not
 * expanded again.
 */
#include "text/placeholder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "bytes/hex.h"
#include "codec/decode_limits.h"
#include "datatype/temporal.h"
#include "datatype/temporal_text.h"
#include "datatype/time_unit.h"
#include "decimal/decimal.h"
#include "json/document.h"
#include "text/bytes.h"
#include "text/display.h"
#include "text/format.h"
#include "unicode/unicode.h"
#include "uuid/uuid.h"
#include "wkb/wkb.h"

namespace tessmar::text::placeholder {

namespace {

constexpr std::int64_t kMillisPerDay = 86400000;

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Accepts ASCII only: "a.b-1" passes, while "1a", "a b", an empty name and names with other bytes
// fail. The first character has the stricter rule, so digits, dots and hyphens may only follow it.
bool is_valid_name(std::string_view name) {
  if (name.empty() || !is_name_start(name[0])) return false;
  for (const char c : name) {
    if (!is_name_start(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  }
  return true;
}

// Shortest digits that read back at the width, never an exponent.
template <class F>
std::string float_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Negative zero compares equal to 0, so the sign has to be read with signbit.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The shortest digits come in scientific form; they are then laid out
  // positionally, zeros standing for the exponent.
  char buffer[64];
  // Without a precision argument, to_chars writes the fewest digits that read back to the same
  // value of type F. The type therefore matters: 0.1f gives "0.1" as a float but a long tail of
  // digits once widened to double.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);
  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus that the scientific form writes
  // must be stepped over or the exponent would stay 0.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // The point sits after `point` digits.
  const int point = exponent + 1;
  // Example: 1.25e-3 has digits "125" and exponent -3, so point is -2 and the result is "0." plus
  // two zeros plus "125", or 0.00125.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Example: 1e21 has the single digit "1" and point 22, so 21 zeros follow and no decimal point
    // is written.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // Example: 1.25e1 has digits "125" and point 2, which gives "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The caller must already know that the kind is temporal, because the count and unit are
// dereferenced without a check. embedded_text calls this only from its temporal cases.
std::optional<std::string> temporal_embedded(const Scalar& value) {
  const auto [count, unit] = *value.as_temporal();
  switch (value.kind()) {
    case ScalarKind::Date32: return temporal::format_date(static_cast<std::int32_t>(count));
    case ScalarKind::Date64: {
      // A Date64 counts milliseconds but prints as a date, so a count that is not a whole day has
      // no text. 86400000 is day 1, or 1970-01-02; 129600000 is a day and a half and gives none.
      if (count % kMillisPerDay != 0) return std::nullopt;
      const std::int64_t days = count / kMillisPerDay;
      // The range is tested in 64 bits before the cast, which would otherwise wrap a distant day
      // into a wrong date.
      if (days < INT32_MIN || days > INT32_MAX) return std::nullopt;
      return temporal::format_date(static_cast<std::int32_t>(days));
    }
    case ScalarKind::Time32:
    case ScalarKind::Time64: return time_of_day_text(count, unit, value.as_timezone().value_or(Timezone::naive()));
    case ScalarKind::DateTime64: {
      const Timezone zone = value.as_timezone().value_or(Timezone::naive());
      if (zone.is_naive()) return temporal::format_timestamp(count, unit);
      return temporal::format_zoned_timestamp(count, unit, zone);
    }
    case ScalarKind::Duration32:
    case ScalarKind::Duration64: return temporal::format_duration(count, unit);
    default: return std::nullopt;
  }
}

// Expands the name of each field before its value. While both are expanded, the path carries the
// name as written, such as "$.{{ n }}", so an error points at the text the user can find in the
// document. Each way out of the loop body cuts the path back to its mark.
Result<Scalar> expand_struct(const ScalarFields& fields, const Placeholders& placeholders, std::string& path) {
  std::vector<std::pair<SmallString, Scalar>> pairs;
  pairs.reserve(fields.size());
  for (const auto& [name, member] : fields) {
    const std::size_t mark = path.size();
    path += '.';
    path += name.view();
    Result<Scalar> expanded_name = expand_text(name.view(), placeholders, path);
    if (!expanded_name.ok()) {
      path.resize(mark);
      return std::move(expanded_name).error();
    }
    // A name that is one whole placeholder can resolve to a number or a record, and field names
    // have to be text, so this is refused rather than converted.
    const std::optional<std::string_view> text = expanded_name->as_text();
    if (!text) {
      // The error is built from the path, so it has to come before the resize.
      Error refused = invalid_value_at(path, 0, "a placeholder in an object key to resolve to text");
      path.resize(mark);
      return refused;
    }
    Result<Scalar> expanded = expand_value(member, placeholders, path);
    path.resize(mark);
    if (!expanded.ok()) return std::move(expanded).error();
    pairs.emplace_back(SmallString(*text), std::move(expanded).value());
  }
  return Scalar::struct_from_pairs(std::move(pairs));
}

// Unlike record names, mapping keys may become another kind: the key "{{ n }}" can turn into the
// integer 5. A key that has no text adds nothing to the path, so an error below it is reported at
// the mapping itself.
Result<Scalar> expand_map(const ScalarPairs& entries, const Placeholders& placeholders, std::string& path) {
  ScalarPairs pairs;
  pairs.reserve(entries.size());
  for (const auto& [key, member] : entries) {
    const std::size_t mark = path.size();
    if (const std::optional<std::string_view> text = key.as_text()) {
      path += '.';
      path += *text;
    }
    Result<Scalar> expanded_key = expand_value(key, placeholders, path);
    // The member is expanded only when the key was. Otherwise a null scalar fills the slot, and it
    // is never used because the key's error is returned first. This lets one resize below serve
    // both outcomes.
    Result<Scalar> expanded = expanded_key.ok() ? expand_value(member, placeholders, path) : Result<Scalar>(Scalar());
    path.resize(mark);
    if (!expanded_key.ok()) return std::move(expanded_key).error();
    if (!expanded.ok()) return std::move(expanded).error();
    pairs.emplace_back(std::move(expanded_key).value(), std::move(expanded).value());
  }
  return Scalar::map_from_pairs(std::move(pairs));
}

}  // namespace

Result<Variables> variables_from_scalar(const Scalar& value) {
  Variables out;
  if (const ScalarFields* fields = value.fields()) {
    out.reserve(fields->size());
    for (const auto& [name, v] : *fields) out.emplace_back(std::string(name.view()), v);
    return out;
  }
  if (const ScalarPairs* entries = value.entries()) {
    out.reserve(entries->size());
    for (const auto& [key, v] : *entries) {
      const std::optional<std::string_view> name = key.as_text();
      // One key without text refuses the whole mapping, and the names gathered so far are dropped.
      // The path in the error is "$", so the message tells the key's type but not its position.
      if (!name) return Error(err::InvalidRecord{"$", display::expected_got("string variable names", key.type_name())});
      out.emplace_back(std::string(*name), v);
    }
    return out;
  }
  return Error(err::InvalidRecord{
      "$", display::expected_got("a record or string-keyed mapping of variables", value.type_name())});
}

// Dispatches on the kind: texts are expanded, containers are rebuilt from their expanded members,
// and other values come back unchanged. Recursion is as deep as the nesting of the value.
Result<Scalar> expand_value(Scalar value, const Placeholders& placeholders, std::string& path) {
  const ScalarKind kind = value.kind();
  if (Scalar::is_text_kind(kind)) return expand_text(*value.as_text(), placeholders, path);
  if (Scalar::is_sequence_kind(kind)) {
    const ScalarList& items = *value.items();
    // A new list is built because an item can change kind, for example from the text "{{ n }}" to
    // an integer.
    ScalarList rows;
    rows.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t mark = path.size();
      path += '[';
      path += std::to_string(i);
      path += ']';
      Result<Scalar> expanded = expand_value(items[i], placeholders, path);
      path.resize(mark);
      if (!expanded.ok()) return std::move(expanded).error();
      rows.push_back(std::move(expanded).value());
    }
    return Scalar::serie_from_values(std::move(rows));
  }
  if (const ScalarPairs* entries = value.entries()) return expand_map(*entries, placeholders, path);
  if (const ScalarFields* fields = value.fields()) return expand_struct(*fields, placeholders, path);
  return value;
}

Result<Scalar> expand_text(std::string_view text, const Placeholders& placeholders, std::string_view path) {
  // A text without an opening pair needs no scan. A lone "}}" is ordinary text. The answer is a
  // Utf8 scalar whichever text kind the caller started from.
  if (text.find("{{") == std::string_view::npos) return Scalar::utf8(text);
  const std::size_t length = text.size();
  if (text.starts_with("{{") && length >= 4 && text.ends_with("}}")) {
    const std::string_view inner = text.substr(2, length - 4);
    // Starting and ending with braces is not enough. In "{{ a }} and {{ b }}" the inner text holds
    // further pairs, and in "{{{{ x }}" it starts with a brace, so both go to the loop below.
    if ((inner.empty() || inner[0] != '{') && inner.find("}}") == std::string_view::npos &&
        inner.find("{{") == std::string_view::npos) {
      return resolve(inner, placeholders, path, 0);
    }
  }
  std::string out;
  out.reserve(length);
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t open = text.find("{{", cursor);
    if (open == std::string_view::npos) {
      out.append(text.substr(cursor));
      break;
    }
    out.append(text.substr(cursor, open - cursor));
    // Four opening braces stand for two literal ones, and this must be tested before looking for a
    // close. "{{{{ x }}" writes "{{", moves on four bytes and copies " x }}" as it is.
    if (text.substr(open, 4) == "{{{{") {
      out += "{{";
      cursor = open + 4;
      continue;
    }
    // The first "}}" ends the placeholder, even within a quoted default literal, so a literal
    // cannot contain that pair.
    const std::size_t close = text.find("}}", open);
    if (close == std::string_view::npos) {
      return invalid_value_at(path, open, "an unterminated placeholder: `{{` with no closing `}}`");
    }
    // In "port {{ port }}" open is 5 and close is 13, so the expression is the 6 bytes " port "
    // starting at byte 7.
    TM_ASSIGN_OR_RETURN(Scalar value, resolve(text.substr(open + 2, close - open - 2), placeholders, path, open));
    const std::optional<std::string> embedded = embedded_text(value);
    if (!embedded) {
      return invalid_value_at(path, open,
                              "a placeholder inside a larger string to resolve to a scalar, but " +
                                  std::string(value.type_name()) + " has none");
    }
    // The resolved text goes straight to the output and the cursor moves on in the source, so
    // braces inside a variable's value are not expanded.
    out += *embedded;
    cursor = close + 2;
  }
  return Scalar::utf8(out);
}

// Checks the syntax first, filter before name, and only then looks for a value: supplied
// variables, then the environment if allowed, then the default. A malformed default is therefore
// an error even when the variable exists.
Result<Scalar> resolve(std::string_view expression, const Placeholders& placeholders, std::string_view path,
                       std::uint64_t offset) {
  // With no bar the position is npos, and substr then takes the whole expression as the name.
  const std::size_t bar = expression.find('|');
  const std::string_view name = unicode::trim_white_space(expression.substr(0, bar));
  std::optional<Scalar> fallback;
  if (bar != std::string_view::npos) {
    const std::string_view filter = unicode::trim_white_space(expression.substr(bar + 1));
    // "default(" is 8 bytes and the closing parenthesis makes 9, the shortest form. No blank is
    // allowed before the opening parenthesis.
    if (!filter.starts_with("default(") || filter.size() < 9 || !filter.ends_with(")")) {
      return invalid_value_at(path, offset,
                              "the only filter this grammar has, `default(LITERAL)`, but found " + std::string(filter) +
                                  "; there are no other filters, no chains, and no expressions");
    }
    // "default(80)" is 11 bytes, so this takes 2 bytes from position 8: "80". A chain such as
    // "default(1) | default(2)" passes the test above but leaves "1) | default(2", which the JSON
    // decoder refuses.
    const std::string_view literal = unicode::trim_white_space(filter.substr(8, filter.size() - 9));
    Result<Scalar> decoded = json::decode_with_limits(literal, codec::DecodeLimits{});
    if (!decoded.ok()) {
      return invalid_value_at(path, offset, "a JSON scalar literal in `default(...)`: " + decoded.error().display());
    }
    if (Scalar::is_sequence_kind(decoded->kind()) || Scalar::is_mapping_kind(decoded->kind())) {
      return invalid_value_at(path, offset, "a scalar in `default(...)`, not a container");
    }
    fallback = std::move(decoded).value();
  }
  if (!is_valid_name(name)) {
    return invalid_value_at(path, offset,
                            "a placeholder naming a variable - a letter or `_` then letters, digits, `_`, `.`, or `-` "
                            "- but found " + std::string(name));
  }
  for (const auto& [variable, value] : placeholders.variables) {
    if (variable == name) return value;
  }
  if (placeholders.environment) {
    // getenv needs a terminated string, which a view into the expression is not.
    const std::string key(name);
    // A value that is not valid UTF-8 counts as unset, so the default or the final error applies.
    // A value that is found is text, even if it looks like a number.
    if (const char* set = std::getenv(key.c_str()); set != nullptr && unicode::is_valid_utf8(set)) {
      return Scalar::utf8(set);
    }
  }
  if (fallback) return *std::move(fallback);
  return invalid_value_at(path, offset,
                          "a value for {{ " + std::string(name) + " }}: it is in neither the supplied variables nor " +
                              (placeholders.environment ? "the environment" : "the environment, which is not consulted") +
                              ", and it declares no default");
}

// Nothing is quoted or escaped: texts go in as they are, and bytes become lower-case hex without a
// prefix. Null and containers fall to the default case, and expand_text turns that empty answer
// into an error.
std::optional<std::string> embedded_text(const Scalar& value) {
  const ScalarKind kind = value.kind();
  if (Scalar::is_text_kind(kind) || Scalar::is_code_kind(kind)) return std::string(*value.as_text());
  if (Scalar::is_integer_kind(kind)) return Scalar::display_view(value)->text();
  if (Scalar::is_bytes_kind(kind)) return ::tessmar::bytes::to_lower_hex(*value.as_bytes());
  switch (kind) {
    case ScalarKind::Boolean: return std::string(*value.as_bool() ? "true" : "false");
    case ScalarKind::F16: return float_text(static_cast<float>(*value.as_f64()));
    // The value arrives as a double, and casting it back to float makes float_text choose digits
    // for the narrower width.
    case ScalarKind::F32: return float_text(static_cast<float>(*value.as_f64()));
    case ScalarKind::F64: return float_text(*value.as_f64());
    case ScalarKind::D32: return Decimal::to_text(*value.as_d32());
    case ScalarKind::D64: return Decimal::to_text(*value.as_d64());
    case ScalarKind::D128: return Decimal::to_text(*value.as_d128());
    case ScalarKind::D256: return Decimal::to_text(*value.as_d256());
    case ScalarKind::Date32:
    case ScalarKind::Date64:
    case ScalarKind::Time32:
    case ScalarKind::Time64:
    case ScalarKind::DateTime64:
    case ScalarKind::Duration32:
    case ScalarKind::Duration64: return temporal_embedded(value);
    case ScalarKind::Interval: {
      const Scalar::IntervalParts parts = *value.as_interval();
      return temporal::format_value(temporal::Interval{parts.months, parts.days, parts.nanoseconds, parts.layout});
    }
    case ScalarKind::Uuid: return Uuid::from_value(*value.as_uuid()).to_text();
    case ScalarKind::Geometry:
    case ScalarKind::Geography: {
      const std::string_view stored = *value.as_wkb();
      Result<std::string> wkt = wkb::to_wkt(stored);
      // Stored bytes that do not parse as WKB still get a text, their hex, so a geometry does not
      // make the embedding fail.
      if (wkt.ok()) return std::move(wkt).value();
      return geometry_hex_text(stored, wkt.error());
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> time_of_day_text(std::int64_t count, TimeUnit unit, Timezone zone) {
  // Giving no text makes the embedding fail instead of silently dropping the zone.
  if (!zone.is_naive()) return std::nullopt;
  return temporal::format_time_of_day(count, unit);
}

std::string geometry_hex_text(std::string_view stored, const Error& /*parse_error*/) {
  return ::tessmar::bytes::to_lower_hex(stored);
}

}  // namespace tessmar::text::placeholder
