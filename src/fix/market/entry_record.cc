/*
 * Reads the NoMDEntries(268) occurrences of a message into MarketDataEntry records and builds the
 * keys made from their texts. Texts come from the typed row through group_of_row or, when the row
 * has an unusual shape, from the wire entries through group_of_tree; dates, times and decimals
 * come from the typed row in both cases. A record starts with the inheritable message texts and is
 * then overlaid with its own. EntryReadPlans keeps the resolved tags and member paths of recent
 * message shapes, and a plan serves a message only while registry generation and root shape match.
 */
#include "fix/market/entry_record.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "fix/field_edit.h"
#include "fix/memo/memo.h"
#include "fix/registry.h"

namespace tessmar::fix::market {
namespace {

// Slots from MDEntryDate(272) on, except those of the entry's own
// identity, price level and side, come from the message when the entry is
// silent.
constexpr std::array<bool, kEntryTextTags.size()> kInherited = {
    false, false, false, false, false, false, false, false, true, true, false, true, false, false, false,
    true,  true,  true,  true,  true,  true,  true,  true,  true, true, true,  true, true,  true};

// Unlisted units count as nanoseconds, so a unit coarser or finer than those listed must not get
// here.
std::int64_t nanos_per(TemporalUnit unit) {
  switch (unit) {
    case TimeUnit::Day: return 86'400'000'000'000LL;
    case TimeUnit::Second: return 1'000'000'000LL;
    case TimeUnit::Millisecond: return 1'000'000LL;
    case TimeUnit::Microsecond: return 1'000LL;
    default: return 1;
  }
}

}  // namespace

namespace {

// The slot of each tag up to the largest kept one, -1 for none: every text
// of a message asks.
constexpr std::uint32_t kLargestTextTag = *std::max_element(kEntryTextTags.begin(), kEntryTextTags.end());

// Computed at compile time, so a lookup is one bounds check and one array read. int8_t suffices as
// long as there are fewer than 129 slots.
constexpr std::array<std::int8_t, kLargestTextTag + 1> kSlotOfTag = [] {
  std::array<std::int8_t, kLargestTextTag + 1> slots{};
  slots.fill(-1);
  for (std::size_t at = 0; at < kEntryTextTags.size(); ++at) slots[kEntryTextTags[at]] = static_cast<std::int8_t>(at);
  return slots;
}();

}  // namespace

// The bound is tested first because the table ends at the largest kept tag.
std::optional<std::size_t> entry_text_slot(std::uint32_t tag) {
  if (tag > kLargestTextTag || kSlotOfTag[tag] < 0) return std::nullopt;
  return static_cast<std::size_t>(kSlotOfTag[tag]);
}

// A slot out of range counts as not inherited.
bool entry_text_inherited(std::size_t slot) { return slot < kInherited.size() && kInherited[slot]; }

// A tag without a slot yields a reference to one shared empty optional, so callers may bind the
// result and test it without knowing which tags are kept.
const std::optional<SmallString>& EntryTexts::of_tag(std::uint32_t tag) const {
  static const std::optional<SmallString> kNone;
  const auto slot = entry_text_slot(tag);
  return slot ? slots[*slot] : kNone;
}

// Unlike the const overload, this throws std::bad_optional_access for a tag that has no slot,
// since there is nothing to write to.
std::optional<SmallString>& EntryTexts::of_tag(std::uint32_t tag) { return slots[entry_text_slot(tag).value()]; }

// Walks depth first with the parent before its children, and the first non-empty text of a tag
// stays: with 55=A on a node and 55=B on its child, A is kept.
void fill_entry_texts(const entry::WireEntry& node, EntryTexts& texts) {
  if (node.value && !node.value->empty()) {
    if (const auto slot = entry_text_slot(node.tag); slot && !texts.slots[*slot]) {
      texts.slots[*slot] = SmallString(*node.value);
    }
  }
  for (const entry::WireEntry& child : node.entries) fill_entry_texts(child, texts);
}

// Copies empty slots as well, so it would wipe what `texts` already holds in the inherited slots.
// It has to run before overlay_entry_texts.
void inherit_message_texts(const EntryTexts& message, EntryTexts& texts) {
  for (std::size_t at = 0; at < texts.slots.size(); ++at) {
    if (kInherited[at]) texts.slots[at] = message.slots[at];
  }
}

// Only slots the occurrence filled are copied, so what the entry leaves out keeps the message's
// text.
void overlay_entry_texts(EntryTexts& texts, const EntryTexts& occurrence) {
  for (std::size_t at = 0; at < texts.slots.size(); ++at) {
    if (occurrence.slots[at]) texts.slots[at] = occurrence.slots[at];
  }
}

std::string_view temporal_unit_text(TemporalUnit unit) {
  switch (unit) {
    case TimeUnit::Day: return "d";
    case TimeUnit::Second: return "s";
    case TimeUnit::Millisecond: return "ms";
    case TimeUnit::Microsecond: return "us";
    default: return "ns";
  }
}

// An absent or null value is a success without a value; only a value that cannot be converted
// exactly is an error. For seconds, 2000 ms gives 2, while 1500 ms leaves a remainder of
// 500,000,000 ns and is refused.
Result<std::optional<std::int64_t>> temporal_in_unit(const std::optional<Scalar>& value, TemporalUnit unit,
                                                     std::string_view path) {
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  if (const auto stored = value->as_temporal()) {
    const auto [count, own] = *stored;
    if (own == unit) return std::optional<std::int64_t>(count);
    // A unit ordered after Nanosecond skips the conversion and, unless it already is the wanted
    // unit, ends in the error below.
    if (own <= TimeUnit::Nanosecond) {
      // A 64-bit count of days times 86,400,000,000,000 can exceed 64 bits, so the product is 128
      // bits wide and the quotient is range-checked before it is narrowed.
      const __int128 nanos = static_cast<__int128>(count) * nanos_per(own);
      const std::int64_t per = nanos_per(unit);
      if (nanos % per == 0) {
        const __int128 quotient = nanos / per;
        if (quotient >= std::numeric_limits<std::int64_t>::min() &&
            quotient <= std::numeric_limits<std::int64_t>::max()) {
          return std::optional<std::int64_t>(static_cast<std::int64_t>(quotient));
        }
      }
    }
  }
  // Reached by values that are not temporal, that leave a remainder or that do not fit; the
  // message shows the value itself.
  return Error(err::InvalidRecord{std::string(path), "expected a temporal value exactly representable as " +
                                                         std::string(temporal_unit_text(unit)) + ", got " +
                                                         value->debug()});
}

// '|' and '=' separate segments, so they are escaped inside a value, and '%' is escaped so that a
// literal "%7C" becomes "%257C" and cannot pass for an escaped '|'. The name is written as it is
// and must hold none of these characters.
void append_key_segment(std::string& key, std::string_view name, std::string_view value) {
  if (!key.empty()) key += '|';
  key.append(name);
  key += '=';
  for (const char c : value) {
    switch (c) {
      case '%': key += "%25"; break;
      case '=': key += "%3D"; break;
      case '|': key += "%7C"; break;
      default: key += c;
    }
  }
}

// The symbol segment comes from the texts, then from the fallback, then from the word GLOBAL, so
// the key is never empty and its first segment is always Symbol.
std::string book_key(const EntryTexts& texts, const std::optional<SmallString>& fallback) {
  std::string key;
  if (const auto& symbol = texts.of_tag(55)) {
    append_key_segment(key, "Symbol", symbol->view());
  } else if (fallback) {
    append_key_segment(key, "Symbol", fallback->view());
  } else {
    append_key_segment(key, "Symbol", "GLOBAL");
  }
  static constexpr std::pair<std::uint32_t, std::string_view> kScope[] = {
      {1021, "MDBookType"}, {1173, "MDSubBookType"},   {1022, "MDFeedType"}, {1500, "MDStreamID"},
      {1301, "MarketID"},   {1300, "MarketSegmentID"}, {262, "MDReqID"},     {264, "MarketDepth"}};
  // Segments follow the order of this table and not that of the message, so equal texts give equal
  // keys. Operations hash keys that begin with this text, so reordering the table changes those
  // hashes.
  for (const auto& [tag, name] : kScope) {
    if (const auto& text = texts.of_tag(tag)) append_key_segment(key, name, text->view());
  }
  return key;
}

namespace {

constexpr std::string_view kGroupPath = "$.NoMDEntries(268)";

Error invalid(std::string path, std::string reason) {
  return Error(err::InvalidRecord{std::move(path), std::move(reason)});
}

// The registry's own record is asked before the field's metadata, and a metadata tag of 0 counts
// as no tag.
std::optional<std::uint32_t> member_tag(const FixRegistry& registry, const tessmar::Field& member) {
  if (const auto record = registry.record_of(member); record && record->tag) return record->tag;
  if (auto tagged = field_tag(member); tagged.ok() && tagged->first != 0) return tagged->first;
  return std::nullopt;
}

// Wider than the two kinds group_of_row and fill_child_texts handle; this test decides only
// whether the typed group field is acceptable at all.
bool is_serie_type(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::SerieView || tag == DataTypeTag::FixedSizeSerie ||
         tag == DataTypeTag::LargeSerie || tag == DataTypeTag::LargeSerieView;
}

// `position` receives the first match and stays untouched without one, so callers use it only
// after checking that the count is exactly 1.
std::size_t tag_count(const TagIndex& index, std::uint32_t tag, std::uint64_t* position) {
  std::size_t count = 0;
  for (const auto& [at_tag, at] : index) {
    if (at_tag == static_cast<std::int32_t>(tag)) {
      if (count++ == 0) *position = at;
    }
  }
  return count;
}

// A tag that is absent, occurs more than once or points past the row gives no value. Only a value
// that cannot be expressed in `unit` is an error.
Result<std::optional<std::int64_t>> message_temporal(const FixMsg& message, const ScalarList& row, std::uint32_t tag,
                                                     TemporalUnit unit, std::string_view path) {
  std::uint64_t position = 0;
  if (tag_count(message.tag_index, tag, &position) != 1 || position >= row.size()) {
    return std::optional<std::int64_t>();
  }
  return temporal_in_unit(row[position], unit, path);
}

// An unresolved path and an occurrence too short for it both read as an absent value.
std::optional<Scalar> at_path(const Scalar& occurrence, const std::optional<std::vector<std::size_t>>& path) {
  if (!path) return std::nullopt;
  const Scalar* member = member_at_path(occurrence, *path);
  return member ? std::optional<Scalar>(*member) : std::nullopt;
}

}  // namespace

// Depth first, the first match wins, and a member is tested before its own children. Only structs
// are entered, so tags inside nested groups are not found.
std::optional<std::vector<std::size_t>> member_path_of_tag(const FixRegistry& registry,
                                                           std::span<const tessmar::Field> members,
                                                           std::uint32_t tag) {
  for (std::size_t at = 0; at < members.size(); ++at) {
    const tessmar::Field& member = members[at];
    if (member_tag(registry, member) == tag) return std::vector<std::size_t>{at};
    if (member.kind() == DataTypeTag::Struct) {
      if (auto inner = member_path_of_tag(registry, member.dtype().children(), tag)) {
        // The path is put together as the recursion returns: tag at child 2 of the struct at
        // position 4 comes back as {2} and becomes {4, 2}.
        inner->insert(inner->begin(), at);
        return inner;
      }
    }
  }
  return std::nullopt;
}

// Returns a pointer into `occurrence`, which must outlive it. An empty path gives the occurrence
// itself; a step into something that is no sequence, or past its end, gives null.
const Scalar* member_at_path(const Scalar& occurrence, std::span<const std::size_t> path) {
  const Scalar* value = &occurrence;
  for (const std::size_t at : path) {
    const ScalarList* run = value->items();
    if (run == nullptr || at >= run->size()) return nullptr;
    value = &(*run)[at];
  }
  return value;
}

namespace {

using TagAndCounter = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;

// Sets the slot of `tag` to what `text` renders when the slot is empty and
// the text is not.
template <typename Render>
void put_text(EntryTexts& texts, std::optional<std::uint32_t> tag, Render&& render) {
  if (!tag) return;
  const auto slot = entry_text_slot(*tag);
  if (!slot || texts.slots[*slot]) return;
  // Rendering waits until here, so a value whose slot is already taken costs no conversion to
  // text.
  const std::optional<std::string> text = render();
  if (text && !text->empty()) texts.slots[*slot] = SmallString(*text);
}

void fill_row_texts(const FixRegistry& registry, std::span<const tessmar::Field> children, const ScalarList& values,
                    EntryTexts& texts);

// The texts one child of a row states, depth first, as its wire entry would
// carry them: a group's count under its counter then its occurrences, a
// struct's members, nothing of a map (its keys carry no tag), else the
// value's wire text. Only the kept tags are rendered.
void fill_child_texts(const FixRegistry& registry, const tessmar::Field& field, const Scalar& value,
                      const TagAndCounter& tag, EntryTexts& texts) {
  // A null states nothing and leaves the slot open for a later child with the same tag.
  if (value.kind() == ScalarKind::Null) return;
  switch (field.kind()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie: {
      const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (items == nullptr) return;
      // The count goes in before the occurrences, in the same parent-first order as
      // fill_entry_texts, so a text inside an occurrence cannot take the counter's slot.
      put_text(texts, tag.second, [&] { return std::optional<std::string>(std::to_string(items->size())); });
      const tessmar::Field& item = field.dtype().item();
      for (const Scalar& occurrence : *items) {
        if (item.kind() != DataTypeTag::Struct) {
          fill_child_texts(registry, item, occurrence, field::tag_and_counter(registry, item), texts);
        } else if (const ScalarList* members =
                       Scalar::is_sequence_kind(occurrence.kind()) ? occurrence.items() : nullptr) {
          fill_row_texts(registry, item.dtype().children(), *members, texts);
        }
      }
      return;
    }
    case DataTypeTag::Struct: {
      const ScalarList* members = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (members != nullptr) fill_row_texts(registry, field.dtype().children(), *members, texts);
      return;
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: return;
    default: put_text(texts, tag.first, [&] { return memo::field_codeset(registry, field, value); });
  }
}

// The tags and counters of a run of children, and whether a plain child
// stands for the count of a nested one among the first `count` (the wire
// lists the count once, under the group).
struct RowTags {
  // Runs parallel to the children it was built from; using it with another list of children would
  // pair values with wrong tags.
  std::vector<TagAndCounter> tags;
  /// The position and counter of each nested child that declares one.
  std::vector<std::pair<std::size_t, std::uint32_t>> counters;

  RowTags(const FixRegistry& registry, std::span<const tessmar::Field> children) {
    tags.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      tags.push_back(field::tag_and_counter(registry, children[i]));
      // Only nested children count here; a plain child with a counter plays no part in the test
      // below.
      if (children[i].dtype().is_nested() && tags.back().second) counters.emplace_back(i, *tags.back().second);
    }
  }
  // A group puts its count in itself, so the plain field with the same tag is skipped: with 268 as
  // a plain field and a sequence counted by 268, only the sequence is read. `count` is the number
  // of children that have a value in the row; if the sequence lies beyond it, the plain field is
  // read after all.
  bool stands_for_count(const tessmar::Field& child, std::size_t at, std::size_t count) const {
    if (counters.empty() || child.dtype().is_nested() || !tags[at].first) return false;
    return std::any_of(counters.begin(), counters.end(),
                       [&](const auto& counter) { return counter.first < count && counter.second == *tags[at].first; });
  }
};

// Stops at the shorter of children and values, so a row that ends early is read as far as it goes.
void fill_row_texts(const FixRegistry& registry, std::span<const tessmar::Field> children, const RowTags& tags,
                    const ScalarList& values, EntryTexts& texts) {
  const std::size_t count = std::min(children.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!tags.stands_for_count(children[i], i, count)) {
      fill_child_texts(registry, children[i], values[i], tags.tags[i], texts);
    }
  }
}

// Resolves the tags anew on every call. Nested structs come through here, while the items of the
// market-data group use the tags kept in their ItemPlan.
void fill_row_texts(const FixRegistry& registry, std::span<const tessmar::Field> children, const ScalarList& values,
                    EntryTexts& texts) {
  fill_row_texts(registry, children, RowTags(registry, children), values, texts);
}

// What the entries are read from: the message-level texts and, per
// occurrence of the group, its own texts.
struct GroupSource {
  // Holds the texts stated outside the group; each record draws its inherited slots from them.
  EntryTexts message_texts;
  /// The occurrences the group's wire entry lists.
  std::size_t occurrences = 0;
  // Either the group's wire entry (and the tree that holds it) ...
  std::shared_ptr<const std::vector<entry::WireEntry>> tree;
  // Decides which source is in use: non-null means the wire entries. It points into `tree`, whose
  // shared ownership keeps the entry alive.
  const entry::WireEntry* node = nullptr;
  // ... or its typed occurrences, each a run of the item's members.
  const FixRegistry* registry = nullptr;
  // These pointers are borrowed, the item and rows from the message and the tags from the plan, so
  // both must outlive this source.
  const tessmar::Field* item = nullptr;
  const RowTags* item_tags = nullptr;
  const ScalarList* rows = nullptr;

