#include "fix/schema/rows.h"

#include "fix/crated.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatype/datatype.h"
#include "fix/build/typed_holders.h"
#include "fix/entry/entries.h"
#include "fix/field_edit.h"
#include "fix/identity/typed_fact.h"
#include "fix/msg/content_row.h"
#include "fix/msg/facts.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "fix/root_plan.h"
#include "fix/schema/members.h"
#include "fix/schema/residue.h"
#include "fix/schema/rows_internal.h"
#include "log/log.h"
#include "string/loose.h"
#include "value/canonical.h"

namespace tessmar::fix::schema {

namespace {

using string::names_match_loosely;

constexpr std::string_view kLogTarget = "tessmar::fix::schema";
constexpr std::string_view kResidual = "fixentries";
constexpr std::string_view kResidualCount = "nofixentries";
constexpr std::array<std::uint32_t, 6> kSettledTags = {65003, 65023, 65017, 65018, 65039, 65040};

bool is_group_container(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie || tag == DataTypeTag::Map ||
         tag == DataTypeTag::SortedMap;
}

// The element Struct's children of a group field; empty for any other field.
std::span<const tessmar::Field> group_members(const tessmar::Field& field) {
  const DataTypeTag tag = field.kind();
  if (!is_group_container(tag)) return {};
  const tessmar::Field& item =
      tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap ? field.dtype().entries() : field.dtype().item();
  if (item.kind() != DataTypeTag::Struct) return {};
  return item.dtype().children();
}

const ScalarList* serie_items(const Scalar& value) {
  return Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
}

Scalar clamped_count(std::size_t count) {
  return Scalar::i32(static_cast<std::int32_t>(
      std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))));
}

// The child of the message's content root at a position: the item of a serie
// or map root, the child of a Struct root.
const tessmar::Field* content_child(const FixMsg& message, std::uint64_t position) {
  if (message.root.kind() != DataTypeTag::Struct) return nullptr;
  const auto children = message.root.dtype().children();
  return position < children.size() ? &children[static_cast<std::size_t>(position)] : nullptr;
}

// What a column reads: the first carried cell of its name.
Scalar carried_cell(const FixMsg& message, std::string_view name) {
  for (const auto& [cell, value] : message.carried) {
    if (names_match_loosely(cell.view(), name)) return value;
  }
  return Scalar();
}

// A name cut to at most 64 bytes, a cut one ending in an ellipsis.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  if (name.size() <= 64) {
    out.append(name);
  } else {
    std::size_t cut = 61;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    out.append(name.substr(0, cut));
    out.append("...");
  }
  out.push_back('"');
  return out;
}

// What reads of a value under a field, the rest nulled; none when a member
// that cannot be null does not read.
std::optional<Scalar> lenient_value(const tessmar::Field& field, const Scalar& value) {
  if (auto canonical = value::canonical::canonical_for_field(field, value); canonical.ok()) {
    return std::move(canonical).value();
  }
  if (value.is_null()) return std::nullopt;
  const DataTypeTag tag = field.kind();
  if ((tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie) && serie_items(value) != nullptr) {
    ScalarList items;
    items.reserve(serie_items(value)->size());
    for (const Scalar& item : *serie_items(value)) {
      auto kept = lenient_value(field.dtype().item(), item);
      if (!kept) return std::nullopt;
      items.push_back(std::move(*kept));
    }
    return Scalar::serie(std::move(items));
  }
  if (tag == DataTypeTag::Struct && serie_items(value) != nullptr &&
      serie_items(value)->size() == field.dtype().children().size()) {
    const auto children = field.dtype().children();
    ScalarList members;
    members.reserve(children.size());
    for (std::size_t at = 0; at < children.size(); ++at) {
      auto kept = lenient_value(children[at], (*serie_items(value))[at]);
      if (!kept) {
        if (!children[at].nullable()) return std::nullopt;
        kept = Scalar();
      }
      members.push_back(std::move(*kept));
    }
    return Scalar::serie(std::move(members));
  }
  if (field.nullable()) return Scalar();
  return std::nullopt;
}

bool nested_in_column(const tessmar::Field& column) { return column.dtype().is_nested(); }

bool already_canonical(const DataType& dtype, const Scalar& value, std::uint32_t depth = 0);

// A member of a group item or a group's item: null where the field may be,
// else already canonical.
bool member_already_canonical(const tessmar::Field& field, const Scalar& value, std::uint32_t depth) {
  if (!value.is_null()) return already_canonical(field.dtype(), value, depth);
  switch (field.dtype().tag()) {
    case DataTypeTag::Union: case DataTypeTag::RunEndEncoded: case DataTypeTag::Variant:
    case DataTypeTag::Dictionary: case DataTypeTag::Null:
      return false;
    default:
      return field.nullable();
  }
}

