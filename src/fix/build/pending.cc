#include "fix/build/pending.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "datatype/datatype.h"
#include "fix/component.h"

namespace tessmar::fix::build {

namespace {

bool is_serie_type(const DataType& dtype) {
  return dtype.tag() == DataTypeTag::Serie || dtype.tag() == DataTypeTag::LargeSerie;
}

tessmar::Field with_nullable(tessmar::Field field, bool nullable) {
  field.set_nullable(nullable);
  return field;
}

// A member stated more than once in one occurrence settles as a serie of its
// values. Where another occurrence states the same member once, that value
// joins as a serie of one, so that every row holds its value under the type
// the member union keeps; otherwise a row would carry a value its field does
// not describe, and nothing would write it out again.
bool repeats_plain_values(const tessmar::Field& field) {
  return is_serie_type(field.dtype()) && !field.dtype().item().dtype().is_nested() &&
         field.dtype().item().name() == field.name();
}

void widen_repeated_members(std::vector<std::vector<SettledPair>>& present) {
  std::vector<tessmar::Field> repeated;
  for (const auto& occurrence : present) {
    for (const SettledPair& member : occurrence) {
      if (!repeats_plain_values(member.field)) continue;
      const auto held = std::find_if(repeated.begin(), repeated.end(),
                                     [&](const tessmar::Field& f) { return f.name() == member.field.name(); });
      if (held == repeated.end()) {
        repeated.push_back(member.field);
      } else if (member.field.dtype().item().nullable() && !held->dtype().item().nullable()) {
        *held = member.field;
      }
    }
  }
  if (repeated.empty()) return;
  for (auto& occurrence : present) {
    for (SettledPair& member : occurrence) {
      if (is_serie_type(member.field.dtype())) continue;
      const auto widened = std::find_if(repeated.begin(), repeated.end(), [&](const tessmar::Field& f) {
        return f.name() == member.field.name() && f.dtype().item().dtype() == member.field.dtype();
      });
      if (widened == repeated.end()) continue;
      if (!member.value.is_null()) member.value = Scalar::serie(ScalarList{member.value});
      member.field = *widened;
    }
  }
}

bool holds_rows(const tessmar::Field& field) {
  return is_serie_type(field.dtype()) && field.dtype().item().kind() == DataTypeTag::Struct;
}

const tessmar::Field* child_named(const tessmar::Field& item, std::string_view name) {
  for (const tessmar::Field& child : item.dtype().children()) {
    if (child.name() == name) return &child;
  }
  return nullptr;
}

// A nested group settles in each occurrence on its own, under the members
// that occurrence stated. Where the union keeps one occurrence's group field,
// the others' rows are laid out again under it, so their members keep their
// names: the union's group field is widened to every member either states.
Result<tessmar::Field> widened_group(const tessmar::Field& held, const tessmar::Field& other) {
  const tessmar::Field& held_item = held.dtype().item();
  const tessmar::Field& other_item = other.dtype().item();
  std::vector<tessmar::Field> children(held_item.dtype().children().begin(), held_item.dtype().children().end());
  for (const tessmar::Field& child : other_item.dtype().children()) {
    const auto same = std::find_if(children.begin(), children.end(),
                                   [&](const tessmar::Field& f) { return f.name() == child.name(); });
    if (same == children.end()) {
      children.push_back(with_nullable(child, true));
    } else if (holds_rows(*same) && holds_rows(child) && !(same->dtype() == child.dtype())) {
      TM_ASSIGN_OR_RETURN(*same, widened_group(*same, child));
    } else if (repeats_plain_values(child) && !is_serie_type(same->dtype()) &&
               child.dtype().item().dtype() == same->dtype()) {
      // A member one occurrence states more than once holds its values as a
      // serie in every occurrence.
      *same = with_nullable(child, true);
    }
  }
  TM_ASSIGN_OR_RETURN(DataType item_type, DataType::new_struct(children));
  tessmar::Field item(held_item.small_name(), std::move(item_type), held_item.nullable() || other_item.nullable(),
                      held_item.metadata());
  return with_nullable(repeated_field(held, std::move(item)), held.nullable());
}

// A group value settled under `from`, laid out under the widened `to`.
Scalar laid_out_as(const tessmar::Field& from, const tessmar::Field& to, const Scalar& value) {
  if (repeats_plain_values(to) && !is_serie_type(from.dtype()) && to.dtype().item().dtype() == from.dtype()) {
    return value.is_null() ? value : Scalar::serie(ScalarList{value});
  }
  if (from.dtype() == to.dtype() || !holds_rows(from) || !holds_rows(to) || value.items() == nullptr) return value;
  const tessmar::Field& from_item = from.dtype().item();
  const auto to_children = to.dtype().item().dtype().children();
  const auto from_children = from_item.dtype().children();
  ScalarList rows;
  rows.reserve(value.items()->size());
  for (const Scalar& row : *value.items()) {
    if (row.items() == nullptr) {
      rows.push_back(row);
      continue;
    }
    ScalarList items;
    items.reserve(to_children.size());
    for (const tessmar::Field& child : to_children) {
      const tessmar::Field* held = child_named(from_item, child.name());
      const std::size_t at = held == nullptr ? from_children.size() : static_cast<std::size_t>(held - from_children.data());
      items.push_back(at < row.items()->size() ? laid_out_as(*held, child, (*row.items())[at]) : Scalar());
    }
    rows.push_back(Scalar::serie(std::move(items)));
  }
  return Scalar::serie(std::move(rows));
}

// Sorting is repeated at most this often while the union it sorts under
// still moves with the order.
constexpr int kMaxSettleRounds = 16;

// The member union over the occurrences met in `order`: each name once, in
// order of first appearance, nullable; a nested group widened to the
// members every occurrence states.
Result<std::vector<tessmar::Field>> member_union(const std::vector<std::vector<SettledPair>>& present,
                                                 std::span<const std::size_t> order) {
  std::vector<tessmar::Field> members;
  for (const std::size_t at : order) {
    for (const SettledPair& member : present[at]) {
      const auto held = std::find_if(members.begin(), members.end(),
                                     [&](const tessmar::Field& f) { return f.name() == member.field.name(); });
      if (held == members.end()) {
        members.push_back(with_nullable(member.field, true));
      } else if (holds_rows(*held) && holds_rows(member.field) && !(held->dtype() == member.field.dtype())) {
        TM_ASSIGN_OR_RETURN(*held, widened_group(*held, member.field));
      }
    }
  }
  return members;
}

bool same_fields(const std::vector<tessmar::Field>& a, const std::vector<tessmar::Field>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Result<SettledPair> settle_group(PendingField pending) {
  // Settle every member of every present occurrence, in frame order.
  std::vector<std::vector<SettledPair>> present;
  bool any_absent = false;
  for (PendingOccurrence& occurrence : pending.occurrences) {
    if (occurrence.empty()) {
      any_absent = true;
      continue;
    }
    std::vector<SettledPair> members;
    members.reserve(occurrence.size());
    for (PendingField& member : occurrence) {
      TM_ASSIGN_OR_RETURN(SettledPair settled, settle_field(std::move(member)));
      members.push_back(std::move(settled));
    }
    present.push_back(std::move(members));
  }
  widen_repeated_members(present);

  // Each present member's key text, "name=<debug>" of a value that is not
  // null, taken once: the row keys are these texts in union order.
  std::vector<std::vector<std::string>> texts(present.size());
  for (std::size_t at = 0; at < present.size(); ++at) {
    texts[at].reserve(present[at].size());
    for (const SettledPair& member : present[at]) {
      std::string text;
      if (!member.value.is_null()) {
        text.append(member.field.name());
        text += '=';
        text += member.value.debug();
        text += '\x1F';
      }
      texts[at].push_back(std::move(text));
    }
  }
  // The rows sort by their keys, and a reading of the emission meets them in
  // that order and builds its union in it: the union is built again in the
  // sorted order, and the rows sorted again under it, until the two agree.
  std::vector<std::size_t> order(present.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<tessmar::Field> members;
  std::vector<std::string> keys(present.size());
  for (int round = 0; round < kMaxSettleRounds; ++round) {
    std::vector<tessmar::Field> union_members;
    TM_ASSIGN_OR_RETURN(union_members, member_union(present, order));
    if (round > 0 && same_fields(union_members, members)) break;
    members = std::move(union_members);
    for (const std::size_t at : order) {
      std::string& key = keys[at];
      key.clear();
      for (const tessmar::Field& member : members) {
        const auto found = std::find_if(present[at].begin(), present[at].end(),
                                        [&](const SettledPair& m) { return m.field.name() == member.name(); });
        if (found != present[at].end()) key += texts[at][static_cast<std::size_t>(found - present[at].begin())];
      }
    }
    std::vector<std::size_t> sorted = order;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    if (sorted == order) break;
    order = std::move(sorted);
  }
  order.erase(std::unique(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] == keys[b]; }),
              order.end());

  TM_ASSIGN_OR_RETURN(DataType entry_type, DataType::new_struct(members));
  tessmar::Field entry(SmallString(group_entry_name(pending.field)), std::move(entry_type), any_absent);
  ScalarList values;
  values.reserve(order.size());
  for (const std::size_t at : order) {
    const std::vector<SettledPair>& occurrence = present[at];
    ScalarList items;
    items.reserve(members.size());
    for (const tessmar::Field& member : members) {
      const auto found = std::find_if(occurrence.begin(), occurrence.end(),
                                      [&](const SettledPair& m) { return m.field.name() == member.name(); });
      items.push_back(found == occurrence.end() ? Scalar() : laid_out_as(found->field, member, found->value));
    }
    values.push_back(Scalar::serie(std::move(items)));
  }
  return SettledPair{repeated_field(pending.field, std::move(entry)), Scalar::serie(std::move(values))};
}

}  // namespace

std::string group_entry_name(const tessmar::Field& group) {
  if (is_serie_type(group.dtype())) return std::string(group.dtype().item().name());
  return component::group_names(group).item_key;
}

tessmar::Field repeated_field(const tessmar::Field& field, tessmar::Field item) {
  return tessmar::Field(field.small_name(), DataType::new_serie(std::move(item)), false, field.metadata());
}

Result<SettledPair> settle_field(PendingField&& pending) {
  if (!pending.occurrences.empty()) return settle_group(std::move(pending));
  if (pending.is_group) {
    if (pending.values.empty()) return SettledPair{pending.field, Scalar::serie({})};
    tessmar::Field entry = is_serie_type(pending.field.dtype())
                               ? pending.field.dtype().item()
                               : tessmar::Field(SmallString(group_entry_name(pending.field)),
                                                DataType::struct_unchecked({}), false);
    entry.set_nullable(true);
    ScalarList nulls(pending.values.size(), Scalar());
    return SettledPair{repeated_field(pending.field, std::move(entry)), Scalar::serie(std::move(nulls))};
  }
  if (pending.values.empty()) return SettledPair{with_nullable(std::move(pending.field), true), Scalar()};
  if (pending.values.size() == 1) {
    if (pending.values.front().is_null()) pending.field.set_nullable(true);
    return SettledPair{std::move(pending.field), std::move(pending.values.front())};
  }
  const bool any_null =
      std::any_of(pending.values.begin(), pending.values.end(), [](const Scalar& v) { return v.is_null(); });
  tessmar::Field item = with_nullable(pending.field, any_null);
  tessmar::Field field = repeated_field(pending.field, std::move(item));
  return SettledPair{std::move(field), Scalar::serie(pending.values.take_list())};
}

Status settle_into(PendingField&& pending, std::vector<tessmar::Field>& fields, ScalarList& values) {
  // A field of one value or none, which most of a row is, goes in as it
  // stands: no settled pair is made and moved on the way.
  if (pending.occurrences.empty() && !pending.is_group && pending.values.size() <= 1) {
    if (pending.values.empty() || pending.values.front().is_null()) pending.field.set_nullable(true);
    fields.push_back(std::move(pending.field));
    if (pending.values.empty()) {
      values.emplace_back();
    } else {
      values.push_back(std::move(pending.values.front()));
    }
    return Status();
  }
  TM_ASSIGN_OR_RETURN(SettledPair settled, settle_field(std::move(pending)));
  fields.push_back(std::move(settled.field));
  values.push_back(std::move(settled.value));
  return Status();
}

}  // namespace tessmar::fix::build