  // For typed rows the items are dereferenced without a test. That holds because group_of_row
  // counts only occurrences that are sequences, and the caller refuses the message when that count
  // differs from the number of rows.
  void fill_occurrence(std::size_t i, EntryTexts& own) const {
    if (node != nullptr) {
      fill_entry_texts(node->entries[i], own);
    } else {
      fill_row_texts(*registry, item->dtype().children(), *item_tags, *(*rows)[i].items(), own);
    }
  }
};

// What the group's item resolves: its members' tags and the paths of the
// typed values an entry reads.
struct ItemPlan {
  RowTags tags;
  std::optional<std::vector<std::size_t>> date_path, time_path, px_path, size_path, spot_path, points_path;

  // For an item that is no struct the paths stay empty, and each typed value then reads as absent.
  ItemPlan(const FixRegistry& registry, const tessmar::Field& item) : tags(registry, item.dtype().children()) {
    if (item.kind() != DataTypeTag::Struct) return;
    const auto inner = item.dtype().children();
    date_path = member_path_of_tag(registry, inner, 272);
    time_path = member_path_of_tag(registry, inner, 273);
    px_path = member_path_of_tag(registry, inner, 270);
    size_path = member_path_of_tag(registry, inner, 271);
    spot_path = member_path_of_tag(registry, inner, 1026);
    points_path = member_path_of_tag(registry, inner, 1027);
  }
};

}  // namespace

