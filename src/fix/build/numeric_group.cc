#include <algorithm>
#include <vector>

#include "datatype/datatype.h"
#include "fix/build/frame_builder.h"
#include "fix/catalog.h"
#include "fix/codec/pairs.h"
#include "fix/group_plan.h"

namespace tessmar::fix::build {

namespace {

// The ordered row of a component from the next leaf values: a nested
// component whose values are all null is null, the occurrence never is.
Scalar ordered_component(const tessmar::Field& component, std::vector<Scalar>::iterator& next,
                         std::vector<Scalar>::iterator end, bool outermost) {
  ScalarList items;
  bool all_null = true;
  for (const tessmar::Field& child : component.dtype().children()) {
    Scalar value;
    if (child.dtype().tag() == DataTypeTag::Struct) {
      value = ordered_component(child, next, end, false);
    } else if (next != end) {
      value = std::move(*next);
      ++next;
    }
    all_null = all_null && value.is_null();
    items.push_back(std::move(value));
  }
  if (!outermost && all_null) return Scalar();
  return Scalar::serie(std::move(items));
}

Scalar finish_occurrence(const group_plan::GroupPlan& plan, std::vector<Scalar>& slots) {
  const tessmar::Field& entry = plan.group.dtype().item();
  auto next = slots.begin();
  if (entry.dtype().tag() != DataTypeTag::Struct) return slots.empty() ? Scalar() : std::move(slots.front());
  return ordered_component(entry, next, slots.end(), true);
}

Scalar read_group(FrameBuilder& builder, const group_plan::GroupPlan& plan, std::span<const codec::FramePair> pairs,
                  std::size_t& next, std::uint32_t depth) {
  ScalarList rows;
  std::optional<std::vector<Scalar>> open;
  // An occurrence whose every slot is null (its values were control
  // characters alone or refused) states nothing a frame could carry again:
  // it makes no row, rather than one that a re-emission silently drops.
  const auto finish = [&] {
    if (open && std::any_of(open->begin(), open->end(), [](const Scalar& slot) { return !slot.is_null(); })) {
      rows.push_back(finish_occurrence(plan, *open));
    }
    open.reset();
  };
  while (next < pairs.size()) {
    const codec::FramePair& pair = pairs[next];
    if (pair.value.empty() || reads_as_null(*builder.codec, pair.key, pair.value)) {
      ++next;
      continue;
    }
    std::string key_scratch;
    const std::string_view key = utf8_view(pair.key, key_scratch);
    const auto parsed = catalog::parse_tag(key);
    if (!parsed) break;
    const auto tag = static_cast<std::uint32_t>(*parsed);
    const auto slot = plan.column_by_tag(tag);
    const auto nested = plan.nested_by_counter(tag);
    if (!slot && !nested) break;
    Scalar typed;
    if (slot) {
      std::string text_scratch;
      const std::string_view text = utf8_view(pair.value, text_scratch);
      typed = type_tag_text(builder, plan.columns[*slot], nullptr, tag, pair.value, text);
      // Control characters alone state nothing, as an empty value does: the
      // pair changes no occurrence (a delimiter would open one that its
      // re-emission could not open again).
      if (typed.is_null() && !codec::is_data_field_tag(tag) && states_nothing(text)) {
        ++next;
        continue;
      }
    }
    if (plan.has_delimiter && tag == plan.delimiter) finish();
    if (!open) open.emplace(plan.columns.size());
    if (slot) (*open)[*slot] = std::move(typed);
    builder.note = note_of_mark(pair);
    if (!builder.segment_mode && builder.note != NoteState::Noted) {
      builder.arrival.push_back(builder.note == NoteState::NoteTag ? static_cast<std::int32_t>(tag) : 0);
    }
    builder.note = NoteState::Noted;
    ++next;
    if (nested && depth < group_plan::kMaxDepth) {
      Scalar inner = read_group(builder, *nested->second, pairs, next, depth + 1);
      (*open)[nested->first] = std::move(inner);
    }
  }
  finish();
  return Scalar::serie(std::move(rows));
}

}  // namespace

Scalar read_numeric_group(FrameBuilder& builder, const group_plan::GroupPlan& plan,
                          std::span<const codec::FramePair> pairs, std::size_t& next) {
  return read_group(builder, plan, pairs, next, 0);
}

}  // namespace tessmar::fix::build
