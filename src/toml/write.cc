// TOML documents of scalars: the value a document tree holds, and the writer.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "datatype/temporal_text.h"
#include "json/json.h"
#include "scalar/scalar.h"
#include "toml/toml.h"

namespace tessmar::toml {
namespace {

using Int128 = __int128;

// Depths count from 0 at the root table, so containers may sit at depths 0 to 127. Scalars are not
// tested themselves.
constexpr std::size_t kDepthLimit = 128;
constexpr std::size_t kMaxIndent = 16;

// The position is 0 because a value being written has no source text to point into.
Error refusal(std::string reason) { return Error(err::Codec{"toml", 0, std::move(reason)}); }

// Only ASCII letters, digits, `_` and `-` pass. A key such as `lit.eral` must be quoted, since a
// bare dot would split it into two names, and an empty key can only be written as `""`.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_key(std::string_view key, std::string& out) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    write_basic_string(key, out);
  }
}

bool is_table(const Scalar& v) { return Scalar::is_mapping_kind(v.kind()); }

// An empty map or struct answers false and is therefore written inline as `{}` instead of getting
// a section.
bool has_entries(const Scalar& v) {
  if (const ScalarPairs* pairs = v.entries()) return !pairs->empty();
  if (const ScalarFields* fields = v.fields()) return !fields->empty();
  return false;
}

// A non-empty series whose items are all maps: written as [[...]] sections.
bool is_table_array(const Scalar& v) {
  // `items()` is null for a value that is no series. One item that is not a map keeps the whole
  // series inline, because `[[...]]` sections can hold nothing but tables.
  const ScalarList* items = v.items();
  if (items == nullptr || items->empty()) return false;
  for (const Scalar& item : *items) {
    if (!is_table(item)) return false;
  }
  return true;
}

// Writes plain entries as lines and non-empty maps as sections, with `path` naming the section
// being written. Once `inline_value` is entered, everything below it stays on that line.
class Writer {
 public:
  Writer(std::string& out, std::size_t step) : out_(out), step_(step) {}

  Status document(const Scalar& root) {
    if (!is_table(root)) return refusal("expected a map at the document root, got " + std::string(root.type_name()));
    std::vector<std::string> path;
    return table(root, path, 0);
  }

 private:
  // The entries of a map or struct as (key text, value) pairs.
  Result<std::vector<std::pair<std::string, const Scalar*>>> entries_of(const Scalar& table) {
    // Keys are copied, but the values are pointers into `table`, which must outlive the result.
    std::vector<std::pair<std::string, const Scalar*>> out;
    if (const ScalarPairs* pairs = table.entries()) {
      out.reserve(pairs->size());
      for (const auto& [k, v] : *pairs) {
        if (auto text = k.as_text()) {
          out.emplace_back(std::string(*text), &v);
        } else if (k.as_signed() || k.as_unsigned()) {
          std::string digits;
          // Integer keys go through the value writer, so they get the same range check: 7 becomes
          // the key `7`.
          TM_TRY(inline_value(k, digits, 0));
          out.emplace_back(std::move(digits), &v);
        } else {
          return refusal("expected text keys, got " + std::string(k.type_name()));
        }
      }
    } else {
      // Callers pass only values accepted by `is_table`; one without `entries()` is taken to have
      // fields.
      for (const auto& [name, v] : *table.fields()) out.emplace_back(std::string(name.view()), &v);
    }
    return out;
  }

  void indent(std::size_t level) { out_.append(level * step_, ' '); }