// What one message shape resolves to under one registry generation. Tags and paths are filled in
// on first use, so a plan costs little until a message needs them.
struct EntryReadPlans::Plan {
  Plan(const FixRegistry& registry, const tessmar::Field& root)
      : registry(&registry), generation(registry.generation()), root(root) {}

  // Resolved once: the tags of the root's children, and the item plan of the
  // group child at a position.
  const RowTags& root_tags() {
    if (!root_tags_) root_tags_.emplace(*registry, root.dtype().children());
    return *root_tags_;
  }
  // Items are kept by the group's position among the root's children, and `item` is used only when
  // that place is still empty. They are held by pointer, so references handed out earlier survive
  // a resize of the list.
  const ItemPlan& item_at(std::size_t position, const tessmar::Field& item) {
    if (position >= items_.size()) items_.resize(position + 1);
    if (!items_[position]) items_[position] = std::make_unique<ItemPlan>(*registry, item);
    return *items_[position];
  }

  // Both conditions are needed: the shape alone would keep tags resolved under an earlier state of
  // the registry.
  bool serves(const FixMsg& message) const {
    return message.dictionary().generation() == generation && same_shape(message.root, root);
  }

  // Whether two fields resolve alike under one registry state: the same
  // metadata by identity (the registry finds definitions by it, the tags
  // are read from it) and the same kind, all the way down. Messages of one
  // type often hold equal roots built apart, sharing the definitions'
  // metadata; a kind this does not walk resolves again.
  static bool same_shape(const tessmar::Field& a, const tessmar::Field& b) {
    if (&a.metadata_map() != &b.metadata_map() || a.kind() != b.kind()) return false;
    // Two types that share their holder need no walk through their children.
    if (a.dtype().shares_holder_with(b.dtype())) return true;
    switch (a.kind()) {
      case DataTypeTag::Struct: {
        const auto left = a.dtype().children();
        const auto right = b.dtype().children();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
          if (!same_shape(left[i], right[i])) return false;
        }
        return true;
      }
      case DataTypeTag::Serie:
      case DataTypeTag::LargeSerie: return same_shape(a.dtype().item(), b.dtype().item());
      // A nested kind not handled above counts as different, which costs a new plan but never
      // applies wrong paths.
      default: return !a.dtype().is_nested() && a.dtype() == b.dtype();
    }
  }

  // The registry of the message being read; only its generation is compared.
  const FixRegistry* registry;
  std::uint64_t generation;
  // A share of the root keeps its children where the key saw them.
  tessmar::Field root;

 private:
  std::optional<RowTags> root_tags_;
  std::vector<std::unique_ptr<ItemPlan>> items_;
};

