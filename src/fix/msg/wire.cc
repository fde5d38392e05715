#include "fix/msg/wire.h"

#include <algorithm>
#include <array>

#include "fix/catalog.h"
#include "fix/crated.h"
#include "fix/field_edit.h"
#include "fix/group_plan.h"
#include "fix/memo/memo.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "unicode/unicode.h"
#include "xxhash/state.h"

namespace tessmar::fix {
namespace msg {
namespace {

constexpr std::array<std::uint32_t, 7> kHeaderTags = {8, 35, 49, 56, 34, 43, 52};
constexpr std::array<std::uint32_t, 23> kLiftedTags = {6,   11,  14,  17,  31,  32,  37,  38,  41,  44,  53,  117,
                                                       131, 151, 188, 189, 190, 191, 194, 195, 198, 262, 1003};
constexpr std::array<std::uint32_t, 3> kTrailerTags = {93, 89, 10};

std::uint32_t tag_of(const FixRegistry& registry, const tessmar::Field& field) {
  return field::tag_and_counter(registry, field).first.value_or(0);
}

// The compiled group a tag=value reader reads the occurrences of a counter
// into: the registry's one group of that counter, when it files one.
const group_plan::GroupPlan* reader_plan(const FixRegistry& registry, std::uint32_t counter) {
  const auto found = registry.catalog.counter_index.find(counter);
  if (found == registry.catalog.counter_index.end() || found->second.first != 1) return nullptr;
  if (found->second.second >= registry.catalog.entries.size()) return nullptr;
  const group_plan::GroupPlan* plan = registry.catalog.entries[found->second.second].plan.get();
  if (plan == nullptr) return nullptr;
  const DataTypeTag kind = plan->group.dtype().tag();
  if (kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) return nullptr;
  if (plan->group.dtype().item().kind() != DataTypeTag::Struct) return nullptr;
  return plan;
}

// Whether a reader of the group, or of a group nested in it, takes a tag as
// one of its members or counters.
bool plan_takes(const group_plan::GroupPlan& plan, std::uint32_t tag, std::uint32_t depth = 0) {
  if (plan.column_by_tag(tag) || plan.nested_by_counter(tag)) return true;
  if (depth >= group_plan::kMaxDepth) return false;
  return std::any_of(plan.nested.begin(), plan.nested.end(), [&](const group_plan::NestedGroup& nested) {
    return nested.plan != nullptr && plan_takes(*nested.plan, tag, depth + 1);
  });
}

// The first pair the entries emit, pre-order; none when they emit nothing.
// A path-keyed group emits no tag key.
const entry::WireEntry* first_emitted(std::span<const entry::WireEntry> entries) {
  for (const entry::WireEntry& entry : entries) {
    if (entry.by_path) {
      if (!entry.entries.empty()) return &entry;
      continue;
    }
    if (entry.value) return &entry;
    if (const entry::WireEntry* inner = first_emitted(entry.entries)) return inner;
  }
  return nullptr;
}

// The tag a reader reads an emitted pair's key as; none for a key that is
// no tag.
std::optional<std::uint32_t> key_tag_of(const entry::WireEntry& entry) {
  if (entry.tag > 0 && !entry.by_name) return entry.tag;
  const auto parsed = catalog::parse_tag(entry.name);
  if (!parsed) return std::nullopt;
  return static_cast<std::uint32_t>(*parsed);
}

// Whether the reader of a counted group, once it read the emitted
// occurrences, takes a tag as more of the group: a member or counter of the
// group, or of the nested group the last emitted member opened, which is
// still being read when the occurrences end.
bool takes_after(const group_plan::GroupPlan& plan, std::span<const entry::WireEntry> occurrences,
                 std::uint32_t tag, std::uint32_t depth = 0) {
  if (plan.column_by_tag(tag) || plan.nested_by_counter(tag)) return true;
  if (depth >= group_plan::kMaxDepth) return false;
  for (auto occurrence = occurrences.rbegin(); occurrence != occurrences.rend(); ++occurrence) {
    if (occurrence->entries.empty()) continue;
    const entry::WireEntry& last = occurrence->entries.back();
    if (!last.group || last.by_path) return false;
    const auto nested = plan.nested_by_counter(last.tag);
    if (!nested || nested->second == nullptr) return false;
    return takes_after(*nested->second, last.entries, tag, depth + 1);
  }
  return false;
}

// Whether a reader that meets this pair right after a counted group ends the
// group there: a named pair does, so does a tag the group is no longer
// reading; an empty value is skipped by the reader and so would be lost.
bool ends_group(const group_plan::GroupPlan& plan, std::span<const entry::WireEntry> occurrences,
                const entry::WireEntry* next) {
  if (next == nullptr || next->by_path) return true;
  const auto tag = key_tag_of(*next);
  if (!tag) return true;
  if (!next->value || next->value->empty()) return false;
  return !takes_after(plan, occurrences, *tag);
}

// Whether a root pair may go out under its name and read back as the same
// root field: a plain value of the dictionary field of its tag, whose name
// the reader resolves to that same field and reads as no other key form.
bool nameable_at_root(const FixRegistry& registry, const entry::WireEntry& entry) {
  if (entry.tag == 0 || entry.group || entry.by_path || !entry.entries.empty()) return false;
  if (!entry.value || entry.value->empty()) return false;
  const tessmar::Field* field = registry.field_by_tag(entry.tag);
  if (field == nullptr || field->name() != entry.name || field->dtype().is_nested()) return false;
  if (field::tag_and_counter(registry, *field).second) return false;
  const std::string_view name = entry.name;
  const bool plain = !name.empty() && name.front() != '#' && !catalog::parse_tag(name) &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                     });
  if (!plain) return false;
  const memo::NameResolution resolution = memo::definition_by_name(registry, name);
  const tessmar::Field* named =
      resolution.scalar ? registry.field_by_id(resolution.scalar->id) : registry.field_by_key(name);
  return named == field;
}

// The pair after a root-level group that a counted reading would absorb,
// when naming it is enough to end the group: the next root entry itself or
// the first value of a repeated root tag.
entry::WireEntry* root_pair_to_name(const FixRegistry& registry, std::span<entry::WireEntry> rest) {
  for (entry::WireEntry& entry : rest) {
    if (entry.by_path) return nullptr;
    if (entry.group && !entry.value && entry.tag > 0 && !entry.entries.empty()) {
      entry::WireEntry& first = entry.entries.front();
      return nameable_at_root(registry, first) && first.tag == entry.tag ? &first : nullptr;
    }
    if (entry.value) return nameable_at_root(registry, entry) ? &entry : nullptr;
    if (first_emitted(std::span<const entry::WireEntry>(&entry, 1)) != nullptr) return nullptr;
  }
  return nullptr;
}

// Whether the occurrences, emitted under the group's counter, read back into
// the same occurrences through the compiled group: every member a tagged,
// non-empty value the group lists (or a nested group that reads back so), in
// the group's column order, each occurrence after the first opened by the
// delimiter and no later pair absorbed into a nested group.
bool reads_back_counted(const group_plan::GroupPlan& plan, const std::vector<entry::WireEntry>& occurrences,
                        std::uint32_t depth) {
  const group_plan::GroupPlan* open_inner = nullptr;
  for (std::size_t at = 0; at < occurrences.size(); ++at) {
    const std::vector<entry::WireEntry>& members = occurrences[at].entries;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const entry::WireEntry& member = members[i];
      if (member.by_path || !member.value || member.value->empty() || member.tag == 0) return false;
      if (open_inner != nullptr && plan_takes(*open_inner, member.tag)) return false;
      open_inner = nullptr;
      const bool delimiter = plan.has_delimiter && member.tag == plan.delimiter;
      if (i == 0 && at > 0 && !delimiter) return false;
      if (i > 0 && delimiter) return false;
      std::size_t position = 0;
      if (member.group) {
        const auto nested = plan.nested_by_counter(member.tag);
        if (!nested || nested->second == nullptr || depth >= group_plan::kMaxDepth) return false;
        if (!reads_back_counted(*nested->second, member.entries, depth + 1)) return false;
        // A nested counter reads as many occurrences as follow it: a count
        // stated without its occurrences would read back as none.
        if (member.value != std::to_string(member.entries.size())) return false;
        position = nested->first;
        open_inner = nested->second.get();
      } else {
        const auto slot = plan.column_by_tag(member.tag);
        if (!slot || !member.entries.empty() || plan.nested_by_counter(member.tag)) return false;
        position = *slot;
      }
      if (last && position <= *last) return false;
      last = position;
    }
  }
  return true;
}