  void header(const std::vector<std::string>& path, bool array) {
    // A blank line separates sections, except when the header is the first thing in the document.
    if (!out_.empty()) out_ += '\n';
    // `path` is never empty here, so the subtraction cannot wrap. With a step of 2, `[a.b]` is
    // indented by 2 spaces and its own entries by 4.
    indent(path.size() - 1);
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_ += '.';
      append_key(path[i], out_);
    }
    out_ += array ? "]]\n" : "]\n";
  }

  // Plain entries first: a header ends the table above it.
  Status table(const Scalar& value, std::vector<std::string>& path, std::size_t depth) {
    if (depth >= kDepthLimit) return refusal("nesting depth limit exceeded while encoding");
    TM_ASSIGN_OR_RETURN(auto entries, entries_of(value));
    for (const auto& [key, v] : entries) {
      // This test and the one in the second loop must stay exact opposites, or an entry would be
      // written twice or lost.
      if ((is_table(*v) && has_entries(*v)) || is_table_array(*v)) continue;
      indent(path.size());
      append_key(key, out_);
      out_ += " = ";
      TM_TRY(inline_value(*v, out_, depth + 1));
      out_ += '\n';
    }
    for (const auto& [key, v] : entries) {
      const bool section = is_table(*v) && has_entries(*v);
      if (!section && !is_table_array(*v)) continue;
      // The matching `pop_back` restores the path for the next sibling. An error return skips it,
      // but then the path is dropped along with the document.
      path.push_back(key);
      if (section) {
        header(path, false);
        TM_TRY(table(*v, path, depth + 1));
      } else {
        // The array takes up a level of its own, as it does inline, so its tables are at `depth +
        // 2`.
        if (depth + 1 >= kDepthLimit) return refusal("nesting depth limit exceeded while encoding");
        for (const Scalar& item : *v->items()) {
          header(path, true);
          TM_TRY(table(item, path, depth + 2));
        }
      }
      path.pop_back();
    }
    return ok_status();
  }

  // Appends to the `out` it is given rather than to `out_`, because `entries_of` uses it to build
  // key text. A refusal leaves the part already appended in place.
  Status inline_value(const Scalar& v, std::string& out, std::size_t depth) {
    switch (v.kind()) {
      case ScalarKind::Null: return refusal("TOML holds no null");
      case ScalarKind::Boolean: out += *v.as_bool() ? "true" : "false"; return ok_status();
      case ScalarKind::F16:
      case ScalarKind::F32:
      case ScalarKind::F64: {
        const double d = *v.as_f64();
        if (std::isnan(d)) {
          out += "nan";
        } else if (std::isinf(d)) {
          out += d < 0 ? "-inf" : "inf";
        } else {
          // `to_chars` gives the shortest digits that read back to the same number. Narrower
          // floats are formatted as `float`, so 0.1f gives `0.1` and not the longer digits of its
          // widened value.
          char buffer[64];
          const auto result = v.kind() == ScalarKind::F64
                                  ? std::to_chars(buffer, buffer + sizeof buffer, d)
                                  : std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d));
          const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
          out += digits;
          // Without a point or exponent the text would read back as an integer: 1 becomes `1.0`,
          // while `1e+30` stays as it is.
          if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
        }
        return ok_status();
      }
      case ScalarKind::Date32:
      case ScalarKind::Date64:
      case ScalarKind::Time32:
      case ScalarKind::Time64:
      case ScalarKind::DateTime64: return temporal_value(v, out);
      default: break;
    }
    if (auto s = v.as_signed()) {
      if (*s < std::numeric_limits<std::int64_t>::min() || *s > std::numeric_limits<std::int64_t>::max()) {
        return refusal("integer out of the 64-bit range TOML holds");
      }
      out += std::to_string(static_cast<std::int64_t>(*s));
      return ok_status();
    }
    if (auto u = v.as_unsigned()) {
      // 9223372036854775807 passes and 9223372036854775808 is refused, so the cast below cannot
      // change the value.
      if (*u > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return refusal("integer out of the 64-bit range TOML holds");
      }
      out += std::to_string(static_cast<std::int64_t>(*u));
      return ok_status();
    }
    if (auto text = v.as_text()) {
      write_basic_string(*text, out);
      return ok_status();
    }
    if (auto text = v.as_domain_text()) {
      write_basic_string(*text, out);
      return ok_status();
    }
    if (const ScalarList* items = v.items()) {
      // Testing before descending also bounds the recursion.
      if (depth >= kDepthLimit) return refusal("nesting depth limit exceeded while encoding");
      out += '[';
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0) out += ", ";
        TM_TRY(inline_value((*items)[i], out, depth + 1));
      }
      out += ']';
      return ok_status();
    }
    // Reached for empty maps and for maps inside an inline array; `table` turns the other maps
    // into sections.
    if (is_table(v)) {
      if (depth >= kDepthLimit) return refusal("nesting depth limit exceeded while encoding");
      TM_ASSIGN_OR_RETURN(auto entries, entries_of(v));
      if (entries.empty()) {
        out += "{}";
        return ok_status();
      }
      out += "{ ";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        append_key(entries[i].first, out);
        out += " = ";
        TM_TRY(inline_value(*entries[i].second, out, depth + 1));
      }
      out += " }";
      return ok_status();
    }
    return refusal("expected a value TOML can hold, got " + std::string(v.type_name()));
  }

  static Status temporal_value(const Scalar& v, std::string& out) {
    // The dereference relies on the caller having matched one of the five temporal kinds.
    const auto [count, unit] = *v.as_temporal();
    std::optional<std::string> text;
    switch (v.kind()) {
      case ScalarKind::Date32: text = temporal::format_date(static_cast<std::int32_t>(count)); break;
      case ScalarKind::Date64:
        // Milliseconds are floored to whole days so that times before 1970 keep their date: -1 ms
        // belongs to day -1, 1969-12-31, where truncation would give day 0.
        text = temporal::format_date(static_cast<std::int32_t>(temporal::floor_div(count, 86'400'000)));
        break;
      case ScalarKind::Time32:
      case ScalarKind::Time64: text = temporal::format_time_of_day(count, unit); break;
      default: {
        const Timezone zone = v.as_timezone().value_or(Timezone::naive());
        if (zone.is_naive()) {
          text = temporal::format_timestamp(count, unit);
        } else if (zone.is_utc() || zone.is_fixed_offset()) {
          text = temporal::format_zoned_timestamp(count, unit, zone);
        } else {
          // TOML can write an offset but has no syntax for a zone's name.
          return refusal("expected a date-time TOML can hold, got one in the zone " + quoted_form(zone.name()));
        }
      }
    }
    if (!text) return refusal("expected a " + std::string(v.type_name()) + " TOML can hold, out of range");
    out += *text;
    return ok_status();
  }

  std::string& out_;
  std::size_t step_;
};

}  // namespace

void write_basic_string(std::string_view text, std::string& out) { json::write_string(text, out); }

Status encode_to_vec(const Scalar& value, std::string& out, std::optional<std::uint8_t> indent) {
  // No indent and an indent of 0 give the same text; 40 is cut to 16 spaces a level.
  const std::size_t step = indent ? std::min<std::size_t>(*indent, kMaxIndent) : 0;
  // Building the document aside leaves `out` untouched on a refusal, and lets `header` see an
  // empty buffer at the start even when `out` already holds text.
  std::string document;
  TM_TRY(Writer(document, step).document(value));
  out += document;
  return ok_status();
}

}  // namespace tessmar::toml