// Defined here because destroying or moving the list of plans needs the complete Plan type, which
// only this place has.
EntryReadPlans::EntryReadPlans() = default;
EntryReadPlans::EntryReadPlans(EntryReadPlans&&) noexcept = default;
EntryReadPlans& EntryReadPlans::operator=(EntryReadPlans&&) noexcept = default;
EntryReadPlans::~EntryReadPlans() = default;

// Searches the kept plans in order and builds one if none serves. The reference is good until a
// later call drops the plan, so it should be held for one message only.
EntryReadPlans::Plan& EntryReadPlans::plan_of(const FixMsg& message) {
  for (auto& plan : plans_) {
    if (plan->serves(message)) {
      // Tags not resolved yet are looked up through this pointer, so it must name the registry of
      // the message at hand and not that of an earlier one.
      plan->registry = &message.dictionary();
      return *plan;
    }
  }
  // A stream reads few shapes; a reader that meets many keeps the latest.
  constexpr std::size_t kKept = 8;
  // The plan added first goes, even if it was used a moment ago.
  if (plans_.size() >= kKept) plans_.erase(plans_.begin());
  plans_.push_back(std::make_unique<Plan>(message.dictionary(), message.root));
  return *plans_.back();
}

namespace {

// The group and texts through the message's wire entries.
Result<GroupSource> group_of_tree(std::shared_ptr<const std::vector<entry::WireEntry>> tree, EntryTexts message_texts) {
  const entry::WireEntry* group = nullptr;
  if (tree) {
    for (const entry::WireEntry& node : *tree) {
      if (node.tag == 268 && node.value) {
        if (group != nullptr) return invalid(std::string(kGroupPath), "expected one repeating group, got multiple");
        group = &node;
        // Skips the text collection, so texts inside the occurrences do not leak into the message
        // level, where other entries could inherit them.
        continue;
      }
      fill_entry_texts(node, message_texts);
    }
  }
  if (group == nullptr) return invalid(std::string(kGroupPath), "expected a repeating group, got none");
  GroupSource source;
  source.message_texts = std::move(message_texts);
  source.occurrences = group->entries.size();
  // Moving the shared pointer does not move the entries, so `group` stays valid for the next line.
  source.tree = std::move(tree);
  source.node = group;
  return source;
}

// The same read straight from the row, without building its wire entries:
// none when the row is not the plain shape (a root struct whose group is a
// sequence of structs at the position its counter names), which the wire
// entries then answer.
std::optional<Result<GroupSource>> group_of_row(const FixMsg& message, const EntryTexts& message_texts,
                                               EntryReadPlans::Plan& plan) {
  const ScalarList* row = message.row_values();
  // An empty optional tells the caller to try the wire entries, while a Result with an error is
  // final. The two must not be mixed up when a check is added.
  if (row == nullptr || message.root.kind() != DataTypeTag::Struct || message.cached_projection()) return std::nullopt;
  const FixRegistry& registry = message.dictionary();
  const auto children = message.root.dtype().children();
  const std::size_t count = std::min(children.size(), row->size());
  const RowTags& tags = plan.root_tags();
  GroupSource source;
  source.message_texts = message_texts;
  std::optional<std::size_t> group;
  for (std::size_t i = 0; i < count; ++i) {
    const tessmar::Field& child = children[i];
    const Scalar& value = (*row)[i];
    // A group whose value is null is passed over too, so it ends as "got none" below.
    if (tags.stands_for_count(child, i, count) || value.kind() == ScalarKind::Null) continue;
    const bool sequence = child.kind() == DataTypeTag::Serie || child.kind() == DataTypeTag::LargeSerie;
    if (sequence && tags.tags[i].second == 268u && Scalar::is_sequence_kind(value.kind()) && value.items()) {
      if (group) {
        return Result<GroupSource>(invalid(std::string(kGroupPath), "expected one repeating group, got multiple"));
      }
      group = i;
      continue;
    }
    // A plain child under the counter's own tag reads as a group of its own.
    if (!sequence && child.kind() != DataTypeTag::Struct && child.kind() != DataTypeTag::Map &&
        child.kind() != DataTypeTag::SortedMap && tags.tags[i].first == 268u) {
      return std::nullopt;
    }
    // Reads children on either side of the group; as slots are filled once, the first child to
    // state a tag wins.
    fill_child_texts(registry, child, value, tags.tags[i], source.message_texts);
  }
  if (!group) return Result<GroupSource>(invalid(std::string(kGroupPath), "expected a repeating group, got none"));
  std::uint64_t position = 0;
  // The reader later finds the typed group through counter_index, so the two must agree on the
  // position or the texts would belong to another group.
  if (tag_count(message.counter_index, 268, &position) != 1 || position != *group) return std::nullopt;
  const tessmar::Field& item = children[*group].dtype().item();
  if (item.kind() != DataTypeTag::Struct) return std::nullopt;
  const ScalarList& occurrences = *(*row)[*group].items();
  // Null or foreign occurrences are left out on purpose of the comparison made later: three rows
  // with one null give 2 against 3, and the message is refused.
  for (const Scalar& occurrence : occurrences) {
    if (Scalar::is_sequence_kind(occurrence.kind()) && occurrence.items() != nullptr) ++source.occurrences;
  }
  source.registry = &registry;
  source.item = &item;
  source.item_tags = &plan.item_at(*group, item).tags;
  source.rows = &occurrences;
  return Result<GroupSource>(std::move(source));
}

}  // namespace