// Whether an entry states anything a reader could meet: a value of its own
// or of an entry anywhere below it.
bool states_anything(const entry::WireEntry& entry) {
  return entry.value || std::any_of(entry.entries.begin(), entry.entries.end(), &states_anything);
}

// The largest occurrence index a reader takes in a key.
constexpr std::uint64_t kMaxPathIndex = 65535;

// The count a group stated without its occurrences goes out with under path
// keys: a key by index at the last of them, which reads back as that many
// empty occurrences; none when no such key can be read back.
std::optional<std::uint64_t> stated_count(const entry::WireEntry& member) {
  if (!member.value || member.value->empty()) return std::nullopt;
  const auto parsed = catalog::parse_tag(*member.value);
  if (!parsed || *parsed <= 0 || static_cast<std::uint64_t>(*parsed) - 1 > kMaxPathIndex) return std::nullopt;
  return static_cast<std::uint64_t>(*parsed);
}

// A group counted as none, by a counter of its own: under path keys its
// counter goes out under the occurrence's path with that count, which reads
// back as the group with no occurrences.
bool states_none(const entry::WireEntry& member) {
  return member.group && member.entries.empty() && member.tag > 0 && !member.by_name && member.value == "0";
}

// A repeated plain value: items that are values of the member itself.
bool repeats_values(const entry::WireEntry& member) {
  return !member.entries.empty() && std::all_of(member.entries.begin(), member.entries.end(), [&](const entry::WireEntry& item) {
           return item.value && item.entries.empty() && !item.group && item.tag == member.tag && item.name == member.name;
         });
}