// Whether a stated value already is what canonicalization makes of it under
// the data type: the column's own kind, of the kinds a message's facts and
// content hold most, and groups (a serie of member rows) of them. Any other
// pair takes the whole canonical step.
bool already_canonical(const DataType& dtype, const Scalar& value, std::uint32_t depth) {
  // Groups nest a few levels; anything deeper takes the checked step.
  constexpr std::uint32_t kNestedLevels = 8;
  const ScalarKind kind = value.kind();
  switch (dtype.tag()) {
    case DataTypeTag::Serie: {
      if (kind != ScalarKind::Serie || depth >= kNestedLevels) return false;
      const tessmar::Field& item = dtype.item();
      for (const Scalar& each : *value.items()) {
        if (!member_already_canonical(item, each, depth + 1)) return false;
      }
      return true;
    }
    case DataTypeTag::Struct: {
      if (kind != ScalarKind::Serie || depth >= kNestedLevels) return false;
      const auto children = dtype.children();
      const ScalarList& members = *value.items();
      if (members.size() != children.size()) return false;
      for (std::size_t at = 0; at < children.size(); ++at) {
        if (!member_already_canonical(children[at], members[at], depth + 1)) return false;
      }
      return true;
    }
    case DataTypeTag::Boolean: return kind == ScalarKind::Boolean;
    case DataTypeTag::Int8: return kind == ScalarKind::I8;
    case DataTypeTag::Int16: return kind == ScalarKind::I16;
    case DataTypeTag::Int32: return kind == ScalarKind::I32;
    case DataTypeTag::Int64: return kind == ScalarKind::I64;
    case DataTypeTag::UInt8: return kind == ScalarKind::U8;
    case DataTypeTag::UInt16: return kind == ScalarKind::U16;
    case DataTypeTag::UInt32: return kind == ScalarKind::U32;
    case DataTypeTag::UInt64: return kind == ScalarKind::U64;
    // Empty text reads as null, which the canonical step decides.
    case DataTypeTag::Utf8String: return kind == ScalarKind::Utf8 && !value.as_text()->empty();
    case DataTypeTag::State: return kind == ScalarKind::State;
    case DataTypeTag::Uuid: return kind == ScalarKind::Uuid;
    case DataTypeTag::DateTime64: {
      if (kind != ScalarKind::DateTime64) return false;
      const auto count = value.as_temporal();
      const auto zone = value.as_timezone();
      return count && count->second == dtype.unit() && zone && *zone == dtype.timezone();
    }
    default: return false;
  }
}

// The message's settle after its holders were filled from a row.
void settle_read_message(FixMsg& message, bool settled) {
  if (settled) {
    msg::settle_session_event_id(*message.header, *message.capture);
    msg::derive_facts(message);
  } else {
    message.derive_identities();
  }
}

}  // namespace

// ---- messages to rows ----

Result<Scalar> into_column(const tessmar::Field& column, Scalar value) {
  // Most columns of a wide root are null for any one message.
  if (value.is_null() && column.nullable()) return value;
  if (already_canonical(column.dtype(), value)) return value;
  const DataTypeTag tag = column.kind();
  if ((tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64) &&
      (value.kind() == ScalarKind::D32 || value.kind() == ScalarKind::D64 || value.kind() == ScalarKind::D128 ||
       value.kind() == ScalarKind::D256)) {
    if (const auto scaled = market::decimal_of(value)) value = Scalar::f64(static_cast<double>(*scaled) / 1e18);
  }
  auto canonical = value::canonical::canonical_for_field(column, value);
  if (canonical.ok()) return std::move(canonical).value();
  const Error first = canonical.error();
  if (nested_in_column(column)) {
    if (auto kept = lenient_value(column, value)) {
      log::write(log::Level::Warn, kLogTarget,
                 "FIX column " + quoted_name(column.name()) + ": kept what reads and nulled the rest (" +
                     first.display() + ")");
      return std::move(*kept);
    }
  }
  if (auto null = value::canonical::canonical_for_field(column, Scalar()); null.ok()) {
    log::write(log::Level::Warn, kLogTarget, "FIX column " + quoted_name(column.name()) + ": null, " + first.display());
    return std::move(null).value();
  }
  return first;
}

Scalar relayout_group(const FixMsg& message, std::uint32_t key, const tessmar::Field& column, Scalar value) {
  const auto members = group_members(column);
  const ScalarList* items = serie_items(value);
  if (members.empty() || items == nullptr) return value;
  std::span<const tessmar::Field> content;
  if (const auto position = msg::find_tag(message.counter_index, key)) {
    if (const tessmar::Field* child = content_child(message, *position)) content = group_members(*child);
  }
  const FixRegistry& registry = message.dictionary();
  const std::vector<MemberTags> content_tags = child_tags(registry, content);
  struct Source {
    std::optional<std::size_t> by_name;
    std::optional<std::size_t> by_count;
  };
  std::vector<Source> sources(members.size());
  bool any = false;
  for (std::size_t m = 0; m < members.size(); ++m) {
    for (std::size_t c = 0; c < content.size(); ++c) {
      if (names_match_loosely(content[c].name(), members[m].name())) {
        sources[m].by_name = c;
        break;
      }
    }
    const auto [tag, counter] = field::tag_and_counter(registry, members[m]);
    if (!members[m].dtype().is_nested() && tag && !counter) {
      std::optional<std::size_t> counted;
      bool twice = false;
      for (std::size_t c = 0; c < content_tags.size(); ++c) {
        if (content_tags[c].counter != tag) continue;
        if (counted) twice = true;
        counted = counted.value_or(c);
      }
      if (counted && !twice) sources[m].by_count = counted;
    }
    any = any || sources[m].by_name || sources[m].by_count;
  }
  if (!items->empty() && !any) return Scalar();
  ScalarList rows;
  rows.reserve(items->size());
  for (const Scalar& item : *items) {
    const ScalarList* values = item.kind() == ScalarKind::Serie ? item.items() : nullptr;
    if (values == nullptr) {
      rows.push_back(item);
      continue;
    }
    ScalarList row;
    row.reserve(members.size());
    for (const Source& source : sources) {
      if (source.by_name && *source.by_name < values->size() && !(*values)[*source.by_name].is_null()) {
        row.push_back((*values)[*source.by_name]);
      } else if (source.by_count && *source.by_count < values->size() &&
                 serie_items((*values)[*source.by_count]) != nullptr) {
        row.push_back(clamped_count(serie_items((*values)[*source.by_count])->size()));
      } else {
        row.emplace_back();
      }
    }
    rows.push_back(Scalar::serie(std::move(row)));
  }
  return Scalar::serie(std::move(rows));
}

