#include "fix/definition.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fix/field_edit.h"
#include "metadata/metadata.h"
#include "string/loose.h"
#include "text/display.h"
#include "uri/uri_scheme.h"

namespace tessmar::fix::catalog {
namespace {

const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

Result<tessmar::Field> map_below(const tessmar::Field& field, const std::function<Status(tessmar::Field&)>& edit) {
  if (!has_members(field.dtype())) return field;
  std::vector<tessmar::Field> members = field.dtype().children_copy();
  for (tessmar::Field& member : members) {
    TM_ASSIGN_OR_RETURN(member, map_below(member, edit));
    TM_TRY(edit(member));
  }
  TM_ASSIGN_OR_RETURN(DataType rebuilt, field.dtype().with_children(std::move(members)));
  return field.with_dtype(std::move(rebuilt));
}

}  // namespace

bool has_reference_marker(const tessmar::Field& member) {
  const FieldMetadata& metadata = member.metadata();
  return metadata.get_property(fix_space(), "field") || metadata.get_property(fix_space(), "group") ||
         metadata.get_property(fix_space(), "component");
}

bool has_members(const DataType& dtype) {
  switch (dtype.tag()) {
    case DataTypeTag::Struct:
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      return true;
    default:
      return false;
  }
}

Result<tessmar::Field> map_members(const tessmar::Field& definition,
                                   const std::function<Status(tessmar::Field&)>& edit) {
  return map_below(definition, edit);
}

namespace {

// Whether the member is a component or group reference carrying a tag. Every
// member of every definition is asked, so one walk over its stored keys
// answers the three properties (stored keys are canonical: equal bytes are
// the one lookup a property makes).
bool tagged_reference(const FieldMetadata& metadata) {
  static const std::string group_key = metadata::property_key(fix_space(), "group");
  static const std::string component_key = metadata::property_key(fix_space(), "component");
  static const std::string tag_key = metadata::property_key(fix_space(), "tag");
  bool reference = false;
  bool tagged = false;
  // Most keys differ from all three in length or last byte ("display" and
  // "FIX:field" sit beside nearly every member): their bytes are not compared.
  const auto equal = [](const std::string& key, const std::string& wanted) {
    return key.size() == wanted.size() && key.back() == wanted.back() &&
           std::memcmp(key.data(), wanted.data(), key.size()) == 0;
  };
  for (const auto& entry : metadata.entries()) {
    const std::string& key = entry.first;
    if (equal(key, tag_key)) {
      tagged = true;
    } else if (equal(key, group_key) || equal(key, component_key)) {
      reference = true;
    }
  }
  return reference && tagged;
}

thread_local ReferenceTagShare* t_tag_share = nullptr;
thread_local ReferenceTagShare::Kept* t_tag_kept = nullptr;

// The address standing for a nested type's shared node: its first child,
// which lives in the node.
const void* node_of(const DataType& dtype) {
  if (dtype.tag() == DataTypeTag::Struct) return dtype.holds_list() ? dtype.children().data() : nullptr;
  return dtype.child_count() == 1 ? &dtype.child_at(0) : nullptr;
}

bool holds_reference_tag(const tessmar::Field& field);

}  // namespace

// Answers by node, each beside the type it was found for (held, so that its
// node is not reused while kept).
struct ReferenceTagShare::Kept {
  std::unordered_map<const void*, std::pair<DataType, bool>> by_node;
};

ReferenceTagShare::ReferenceTagShare() : kept_(std::make_unique<Kept>()), outer_(t_tag_share) {
  t_tag_share = this;
  t_tag_kept = kept_.get();
}

ReferenceTagShare::~ReferenceTagShare() {
  t_tag_share = outer_;
  t_tag_kept = outer_ != nullptr ? outer_->kept_.get() : nullptr;
}

namespace {

// Whether a component or group reference somewhere below carries a tag.
bool holds_reference_tag(const tessmar::Field& field) {
  const DataType& dtype = field.dtype();
  if (!has_members(dtype)) return false;
  ReferenceTagShare::Kept* kept = t_tag_kept;
  const void* node = kept != nullptr ? node_of(dtype) : nullptr;
  if (node != nullptr) {
    if (const auto found = kept->by_node.find(node);
        found != kept->by_node.end() && found->second.first.shares_holder_with(dtype)) {
      return found->second.second;
    }
  }
  const auto below = [](const tessmar::Field& member) {
    return tagged_reference(member.metadata()) || holds_reference_tag(member);
  };
  bool answer = false;
  if (dtype.tag() == DataTypeTag::Struct) {
    const std::span<const tessmar::Field> members = dtype.children();
    answer = std::any_of(members.begin(), members.end(), below);
  } else {
    for (std::size_t at = 0; at < dtype.child_count() && !answer; ++at) answer = below(dtype.child_at(at));
  }
  if (node != nullptr) kept->by_node.insert_or_assign(node, std::pair<DataType, bool>(dtype, answer));
  return answer;
}

}  // namespace

Result<tessmar::Field> strip_reference_tags(const tessmar::Field& definition) {
  // Most definitions carry no such tag: they are answered as they are, not
  // rebuilt member by member.
  if (!holds_reference_tag(definition)) return definition;
  return map_members(definition, [](tessmar::Field& member) -> Status {
    // A field reference keeps its tag: it must carry the referenced field's.
    const FieldMetadata& metadata = member.metadata();
    if (metadata.get_property(fix_space(), "group") || metadata.get_property(fix_space(), "component")) {
      member.remove_property(fix_space(), "tag");
    }
    return ok_status();
  });
}

Result<DataType> group_occurrence(const tessmar::Field& group, tessmar::Field occurrence) {
  switch (group.dtype().tag()) {
    case DataTypeTag::Serie:
      return DataType::new_serie(std::move(occurrence));
    case DataTypeTag::LargeSerie:
      return DataType::new_large_serie(std::move(occurrence));
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      return DataType::new_map(std::move(occurrence), group.dtype().tag() == DataTypeTag::SortedMap);
    default:
      return Error(err::InvalidRecord{std::string(group.name()),
                                      text::display::expected_got(kGroupShapeExpectation, group.dtype())});
  }
}

Result<tessmar::Field> set_definition_type(tessmar::Field definition, DataType dtype) {
  TM_TRY(definition.replace_dtype(std::move(dtype)));
  return definition;
}

Result<tessmar::Field> retype_component(const tessmar::Field& component, DataType dtype) {
  TM_ASSIGN_OR_RETURN(const std::vector<std::size_t> identifiers, field::read_identifiers(component));
  TM_ASSIGN_OR_RETURN(tessmar::Field retyped, set_definition_type(component, std::move(dtype)));
  if (identifiers.empty()) return retyped;
  // Identifier members are named, not placed: find each by its name among
  // the new members, whose order may differ.
  const std::span<const tessmar::Field> before = component.dtype().children();
  const std::span<const tessmar::Field> after = retyped.dtype().children();
  std::vector<std::size_t> placed;
  placed.reserve(identifiers.size());
  for (std::size_t at : identifiers) {
    const std::string_view name = before[at].name();
    const auto found = std::find_if(after.begin(), after.end(), [&](const tessmar::Field& member) {
      return string::names_match_loosely(member.name(), name);
    });
    if (found == after.end()) {
      return Error(err::InvalidRecord{
          std::string(component.name()),
          text::display::expected_got("the identifier member " + quoted_form(name) + " among the new members",
                                      "none")});
    }
    placed.push_back(static_cast<std::size_t>(found - after.begin()));
  }
  std::sort(placed.begin(), placed.end());
  TM_TRY(field::set_identifiers(retyped, placed));
  return retyped;
}

bool datatypes_agree(const DataType& a, const DataType& b) {
  if (a.tag() != DataTypeTag::Struct || b.tag() != DataTypeTag::Struct) return a == b;
  const std::span<const tessmar::Field> left = a.children();
  const std::span<const tessmar::Field> right = b.children();
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const tessmar::Field& x, const tessmar::Field& y) { return tessmar::Field::compare(x, y) == 0; });
}

}  // namespace tessmar::fix::catalog
