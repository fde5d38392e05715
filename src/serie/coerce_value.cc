#include "serie/coerce_value.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/field.h"
#include "value/canonical.h"

namespace tessmar::serie {
namespace {

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

using value::canonical::PathSegment;

// The path is written only when a value is refused, by the one writer of value paths.
Error record_error(std::span<const PathSegment> path, std::string reason) {
  std::string text = "$";
  value::canonical::write_value_path(path, text);
  return err::InvalidRecord{std::move(text), std::move(reason)};
}

// Walks `value` one step down `path` and back.
class Step {
 public:
  Step(std::vector<PathSegment>& path, PathSegment segment) : path_(path) { path_.push_back(std::move(segment)); }
  ~Step() { path_.pop_back(); }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  std::vector<PathSegment>& path_;
};

// The walk follows the data type, whose depth the schema limits bound.
Result<Scalar> coerce(Scalar value, const DataType& dtype, std::vector<PathSegment>& path) {
  if (value.is_null()) return value;
  const DataTypeTag tag = dtype.tag();
  // Dictionary and run-end encodings store the values of their value type:
  // a natural value reads as one of those.
  if (tag == DataTypeTag::Dictionary) {
    const Step step(path, PathSegment::dictionary_value());
    return coerce(std::move(value), dtype.dictionary().value, path);
  }
  if (tag == DataTypeTag::RunEndEncoded) {
    const Step step(path, PathSegment::run_end_values());
    return coerce(std::move(value), dtype.run_end().values.dtype(), path);
  }
  if (is_binary_tag(tag)) {
    if (value.as_bytes() && !Scalar::is_text_kind(value.kind())) return value;
    if (auto text = value.as_text(); text && Scalar::is_text_kind(value.kind())) {
      if (auto bytes = decode_base64(*text)) return Scalar::bytes_of(ScalarKind::Binary, *bytes);
    }
    return record_error(path, "expected base64 text");
  }
  if (is_serie_tag(tag)) {
    const ScalarList* items = value.items();
    if (items == nullptr) return record_error(path, "expected an array");
    ScalarList out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      // "[i].item", as the canonical walk names an element.
      const Step step(path, PathSegment::index(static_cast<std::int64_t>(i)));
      const Step item_step(path, PathSegment::name(dtype.item().small_name()));
      TM_ASSIGN_OR_RETURN(Scalar item, coerce((*items)[i], dtype.item().dtype(), path));
      out.push_back(std::move(item));
    }
    return Scalar::sequence(value.kind(), std::move(out));
  }
  if (tag == DataTypeTag::Struct) {
    auto child_of = [&](std::string_view name) -> const Field* {
      for (const Field& child : dtype.children()) {
        if (child.name() == name) return &child;
      }
      return nullptr;
    };
    if (const ScalarFields* fields = value.fields()) {
      std::vector<std::pair<SmallString, Scalar>> out;
      out.reserve(fields->size());
      for (const auto& [name, member] : *fields) {
        const Field* child = child_of(name.view());
        if (child == nullptr) {
          out.emplace_back(name, member);
          continue;
        }
        const Step step(path, PathSegment::name(name));
        TM_ASSIGN_OR_RETURN(Scalar typed, coerce(member, child->dtype(), path));
        out.emplace_back(name, std::move(typed));
      }
      return Scalar::struct_from_pairs(std::move(out));
    }
    if (const ScalarPairs* entries = value.entries()) {
      // A decoded document's object is a map; against a struct it is the
      // record its text keys name. A map with another key stays a map, for the
      // canonical rules to refuse.
      std::vector<std::pair<SmallString, Scalar>> record;
      record.reserve(entries->size());
      for (const auto& [key, member] : *entries) {
        const auto name = key.as_text();
        if (!name) return value;
        const Field* child = child_of(*name);
        if (child == nullptr) {
          record.emplace_back(SmallString(*name), member);
          continue;
        }
        const Step step(path, PathSegment::name(SmallString(*name)));
        TM_ASSIGN_OR_RETURN(Scalar typed, coerce(member, child->dtype(), path));
        record.emplace_back(SmallString(*name), std::move(typed));
      }
      return Scalar::struct_from_pairs(std::move(record));
    }
    return value;
  }
  if (tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) {
    const ScalarPairs* entries = value.entries();
    if (entries == nullptr) return value;
    const auto& kv = dtype.entries().dtype().children();
    if (kv.size() != 2) return value;
    ScalarPairs out;
    out.reserve(entries->size());
    const Step step(path, PathSegment::entries());
    for (const auto& [key, member] : *entries) {
      TM_ASSIGN_OR_RETURN(Scalar typed_key, coerce(key, kv[0].dtype(), path));
      TM_ASSIGN_OR_RETURN(Scalar typed_value, coerce(member, kv[1].dtype(), path));
      out.emplace_back(std::move(typed_key), std::move(typed_value));
    }
    return value.kind() == ScalarKind::SortedMap ? Scalar::sorted_map_as_given(std::move(out))
                                                 : Scalar::map_from_pairs(std::move(out));
  }
  return value;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  if ((padding > 0 && (text.size() + padding) % 4 != 0) || text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int digit = base64_digit(c);
    if (digit < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero: only one spelling per byte string.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Result<Scalar> coerce_value(Scalar value, const Field& field) {
  std::vector<PathSegment> path{PathSegment::name(field.small_name())};
  return coerce(std::move(value), field.dtype(), path);
}

}  // namespace tessmar::serie