Result<Scalar> typed_column_value(const FixMsg& message, std::uint32_t tag) {
  if (tag == 52 && !message.header->stated_sendingtime) return Scalar();
  if (auto value = message.get_by_tag(tag); value && !value->is_null()) return std::move(*value);
  if (const auto position = msg::find_tag(message.counter_index, tag)) {
    if (const auto value = message.row_value_at(*position); value && serie_items(*value) != nullptr) {
      return clamped_count(serie_items(*value)->size());
    }
  }
  if (tag == 8) return Scalar::utf8("FIX.4.4");
  if (tag == 461) {
    if (const auto& code = message.event->cficode) return Scalar::text_of(ScalarKind::Cfi, code->view());
    return Scalar();
  }
  // The system's own columns come from the registry's derivations, of which
  // none is compiled yet: a column without a typed fact is null.
  return Scalar();
}

Result<Scalar> column_value(const FixMsg& message, const tessmar::Field& column, const ColumnPlanEntry& plan) {
  if (column.name() == kResidual || column.name() == kResidualCount) return Scalar();
  Scalar value;
  if (plan.has_tag != 0 && field::has_fixed_slot(plan.tag)) {
    TM_ASSIGN_OR_RETURN(value, typed_column_value(message, plan.tag));
  } else if (plan.has_tag != 0 && plan.tag == 65026) {
    value = carried_cell(message, column.name());
  } else if (plan.has_tag != 0 && plan.counted == 0) {
    TM_ASSIGN_OR_RETURN(value, typed_column_value(message, plan.tag));
    value = relayout_group(message, plan.tag, column, std::move(value));
  } else if (plan.counted != 0) {
    if (const auto position = msg::find_tag(message.counter_index, plan.counter)) {
      value = message.row_value_at(*position).value_or(Scalar());
    }
    value = relayout_group(message, plan.counter, column, std::move(value));
  } else {
    value = carried_cell(message, column.name());
  }
  return into_column(column, std::move(value));
}

namespace {

// How a row reaches one column of a root, whatever the message: the steps of
// `column_value` sorted by what makes the column null, so that a message
// answers only the columns it can fill.
enum class ColumnRoute : std::uint8_t {
  // `fixentries` and `nofixentries`: filled after the other columns.
  Residual,
  // Read through `column_value` for every message.
  Always,
  // A typed fact: null unless the holder states it (or a counter counts the tag).
  Typed,
  // A content tag: null unless the message's indexes or child names reach it.
  Content,
  // A counted group: null unless the message holds a group of its counter.
  Counted,
  // A carried cell: null unless the message carries cells.
  Carried,
};

// Names looked up as they stand in a message's content, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The routes of one root's columns against one registry, and what each tag
// and child name of a message reaches. Built once per root plan and thread.
struct RowLayout {
  ColumnPlan plan;
  std::vector<ColumnRoute> routes;
  bool residual = false;
  // The `fixentries` and `nofixentries` columns, in column order.
  std::vector<std::uint32_t> residual_columns;
  // The columns of counted groups, in column order.
  std::vector<std::uint32_t> counted_columns;
  // (tag, column), sorted: content columns of a tag, and columns a counter
  // of that tag fills (a count or a counted group).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_tag;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_counter;
  // The child name a content column's tag is looked for under when no
  // index holds the tag.
  std::unordered_map<std::string, std::vector<std::uint32_t>, NameHash, std::equal_to<>> by_name;
};

// The name `FixMsg::position_of_tag` looks a tag up by once the tag index
// misses.
std::string tag_lookup_name(const FixRegistry& registry, std::uint32_t tag) {
  if (const tessmar::Field* field = registry.field_by_tag(tag)) return std::string(field->name());
  if (const tessmar::Field* group = registry.field_by_counter(tag)) {
    if (group->kind() == DataTypeTag::Map || group->kind() == DataTypeTag::SortedMap) {
      return std::string(group->name());
    }
  }
  return std::to_string(tag);
}

RowLayout build_row_layout(const ColumnPlan& plan, std::span<const tessmar::Field> columns,
                           const FixRegistry& registry) {
  RowLayout layout;
  layout.plan = plan;
  const std::size_t walk = std::min(columns.size(), plan->size());
  layout.routes.resize(walk, ColumnRoute::Always);
  for (std::size_t at = 0; at < walk; ++at) {
    const tessmar::Field& column = columns[at];
    const ColumnPlanEntry& entry = (*plan)[at];
    const auto index = static_cast<std::uint32_t>(at);
    ColumnRoute route = ColumnRoute::Always;
    if (entry.counted != 0) layout.counted_columns.push_back(index);
    if (column.name() == kResidual || column.name() == kResidualCount) {
      layout.residual = true;
      layout.residual_columns.push_back(index);
      layout.routes[at] = ColumnRoute::Residual;
      continue;
    }
    if (entry.has_tag != 0 && field::has_fixed_slot(entry.tag)) {
      route = ColumnRoute::Typed;
      layout.by_counter.emplace_back(entry.tag, index);
    } else if (entry.has_tag != 0 && entry.tag == 65026) {
      route = ColumnRoute::Carried;
    } else if (entry.has_tag != 0 && entry.counted == 0) {
      // CFICode(461) falls back on the event's code.
      if (entry.tag != 461) {
        route = ColumnRoute::Content;
        layout.by_tag.emplace_back(entry.tag, index);
        layout.by_counter.emplace_back(entry.tag, index);
        layout.by_name[tag_lookup_name(registry, entry.tag)].push_back(index);
      }
    } else if (entry.counted != 0) {
      route = ColumnRoute::Counted;
      layout.by_counter.emplace_back(entry.counter, index);
    } else {
      route = ColumnRoute::Carried;
    }
    // A column that cannot be null answers for every message, null or not.
    layout.routes[at] = column.nullable() ? route : ColumnRoute::Always;
  }
  std::sort(layout.by_tag.begin(), layout.by_tag.end());
  std::sort(layout.by_counter.begin(), layout.by_counter.end());
  return layout;
}

// This thread's layouts of its recent root plans; a kept layout holds its plan.
const RowLayout& cached_row_layout(const ColumnPlan& plan, std::span<const tessmar::Field> columns,
                                   const FixRegistry& registry) {
  constexpr std::size_t kKeptLayouts = 8;
  thread_local std::vector<std::unique_ptr<RowLayout>> kept;
  for (std::size_t at = 0; at < kept.size(); ++at) {
    if (kept[at]->plan != plan) continue;
    if (at != 0) std::swap(kept[0], kept[at]);
    return *kept[0];
  }
  auto fresh = std::make_unique<RowLayout>(build_row_layout(plan, columns, registry));
  if (kept.size() >= kKeptLayouts) kept.pop_back();
  kept.insert(kept.begin(), std::move(fresh));
  return *kept[0];
}

// Marks the columns of `key` in a sorted (tag, column) list.
void mark_columns(std::span<const std::pair<std::uint32_t, std::uint32_t>> list, std::uint32_t key,
                  std::vector<std::uint8_t>& reached) {
  auto it = std::lower_bound(list.begin(), list.end(), std::pair<std::uint32_t, std::uint32_t>{key, 0});
  for (; it != list.end() && it->first == key; ++it) reached[it->second] = 1;
}

// The columns a message may fill beyond its typed facts: those its tag and
// counter indexes and its content's child names reach.
void mark_reached(const RowLayout& layout, const FixMsg& message, std::vector<std::uint8_t>& reached) {
  for (const auto& [tag, position] : message.tag_index) {
    if (tag >= 0) mark_columns(layout.by_tag, static_cast<std::uint32_t>(tag), reached);
  }
  for (const auto& [counter, position] : message.counter_index) {
    if (counter >= 0) mark_columns(layout.by_counter, static_cast<std::uint32_t>(counter), reached);
  }
  if (layout.by_name.empty() || message.root.kind() != DataTypeTag::Struct) return;
  for (const tessmar::Field& child : message.root.dtype().children()) {
    const auto hit = layout.by_name.find(std::string_view(child.name()));
    if (hit == layout.by_name.end()) continue;
    for (const std::uint32_t column : hit->second) reached[column] = 1;
  }
}

// Whether a column stays null for the message without being read: its
// route proves `column_value` would answer null. A typed fact the holder
// states is read here, into `fact`.
bool column_stays_null(const FixMsg& message, const ColumnPlanEntry& plan, ColumnRoute route, bool reached,
                       std::optional<Scalar>& fact) {
  switch (route) {
    case ColumnRoute::Residual:
      return true;
    case ColumnRoute::Typed:
      if (reached) return false;
      if (plan.tag == 52 && !message.header->stated_sendingtime) return true;
      fact = message.read_typed_fact(plan.tag);
      if (fact && !fact->is_null()) return false;
      fact.reset();
      // BeginString(8) reads FIX.4.4 when not stated.
      return plan.tag != 8;
    case ColumnRoute::Content:
    case ColumnRoute::Counted:
      return !reached;
    case ColumnRoute::Carried:
      return message.carried.empty();
    case ColumnRoute::Always:
      return false;
  }
  return false;
}

}  // namespace