// Resolves the plan, picks the source of the texts, checks it against the typed group, then builds
// one record per occurrence. The first value that cannot be read refuses the whole message.
Result<std::vector<MarketDataEntry>> read_market_data_entries(const FixMsg& message, EntryReadPlans* plans) {
  // Holds the plan when the caller keeps none. It lives to the end of the function because the
  // group source points at tags inside it.
  std::optional<EntryReadPlans::Plan> own;
  EntryReadPlans::Plan& plan = plans != nullptr ? plans->plan_of(message) : own.emplace(message.dictionary(), message.root);
  EntryTexts message_texts;
  // Placed before any text is collected. Slots are filled once, so this request id wins over a 262
  // text found in the message.
  if (message.lifted && message.lifted->mdreqid && !message.lifted->mdreqid->empty()) {
    message_texts.of_tag(262) = *message.lifted->mdreqid;
  }
  // Gets the texts by const reference and copies them, so they are still intact for the wire
  // entries if this gives no answer.
  std::optional<Result<GroupSource>> read = group_of_row(message, message_texts, plan);
  if (!read) read = group_of_tree(message.row_wire_entries(), std::move(message_texts));
  if (!read->ok()) return read->error();
  GroupSource& source = read->value();
  // The typed row is needed even when the texts came from the wire entries, because dates, times
  // and decimals are read from it.
  const ScalarList* row = message.row_values();
  if (row == nullptr) return invalid("$", "expected the FIX message row to be a sequence");
  std::uint64_t position = 0;
  if (tag_count(message.counter_index, 268, &position) != 1) {
    return invalid(std::string(kGroupPath), "expected one typed repeating group, got none or multiple");
  }
  const auto members =
      message.root.kind() == DataTypeTag::Struct ? message.root.dtype().children() : std::span<const tessmar::Field>();
  if (position >= members.size()) return invalid(std::string(kGroupPath), "typed group field is absent");
  const tessmar::Field& group_field = members[position];
  if (!is_serie_type(group_field.kind())) {
    return invalid(std::string(kGroupPath), "expected the typed group field to be a sequence");
  }
  const ScalarList* typed = position < row->size() ? (*row)[position].items() : nullptr;
  if (typed == nullptr) return invalid(std::string(kGroupPath), "expected the typed group value to be a sequence");
  // Texts and typed values are joined by index alone, so differing counts would pair the price of
  // one entry with the type of another.
  if (typed->size() != source.occurrences) {
    return invalid(std::string(kGroupPath), "typed group has " + std::to_string(typed->size()) +
                                                " entries but the FIX tree has " + std::to_string(source.occurrences));
  }

  // The member paths, once per shape.
  const ItemPlan& item_plan = plan.item_at(position, group_field.dtype().item());
  const auto& [date_path, time_path, px_path, size_path, spot_path, points_path] =
      std::tie(item_plan.date_path, item_plan.time_path, item_plan.px_path, item_plan.size_path, item_plan.spot_path,
               item_plan.points_path);

  // Defaults for entries without their own date or time. A message-level value that cannot be
  // converted refuses the message even if each entry states its own.
  auto message_date = message_temporal(message, *row, 272, TimeUnit::Day, "$.MDEntryDate(272)");
  if (!message_date.ok()) return message_date.error();
  auto message_time = message_temporal(message, *row, 273, TimeUnit::Nanosecond, "$.MDEntryTime(273)");
  if (!message_time.ok()) return message_time.error();

  std::vector<MarketDataEntry> entries;
  // An empty group in a snapshot becomes one synthetic record with the message's texts, date and
  // time; for other message types the result is an empty list.
  if (source.occurrences == 0) {
    if (message.header && message.header->msgtype.view() == "W") {
      MarketDataEntry& only = entries.emplace_back();
      only.texts = source.message_texts;
      only.mdentrydate = *message_date;
      only.mdentrytime = *message_time;
      only.synthetic = true;
    }
    return entries;
  }
  entries.reserve(source.occurrences);
  for (std::size_t i = 0; i < source.occurrences; ++i) {
    MarketDataEntry& record = entries.emplace_back();
    inherit_message_texts(source.message_texts, record.texts);
    // Collected apart from the record because filling never replaces a text: written straight into
    // record.texts, an entry's own symbol would lose to the inherited one.
    EntryTexts own;
    source.fill_occurrence(i, own);
    overlay_entry_texts(record.texts, own);
    const std::string at = std::string(kGroupPath) + "[" + std::to_string(i) + "]";
    const Scalar& occurrence = (*typed)[i];
    if (occurrence.items() == nullptr) return invalid(at, "expected the typed occurrence to be a sequence");
    auto date = temporal_in_unit(at_path(occurrence, date_path), TimeUnit::Day, at + ".MDEntryDate(272)");
    if (!date.ok()) return date.error();
    // The outer result is known to be good here; the inner optional decides between the entry's
    // own date and the message's.
    record.mdentrydate = *date ? *date : *message_date;
    auto time = temporal_in_unit(at_path(occurrence, time_path), TimeUnit::Nanosecond, at + ".MDEntryTime(273)");
    if (!time.ok()) return time.error();
    record.mdentrytime = *time ? *time : *message_time;
    // One row per decimal: where its typed value lies, the tag of its text, the end of its error
    // path and the record field it fills.
    struct Decimal {
      const std::optional<std::vector<std::size_t>>* path;
      std::uint32_t tag;
      std::string_view tail;
      std::optional<Decimal18>* slot;
    };
    const Decimal decimals[] = {
        {&px_path, 270, ".MDEntryPx(270)", &record.mdentrypx},
        {&size_path, 271, ".MDEntrySize(271)", &record.mdentrysize},
        {&spot_path, 1026, ".MDEntrySpotRate(1026)", &record.mdentryspotrate},
        {&points_path, 1027, ".MDEntryForwardPoints(1027)", &record.mdentryforwardpoints},
    };
    for (const Decimal& d : decimals) {
      // Read after the overlay, so this is the entry's text where it states one. Typed value and
      // text both go to field_decimal.
      const auto& text = record.texts.of_tag(d.tag);
      auto value = field_decimal(at_path(occurrence, *d.path),
                                 text ? std::optional<std::string_view>(text->view()) : std::nullopt,
                                 at + std::string(d.tail));
      if (!value.ok()) return value.error();
      *d.slot = *value;
    }
    // The position in the group, which later errors print in their path even after operations have
    // been sorted by instant.
    record.index = static_cast<std::uint32_t>(i);
  }
  return entries;
}

}  // namespace tessmar::fix::market
