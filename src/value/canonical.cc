#include "value/canonical.h"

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

}  // namespace tessmar::value::canonical