// The occurrences a reading of a group's path keys keeps, by position: not
// those that write no key, nor those that repeat an earlier one.
std::vector<std::size_t> path_kept(std::span<const entry::WireEntry> occurrences);

// A counted group about to go out under path keys loses the occurrences no
// reading of its keys could meet again (a nested count of none alone, an
// occurrence repeating another), and is counted again; answers whether what
// is left still needs path keys to read back.
// The occurrences as a reading of their path keys settles them: in the
// order that reading keeps, each occurrence's members in the order the keys
// first name them, nested groups settled the same way.
std::vector<entry::WireEntry> path_read_form(std::span<const entry::WireEntry> occurrences);

// A group about to go out under path keys whose occurrences, as a reading of
// those keys settles them, read back counted (and end where `next` follows)
// would go out counted after a second reading: it goes out counted in that
// settled form now, which both readings read the same.
bool counted_as_read(entry::WireEntry& group, const group_plan::GroupPlan& plan, const entry::WireEntry* next,
                     bool check_next) {
  std::vector<entry::WireEntry> form = path_read_form(group.entries);
  if (form.empty() || !reads_back_counted(plan, form, 0)) return false;
  if (check_next && !ends_group(plan, form, next)) return false;
  group.entries = std::move(form);
  group.value = std::to_string(group.entries.size());
  return true;
}

bool settle_for_paths(entry::WireEntry& group, const group_plan::GroupPlan& plan) {
  std::vector<std::size_t> kept = path_kept(group.entries);
  if (kept.size() == group.entries.size()) return true;
  std::sort(kept.begin(), kept.end());
  std::vector<entry::WireEntry> entries;
  entries.reserve(kept.size());
  for (const std::size_t at : kept) entries.push_back(std::move(group.entries[at]));
  group.entries = std::move(entries);
  group.value = std::to_string(group.entries.size());
  return !reads_back_counted(plan, group.entries, 0);
}

}  // namespace

bool is_header_trailer_tag(std::uint32_t tag) {
  const auto& tags = crated::fixed_tags();
  return std::binary_search(tags.begin(), tags.end(), tag);
}

namespace {

// A counted group that no root reading reads by its counter (one nested in
// another, reached at the root by a dotted name) goes out under path keys by
// its own name, which a root reading does not resolve and so folds: it goes
// out under the folded name, which reads back as itself.
void name_as_root_reads(const FixRegistry& registry, entry::WireEntry& group) {
  if (reader_plan(registry, group.tag) != nullptr) return;
  const std::string_view name = group.name;
  const memo::NameResolution resolution = memo::definition_by_name(registry, name);
  if ((resolution.scalar && registry.field_by_id(resolution.scalar->id) != nullptr) ||
      registry.field_by_key(name) != nullptr) {
    return;
  }
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (folded.empty() || catalog::parse_tag(folded)) return;
  group.name = std::move(folded);
}

std::vector<entry::WireEntry> child_entries(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                            const ScalarList& values, bool root, bool occurrence = false) {
  const std::size_t count = std::min(children.size(), values.size());
  std::vector<std::uint32_t> counters;
  for (std::size_t i = 0; i < count; ++i) {
    if (!children[i].dtype().is_nested()) continue;
    if (const auto counter = field::tag_and_counter(registry, children[i]).second) counters.push_back(*counter);
  }
  std::vector<entry::WireEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!counters.empty() && !children[i].dtype().is_nested()) {
      const auto tag = field::tag_and_counter(registry, children[i]).first;
      if (tag && std::find(counters.begin(), counters.end(), *tag) != counters.end()) continue;
    }
    // A member that states nothing goes out as no pair and reads back as
    // nothing: it takes no part in how its neighbours go out.
    auto entry = entry_of_child(registry, children[i], values[i]);
    // In an occurrence, which goes out under path keys when it holds one, a
    // group of null occurrences alone without a counter to count them goes
    // out as a key by index at the last of them, as it reads.
    if (occurrence && entry && entry->group && !entry->value && entry->entries.empty() &&
        children[i].dtype().item().kind() == DataTypeTag::Struct && values[i].items() != nullptr) {
      const auto nulls = std::count_if(values[i].items()->begin(), values[i].items()->end(),
                                       [](const Scalar& item) { return item.kind() == ScalarKind::Null; });
      if (nulls > 0) entry->value = std::to_string(nulls);
    }
    if (!entry || !states_anything(*entry)) continue;
    // A group of occurrences has its settled form worked out from its
    // members where it goes out under path keys.
    const DataTypeTag kind = children[i].dtype().tag();
    const bool occurrences = (kind == DataTypeTag::Serie || kind == DataTypeTag::LargeSerie) &&
                             children[i].dtype().item().kind() == DataTypeTag::Struct;
    if (!root && !occurrences) {
      entry->settle_text = values[i].debug();
    }
    out.push_back(std::move(*entry));
  }
  // A counted group whose reader would take the pair after it as one more
  // member keeps its counted form, and so its occurrence order, when that
  // pair is a root field that can go out under its name; otherwise the group
  // goes out under path keys, so that pair stays where it stands.
  for (std::size_t i = 0; i < out.size(); ++i) {
    entry::WireEntry& entry = out[i];
    if (!entry.group || entry.by_path || !entry.value) continue;
    const group_plan::GroupPlan* plan = reader_plan(registry, entry.tag);
    if (plan == nullptr) continue;
    const std::span<entry::WireEntry> rest = std::span<entry::WireEntry>(out).subspan(i + 1);
    if (ends_group(*plan, entry.entries, first_emitted(rest))) continue;
    entry::WireEntry* named = root ? root_pair_to_name(registry, rest) : nullptr;
    if (named != nullptr) {
      named->by_name = true;
    } else {
      entry.by_path = settle_for_paths(entry, *plan) || !ends_group(*plan, entry.entries, first_emitted(rest));
      if (entry.by_path && counted_as_read(entry, *plan, first_emitted(rest), true)) entry.by_path = false;
    }
  }
  if (root) {
    for (entry::WireEntry& entry : out) {
      if (entry.by_path && entry.group && entry.value) name_as_root_reads(registry, entry);
    }
  }
  return out;
}

}  // namespace