Result<Scalar> format_messages(const FixMsg& message, const tessmar::Field& root) {
  TM_ASSIGN_OR_RETURN(const ColumnPlan plan, cached_root_column_plan(root, message.registry));
  const auto columns = root.dtype().children();
  const RowLayout& layout = cached_row_layout(plan, columns, message.dictionary());
  const std::size_t walk = layout.routes.size();
  std::vector<std::uint8_t> reached(walk, 0);
  mark_reached(layout, message, reached);
  ScalarList values(walk);
  std::optional<Scalar> fact;
  for (std::size_t at = 0; at < walk; ++at) {
    if (column_stays_null(message, (*plan)[at], layout.routes[at], reached[at] != 0, fact)) continue;
    if (fact) {
      TM_ASSIGN_OR_RETURN(values[at], into_column(columns[at], std::move(*fact)));
      fact.reset();
    } else {
      TM_ASSIGN_OR_RETURN(values[at], column_value(message, columns[at], (*plan)[at]));
    }
  }
  const bool residual = layout.residual;
  if (!residual) return Scalar::serie(std::move(values));

  // A counted group nulled on its way in takes its counter column with it.
  for (const std::uint32_t j : layout.counted_columns) {
    const ColumnPlanEntry& entry = (*plan)[j];
    if (entry.counted == 0 || !values[j].is_null() || !msg::find_tag(message.counter_index, entry.counter)) continue;
    for (std::size_t k = 0; k < walk; ++k) {
      if ((*plan)[k].has_tag != 0 && (*plan)[k].counted == 0 && (*plan)[k].tag == entry.counter) {
        values[k] = Scalar();
        break;
      }
    }
  }

  const std::vector<entry::WireEntry> record = arrival_record(message);
  const std::vector<std::size_t> residue = residual_entries(message, record, root, *plan, values);
  for (const std::uint32_t j : layout.residual_columns) {
    if (columns[j].name() == kResidualCount) {
      TM_ASSIGN_OR_RETURN(values[j], into_column(columns[j], clamped_count(residue.size())));
    } else if (columns[j].name() == kResidual) {
      ScalarList entries;
      entries.reserve(residue.size());
      for (const std::size_t at : residue) {
        TM_ASSIGN_OR_RETURN(Scalar value, residual_entry_value(record[at], 1));
        entries.push_back(std::move(value));
      }
      Scalar cell = Scalar::serie(std::move(entries));
      if ((*plan)[j].is_residual != 0) {
        values[j] = std::move(cell);
      } else {
        TM_ASSIGN_OR_RETURN(values[j], into_column(columns[j], std::move(cell)));
      }
    }
  }
  return Scalar::serie(std::move(values));
}

