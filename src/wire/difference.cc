/*
 * Compares two data types or fields with a stack of pending tasks and a queue of finished lines
 * instead of recursion. The two factories seed the stack with a root pair at path "$" unless quick
 * equality already settles it; `next_line` then expands the top task until the queue holds a line.
 * An expansion appends its own lines and pushes tasks for what lies below it, so a parent's lines
 * precede its children's. The stack is last in, first out: what is pushed last is reported first,
 * and several push orders below rely on that.
 */
#include "wire/difference.h"

#include <algorithm>
#include <utility>

#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"
#include "error/error.h"
#include "metadata/metadata.h"

namespace tessmar::wire {
namespace {

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// "$" and "dtype" give "$.dtype"; the one extra byte reserved is the dot.
std::string child_path(std::string_view parent, std::string_view key) {
  std::string out;
  out.reserve(parent.size() + 1 + key.size());
  out += parent;
  out += '.';
  out += key;
  return out;
}

// Struct children and union members share this form: "$.dtype" and 2 give "$.dtype.fields[2]". The
// index is a list position, not a union's type id.
std::string element_path(std::string_view parent, std::size_t index) {
  std::string out(parent);
  out += ".fields[";
  out += std::to_string(index);
  out += ']';
  return out;
}

// The key goes in quoted, so a quote inside it cannot be taken for its end: k"q under "$" reads
// $.metadata["k\"q"].
std::string metadata_path(std::string_view parent, std::string_view key) {
  std::string out(parent);
  out += ".metadata[";
  out += quoted_form(key);
  out += ']';
  return out;
}

std::string bound_text(std::optional<std::uint32_t> bound) {
  return bound ? "Some(" + std::to_string(*bound) + ")" : std::string("None");
}

// A text or byte type seen by its family (charset, or bytes), its layout with
// sized counted as plain, and its bound; fixed and sized layouts carry one.
struct Sequence {
  // 0 to 2 for the string charsets, 3 for bytes; two types of different families are reported by
  // kind, not by bound.
  std::uint32_t family;
  std::uint32_t layout;
  // An empty bound compares unequal to a present one, whatever its width.
  std::optional<std::uint32_t> bound;
};

constexpr std::uint32_t kFixedLayout = 4;
constexpr std::uint32_t kSizedLayout = 5;
// String codes run from 0 to 17, six to a family, so their families are 0, 1 and 2 and bytes take
// the next number.
constexpr std::uint32_t kBytesFamily = 3;

// Empty for a type that is neither text nor bytes. A string code splits by six: 17 is family 2,
// layout 5. Binary becomes {3, 0, none}, sized binary of width 7 {3, 0, 7} and fixed binary of
// width 4 {3, 4, 4}, so the first two differ by bound while the third differs from both by layout.
std::optional<Sequence> sequence_of(const DataType& dtype) {
  std::uint32_t family;
  std::uint32_t layout;
  if (is_string_tag(dtype.tag())) {
    family = string_code(dtype.tag()) / 6;
    layout = string_code(dtype.tag()) % 6;
  } else if (is_binary_tag(dtype.tag())) {
    family = kBytesFamily;
    layout = binary_layout_code(dtype.tag());
  } else {
    return std::nullopt;
  }
  Sequence out{family, layout == kSizedLayout ? 0 : layout, std::nullopt};
  // Tests the layout as read from the tag: `out.layout` has already turned sized into 0 and would
  // lose its width.
  if (layout == kFixedLayout || layout == kSizedLayout) out.bound = dtype.width();
  return out;
}

// The type id is part of the text because an added or deleted member gets no type_id line of its
// own.
std::string member_text(const UnionMember& member, bool with_metadata) {
  return "type_id=" + std::to_string(member.type_id) + ", " + member.field.summary_text(with_metadata);
}

}  // namespace

// The values are inserted as they are. Callers pass names, metadata and other free text through
// `quoted_form` first, which escapes a line feed and so keeps the result on one line.
std::string changed_line(std::string_view path, std::string_view left, std::string_view right) {
  std::string out;
  // The fixed pieces take 4 + 2 + 5 = 11 bytes in UTF-8, since the sign and the arrow are three
  // bytes long; 12 covers them without a second allocation.
  out.reserve(path.size() + left.size() + right.size() + 12);
  out += "\u2260 ";
  out += path;
  out += ": ";
  out += left;
  out += " \u2192 ";
  out += right;
  return out;
}

std::string added_line(std::string_view path, std::string_view value) {
  std::string out = "+ ";
  out += path;
  out += ": ";
  out += value;
  return out;
}

std::string deleted_line(std::string_view path, std::string_view value) {
  std::string out = "\u2212 ";
  out += path;
  out += ": ";
  out += value;
  return out;
}

std::string difference_line(std::string_view path, Timezone left, Timezone right) {
  return changed_line(path, left.debug(), right.debug());
}

std::string difference_line(std::string_view path, UnionMode left, UnionMode right) {
  return changed_line(path, union_mode_name(left), union_mode_name(right));
}

std::string difference_line(std::string_view path, TimeUnit left, TimeUnit right) {
  return changed_line(path, time_unit_text(left), time_unit_text(right));
}

std::string difference_line(std::string_view path, std::int32_t left, std::int32_t right) {
  return changed_line(path, std::to_string(left), std::to_string(right));
}

std::string difference_line(std::string_view path, std::uint64_t left, std::uint64_t right) {
  return changed_line(path, std::to_string(left), std::to_string(right));
}

// Quick equality goes by identity for nested kinds, so a failed check does not prove a difference:
// two structs built separately from equal children get a task, and the walk then finds nothing to
// report. The task holds its own copies of both sides, so the arguments may go away afterwards.
Differences Differences::datatypes(const DataType& left, const DataType& right, bool with_metadata) {
  Differences out(with_metadata);
  if (!DataType::quick_eq(left, right)) out.tasks_.emplace_back(DataTypePair{"$", left, right});
  return out;
}

// Here the metadata flag takes part in the root check too, so metadata that is left out cannot by
// itself start a walk.
Differences Differences::fields(const Field& left, const Field& right, bool with_metadata) {
  Differences out(with_metadata);
  if (!Field::quick_eq(left, right, with_metadata)) out.tasks_.emplace_back(FieldPair{"$", left, right});
  return out;
}

std::optional<std::string> Differences::next_line() {
  // A loop, because an expansion may yield no line at all, or only push further tasks. Queued
  // lines are drained before the next task is expanded, which keeps the order of the report.
  while (lines_.empty()) {
    if (tasks_.empty()) return std::nullopt;
    // Moved out and popped before expanding: `expand` pushes onto the same vector, and growth
    // would invalidate a reference to its last element.
    DiffTask task = std::move(tasks_.back());
    tasks_.pop_back();
    std::visit([this](auto&& t) { expand(std::move(t)); }, std::move(task));
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

// Drains the stream, so lines already taken by `next_line` are not repeated and the marker depends
// on this call's lines alone.
std::string Differences::join(bool return_equal) {
  std::string out;
  bool any = false;
  while (std::optional<std::string> line = next_line()) {
    if (any) out += '\n';
    out += *line;
    any = true;
  }
  if (!any && return_equal) out = kEqualMarker;
  return out;
}

void Differences::push_datatype_pair(const DataType& left, const DataType& right, std::string_view parent,
                                     std::string_view key) {
  // Counted before the check, so a pair that turns out equal still shows in the measure of work.
  ++examined_;
  if (!DataType::quick_eq(left, right)) tasks_.emplace_back(DataTypePair{child_path(parent, key), left, right});
}

void Differences::push_field_pair(const Field& left, const Field& right, std::string_view parent,
                                  std::string_view key) {
  ++examined_;
  if (!Field::quick_eq(left, right, with_metadata_)) {
    tasks_.emplace_back(FieldPair{child_path(parent, key), left, right});
  }
}

// Lines come out as name, nullable, dictionary options, everything under the data type, then
// metadata. The task is taken by value, so the references into it stay valid while `tasks_` grows.
void Differences::expand(FieldPair task) {
  const std::string& p = task.path;
  const Field& l = task.left;
  const Field& r = task.right;
  if (l.name() != r.name()) {
    lines_.push_back(changed_line(child_path(p, "name"), quoted_form(l.name()), quoted_form(r.name())));
  }
  if (l.nullable() != r.nullable()) {
    lines_.push_back(changed_line(child_path(p, "nullable"), bool_text(l.nullable()), bool_text(r.nullable())));
  }
  const DictionaryOptions* x = l.dictionary_options();
  const DictionaryOptions* y = r.dictionary_options();
  if (x != nullptr || y != nullptr) {
    // A side that is not dictionary-encoded shows the options of a fresh dictionary.
    const DictionaryOptions a = x != nullptr ? *x : DictionaryOptions{};
    const DictionaryOptions b = y != nullptr ? *y : DictionaryOptions{};
    // When just one side is dictionary-encoded, both option lines are written even if the values
    // agree: a dictionary with id 0 against plain text reads "0 → 0", then "false → false".
    const bool one_sided = (x == nullptr) != (y == nullptr);
    if (one_sided || a.dictionary_id != b.dictionary_id) {
      lines_.push_back(changed_line(child_path(p, "dictionary_id"), std::to_string(a.dictionary_id),
                                    std::to_string(b.dictionary_id)));
    }
    if (one_sided || a.dictionary_is_ordered != b.dictionary_is_ordered) {
      lines_.push_back(changed_line(child_path(p, "dictionary_is_ordered"), bool_text(a.dictionary_is_ordered),
                                    bool_text(b.dictionary_is_ordered)));
    }
  }
  // Pushed before the data type, so the data type's lines come out first.
  if (with_metadata_ && !l.metadata().same_block(r.metadata())) {
    // Copies the path rather than moving it, since `p` is still needed for the data type below.
    // Separate blocks with equal entries are walked as well, but give no line.
    tasks_.emplace_back(MetadataEntries{p, l.metadata(), r.metadata()});
  }
  push_datatype_pair(l.dtype(), r.dtype(), p, "dtype");
}

// Picks one way to compare the pair. A branch that understands both sides reports its attributes,
// pushes what is nested and returns; a pair no branch settles falls through to the kind line at
// the end. Lines queued here come out before those of the tasks pushed here.
void Differences::expand(DataTypePair task) {
  const std::string& p = task.path;
  const DataType& l = task.left;
  const DataType& r = task.right;
  const DataTypeTag tag = l.tag();
  const bool same_tag = tag == r.tag();

  if (const auto a = sequence_of(l)) {
    if (const auto b = sequence_of(r); b && a->family == b->family && a->layout == b->layout) {
      // Once a left side is text or bytes, the later branches are out of reach. If family or
      // layout differs, as for fixed_utf8 (layout 4) against sized_utf8 (counted as 0), control
      // goes straight to the kind line.
      if (a->bound != b->bound) {
        lines_.push_back(changed_line(child_path(p, "bound"), bound_text(a->bound), bound_text(b->bound)));
      }
      return;
    }
  } else if (same_tag && tag == DataTypeTag::DateTime64) {
    if (l.unit() != r.unit()) lines_.push_back(difference_line(child_path(p, "unit"), l.unit(), r.unit()));
    if (l.timezone() != r.timezone()) {
      lines_.push_back(difference_line(child_path(p, "timezone"), l.timezone(), r.timezone()));
    }
    return;
  } else if (same_tag && is_unit_tag(tag)) {
    if (l.unit() != r.unit()) lines_.push_back(difference_line(child_path(p, "unit"), l.unit(), r.unit()));
    return;
  } else if (same_tag && is_serie_tag(tag)) {
    // Only the fixed-size kind has a length to compare; the other serie kinds go on to their item.
    if (tag == DataTypeTag::FixedSizeSerie && l.length() != r.length()) {
      lines_.push_back(difference_line(child_path(p, "length"), l.length(), r.length()));
    }
    push_field_pair(l.item(), r.item(), p, "item");
    return;
  } else if (same_tag && tag == DataTypeTag::Struct) {
    // Nothing to walk when both sides use one child list or neither has one. If just one side has
    // a list the walk goes on, so an empty struct against one child reports "0 → 1".
    if (l.shares_holder_with(r) || (!l.holds_list() && !r.holds_list())) return;
    const std::size_t m = l.children().size();
    const std::size_t n = r.children().size();
    if (m != n) {
      // The braces select the count overload; a plain `std::size_t` would be ambiguous between the
      // integer overloads on a platform where it is a different type from `std::uint64_t`.
      lines_.push_back(difference_line(child_path(p, "field_count"), std::uint64_t{m}, std::uint64_t{n}));
    }
    // Starts at position n, the first index the right side lacks, because stage 0 lists deletions.
    tasks_.emplace_back(StructFieldList{p, l, r, n, 0});
    return;
  } else if (same_tag && tag == DataTypeTag::Union) {
    if (l.union_mode() != r.union_mode()) {
      lines_.push_back(difference_line(child_path(p, "mode"), l.union_mode(), r.union_mode()));
    }
    const std::size_t m = l.members().size();
    const std::size_t n = r.members().size();
    if (m != n) {
      lines_.push_back(difference_line(child_path(p, "field_count"), std::uint64_t{m}, std::uint64_t{n}));
    }
    // Starts at position 0, unlike a struct, because stage 0 compares the type ids of the common
    // members.
    tasks_.emplace_back(UnionMemberList{p, l, r, 0, 0});
    return;
  } else if (same_tag && tag == DataTypeTag::Dictionary) {
    // The key is pushed last, so its lines come out before the value's.
    push_datatype_pair(l.dictionary().value, r.dictionary().value, p, "value");
    push_datatype_pair(l.dictionary().key, r.dictionary().key, p, "key");
    return;
  } else if (same_tag && is_decimal_tag(tag)) {
    if (l.precision() != r.precision()) {
      lines_.push_back(changed_line(child_path(p, "precision"), std::to_string(l.precision()),
                                    std::to_string(r.precision())));
    }
    if (l.scale() != r.scale()) {
      lines_.push_back(changed_line(child_path(p, "scale"), std::to_string(l.scale()), std::to_string(r.scale())));
    }
    return;
  } else if ((tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) &&
             (r.tag() == DataTypeTag::Map || r.tag() == DataTypeTag::SortedMap)) {
    // Map and sorted map count as one kind here, so a change of sorting is a single line and the
    // entries are still compared.
    if (!same_tag) {
      lines_.push_back(changed_line(child_path(p, "keys_sorted"), bool_text(l.keys_sorted()),
                                    bool_text(r.keys_sorted())));
    }
    push_field_pair(l.entries(), r.entries(), p, "entries");
    return;
  } else if (same_tag && tag == DataTypeTag::RunEndEncoded) {
    // The values are pushed first so that the lines of the run ends come out before theirs.
    push_field_pair(l.run_end().values, r.run_end().values, p, "values");
    push_field_pair(l.run_end().run_ends, r.run_end().run_ends, p, "run_ends");
    return;
  } else if (same_tag && (tag == DataTypeTag::Geometry || tag == DataTypeTag::Geography)) {
    const GeospatialParameters& a = l.geospatial();
    const GeospatialParameters& b = r.geospatial();
    if (a.crs.view() != b.crs.view()) {
      lines_.push_back(changed_line(child_path(p, "crs"), quoted_form(a.crs.view()), quoted_form(b.crs.view())));
    }
    // A side that states no algorithm is never reported as differing.
    if (a.algorithm && b.algorithm && *a.algorithm != *b.algorithm) {
      lines_.push_back(changed_line(child_path(p, "algorithm"), edge_algorithm_name(*a.algorithm),
                                    edge_algorithm_name(*b.algorithm)));
    }
    return;
  }
  // Also reached by equal kinds without a branch of their own, such as two variants, which then
  // give no line.
  if (!(l.id() == r.id())) lines_.push_back(changed_line(child_path(p, "kind"), l.id().name(), r.id().name()));
}

// Merges two lists that must both be sorted by `MetadataKeyOrder`; otherwise a key present on both
// sides could show as deleted and added. With a, ab, b on the left and aa, ab, b on the right it
// deletes a, adds aa, passes over ab if its values agree, then compares the values of b.
void Differences::expand(MetadataEntries task) {
  const FieldMetadata::Entries& a = task.left.entries();
  const FieldMetadata::Entries& b = task.right.entries();
  while (task.left_next < a.size() || task.right_next < b.size()) {
    ++examined_;
    const bool has_left = task.left_next < a.size();
    const bool has_right = task.right_next < b.size();
    // Only the side that still has an entry is read: the other list may be empty.
    const auto* x = has_left ? &*(a.begin() + static_cast<std::ptrdiff_t>(task.left_next)) : nullptr;
    const auto* y = has_right ? &*(b.begin() + static_cast<std::ptrdiff_t>(task.right_next)) : nullptr;
    // With one list used up, the remaining entries of the other are all deletions (-1) or all
    // additions (1).
    const int order = x && y ? MetadataKeyOrder::compare(x->first, y->first) : (x ? -1 : 1);
    if (order == 0) {
      ++task.left_next;
      ++task.right_next;
      if (x->second == y->second) continue;  // equal entries are skipped within the step
      lines_.push_back(
          changed_line(metadata_path(task.path, x->first), quoted_form(x->second), quoted_form(y->second)));
    } else if (order < 0) {
      ++task.left_next;
      lines_.push_back(deleted_line(metadata_path(task.path, x->first), quoted_form(x->second)));
    } else {
      ++task.right_next;
      lines_.push_back(added_line(metadata_path(task.path, y->first), quoted_form(y->second)));
    }
    // Comes after the line is built, because the move empties the path and metadata that the
    // references and pointers above were taken from.
    tasks_.emplace_back(std::move(task));
    return;
  }
}

// Stage 0 lists deletions, stage 1 additions, stage 2 the common children, and at most one of the
// first two has work. Three children against two start at position 2: index 2 is deleted, stage 1
// starts at 3 and finds nothing, and stage 2 visits 0 and 1. A step that writes a line or finds a
// child to enter pushes the task back and returns.
void Differences::expand(StructFieldList task) {
  const auto l = task.left.children();
  const auto r = task.right.children();
  const std::size_t m = l.size();
  const std::size_t n = r.size();
  if (task.stage == 0) {
    if (task.position < m) {
      lines_.push_back(deleted_line(element_path(task.path, task.position),
                                    l[task.position].summary_text(with_metadata_)));
      ++task.position;
      tasks_.emplace_back(std::move(task));
      return;
    }
    task.stage = 1;
    task.position = m;
  }
  if (task.stage == 1) {
    if (task.position < n) {
      lines_.push_back(added_line(element_path(task.path, task.position),
                                  r[task.position].summary_text(with_metadata_)));
      ++task.position;
      tasks_.emplace_back(std::move(task));
      return;
    }
    task.stage = 2;
    task.position = 0;
  }
  const std::size_t k = std::min(m, n);
  while (task.position < k) {
    // Advanced before the task is stored again, so the continuation resumes at the next child
    // instead of repeating this one.
    const std::size_t i = task.position++;
    ++examined_;
    if (Field::quick_eq(l[i], r[i], with_metadata_)) continue;
    std::string path = element_path(task.path, i);
    // The continuation goes below the child, so the child's subtree comes first.
    tasks_.emplace_back(std::move(task));
    tasks_.emplace_back(FieldPair{std::move(path), l[i], r[i]});
    return;
  }
}

// Like the struct walk, with a stage in front that compares type ids. Members are paired by
// position, not by id, so the ids 0, 1 against 0, 2 give one changed line at index 1. Deletions,
// additions and finally the member fields follow, and a field is compared even where its id has
// changed.
void Differences::expand(UnionMemberList task) {
  const auto l = task.left.members();
  const auto r = task.right.members();
  const std::size_t m = l.size();
  const std::size_t n = r.size();
  const std::size_t k = std::min(m, n);
  if (task.stage == 0) {
    while (task.position < k) {
      const std::size_t i = task.position++;
      ++examined_;
      if (l[i].type_id == r[i].type_id) continue;
      lines_.push_back(changed_line(child_path(element_path(task.path, i), "type_id"), std::to_string(l[i].type_id),
                                    std::to_string(r[i].type_id)));
      tasks_.emplace_back(std::move(task));
      return;
    }
    task.stage = 1;
    // The first index without a partner on the right; additions later start at m in the same way.
    task.position = n;
  }
  if (task.stage == 1) {
    if (task.position < m) {
      lines_.push_back(
          deleted_line(element_path(task.path, task.position), member_text(l[task.position], with_metadata_)));
      ++task.position;
      tasks_.emplace_back(std::move(task));
      return;
    }
    task.stage = 2;
    task.position = m;
  }
  if (task.stage == 2) {
    if (task.position < n) {
      lines_.push_back(
          added_line(element_path(task.path, task.position), member_text(r[task.position], with_metadata_)));
      ++task.position;
      tasks_.emplace_back(std::move(task));
      return;
    }
    task.stage = 3;
    task.position = 0;
  }
  while (task.position < k) {
    const std::size_t i = task.position++;
    ++examined_;
    if (Field::quick_eq(l[i].field, r[i].field, with_metadata_)) continue;
    // Built while the task still owns its path. The member views stay usable after the move
    // because the data types in the stored task keep the lists alive.
    std::string path = element_path(task.path, i);
    tasks_.emplace_back(std::move(task));
    tasks_.emplace_back(FieldPair{std::move(path), l[i].field, r[i].field});
    return;
  }
}

}  // namespace tessmar::wire