std::vector<entry::WireEntry> row_entries(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                          const ScalarList& values) {
  return child_entries(registry, children, values, true);
}

std::optional<entry::WireEntry> occurrence_entry(const tessmar::Field& item, const FixRegistry& registry,
                                                 const Scalar& occurrence) {
  if (item.kind() != DataTypeTag::Struct) return entry_of_child(registry, item, occurrence);
  const ScalarList* members = Scalar::is_sequence_kind(occurrence.kind()) ? occurrence.items() : nullptr;
  if (members == nullptr) return std::nullopt;
  entry::WireEntry out;
  out.tag = tag_of(registry, item);
  out.name = std::string(item.name());
  out.entries = child_entries(registry, item.dtype().children(), *members, false, true);
  return out;
}

std::optional<entry::WireEntry> entry_of_child(const FixRegistry& registry, const tessmar::Field& field,
                                               const Scalar& value) {
  if (value.kind() == ScalarKind::Null) return std::nullopt;
  const auto [tag, counter] = field::tag_and_counter(registry, field);
  entry::WireEntry out;
  out.tag = tag.value_or(0);
  out.name = std::string(field.name());
  switch (field.kind()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie: {
      const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (items == nullptr) return std::nullopt;
      const tessmar::Field& item = field.dtype().item();
      out.group = true;
      out.entries.reserve(items->size());
      // An occurrence whose members state nothing is no occurrence a reader
      // meets again: it is neither emitted nor counted. A null item (a count
      // stated without its occurrences) is counted where the group has no
      // other occurrence; beside occurrences that go out, no reading could
      // place it again, so it is not.
      std::size_t count = items->size();
      for (const Scalar& occurrence : *items) {
        auto child = occurrence_entry(item, registry, occurrence);
        if (!child) continue;
        if (item.kind() == DataTypeTag::Struct && !states_anything(*child)) {
          --count;
          continue;
        }
        out.entries.push_back(std::move(*child));
      }
      if (!out.entries.empty()) count = out.entries.size();
      // Repeated values of which one alone goes out read back as that one
      // plain value: it goes out as one.
      if (!counter && item.kind() != DataTypeTag::Struct && out.entries.size() == 1 && out.entries.front().value &&
          out.entries.front().entries.empty() && !out.entries.front().group) {
        entry::WireEntry single = std::move(out.entries.front());
        return single;
      }
      if (counter) {
        out.tag = *counter;
        out.value = std::to_string(count);
        // The counted form peers read, also for a counter the dictionary
        // files no group for; a filed group that a second reading would not
        // place the same way goes out under path keys, which it does.
        if (item.kind() == DataTypeTag::Struct) {
          const group_plan::GroupPlan* plan = reader_plan(registry, *counter);
          out.by_path = plan != nullptr && !reads_back_counted(*plan, out.entries, 0) && settle_for_paths(out, *plan);
          if (out.by_path && counted_as_read(out, *plan, nullptr, false)) out.by_path = false;
          // Counted, a member under path keys would go out at the root,
          // without the group's path: the group goes out under path keys too.
          if (plan == nullptr) {
            out.by_path = std::any_of(out.entries.begin(), out.entries.end(), [](const entry::WireEntry& occurrence) {
              return std::any_of(occurrence.entries.begin(), occurrence.entries.end(),
                                 [](const entry::WireEntry& member) { return member.by_path; });
            });
          }
        }
      } else {
        // Without a counter no tag reopens the group.
        out.by_path = item.kind() == DataTypeTag::Struct && !out.entries.empty();
      }
      return out;
    }
    case DataTypeTag::Struct: {
      const ScalarList* members = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (members == nullptr) return std::nullopt;
      out.entries = child_entries(registry, field.dtype().children(), *members, false);
      return out;
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      const ScalarPairs* pairs =
          value.kind() == ScalarKind::Map || value.kind() == ScalarKind::SortedMap ? value.entries() : nullptr;
      if (pairs == nullptr) return std::nullopt;
      for (const auto& [key, item] : *pairs) {
        const auto key_text = key.as_text();
        if (!key_text) continue;
        out.entries.push_back(entry::WireEntry{0, std::string(*key_text), entry::scalar_text(item), {}});
      }
      return out;
    }
    default:
      out.value = memo::field_codeset(registry, field, value);
      return out;
  }
}