// ---- rows to messages ----

Result<Scalar> canonical_row(const tessmar::Field& root, const Scalar& value) {
  if (root.kind() != DataTypeTag::Struct) {
    return Error(err::InvalidRecord{"$", "expected a struct root, got field " + std::string(root.name()) + " of " +
                                             root.dtype().display()});
  }
  TM_TRY(value::canonical::canonical_struct(root, value));
  return value::canonical::canonical_row_values(root, value);
}

Result<Scalar> content_row_of(const tessmar::Field& root, ScalarList values, const std::vector<bool>& row_cells) {
  if (root.kind() != DataTypeTag::Struct || values.size() != root.dtype().children().size() ||
      row_cells.size() != values.size()) {
    return canonical_row(root, Scalar::serie(std::move(values)));
  }
  // Each value of a canonical row is canonical for its column: checked and
  // made canonical again it stays as it is. A child is checked and made
  // canonical on its own, so only the other values go through
  // `canonical_row`, under a root of their fields.
  const auto children = root.dtype().children();
  // Members typed from an arrival record mostly hold their column's own kind
  // already, which the canonical step keeps as it is.
  bool kept_as_they_are = true;
  for (std::size_t at = 0; at < values.size() && kept_as_they_are; ++at) {
    kept_as_they_are = row_cells[at] || member_already_canonical(children[at], values[at], 0);
  }
  if (kept_as_they_are) return Scalar::serie(std::move(values));
  std::vector<tessmar::Field> fields;
  ScalarList others;
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < values.size(); ++at) {
    if (row_cells[at]) continue;
    fields.push_back(children[at]);
    others.push_back(values[at]);
    positions.push_back(at);
  }
  if (positions.empty()) return Scalar::serie(std::move(values));
  const tessmar::Field sub_root(root.small_name(), DataType::struct_unchecked(std::move(fields)), root.nullable(),
                                root.metadata());
  const Result<Scalar> made = canonical_row(sub_root, Scalar::serie(std::move(others)));
  // A refusal is worded over the whole row.
  if (!made.ok() || serie_items(*made) == nullptr || serie_items(*made)->size() != positions.size()) {
    return canonical_row(root, Scalar::serie(std::move(values)));
  }
  for (std::size_t k = 0; k < positions.size(); ++k) values[positions[k]] = (*serie_items(*made))[k];
  return Scalar::serie(std::move(values));
}

namespace {

// A child of the content row being read: a root column and its cell, or a
// member read from the arrival record (or made for one), held elsewhere.
struct Child {
  const tessmar::Field* field;
  const Scalar* value;
  // The value is the canonical row's cell under this very column.
  bool row_cell;
};

// A null typed column of the row being read: its child position and tag.
struct QuietColumn {
  std::size_t child;
  std::uint32_t tag;
};

// Which children the content row may leave out: the quiet ones whose tag no
// kept child answers to. Such a child would settle as an empty typed slot
// and vanish from the message anyway; left in, it only widens the row that
// is checked, planned and walked. A tag shared with a kept child keeps both
// in the content, as the plan of the whole row says. A quiet column's tag is
// one no other column of the root carries, so only the children that are
// not the row's own cells can answer to it. Empty: keep them all.
std::vector<bool> quiet_children(const FixRegistry& registry, std::span<const Child> children,
                                 std::span<const QuietColumn> quiet) {
  if (quiet.empty()) return {};
  std::vector<std::uint32_t> kept_tags;
  for (const Child& child : children) {
    if (child.row_cell) continue;
    auto tag = field::column_tag(*child.field, registry);
    if (!tag.ok()) return {};
    if (tag.value()) kept_tags.push_back(*tag.value());
  }
  std::vector<bool> out(children.size(), false);
  for (const QuietColumn& column : quiet) {
    out[column.child] = std::find(kept_tags.begin(), kept_tags.end(), column.tag) == kept_tags.end();
  }
  return out;
}

// The Struct type of a content row's children, where `left_out` (empty:
// none) marks those the row leaves out. Rows of one kind read back the same
// children again and again: a thread keeps the types it built, each under
// what tells its children apart (a root column by its address, the root's
// type held so the address stays its own; any other child by its shape and
// metadata block, checked again field by field), so that rows of one layout
// share one type and every plan and shape cache keyed by it answers at once.
Result<DataType> content_type(const tessmar::Field& root, std::span<const Child> children,
                              const std::vector<bool>& left_out) {
  struct Kept {
    std::uint64_t key = 0;
    std::optional<DataType> root_type;
    std::vector<const tessmar::Field*> columns;  // per child: the root column, else null
    std::vector<std::uint64_t> shapes;           // per child: the shape hash of any other child
    std::optional<DataType> dtype;
  };
  constexpr std::size_t kKeptTypes = 1024;
  thread_local std::array<Kept, kKeptTypes> kept;
  const auto left = [&](std::size_t at) { return !left_out.empty() && left_out[at]; };
  std::uint64_t key = 0x9e3779b97f4a7c15ull;
  std::vector<std::uint64_t> shapes;
  shapes.reserve(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (left(at)) continue;
    const Child& child = children[at];
    const std::uint64_t shape =
        child.row_cell ? 0 : fields_shape_hash(std::span<const tessmar::Field>(child.field, 1), true, 0);
    shapes.push_back(shape);
    const std::uint64_t word = child.row_cell ? reinterpret_cast<std::uintptr_t>(child.field) : shape;
    key = (key ^ word) * 0x100000001b3ull;
    key ^= key >> 29;
  }
  const std::size_t count = shapes.size();
  Kept& slot = kept[key % kKeptTypes];
  const std::span<const tessmar::Field> root_children = root.dtype().children();
  const bool root_held = slot.root_type && slot.root_type->children().data() == root_children.data();
  if (slot.dtype && slot.key == key && root_held && slot.columns.size() == count) {
    const auto held = slot.dtype->children();
    bool same = true;
    std::size_t k = 0;
    for (std::size_t at = 0; at < children.size() && same; ++at) {
      if (left(at)) continue;
      const Child& child = children[at];
      const tessmar::Field& was = held[k];
      if (child.row_cell) {
        same = slot.columns[k] == child.field;
      } else {
        same = slot.columns[k] == nullptr && slot.shapes[k] == shapes[k] &&
               &was.metadata().entries() == &child.field->metadata().entries() &&
               was.nullable() == child.field->nullable() && was.name() == child.field->name() &&
               was.dtype() == child.field->dtype();
      }
      ++k;
    }
    if (same) return *slot.dtype;
  }
  std::vector<tessmar::Field> fields;
  std::vector<const tessmar::Field*> columns;
  fields.reserve(count);
  columns.reserve(count);
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (left(at)) continue;
    fields.push_back(*children[at].field);
    columns.push_back(children[at].row_cell ? children[at].field : nullptr);
  }
  // The root's columns, the dictionary's definitions and the members typed
  // from them are all valid fields already.
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::struct_of_valid_children(std::move(fields)));
  slot.key = key;
  slot.root_type = root.dtype();
  slot.columns = std::move(columns);
  slot.shapes = std::move(shapes);
  slot.dtype = dtype;
  return dtype;
}

