// Edits of nested children: by position and by field-path address. Every edit
// rebuilds the data types on its path and leaves untouched subtrees shared.
#include <string>

#include "datatype/datatype.h"
#include "expression/field_path.h"
#include "field/field.h"

namespace tessmar {
namespace {

Error record_error(std::string path, std::string reason) {
  return Error(err::InvalidRecord{std::move(path), std::move(reason)});
}

Error position_error(std::string path, std::size_t arity, std::size_t position) {
  return record_error(std::move(path), "expected a child position below " + std::to_string(arity) +
                                           ", got " + std::to_string(position));
}

// The path carries the whole address while the names come from the level where the lookup stopped,
// so for a nested address the list shows the children of the inner type.
Error missing_child(const DataType& t, std::string_view address) {
  std::string names = "[";
  for (std::size_t i = 0; i < t.child_count(); ++i) {
    if (i != 0) names += ", ";
    names += quoted_form(t.child_at(i).name());
  }
  names += "]";
  return record_error("$." + std::string(address),
                      "expected a child among " + names + ", got " + quoted_form(address));
}

Error unaddressable(const FieldSegment& segment, std::string_view address) {
  return record_error("$." + std::string(address),
                      "expected a named child or one serie item, got " + segment.display());
}

// Both map kinds refuse Key segments in check_segment; on other types a text key serves as a child
// name.
bool is_map(const DataType& t) {
  return t.tag() == DataTypeTag::Map || t.tag() == DataTypeTag::SortedMap;
}

// The refusals every address operation makes of its first segment.
Status check_segment(const DataType& t, std::span<const FieldSegment> segments,
                     std::string_view address) {
  // Has to come first: the callers take segments.front() right after this check, which is
  // undefined on an empty span.
  if (segments.empty()) return missing_child(t, address);
  const auto& s = segments.front();
  if (s.kind == FieldSegment::Kind::Range || s.kind == FieldSegment::Kind::Where ||
      (s.kind == FieldSegment::Kind::Key && is_map(t))) {
    return unaddressable(s, address);
  }
  return ok_status();
}

// Rebuilds `t` with the child at `position` replaced by `child`.
Result<DataType> replaced(const DataType& t, std::size_t position, Field child) {
  // The position is not checked here, so callers must pass a valid one. Going through
  // with_children rather than new_struct lets types other than structs be edited, such as the item
  // of a serie.
  std::vector<Field> children = t.children_copy();
  children[position] = std::move(child);
  return t.with_children(std::move(children));
}

}  // namespace

// Guards edits that change the number of children. The result is a copy, so callers can change it
// freely before building a new struct.
Result<std::vector<Field>> DataType::editable_struct_children() const {
  if (tag_ != DataTypeTag::Struct) {
    return record_error("$", "expected a struct field whose children can be added or removed, got " +
                                 display());
  }
  return children_copy();
}

// Accepts any type that has children, since their number stays the same. With two children,
// position 2 is refused with the path "$[2]" and "expected a child position below 2, got 2".
Status DataType::set_child_at(std::size_t position, Field child) {
  const std::size_t arity = child_count();
  if (position >= arity) return position_error("$[" + std::to_string(position) + "]", arity, position);
  TM_ASSIGN_OR_RETURN(*this, replaced(*this, position, std::move(child)));
  return ok_status();
}

// The position is checked before the type, so a bad position on a non-struct reports the position.
// The child is moved out of a copy, and this type changes only once new_struct has succeeded.
Result<Field> DataType::remove_child_at(std::size_t position) {
  const std::size_t arity = child_count();
  if (position >= arity) return position_error("$[" + std::to_string(position) + "]", arity, position);
  TM_ASSIGN_OR_RETURN(std::vector<Field> children, editable_struct_children());
  Field removed = std::move(children[position]);
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
  TM_ASSIGN_OR_RETURN(*this, new_struct(std::move(children)));
  return removed;
}

// Works by recursion, one segment per level. For "a.b", the outer call finds a and copies its
// type, the inner call sets b in that copy, then a is rebuilt around it and this type around a.
// The address is passed down unshortened for use in errors.
Status DataType::set_at_address(std::string_view address, std::span<const FieldSegment> segments,
                                Field child) {
  TM_TRY(check_segment(*this, segments, address));
  const FieldSegment& segment = segments.front();
  if (segments.size() == 1) {
    std::optional<std::string_view> name;
    if (segment.kind == FieldSegment::Kind::Field) name = segment.name.view();
    if (segment.kind == FieldSegment::Kind::Key) name = segment.literal.value.as_text();
    if (name) {
      // The child takes its name from the address, whatever name it arrived with.
      const SmallString new_name(*name);
      if (auto position = child_position(*name)) {
        child.set_name(new_name);
        TM_ASSIGN_OR_RETURN(*this, replaced(*this, *position, std::move(child)));
        return ok_status();
      }
      // An unknown name is appended, which only a struct allows: setting c on a struct of a and b
      // gives a, b, c.
      TM_ASSIGN_OR_RETURN(std::vector<Field> children, editable_struct_children());
      child.set_name(new_name);
      children.push_back(std::move(child));
      TM_ASSIGN_OR_RETURN(*this, new_struct(std::move(children)));
      return ok_status();
    }
    // The index value is not read, because child 0 stands for every item: [0] and [7] replace the
    // same field. The child keeps its own name here.
    if (segment.kind == FieldSegment::Kind::Index && is_serie_tag(tag_)) {
      TM_ASSIGN_OR_RETURN(*this, replaced(*this, 0, std::move(child)));
      return ok_status();
    }
    return missing_child(*this, address);
  }
  // Segments before the last must already exist. Setting "x.y" without an x fails instead of
  // creating x.
  const auto position = segment_position(segment);
  if (!position) return missing_child(*this, address);
  const Field& inner = child_at(*position);
  // The edit is made on a copy, so a failure further down leaves this level as it was.
  DataType inner_type = inner.dtype();
  TM_TRY(inner_type.set_at_address(address, segments.subspan(1), std::move(child)));
  TM_ASSIGN_OR_RETURN(Field rebuilt, inner.with_dtype(std::move(inner_type)));
  TM_ASSIGN_OR_RETURN(*this, replaced(*this, *position, std::move(rebuilt)));
  return ok_status();
}

// The last segment is resolved like the others, so a missing name is an error here, where
// set_at_address would append it. The removal itself goes through remove_child_at, so the direct
// parent must be a struct.
Result<Field> DataType::remove_at_address(std::string_view address,
                                          std::span<const FieldSegment> segments) {
  TM_TRY(check_segment(*this, segments, address));
  const auto position = segment_position(segments.front());
  if (!position) return missing_child(*this, address);
  if (segments.size() == 1) return remove_child_at(*position);
  const Field& inner = child_at(*position);
  DataType inner_type = inner.dtype();
  // The removed field is carried back up while each level is rebuilt around its shortened child.
  TM_ASSIGN_OR_RETURN(Field removed, inner_type.remove_at_address(address, segments.subspan(1)));
  TM_ASSIGN_OR_RETURN(Field rebuilt, inner.with_dtype(std::move(inner_type)));
  TM_ASSIGN_OR_RETURN(*this, replaced(*this, *position, std::move(rebuilt)));
  return removed;
}

// Both position edits of a field start here, so even set_child_at needs a struct, unlike the
// DataType method of that name. Errors can name the field in their path, which a bare type cannot
// do.
Result<std::vector<Field>> Field::replaceable_struct_children() const {
  if (kind() != DataTypeTag::Struct) {
    return record_error("$." + std::string(name()),
                        "expected a struct field whose children can be replaced, got " + dtype_.display());
  }
  return dtype_.children_copy();
}

// The struct check runs before the position check. For a field p with two children, position 2 is
// refused with the path "$.p[2]".
Status Field::set_child_at(std::size_t position, Field child) {
  TM_ASSIGN_OR_RETURN(std::vector<Field> children, replaceable_struct_children());
  if (position >= children.size()) {
    return position_error("$." + std::string(name()) + "[" + std::to_string(position) + "]",
                          children.size(), position);
  }
  children[position] = std::move(child);
  // The type is rebuilt first and the field around it second; this field is assigned last, so an
  // error in either step leaves it unchanged.
  TM_ASSIGN_OR_RETURN(DataType rebuilt, DataType::new_struct(std::move(children)));
  TM_ASSIGN_OR_RETURN(*this, with_dtype(std::move(rebuilt)));
  return ok_status();
}

Result<Field> Field::remove_child_at(std::size_t position) {
  TM_ASSIGN_OR_RETURN(std::vector<Field> children, replaceable_struct_children());
  if (position >= children.size()) {
    return position_error("$." + std::string(name()) + "[" + std::to_string(position) + "]",
                          children.size(), position);
  }
  Field removed = std::move(children[position]);
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
  TM_ASSIGN_OR_RETURN(DataType rebuilt, DataType::new_struct(std::move(children)));
  TM_ASSIGN_OR_RETURN(*this, with_dtype(std::move(rebuilt)));
  return removed;
}

// The address starts at this field's children, so the field's own name is not part of it.
Status Field::set_at_address(std::string_view address, std::span<const FieldSegment> segments,
                             Field child) {
  // dtype_ is not edited in place because with_dtype can still fail after the edit has succeeded.
  DataType edited = dtype_;
  TM_TRY(edited.set_at_address(address, segments, std::move(child)));
  TM_ASSIGN_OR_RETURN(*this, with_dtype(std::move(edited)));
  return ok_status();
}

Result<Field> Field::remove_at_address(std::string_view address,
                                       std::span<const FieldSegment> segments) {
  DataType edited = dtype_;
  // The removed field is returned only if the rebuild below succeeds too; otherwise the caller
  // gets the error and this field still has the child.
  TM_ASSIGN_OR_RETURN(Field removed, edited.remove_at_address(address, segments));
  TM_ASSIGN_OR_RETURN(*this, with_dtype(std::move(edited)));
  return removed;
}

}  // namespace tessmar