namespace {

// Occurrences of one level, each with the path its members go under.
struct PathOccurrence {
  std::string prefix;
  std::span<const entry::WireEntry> members;
};

bool same_member(const entry::WireEntry& a, const entry::WireEntry& b) { return a.tag == b.tag && a.name == b.name; }


// A name as a key that reads back as that same name: a bracket that would
// open an occurrence index gets a space after it, which the folding of an
// unknown key drops again, so that the name is read as no indexed key.
void append_key_name(std::string& out, std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    out.push_back(name[at]);
    if (name[at] != '[' || at + 1 == name.size()) continue;
    const char next = name[at + 1];
    if ((next >= '0' && next <= '9') || next == '+' || next == '-') out.push_back(' ');
  }
}

std::string key_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  append_key_name(out, name);
  return out;
}

// Where emitted pairs go: the separator's bytes after each pair and, for
// text, the first entry whose value holds a control character, which stops
// the emission.
struct PairSink {
  std::string_view separator;
  bool printable_only = false;
  std::string& out;
  const entry::WireEntry* refused = nullptr;

  // `index` follows a key written by name.
  void pair(std::string_view prefix, const entry::WireEntry& entry, std::string_view index = {}) {
    if (refused != nullptr) return;
    if (printable_only && entry::has_control_character(*entry.value)) {
      refused = &entry;
      return;
    }
    out.append(prefix);
    if (entry.tag > 0 && !entry.by_name) {
      out.append(std::to_string(entry.tag));
    } else {
      append_key_name(out, entry.name);
      out.append(index);
    }
    out.push_back('=');
    out.append(*entry.value);
    out.append(separator);
  }
};

// One occurrence as a reading by path keys settles it: its members' names
// and the debug forms of the values they settle into, in emission order;
// members that emit nothing are left out.
using SettledMembers = std::vector<std::pair<std::string_view, std::string>>;

std::optional<std::string> settled_text(const entry::WireEntry& member);

// The order of keys' text ("name="), the order settled keys compare in.
bool key_text_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t at = 0; at < common; ++at) {
    if (a[at] != b[at]) return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
  }
  if (a.size() == b.size()) return false;
  // The shorter name is followed by "=".
  return a.size() < b.size() ? '=' < static_cast<unsigned char>(b[common])
                             : static_cast<unsigned char>(a[common]) < '=';
}

std::vector<SettledMembers> settled_occurrences(std::span<const entry::WireEntry> occurrences, bool by_key_text) {
  std::vector<SettledMembers> out;
  out.reserve(occurrences.size());
  for (const entry::WireEntry& occurrence : occurrences) {
    SettledMembers members;
    for (const entry::WireEntry& member : occurrence.entries) {
      if (auto text = settled_text(member)) members.emplace_back(member.name, std::move(*text));
    }
    if (by_key_text) {
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return key_text_less(a.first, b.first); });
    }
    out.push_back(std::move(members));
  }
  return out;
}

// The member union a reading by path keys builds over occurrences read in
// `order`: each name once, in order of first appearance.
std::vector<std::string_view> member_union(const std::vector<SettledMembers>& occurrences,
                                           std::span<const std::size_t> order) {
  std::vector<std::string_view> names;
  for (const std::size_t at : order) {
    for (const auto& member : occurrences[at]) {
      if (std::find(names.begin(), names.end(), member.first) == names.end()) names.push_back(member.first);
    }
  }
  return names;
}