// How a row read back takes one of its root's columns.
enum class ColumnUse : std::uint8_t {
  kRecord,       // the arrival record
  kRecordCount,  // nothing: the record's count
  kTyped,        // a content child, typed into its slot
  kDotted,       // a content child under a dotted name
  kCarried,      // a carried cell
  kProjected,    // into the content, when stated, after the record
};

// What every row of a root shares, for the first `walk` columns: how each
// column is taken, the slot of the settled tag it states, the loose keys of
// the children a row takes from the columns (its typed and dotted columns,
// whatever the row states), and each column's own loose key and stated
// counter. Kept by each thread for its recent plans; a kept plan holds its
// address.
struct ColumnKeys {
  ColumnPlan plan;
  std::size_t walk = 0;
  std::vector<ColumnUse> uses;
  std::vector<std::int8_t> settled_slots;  // -1: none
  std::unordered_set<std::string> keys;
  std::vector<std::string> column_keys;
  std::vector<std::optional<std::uint32_t>> column_counters;
};

ColumnUse column_use(const tessmar::Field& column, const ColumnPlanEntry& entry) {
  if (column.name() == kResidual) return ColumnUse::kRecord;
  if (column.name() == kResidualCount) return ColumnUse::kRecordCount;
  if (entry.has_tag != 0 && field::has_fixed_slot(entry.tag)) return ColumnUse::kTyped;
  if (entry.has_tag == 0 && entry.counted == 0) {
    return column.name().find('.') != std::string_view::npos ? ColumnUse::kDotted : ColumnUse::kCarried;
  }
  if (entry.has_tag != 0 && entry.tag == 65026) return ColumnUse::kCarried;
  return ColumnUse::kProjected;
}

std::shared_ptr<const ColumnKeys> column_child_keys(const ColumnPlan& plan, std::span<const tessmar::Field> columns,
                                                    std::size_t walk) {
  constexpr std::size_t kKeptPlans = 8;
  thread_local std::vector<std::shared_ptr<const ColumnKeys>> kept;
  for (std::size_t at = 0; at < kept.size(); ++at) {
    // A short row takes fewer of the columns: the walk tells them apart.
    if (kept[at]->plan != plan || kept[at]->walk != walk || kept[at]->column_keys.size() != columns.size()) continue;
    if (at != 0) std::swap(kept[0], kept[at]);
    return kept[0];
  }
  auto fresh = std::make_shared<ColumnKeys>();
  fresh->plan = plan;
  fresh->walk = walk;
  fresh->uses.reserve(walk);
  fresh->settled_slots.reserve(walk);
  for (std::size_t at = 0; at < walk; ++at) {
    const ColumnPlanEntry& entry = (*plan)[at];
    const ColumnUse use = column_use(columns[at], entry);
    fresh->uses.push_back(use);
    std::int8_t slot = -1;
    if (entry.has_tag != 0 && entry.shared_tag == 0) {
      for (std::size_t s = 0; s < kSettledTags.size(); ++s) {
        if (kSettledTags[s] == entry.tag) slot = static_cast<std::int8_t>(s);
      }
    }
    fresh->settled_slots.push_back(slot);
    if (use == ColumnUse::kTyped || use == ColumnUse::kDotted) {
      fresh->keys.insert(string::loose_name_key(columns[at].name()));
    }
  }
  fresh->column_keys.reserve(columns.size());
  fresh->column_counters.reserve(columns.size());
  for (const tessmar::Field& column : columns) {
    fresh->column_keys.push_back(string::loose_name_key(column.name()));
    const auto counter = field::stated_counter(column);
    fresh->column_counters.push_back(counter.ok() ? counter.value() : std::nullopt);
  }
  if (kept.size() >= kKeptPlans) kept.pop_back();
  kept.insert(kept.begin(), std::move(fresh));
  return kept[0];
}

