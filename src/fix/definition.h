// Reshaping FIX definitions: the members that stand for other definitions,
// the container of a group's occurrences and a definition's new data type.
#pragma once

#include <functional>
#include <memory>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"
#include "fix/catalog.h"

namespace tessmar::fix::catalog {

/// The expectation a group's shape names when it is none of the group shapes.
inline constexpr std::string_view kGroupShapeExpectation = "a Serie of non-null Struct occurrences or a Map";

/// Refuses a definition whose datatype is not the shape of its kind: a
/// component a Struct ("a Struct datatype"), a group a Map, sorted Map, or a
/// Serie or large Serie of non-null Struct items ("a Serie of non-null Struct
/// occurrences or a Map"), a field a scalar datatype seen through dictionary
/// and run-end wrappers or a system list field ("a scalar datatype"). The
/// refusal is the invalid-record error at the field's name.
Status check_definition_shape(DefinitionKind kind, const tessmar::Field& field);

/// Whether the field is the one non-scalar a scalar definition may be: a tag
/// of the system block, and a Serie or large Serie whose item is not nullable
/// and scalar (seen through dictionary and run-end wrappers).
bool is_system_list_field(const tessmar::Field& field);

/// Whether a member carries a reference marker ("FIX:field", "FIX:group" or "FIX:component").
bool has_reference_marker(const tessmar::Field& member);

/// The members of a definition's data type: a Struct's children, the item of
/// a Serie or LargeSerie, the entries of a Map; none for any other type.
bool has_members(const DataType& dtype);

/// A copy of the definition whose members, at every depth, have passed
/// through `edit` (bottom up: a member's own members first); the containers
/// around them are rebuilt. The definition at the top is not edited.
Result<tessmar::Field> map_members(const tessmar::Field& definition,
                                   const std::function<Status(tessmar::Field&)>& edit);

/// A copy of the definition in which every member, at any depth, that stands
/// for a component or a group has no "FIX:tag" (the tag is the target's own);
/// a field reference keeps the tag of the field it names.
Result<tessmar::Field> strip_reference_tags(const tessmar::Field& definition);

/// While alive, this thread's `strip_reference_tags` keeps, by the shared node
/// of each nested data type it searched, whether a tagged component or group
/// reference sits below it (the answer depends on the type alone): a
/// dictionary's fold files the same groups in message after message. An
/// inner scope keeps its own.
class ReferenceTagShare {
 public:
  ReferenceTagShare();
  ~ReferenceTagShare();
  ReferenceTagShare(const ReferenceTagShare&) = delete;
  ReferenceTagShare& operator=(const ReferenceTagShare&) = delete;

  struct Kept;

 private:
  std::unique_ptr<Kept> kept_;
  ReferenceTagShare* outer_;
};

/// The data type of the group's occurrence type (Serie, LargeSerie, Map or
/// sorted Map) around that occurrence; any other group type is refused.
Result<DataType> group_occurrence(const tessmar::Field& group, tessmar::Field occurrence);

/// The definition with that data type.
Result<tessmar::Field> set_definition_type(tessmar::Field definition, DataType dtype);

/// The component with a new Struct data type, its identifier members
/// ("FIX:identifiers", read and checked against the given component) stated
/// again on the new members of the same names. An identifier member the new
/// type lacks is the invalid-record error at the component's name.
Result<tessmar::Field> retype_component(const tessmar::Field& component, DataType dtype);

/// Two Structs agree when their members, position by position, are equal as
/// whole fields; any other pair by data type equality.
bool datatypes_agree(const DataType& a, const DataType& b);

}  // namespace tessmar::fix::catalog