const std::string* settled_value(const SettledMembers& occurrence, std::string_view name) {
  for (const auto& member : occurrence) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

// Sorting is repeated at most this often while the union it sorts under
// still moves with the order.
constexpr int kMaxSettleRounds = 16;

// The occurrences in the order a reading by path keys settles them: sorted
// by the text of their members in union order, each distinct text once, and
// none that emits nothing. The union follows the order the occurrences go
// out in, so the order is sorted again under the union it yields until the
// two agree (`settled_out`); a second reading of the emission then keeps it.
std::vector<std::size_t> settle_rounds(const std::vector<SettledMembers>& occurrences, bool& settled_out) {
  std::vector<std::size_t> order;
  for (std::size_t at = 0; at < occurrences.size(); ++at) {
    if (!occurrences[at].empty()) order.push_back(at);
  }
  std::vector<std::string> keys(occurrences.size());
  settled_out = false;
  for (int round = 0; round < kMaxSettleRounds; ++round) {
    const std::vector<std::string_view> names = member_union(occurrences, order);
    for (const std::size_t at : order) {
      std::string& key = keys[at];
      key.clear();
      for (const std::string_view name : names) {
        const std::string* value = settled_value(occurrences[at], name);
        if (value == nullptr) continue;
        key.append(name);
        key.push_back('=');
        key.append(*value);
        key.push_back('\x1F');
      }
    }
    std::vector<std::size_t> sorted = order;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    const bool settled = sorted == order;
    order = std::move(sorted);
    settled_out = settled;
    if (settled) break;
  }
  order.erase(std::unique(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] == keys[b]; }),
              order.end());
  return order;
}

// How the occurrences of a group go out under path keys: their order, and
// whether each occurrence's members go out in the order of their key text
// rather than the order they hold (for occurrences whose settled order would
// otherwise move with the union it yields), with the members as settled.
struct PathOrder {
  std::vector<std::size_t> occurrences;
  bool by_key_text = false;
  std::vector<SettledMembers> members;
};

PathOrder path_order(std::span<const entry::WireEntry> occurrences) {
  PathOrder out;
  out.members = settled_occurrences(occurrences, false);
  bool settled = false;
  out.occurrences = settle_rounds(out.members, settled);
  if (settled) return out;
  out.by_key_text = true;
  out.members = settled_occurrences(occurrences, true);
  out.occurrences = settle_rounds(out.members, settled);
  return out;
}

std::vector<std::size_t> path_kept(std::span<const entry::WireEntry> occurrences) {
  return path_order(occurrences).occurrences;
}

// Whether a group member holds occurrences rather than repeated values of
// its own or a count alone.
bool holds_occurrences(const entry::WireEntry& member) {
  return member.group && !member.entries.empty() && !(!member.value && repeats_values(member));
}

bool emits_under_path(const entry::WireEntry& member);
bool same_member(const entry::WireEntry& a, const entry::WireEntry& b);

std::vector<entry::WireEntry> path_read_form(std::span<const entry::WireEntry> occurrences) {
  const PathOrder order = path_order(occurrences);
  // The members in the order their keys first go out, as the emission
  // lists them.
  std::vector<const entry::WireEntry*> names;
  std::vector<const entry::WireEntry*> members;
  for (const std::size_t at : order.occurrences) {
    members.clear();
    for (const entry::WireEntry& member : occurrences[at].entries) members.push_back(&member);
    if (order.by_key_text) {
      std::stable_sort(members.begin(), members.end(), [](const entry::WireEntry* a, const entry::WireEntry* b) {
        return key_text_less(a->name, b->name);
      });
    }
    for (const entry::WireEntry* member : members) {
      if (!emits_under_path(*member)) continue;
      const bool listed =
          std::any_of(names.begin(), names.end(), [&](const entry::WireEntry* seen) { return same_member(*seen, *member); });
      if (!listed) names.push_back(member);
    }
  }
  std::vector<entry::WireEntry> out;
  out.reserve(order.occurrences.size());
  for (const std::size_t at : order.occurrences) {
    const entry::WireEntry& occurrence = occurrences[at];
    entry::WireEntry settled{occurrence.tag,     occurrence.name,  occurrence.value,  {},
                             occurrence.by_path, occurrence.group, occurrence.by_name, occurrence.settle_text};
    for (const entry::WireEntry* wanted : names) {
      for (const entry::WireEntry& member : occurrence.entries) {
        if (!same_member(member, *wanted)) continue;
        entry::WireEntry copy = member;
        if (holds_occurrences(copy)) {
          copy.entries = path_read_form(member.entries);
          copy.by_path = false;
          if (copy.value) copy.value = std::to_string(copy.entries.size());
        }
        settled.entries.push_back(std::move(copy));
      }
    }
    out.push_back(std::move(settled));
  }
  return out;
}