// Appends column `at` and its cell as `append_member` would, where the first
// `leading` children are the root's column children, known by their kept
// keys, so that only the children after them are scanned; a counter member
// made for it is kept in `made`.
void append_column_child(const FixRegistry& registry, std::vector<Child>& children, std::deque<TypedMember>& made,
                         std::span<const tessmar::Field> columns, std::size_t at, const Scalar& cell,
                         const ColumnKeys& kept, std::size_t leading) {
  leading = std::min(leading, children.size());
  const auto held_after = [&](std::string_view name) {
    return std::any_of(children.begin() + static_cast<std::ptrdiff_t>(leading), children.end(),
                       [&](const Child& child) { return names_match_loosely(child.field->name(), name); });
  };
  // The count is typed only for a counter the children do not hold yet.
  if (const auto counter = kept.column_counters[at]) {
    if (const tessmar::Field* counter_field = registry.field_by_tag(*counter);
        counter_field != nullptr && !kept.keys.contains(string::loose_name_key(counter_field->name())) &&
        !held_after(counter_field->name())) {
      if (auto member = counter_member_of_tag(registry, *counter, cell)) {
        made.push_back(std::move(*member));
        children.push_back(Child{&made.back().field, &made.back().value, false});
      }
    }
  }
  const tessmar::Field& column = columns[at];
  if (!kept.keys.contains(kept.column_keys[at]) && !held_after(column.name())) {
    children.push_back(Child{&column, &cell, true});
  }
}

// A clock pair the dictionary cannot type stays text, which no clock column
// holds: the refusal names the arrival record it comes from.
Status check_record_clock(const FixRegistry& registry, const tessmar::Field& member) {
  if (const auto tag = field::tag_and_counter(registry, member).first) {
    if (Status clock = field::check_clock_column(member, *tag); !clock.ok()) {
      const auto* invalid = clock.error().as<err::InvalidRecord>();
      return Error(err::InvalidRecord{"$." + std::string(kResidual),
                                      invalid != nullptr ? invalid->reason : clock.error().display()});
    }
  }
  return Status();
}

