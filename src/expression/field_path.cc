#include "expression/field_path.h"

#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "datatype/hash_sink.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar {
namespace {

// A key's text between single quotes, an inner single quote doubled.
void write_single_quoted(std::string_view text, std::string& out) {
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// The data type a key literal carries: the parameterless type of its kind;
// null for the few kinds whose type needs parameters (a fixed width).
const DataType* key_type(const Scalar& key) {
  const Field* value = key.datatype_id().value_field();
  return value != nullptr ? &value->dtype() : nullptr;
}

void hash_key(const Scalar& key, HashSink& sink) {
  if (const DataType* type = key_type(key)) {
    type->hash(sink);
  } else {
    sink.write_u8(key.datatype_id().value());
  }
  key.hash(sink);
}

void hash_optional(const std::optional<std::int64_t>& value, HashSink& sink) {
  sink.write_u64(value ? 1 : 0);
  if (value) sink.write_i64(*value);
}

}  // namespace

std::string FieldSegment::display() const {
  std::string out;
  FieldPath::write_step(*this, false, out);
  return out;
}

void FieldPath::display(std::string_view name, std::string& out) {
  if (is_bare_name(name)) {
    out += name;
    return;
  }
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void FieldPath::write_step(const FieldSegment& segment, bool first, std::string& out) {
  using Kind = FieldSegment::Kind;
  switch (segment.kind) {
    case Kind::Field:
      if (!first) out += '.';
      display(segment.name.view(), out);
      return;
    case Kind::Index:
      out += '[';
      out += std::to_string(segment.position);
      out += ']';
      return;
    case Kind::Key: {
      out += '[';
      // Only text keys have a written form; any other key prints as the empty
      // text. A text held as another text type (a typed literal in brackets)
      // keeps its type, so the step reads back the same.
      const std::optional<std::string_view> text = segment.literal.value.as_text();
      const DataTypeTag tag = segment.literal.dtype.tag();
      if (text && tag != DataTypeTag::Utf8String && tag != DataTypeTag::Null) {
        out += segment.literal.display();
      } else {
        write_single_quoted(text.value_or(std::string_view()), out);
      }
      out += ']';
      return;
    }
    case Kind::Range:
      out += '[';
      if (segment.start) out += std::to_string(*segment.start);
      out += ':';
      if (segment.end) out += std::to_string(*segment.end);
      out += ']';
      return;
    case Kind::Where: {
      // A predicate opening with a parameter would read as a range: it is
      // written in parentheses.
      const std::string predicate = segment.predicate ? segment.predicate->display() : std::string();
      const bool wrapped = !predicate.empty() && predicate.front() == ':';
      out += wrapped ? "[(" : "[";
      out += predicate;
      out += wrapped ? ")]" : "]";
      return;
    }
  }
}

std::string FieldPath::to_text() const {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) write_step(segments[i], i == 0, out);
  return out;
}

std::string FieldPath::text() const {
  std::string out = to_text();
  if (alias) {
    out += " as ";
    display(*alias, out);
  }
  return out;
}

void FieldPath::hash(HashSink& sink) const {
  using Kind = FieldSegment::Kind;
  sink.write_u64(segments.size());
  for (const FieldSegment& segment : segments) {
    sink.write_u64(static_cast<std::uint64_t>(segment.kind));
    switch (segment.kind) {
      case Kind::Field:
        sink.write_text(segment.name.view());
        break;
      case Kind::Where:
        // A predicate hashes as its canonical text.
        sink.write_text(segment.predicate ? segment.predicate->display() : std::string());
        break;
      case Kind::Index:
        sink.write_i64(segment.position);
        break;
      case Kind::Key:
        hash_key(segment.literal.value, sink);
        break;
      case Kind::Range:
        hash_optional(segment.start, sink);
        hash_optional(segment.end, sink);
        break;
    }
  }
  sink.write_u64(alias ? 1 : 0);
  if (alias) sink.write_text(*alias);
}

std::uint64_t FieldPath::stable_hash() const { return tessmar::stable_hash(*this); }

std::strong_ordering FieldPath::compare(const FieldPath& a, const FieldPath& b) {
  const std::size_t common = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = FieldSegment::compare(a.segments[i], b.segments[i]); c != 0) return c;
  }
  if (auto c = a.segments.size() <=> b.segments.size(); c != 0) return c;
  if (a.alias.has_value() != b.alias.has_value()) return a.alias.has_value() <=> b.alias.has_value();
  return a.alias ? *a.alias <=> *b.alias : std::strong_ordering::equal;
}

}  // namespace tessmar