std::optional<std::string> settled_text(const entry::WireEntry& member) {
  if (states_none(member)) return "Serie([])";
  if (member.group && member.entries.empty()) {
    // A count alone reads back as that many null occurrences.
    const auto count = stated_count(member);
    if (!count) return std::nullopt;
    std::string text = "Serie([";
    for (std::uint64_t at = 0; at < *count; ++at) text.append(at == 0 ? "Null" : ", Null");
    return text + "])";
  }
  if (!holds_occurrences(member)) {
    if (member.settle_text.empty()) return std::nullopt;
    return member.settle_text;
  }
  const PathOrder settled = path_order(member.entries);
  const std::vector<SettledMembers>& occurrences = settled.members;
  const std::vector<std::size_t>& order = settled.occurrences;
  if (order.empty()) return std::nullopt;
  const std::vector<std::string_view> names = member_union(occurrences, order);
  std::string text = "Serie([";
  for (std::size_t row = 0; row < order.size(); ++row) {
    if (row > 0) text.append(", ");
    text.append("Serie([");
    for (std::size_t at = 0; at < names.size(); ++at) {
      if (at > 0) text.append(", ");
      const std::string* value = settled_value(occurrences[order[row]], names[at]);
      text.append(value != nullptr ? *value : std::string_view("Null"));
    }
    text.append("])");
  }
  return text + "])";
}

void emit_path_members(const std::vector<PathOccurrence>& occurrences, PairSink& sink, bool by_key_text = false);

// A group's occurrences under the paths `name`[i]. (`name` spelled as a
// key), in the order a reading
// by path keys settles them, so that the reading keeps that order.
void emit_path_group(const std::string& name, std::span<const entry::WireEntry> occurrences, PairSink& sink) {
  const PathOrder order = path_order(occurrences);
  std::vector<PathOccurrence> paths;
  paths.reserve(order.occurrences.size());
  for (std::size_t at = 0; at < order.occurrences.size(); ++at) {
    paths.push_back({name + "[" + std::to_string(at) + "].", occurrences[order.occurrences[at]].entries});
  }
  emit_path_members(paths, sink, order.by_key_text);
}

// The members of occurrences under their paths, member by member: every
// occurrence's value of the first member, then of the next (by key text
// where `by_key_text`, else as the occurrences hold them), so that a
// reader's union of the members is the order they went out in. A nested group's
// occurrences extend the path with their own index, each occurrence's
// group on its own, as a reading settles each on its own; an empty one
// writes nothing.
// Whether a member writes any pair under its occurrence's path, as the
// branches of `emit_path_members` write it.
bool emits_under_path(const entry::WireEntry& member) {
  if (member.group && !member.value && repeats_values(member)) return !member.entries.empty();
  if (member.group && member.entries.empty()) return states_none(member) || stated_count(member).has_value();
  if (member.group) return !path_kept(member.entries).empty();
  if (member.value) return true;
  return std::any_of(member.entries.begin(), member.entries.end(),
                     [](const entry::WireEntry& inner) { return emits_under_path(inner); });
}

void emit_path_members(const std::vector<PathOccurrence>& occurrences, PairSink& sink, bool by_key_text) {
  std::vector<const entry::WireEntry*> order;
  std::vector<const entry::WireEntry*> members;
  for (const PathOccurrence& occurrence : occurrences) {
    members.clear();
    for (const entry::WireEntry& member : occurrence.members) members.push_back(&member);
    if (by_key_text) {
      std::stable_sort(members.begin(), members.end(), [](const entry::WireEntry* a, const entry::WireEntry* b) {
        return key_text_less(a->name, b->name);
      });
    }
    for (const entry::WireEntry* member : members) {
      // A member that writes nothing here is not one a reading sees in
      // this occurrence: it takes its place in the union where it writes.
      if (!emits_under_path(*member)) continue;
      const bool listed =
          std::any_of(order.begin(), order.end(), [&](const entry::WireEntry* seen) { return same_member(*seen, *member); });
      if (!listed) order.push_back(member);
    }
  }
  for (const entry::WireEntry* wanted : order) {
    std::vector<PathOccurrence> nested;
    for (const PathOccurrence& occurrence : occurrences) {
      for (const entry::WireEntry& member : occurrence.members) {
        if (!same_member(member, *wanted)) continue;
        if (member.group && !member.value && repeats_values(member)) {
          // A member stated more than once in its occurrence: each value
          // again under the member's path.
          for (const entry::WireEntry& item : member.entries) sink.pair(occurrence.prefix, item);
          continue;
        }
        if (member.group && member.entries.empty()) {
          if (states_none(member)) {
            sink.pair(occurrence.prefix, member);
          } else if (const auto count = stated_count(member)) {
            entry::WireEntry last = member;
            last.by_name = true;
            sink.pair(occurrence.prefix, last, "[" + std::to_string(*count - 1) + "]");
          }
          continue;
        }
        if (member.group) {
          emit_path_group(occurrence.prefix + key_name(member.name), member.entries, sink);
          continue;
        }
        if (member.value) sink.pair(occurrence.prefix, member);
        if (!member.entries.empty()) nested.push_back({occurrence.prefix, member.entries});
      }
    }
    if (!nested.empty()) emit_path_members(nested, sink);
  }
}