// Reads a row back; `settle` off leaves out what only the message's facts
// and carried cells hold, which no frame writes.
Result<FixMsg> read_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root, const Scalar& row,
                        bool settle, std::vector<entry::ArrivalEntry>* given_record = nullptr) {
  TM_ASSIGN_OR_RETURN(const ColumnPlan plan, cached_root_column_plan(root, registry));
  const FixRegistry& dictionary = *registry;
  const ScalarList* cells = serie_items(row);
  if (cells == nullptr) {
    return Error(err::InvalidRecord{"$." + std::string(root.name()),
                                    "expected a canonical Struct row, got " + std::string(row.type_name())});
  }
  const auto columns = root.dtype().children();
  const std::size_t walk = std::min({columns.size(), plan->size(), cells->size()});

  struct Projected {
    std::size_t column;
    std::uint32_t key;
  };
  // The children point into the root, the row, `content` (complete before
  // the first is taken) and `made`.
  std::vector<Child> children;
  std::vector<TypedMember> content;
  std::deque<TypedMember> made;
  std::vector<std::pair<SmallString, Scalar>> carried;
  std::vector<Projected> projected;
  // Typed columns the row leaves null: they take part in every name and tag
  // check below, but state nothing, so the content row leaves them out.
  std::vector<QuietColumn> quiet;
  // Typed and dotted columns the row leaves null, as (child, column): a
  // record member of the same name takes such a child's place.
  std::vector<std::pair<std::size_t, std::size_t>> null_columns;
  std::vector<entry::ArrivalEntry> record;
  bool has_record = given_record != nullptr;
  if (given_record != nullptr) record = std::move(*given_record);
  children.reserve(walk);
  std::array<bool, kSettledTags.size()> settled{};
  // Writing a clock, a hash code or the sequence derives the UUIDs again; a
  // settled row keeps the ones it states.
  std::array<std::optional<Scalar>, 2> stated_uuids;
  // The children so far are the same columns for every row of the root:
  // how each column is taken and their names' loose keys are kept with the
  // root's plan.
  const std::shared_ptr<const ColumnKeys> kept_keys = column_child_keys(plan, columns, walk);
  for (std::size_t at = 0; at < walk; ++at) {
    const tessmar::Field& column = columns[at];
    const ColumnPlanEntry& entry = (*plan)[at];
    const Scalar& cell = (*cells)[at];
    const ColumnUse use = kept_keys->uses[at];
    if (const std::int8_t slot = kept_keys->settled_slots[at]; slot >= 0 && !cell.is_null()) {
      settled[static_cast<std::size_t>(slot)] = true;
      if (entry.tag == 65039) stated_uuids[0] = cell;
      if (entry.tag == 65040) stated_uuids[1] = cell;
    }
    switch (use) {
      case ColumnUse::kRecord: {
        TM_ASSIGN_OR_RETURN(record, entry::parse_arrival_entries(cell, "$." + std::string(kResidual)));
        has_record = true;
        break;
      }
      case ColumnUse::kRecordCount: break;
      case ColumnUse::kTyped:
        if (cell.is_null() && column.nullable() && entry.shared_tag == 0) quiet.push_back({children.size(), entry.tag});
        if (cell.is_null()) null_columns.emplace_back(children.size(), at);
        children.push_back(Child{&column, &cell, true});
        break;
      case ColumnUse::kDotted:
        if (cell.is_null()) null_columns.emplace_back(children.size(), at);
        children.push_back(Child{&column, &cell, true});
        break;
      case ColumnUse::kCarried:
        if (settle && !cell.is_null()) carried.emplace_back(column.small_name(), cell);
        break;
      case ColumnUse::kProjected:
        if (!cell.is_null()) projected.push_back(Projected{at, entry.counted != 0 ? entry.counter : entry.tag});
        break;
    }
  }

  const std::unordered_set<std::string>& columns_held = kept_keys->keys;
  std::size_t leading = children.size();
  if (has_record) {
    for (const entry::ArrivalEntry& arrival : record) {
      TM_ASSIGN_OR_RETURN(TypedMember member, member_of_entry(dictionary, arrival, nullptr));
      rename_on_shared_tag(record, arrival, member.field);
      TM_TRY(append_member(dictionary, content, std::move(member)));
    }
    // A typed column wins over the arrival record: a member is dropped when
    // a child before it bears its name, loosely. A column the row leaves
    // null states nothing, so the member takes its place instead.
    std::unordered_set<std::string> held;
    held.reserve(content.size());
    const auto stated_column_named = [&](const std::string& key) {
      for (std::size_t at = 0; at < walk; ++at) {
        const ColumnUse use = kept_keys->uses[at];
        if ((use == ColumnUse::kTyped || use == ColumnUse::kDotted) && !(*cells)[at].is_null() &&
            kept_keys->column_keys[at] == key) {
          return true;
        }
      }
      return false;
    };
    for (TypedMember& member : content) {
      std::string key = string::loose_name_key(member.field.name());
      if (columns_held.contains(key)) {
        const auto null_column = std::find_if(null_columns.begin(), null_columns.end(), [&](const auto& held_column) {
          return kept_keys->column_keys[held_column.second] == key;
        });
        if (null_column == null_columns.end() || stated_column_named(key) || !held.insert(std::move(key)).second) {
          continue;
        }
        const std::size_t replaced = null_column->first;
        TM_TRY(check_record_clock(dictionary, member.field));
        std::erase_if(quiet, [&](const QuietColumn& q) { return q.child == replaced; });
        children[replaced] = Child{&member.field, &member.value, false};
        continue;
      }
      if (!held.insert(std::move(key)).second) continue;
      TM_TRY(check_record_clock(dictionary, member.field));
      children.push_back(Child{&member.field, &member.value, false});
    }
  }

  for (const Projected& cell : projected) {
    const tessmar::Field& column = columns[cell.column];
    const Scalar& value = (*cells)[cell.column];
    const auto arrival = std::find_if(record.begin(), record.end(), [&](const entry::ArrivalEntry& e) {
      return e.tag > 0 && static_cast<std::uint32_t>(e.tag) == cell.key;
    });
    if (arrival == record.end()) {
      append_column_child(dictionary, children, made, columns, cell.column, value, *kept_keys, leading);
      continue;
    }
    if (arrival->children.empty() || column.dtype().is_nested()) continue;
    const auto same = std::find_if(children.begin(), children.end(), [&](const Child& child) {
      return !child.field->dtype().is_nested() && field::tag_and_counter(dictionary, *child.field).first == cell.key;
    });
    if (same != children.end()) {
      const std::size_t replaced = static_cast<std::size_t>(same - children.begin());
      std::erase_if(quiet, [&](const QuietColumn& q) { return q.child == replaced; });
      *same = Child{&column, &value, true};
      // A column child renamed: the kept keys no longer name the leading ones.
      if (replaced < leading) leading = 0;
    } else {
      append_column_child(dictionary, children, made, columns, cell.column, value, *kept_keys, leading);
    }
  }

  const std::vector<bool> left_out = quiet_children(dictionary, children, quiet);
  ScalarList values;
  values.reserve(children.size());
  std::vector<bool> row_cells;
  row_cells.reserve(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (!left_out.empty() && left_out[at]) continue;
    values.push_back(*children[at].value);
    row_cells.push_back(children[at].row_cell);
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, content_type(root, children, left_out));
  const tessmar::Field new_root(root.small_name(), std::move(dtype), root.nullable(), root.metadata());
  TM_ASSIGN_OR_RETURN(const Scalar content_row,
                      content_row_of(new_root, std::move(values), row_cells));

  build::TypedHolderOptions options;
  options.official_time_delay = 1'000'000'000;
  options.settle_clocks = settle;
  TM_ASSIGN_OR_RETURN(FixMsg message, build::build_typed_holders(std::move(registry), new_root, content_row, options));
  // The content in the normal form every built message has, before any fact
  // is derived from it: a message rebuilt from this one's content starts
  // from the same row.
  TM_TRY(content_row_for_msgtype(message));
  if (!settle) return message;
  const bool all_settled = std::all_of(settled.begin(), settled.end(), [](bool s) { return s; });
  if (all_settled) {
    if (stated_uuids[0]) crated::apply_event_fact(7, *message.event, *stated_uuids[0]);
    if (stated_uuids[1]) crated::apply_event_fact(8, *message.event, *stated_uuids[1]);
  }
  settle_read_message(message, all_settled);
  message.carried = std::move(carried);
  return message;
}

}  // namespace

Result<FixMsg> message_from_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                const Scalar& row) {
  return read_row(std::move(registry), root, row, true);
}

Result<FixMsg> frame_message_from_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                      const Scalar& row) {
  return read_row(std::move(registry), root, row, false);
}

Result<FixMsg> frame_message_from_row_and_record(std::shared_ptr<const FixRegistry> registry,
                                                 const tessmar::Field& root, const Scalar& row,
                                                 std::vector<entry::ArrivalEntry> record) {
  return read_row(std::move(registry), root, row, false, &record);
}

Result<FixMsg> message_from_any_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                    const Scalar& value) {
  TM_ASSIGN_OR_RETURN(const Scalar row, canonical_row(root, value));
  return message_from_row(std::move(registry), root, row);
}

Result<FixMsg> message_from_content(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                    const Scalar& value) {
  TM_ASSIGN_OR_RETURN(const Scalar row, canonical_row(root, value));
  build::TypedHolderOptions options;
  options.settle_identities = true;
  TM_ASSIGN_OR_RETURN(FixMsg message, build::build_typed_holders(std::move(registry), root, row, options));
  TM_TRY(content_row_for_msgtype(message));
  return message;
}

}  // namespace tessmar::fix::schema