// BodyLength(9) counts the bytes of the frame a message was read from, which
// is not the frame written here: a message keeps it, but no frame states it.
bool is_body_length(const entry::WireEntry& entry) {
  if (entry.tag > 0) return entry.tag == 9;
  return catalog::parse_tag(entry.name) == 9;
}

void emit_into(std::span<const entry::WireEntry> entries, PairSink& sink) {
  for (const entry::WireEntry& entry : entries) {
    if (sink.refused != nullptr) return;
    if (entry.by_path) {
      emit_path_group(key_name(entry.name), entry.entries, sink);
      continue;
    }
    if (entry.value && !is_body_length(entry)) sink.pair({}, entry);
    emit_into(entry.entries, sink);
  }
}

}  // namespace

void emit_entries(std::span<const entry::WireEntry> entries, char separator, std::string& out) {
  PairSink sink{std::string_view(&separator, 1), false, out};
  emit_into(entries, sink);
}

Status emit_entries_text(std::span<const std::span<const entry::WireEntry>> slices, char32_t separator,
                         std::string& out) {
  std::string encoded;
  unicode::append_utf8(encoded, separator);
  PairSink sink{encoded, true, out};
  for (const auto slice : slices) emit_into(slice, sink);
  if (sink.refused != nullptr) {
    return Error(err::InvalidRecord{sink.refused->name, "expected a printable value, got a control byte"});
  }
  return Status();
}

void feed_wire_entries(Xxh128& state, std::span<const entry::WireEntry> entries) {
  entry::feed_entries(state, entries, &is_header_trailer_tag);
}

unsigned __int128 digest_entries(std::span<const std::span<const entry::WireEntry>> slices) {
  Xxh128 state(0);
  for (const auto slice : slices) feed_wire_entries(state, slice);
  return state.finish();
}

}  // namespace msg

void FixMsg::push_typed_wire_entry(std::vector<entry::WireEntry>& entries, std::uint32_t tag) const {
  if (tag == 52 && !header->stated_sendingtime) return;
  const std::optional<Scalar> fact = read_typed_fact(tag);
  if (!fact) return;
  const tessmar::Field* field = registry->field_by_tag(tag);
  std::optional<std::string> text =
      field != nullptr ? memo::field_codeset(*registry, *field, *fact) : entry::scalar_text(*fact);
  if (!text) return;
  entries.push_back(entry::WireEntry{tag, field != nullptr ? std::string(field->name()) : std::to_string(tag),
                                     std::move(text), {}});
}

std::pair<std::vector<entry::WireEntry>, std::size_t> FixMsg::typed_wire_entries() const {
  std::vector<entry::WireEntry> entries;
  entries.reserve(msg::kHeaderTags.size() + msg::kLiftedTags.size() + msg::kTrailerTags.size());
  for (const std::uint32_t tag : msg::kHeaderTags) push_typed_wire_entry(entries, tag);
  for (const std::uint32_t tag : msg::kLiftedTags) push_typed_wire_entry(entries, tag);
  const std::size_t split = entries.size();
  for (const std::uint32_t tag : msg::kTrailerTags) push_typed_wire_entry(entries, tag);
  return {std::move(entries), split};
}

std::shared_ptr<const std::vector<entry::WireEntry>> FixMsg::row_wire_entries() const {
  if (auto built = cached_projection()) return built;
  std::lock_guard lock(guard_);
  if (auto built = cached_projection()) return built;
  const ScalarList* values = row_values();
  auto entries = std::make_shared<const std::vector<entry::WireEntry>>(
      values != nullptr && root.kind() == DataTypeTag::Struct
          ? msg::row_entries(*registry, root.dtype().children(), *values)
          : std::vector<entry::WireEntry>{});
  store_projection(entries);
  return entries;
}

std::string FixMsg::into_bytes(char separator) const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  std::string out;
  const std::span<const entry::WireEntry> all(typed);
  msg::emit_entries(all.first(split), separator, out);
  msg::emit_entries(*rows, separator, out);
  msg::emit_entries(all.subspan(split), separator, out);
  return out;
}

Result<std::string> FixMsg::into_text(char32_t separator) const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  std::string out;
  const std::span<const entry::WireEntry> all(typed);
  const std::array<std::span<const entry::WireEntry>, 3> slices = {all.first(split), std::span(*rows),
                                                                    all.subspan(split)};
  TM_TRY(msg::emit_entries_text(slices, separator, out));
  return out;
}

unsigned __int128 FixMsg::digest() const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  const std::span<const entry::WireEntry> all(typed);
  const std::array<std::span<const entry::WireEntry>, 3> slices = {all.first(split), std::span(*rows),
                                                                    all.subspan(split)};
  return msg::digest_entries(slices);
}

}  // namespace tessmar::fix
