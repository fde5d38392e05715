/*
 * Turns arrival entries, each a name, a tag, an optional text and child entries, into typed
 * members, each a field with its value. Control enters at member_of_entry, which settles a
 * definition from a template or the registry and then types a leaf or hands a compound entry to
 * the group, repeated-value or struct builders. Those type their children through collect_members,
 * which calls member_of_entry again, so nesting is handled by recursion. Text that does not fit
 * its definition is kept as text instead of failing. The per-thread caches of definitions and text
 * fields only save work.
 */
#include "fix/schema/members.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>

#include "datatype/datatype.h"
#include "fix/document.h"
#include "fix/field_edit.h"
#include "fix/memo/memo.h"
#include "fix/registry.h"
#include "fix/registry_internal.h"
#include "string/loose.h"

namespace tessmar::fix::schema {

namespace {

using entry::ArrivalEntry;
using string::names_match_loosely;

DataType utf8_type() { return DataType(DataTypeTag::Utf8String); }

bool is_serie_like(DataTypeTag tag) { return tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie; }
bool is_map_like(DataTypeTag tag) { return tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap; }

// A definition the registry stores keeps its metadata block for the life of
// the registry, so its address may key the typing memo; any other field's
// block could be freed and reused, and types its text unmemoised.
struct Definition {
  tessmar::Field field;
  const void* identity = nullptr;
};

// Meant for pointers that registry lookups return. The identity is taken from the registry's own
// field, not from the copy made here, since only that address is bound to the registry's life.
std::optional<Definition> stored(const tessmar::Field* found) {
  if (found == nullptr) return std::nullopt;
  return Definition{*found, &found->metadata().entries()};
}

// The typed value of a text under a definition; none when it does not read.
std::optional<Scalar> typed_value(const FixRegistry& registry, const Definition& definition, std::string_view text) {
  auto value = memo::null_spellings(registry, definition.field, definition.identity, text, text);
  // Failure to read and reading as null stay apart: the first gives none, the second a present
  // Scalar that is null. Callers keep the text for the first and store a null for the second.
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

// The registry's definition under a name. Rows read back look the same few
// names up message after message: each thread keeps its recent answers
// under the registry's generation (one per state of a registry) and the
// storage of its fields and catalog, which a registry built in steps changes
// before it is renewed.
const tessmar::Field* field_named(const FixRegistry& registry, std::string_view name) {
  struct Answer {
    std::uint64_t generation = 0;
    const tessmar::Field* fields = nullptr;
    std::size_t field_count = 0;
    const CatalogEntry* entries = nullptr;
    std::size_t entry_count = 0;
    std::string name;
    const tessmar::Field* found = nullptr;
  };
  constexpr std::size_t kAnswers = 256;
  thread_local std::array<Answer, kAnswers> answers;
  const std::uint64_t generation = registry.generation();
  // Each name has one slot, and a newcomer simply overwrites it, so the cache has a fixed size and
  // needs no eviction. Being local to the thread it needs no lock either.
  Answer& kept = answers[(std::hash<std::string_view>{}(name) ^ generation) % kAnswers];
  // A hash collision cannot give a wrong answer, because the full name is compared along with the
  // registry state. The data pointers and sizes catch fields added while the generation number has
  // not moved yet.
  if (kept.generation == generation && kept.fields == registry.fields.data() &&
      kept.field_count == registry.fields.size() && kept.entries == registry.catalog.entries.data() &&
      kept.entry_count == registry.catalog.entries.size() && kept.name == name) {
    return kept.found;
  }
  const tessmar::Field* found = registry.field_by_name(name);
  kept.generation = generation;
  kept.fields = registry.fields.data();
  kept.field_count = registry.fields.size();
  kept.entries = registry.catalog.entries.data();
  kept.entry_count = registry.catalog.entries.size();
  kept.name.assign(name);
  // A null result is kept as well, so a name the dictionary does not know costs one lookup and not
  // one per message.
  kept.found = found;
  return found;
}

// Only a missing value becomes null; an empty text stays an empty string.
Scalar text_or_null(const ArrivalEntry& entry) {
  return entry.value ? Scalar::utf8(entry.value->view()) : Scalar();
}

// A nullable text field under a name, carrying FIX:tag when the tag is known.
// Rows of one kind type the same unknown tags again and again: each thread
// keeps the tagged fields it made (bounded), so the copies share one metadata
// block and the root column plans of their rows are found in the plan cache.
Result<tessmar::Field> text_field(std::string_view name, std::int32_t tag) {
  if (tag <= 0) return tessmar::Field(SmallString(name), utf8_type(), true);
  constexpr std::size_t kKeptTextFields = 1024;
  thread_local std::unordered_map<std::string, tessmar::Field> kept;
  std::string key = std::to_string(tag);
  // The separator keeps tag and name apart: without it tag 1 with name "23" and tag 12 with name
  // "3" would both give "123".
  key.push_back('\0');
  key.append(name);
  if (const auto found = kept.find(key); found != kept.end()) return found->second;
  tessmar::Field out(SmallString(name), utf8_type(), true);
  TM_TRY(field::set_tag(out, tag));
  // Clearing before the insert holds the map at 1024 fields or fewer. Callers receive copies, so
  // dropping the kept ones does not disturb members already made.
  if (kept.size() >= kKeptTextFields) kept.clear();
  kept.emplace(std::move(key), out);
  return out;
}

// A field under a name with the definition's metadata shared.
tessmar::Field with_definition_metadata(std::string_view name, DataType dtype, bool nullable,
                                        const tessmar::Field& definition) {
  return tessmar::Field(SmallString(name), std::move(dtype), nullable, definition.metadata());
}

// A definition without the property, or with one that is not a plain string array, yields an empty
// list. For the alias test in member_of_entry that simply means no other spelling is known.
std::vector<std::string> listed_names(const tessmar::Field& field) {
  std::vector<std::string> names;
  const auto text = field.metadata().get_property(edit::fix_space(), "names");
  if (!text) return names;
  const Result<std::string_view> body = document::scan_plain_string_array(*text, "fix names", "names");
  if (!body.ok()) return names;
  std::size_t cursor = 0;
  while (const auto name = document::next_plain_string(*body, cursor)) names.emplace_back(*name);
  return names;
}

// Value and type are built from the same list by this function and struct_of, so call both on one
// unchanged list to keep names and order in step.
Result<Scalar> struct_value(const std::vector<TypedMember>& members) {
  std::vector<std::pair<SmallString, Scalar>> pairs;
  pairs.reserve(members.size());
  for (const TypedMember& member : members) pairs.emplace_back(member.field.small_name(), member.value);
  return Scalar::struct_from_pairs(std::move(pairs));
}

Result<DataType> struct_of(const std::vector<TypedMember>& members) {
  std::vector<tessmar::Field> children;
  children.reserve(members.size());
  for (const TypedMember& member : members) children.push_back(member.field);
  return DataType::new_struct(std::move(children));
}

// Types each child entry (against its template among `children` when given)
// into one member list.
Status collect_members(const FixRegistry& registry, std::span<const ArrivalEntry> entries,
                       std::span<const tessmar::Field> children, std::span<const MemberTags> tags,
                       std::vector<TypedMember>& members) {
  for (const ArrivalEntry& child : entries) {
    const tessmar::Field* template_field = nullptr;
    if (!children.empty()) {
      // An entry that matches no child, or more than one, gets no template and is resolved through
      // the registry, so members outside the definition are still kept.
      if (const auto at = find_template_member(children, tags, child)) template_field = &children[*at];
    }
    TM_ASSIGN_OR_RETURN(TypedMember member, member_of_entry(registry, child, template_field));
    // Must come before the append, which drops a member whose name is already held. Two siblings
    // typed under one definition would otherwise collapse into the first.
    rename_on_shared_tag(entries, child, member.field);
    TM_TRY(append_member(registry, members, std::move(member)));
  }
  return Status();
}

// Linear, and the first loose match wins; callers use it to find the one position that stands for
// a name across all occurrences.
std::optional<std::size_t> position_by_name(const std::vector<tessmar::Field>& fields, std::string_view name) {
  for (std::size_t at = 0; at < fields.size(); ++at) {
    if (names_match_loosely(fields[at].name(), name)) return at;
  }
  return std::nullopt;
}

// The path points at the group under the root, for example "$.Parties".
Error group_error(std::string_view group, std::string reason) {
  return Error(err::InvalidRecord{"$." + std::string(group), std::move(reason)});
}

// Kahn's algorithm over a min-heap of positions: each step places the lowest
// position nothing pending must precede, so the order is the one the linear
// "lowest unplaced position" rule gives, in O(n log n). Positions caught in a
// cycle are never placed.
std::vector<std::size_t> placed_order(std::size_t count, std::span<const std::pair<std::size_t, std::size_t>> pairs) {
  std::vector<std::size_t> pending(count, 0);
  std::vector<std::vector<std::size_t>> after(count);
  for (const auto& [from, to] : pairs) {
    // Pairs naming a position outside the range are ignored rather than reported.
    if (from >= count || to >= count) continue;
    // A pair given twice is counted twice here and released twice below, so duplicates do not
    // change the result.
    ++pending[to];
    after[from].push_back(to);
  }
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  // With three positions and the pair (2, 0), positions 1 and 2 are ready at once; 1 is placed,
  // then 2, which frees 0, giving 1, 2, 0.
  for (std::size_t at = 0; at < count; ++at) {
    if (pending[at] == 0) ready.push(at);
  }
  std::vector<std::size_t> order;
  order.reserve(count);
  while (!ready.empty()) {
    const std::size_t at = ready.top();
    ready.pop();
    order.push_back(at);
    for (const std::size_t next : after[at]) {
      if (--pending[next] == 0) ready.push(next);
    }
  }
  return order;
}

}  // namespace

// Reads a plain unsigned decimal with an optional leading plus: "+12" gives 12 and "007" gives 7,
// while "", "+", "-1", "1.0" and " 3" give none. None is distinct from a stated zero.
std::optional<std::uint64_t> entry_count(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the count cannot wrap. After 1844674407370955161 a digit 5
    // still fits and gives the largest 64-bit value, whereas for a digit 6 the bound drops by one
    // and the text is refused.
    if (count > (UINT64_MAX - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  return count;
}

// The result runs parallel to `fields`, one element per child at the same index. Built once per
// struct or group, it spares reading the tags again for each entry matched against that layout.
std::vector<MemberTags> child_tags(const FixRegistry& registry, std::span<const tessmar::Field> fields) {
  std::vector<MemberTags> out;
  out.reserve(fields.size());
  for (const tessmar::Field& child : fields) {
    const auto [tag, counter] = field::tag_and_counter(registry, child);
    out.push_back(MemberTags{tag, counter});
  }
  return out;
}

// A tagged entry is matched by tag alone and never falls back to its name; an entry without a
// positive tag is matched by name alone. Both spans must describe the same children, as positions
// past the shorter one are not searched.
std::optional<std::size_t> find_template_member(std::span<const tessmar::Field> children,
                                                std::span<const MemberTags> tags, const ArrivalEntry& entry) {
  const std::size_t count = std::min(children.size(), tags.size());
  // The one position that satisfies `matches`, none when zero or several do.
  const auto only = [&](auto&& matches) -> std::optional<std::size_t> {
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at < count; ++at) {
      if (!matches(at)) continue;
      if (found) return std::nullopt;
      found = at;
    }
    return found;
  };
  if (entry.tag <= 0) {
    return only([&](std::size_t at) { return names_match_loosely(children[at].name(), entry.name.view()); });
  }
  const auto tag = static_cast<std::uint32_t>(entry.tag);
  // A group counted by the tag takes precedence over a child that merely carries it: an entry with
  // tag 453 finds the group with counter 453. The plain search then leaves out children that have
  // a counter, so a group is not matched through its own tag.
  if (const auto counted = only([&](std::size_t at) { return tags[at].counter == tag; })) return counted;
  return only([&](std::size_t at) { return !tags[at].counter && tags[at].tag == tag; });
}

// Typing may give a member the definition's name. When siblings share a tag, that name would no
// longer tell them apart, so the arrival name is put back. If two entries with tag 9001 both
// resolve to Note and one arrived as NoteB, that one is NoteB again.
void rename_on_shared_tag(std::span<const ArrivalEntry> siblings, const ArrivalEntry& entry,
                          tessmar::Field& member) {
  if (entry.tag == 0) return;
  std::size_t sharing = 0;
  // The siblings include the entry itself, so a sum of one means that nobody shares its tag.
  for (const ArrivalEntry& sibling : siblings) sharing += sibling.tag == entry.tag ? 1 : 0;
  if (sharing < 2 || names_match_loosely(member.name(), entry.name.view())) return;
  member.set_name(entry.name);
}

std::optional<TypedMember> counter_member_of_tag(const FixRegistry& registry, std::uint32_t counter,
                                                 const Scalar& value) {
  const tessmar::Field* counter_field = registry.field_by_tag(counter);
  if (counter_field == nullptr) return std::nullopt;
  // A value that is null or not a sequence has no items to count and is stated as 0.
  const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
  const std::string count = std::to_string(items != nullptr ? items->size() : 0);
  const Definition definition{*counter_field, &counter_field->metadata().entries()};
  // A count that the counter's definition cannot read becomes null instead of an error, and the
  // field's nullability below follows from it.
  Scalar typed = typed_value(registry, definition, count).value_or(Scalar());
  tessmar::Field out = *counter_field;
  out.set_nullable(typed.is_null());
  return TypedMember{std::move(out), std::move(typed)};
}

// The first member under a name stays and a later one is dropped without an error, which keeps
// names in a list loosely unique. A group that states a counter brings its count along, placed
// ahead of it: two occurrences counted by NoPartyIDs add that field with 2, then the group. A
// counter the list already holds is left with its own value.
Status append_member(const FixRegistry& registry, std::vector<TypedMember>& members, TypedMember member) {
  const auto held = [&](std::string_view name) {
    return std::any_of(members.begin(), members.end(),
                       [&](const TypedMember& m) { return names_match_loosely(m.field.name(), name); });
  };
  // The count is typed only for a counter the list does not hold yet.
  if (const auto counter = field::stated_counter(member.field); counter.ok() && counter.value()) {
    if (const tessmar::Field* counter_field = registry.field_by_tag(*counter.value());
        counter_field != nullptr && !held(counter_field->name())) {
      // The count is read from the member's value, so this has to happen before the member is
      // moved into the list.
      if (auto made = counter_member_of_tag(registry, *counter.value(), member.value)) {
        members.push_back(std::move(*made));
      }
    }
  }
  if (!held(member.field.name())) members.push_back(std::move(member));
  return Status();
}

// Members are moved out one by one, so `order` must name valid positions and none of them twice. A
// position left out drops its member; an order from member_order covers all of them.
std::vector<TypedMember> reorder_members(std::vector<TypedMember> members, std::span<const std::size_t> order) {
  std::vector<TypedMember> out;
  out.reserve(order.size());
  for (const std::size_t at : order) out.push_back(std::move(members[at]));
  return out;
}

// A short result from placed_order means the pairs contradict each other, as (0, 1) with (1, 0)
// do, and is reported as none rather than as a partial order.
std::optional<std::vector<std::size_t>> member_order(std::size_t count,
                                                     std::span<const std::pair<std::size_t, std::size_t>> pairs) {
  std::vector<std::size_t> order = placed_order(count, pairs);
  if (order.size() != count) return std::nullopt;
  return order;
}

// Children become the elements of one list, and a list has one element type, so the typing is all
// or nothing. Under an integer definition "1" and "2" give integers, but "1" and "x" give two
// texts.
Result<TypedMember> repeated_values_member(const FixRegistry& registry, const ArrivalEntry& entry,
                                           const tessmar::Field& definition_field) {
  // Without an identity the typing is not memoised: the caller's field may be a temporary one,
  // whose metadata address must not serve as a key.
  const Definition definition{definition_field, nullptr};
  ScalarList typed;
  typed.reserve(entry.children.size());
  bool all_read = true;
  bool any_null = false;
  for (const ArrivalEntry& child : entry.children) {
    if (!child.value) {
      typed.emplace_back();
      any_null = true;
      continue;
    }
    auto value = typed_value(registry, definition, child.value->view());
    if (!value) {
      all_read = false;
      // Stopping early is fine because the fallback discards the partial list and starts again
      // from the entries.
      break;
    }
    any_null = any_null || value->is_null();
    typed.push_back(std::move(*value));
  }
  const std::string_view item_name = entry.children.empty() ? entry.name.view() : entry.children.front().name.view();
  tessmar::Field item = definition_field;
  if (all_read) {
    item.set_name(SmallString(item_name));
    // Nullability is only widened: a null among the elements forces it, and without one the
    // definition's own setting stands.
    if (any_null) item.set_nullable(true);
  } else {
    item = with_definition_metadata(item_name, utf8_type(), true, definition_field);
    typed.clear();
    // Goes back to the arrival texts, so a child that had read as null under the definition shows
    // its original spelling again, and only children without a value stay null.
    for (const ArrivalEntry& child : entry.children) typed.push_back(text_or_null(child));
  }
  tessmar::Field member =
      with_definition_metadata(entry.name.view(), DataType::new_serie(std::move(item)), true, definition_field);
  return TypedMember{std::move(member), Scalar::serie(std::move(typed))};
}

// With no definition to go by, the shape of the children decides. Two or more untagged children of
// one name are occurrences and form a list; a single child, or children of different names or with
// tags, form a struct. So two children named leg give a list, and one gives a struct with the
// member leg.
Result<TypedMember> unknown_compound_member(const FixRegistry& registry, const ArrivalEntry& entry) {
  const auto& children = entry.children;
  const bool occurrences =
      children.size() >= 2 && std::all_of(children.begin(), children.end(), [&](const ArrivalEntry& child) {
        return child.tag == 0 && names_match_loosely(child.name.view(), children.front().name.view());
      });
  if (occurrences) {
    TM_ASSIGN_OR_RETURN(const tessmar::Field definition, text_field(entry.name.view(), entry.tag));
    // One child with children of its own is enough to make every occurrence a struct; otherwise
    // the children are plain repeated texts.
    const bool nested = std::any_of(children.begin(), children.end(),
                                    [](const ArrivalEntry& child) { return !child.children.empty(); });
    if (nested) return group_of_occurrences(registry, entry, definition, nullptr);
    return repeated_values_member(registry, entry, definition);
  }
  std::vector<TypedMember> members;
  // Empty spans mean no template, so each child is looked up in the registry on its own even
  // though its parent is unknown.
  TM_TRY(collect_members(registry, children, {}, {}, members));
  TM_ASSIGN_OR_RETURN(DataType dtype, struct_of(members));
  tessmar::Field member(entry.name, std::move(dtype), true);
  if (entry.tag > 0) TM_TRY(field::set_tag(member, entry.tag));
  TM_ASSIGN_OR_RETURN(Scalar value, struct_value(members));
  return TypedMember{std::move(member), std::move(value)};
}

// Works in four steps: type the members of each occurrence, join their fields by name, find one
// order that agrees with every occurrence, then build the container type and the values. Without
// an element, or with one that is not a struct, the members are typed through the registry alone.
// Members whose types cannot be joined, or whose orders contradict each other, fail the whole
// group.
Result<TypedMember> group_of_occurrences(const FixRegistry& registry, const ArrivalEntry& group,
                                         const tessmar::Field& definition, const tessmar::Field* element) {
  std::span<const tessmar::Field> element_children;
  std::vector<MemberTags> element_tags;
  if (element != nullptr && element->kind() == DataTypeTag::Struct) {
    element_children = element->dtype().children();
    element_tags = child_tags(registry, element_children);
  }
  std::vector<std::vector<TypedMember>> occurrences;
  occurrences.reserve(group.children.size());
  for (const ArrivalEntry& occurrence : group.children) {
    std::vector<TypedMember> members;
    TM_TRY(collect_members(registry, occurrence.children, element_children, element_tags, members));
    occurrences.push_back(std::move(members));
  }

  std::vector<tessmar::Field> merged;
  for (const auto& members : occurrences) {
    for (const TypedMember& member : members) {
      const auto at = position_by_name(merged, member.field.name());
      if (!at) {
        // Joined members are nullable whatever their own field says, since another occurrence may
        // lack them.
        merged.push_back(tessmar::Field(member.field).with_nullable(true));
      } else if (!(merged[*at].dtype() == member.field.dtype())) {
        // Only differing types need the merge. A failure leaves the function with that error
        // instead of falling back to text.
        TM_ASSIGN_OR_RETURN(tessmar::Field joined, tessmar::Field::merge(merged[*at], member.field, UnifyOptions{}));
        merged[*at] = std::move(joined).with_nullable(true);
      }
    }
  }

  // Neighbours within an occurrence are enough, as the order carries through the chain.
  // Occurrences [A, B] and [A, C, B] join as A, B, C with pairs (0, 1), (0, 2) and (2, 1), and are
  // placed as A, C, B, which suits both.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& members : occurrences) {
    std::optional<std::size_t> previous;
    for (const TypedMember& member : members) {
      const auto at = position_by_name(merged, member.field.name());
      if (!at) {
        return group_error(definition.name(),
                           "member " + std::string(member.field.name()) + " is absent from its group schema");
      }
      // A position paired with itself would wait for itself and never be placed, which would look
      // like a contradiction.
      if (previous && *previous != *at) pairs.emplace_back(*previous, *at);
      previous = at;
    }
  }
  std::sort(pairs.begin(), pairs.end());
  // Occurrences of one group tend to repeat the same neighbours, so duplicates are removed to keep
  // the ordering work tied to distinct pairs.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  const std::vector<std::size_t> order = placed_order(merged.size(), pairs);
  if (order.size() != merged.size()) {
    // The names reported are those in the cycle and those that had to wait behind it. Occurrences
    // [A, B] and [B, A] report "A, B".
    std::vector<bool> placed(merged.size(), false);
    for (const std::size_t at : order) placed[at] = true;
    std::string names;
    for (std::size_t at = 0; at < merged.size(); ++at) {
      if (placed[at]) continue;
      if (!names.empty()) names.append(", ");
      names.append(merged[at].name());
    }
    return group_error(definition.name(), "contradictory member order among " + names);
  }
  std::vector<tessmar::Field> ordered;
  ordered.reserve(merged.size());
  for (const std::size_t at : order) ordered.push_back(std::move(merged[at]));

  const std::string_view element_name = element != nullptr         ? element->name()
                                        : !group.children.empty() ? group.children.front().name.view()
                                                                   : definition.name();
  TM_ASSIGN_OR_RETURN(DataType element_type, DataType::new_struct(std::move(ordered)));
  // The element is non-null because every occurrence yields a struct value below; the definition's
  // element also passes on its name and metadata.
  tessmar::Field element_field = element != nullptr
                                     ? tessmar::Field(SmallString(element_name), std::move(element_type), false,
                                                      element->metadata())
                                     : tessmar::Field(SmallString(element_name), std::move(element_type), false);
  DataType container;
  // The container keeps the kind of the definition. A definition that is no container, such as the
  // text field made for an unknown group, ends up as a plain serie.
  if (is_map_like(definition.kind())) {
    TM_ASSIGN_OR_RETURN(container,
                        DataType::new_map(std::move(element_field), definition.kind() == DataTypeTag::SortedMap));
  } else if (definition.kind() == DataTypeTag::LargeSerie) {
    container = DataType::new_large_serie(std::move(element_field));
  } else {
    container = DataType::new_serie(std::move(element_field));
  }
  ScalarList values;
  values.reserve(occurrences.size());
  for (const auto& members : occurrences) {
    // An occurrence may hold fewer members than the joined type, and in its own order, so its
    // value is given as name and value pairs and not by position.
    TM_ASSIGN_OR_RETURN(Scalar value, struct_value(members));
    values.push_back(std::move(value));
  }
  tessmar::Field member = with_definition_metadata(definition.name(), std::move(container), true, definition);
  // A group the dictionary does not define states its count under its tag;
  // kept as the member's counter, the count is written again with the
  // message (as a tag alone the occurrences would go out uncounted).
  const auto counter = field::stated_counter(member);
  const std::optional<std::string_view> count_text =
      group.value ? std::optional<std::string_view>(group.value->view()) : std::nullopt;
  // The tag becomes a counter only when the entry's own text equals the number of occurrences: "2"
  // with two children qualifies, while "3", no text or a text that is not a number leaves the tag
  // as it is. A counter the definition already states is kept.
  if (group.tag > 0 && counter.ok() && !counter.value() && entry_count(count_text) == group.children.size()) {
    member.remove_property(edit::fix_space(), "tag");
    TM_TRY(field::set_counter(member, group.tag));
  }
  return TypedMember{std::move(member), Scalar::serie(std::move(values))};
}

// Settles the definition first: the template if given, otherwise the registry by name and then by
// tag. The definition's kind then picks the builder. A leaf ends in one of three ways: typed,
// null, or kept as text.
Result<TypedMember> member_of_entry(const FixRegistry& registry, const ArrivalEntry& entry,
                                    const tessmar::Field* template_field) {
  std::optional<Definition> definition;
  if (template_field != nullptr) {
    if (!template_field->dtype().is_nested()) {
      const auto tag = field::stated_tag(*template_field);
      // A leaf template gives way to the registry's definition of the same tag, whose identity
      // lets its typing be memoised. A template with no such definition is used as it stands,
      // without an identity.
      if (tag.ok() && tag.value()) definition = stored(registry.field_by_tag(*tag.value()));
    }
    if (!definition) definition = Definition{*template_field, nullptr};
  } else {
    if (entry.tag == 0) {
      // A name the dictionary knows only as one of a definition's other
      // spellings stands for that definition under its own name.
      const tessmar::Field* named = field_named(registry, entry.name.view());
      // Applies only to untagged leaf names that reached the definition by a spelling other than
      // its own name.
      if (named != nullptr && !named->dtype().is_nested() &&
          !names_match_loosely(named->name(), entry.name.view())) {
        const auto names = listed_names(*named);
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return names_match_loosely(name, entry.name.view());
        });
        if (listed) {
          // The value stays text under the arrival name, and the alias records which definition it
          // stands for; no typing is attempted on this path.
          tessmar::Field alias(entry.name, utf8_type(), true);
          TM_TRY(field::set_alias(alias, named->name()));
          return TypedMember{std::move(alias), text_or_null(entry)};
        }
      }
    }
    definition = stored(field_named(registry, entry.name.view()));
    // The name is tried before the tag, so when the two point at different definitions the name
    // decides. The test for a positive tag also guards the unsigned cast.
    if (!definition && entry.tag > 0) definition = stored(registry.field_by_tag(static_cast<std::uint32_t>(entry.tag)));
    if (!definition) {
      if (!entry.children.empty()) return unknown_compound_member(registry, entry);
      TM_ASSIGN_OR_RETURN(tessmar::Field field, text_field(entry.name.view(), entry.tag));
      return TypedMember{std::move(field), text_or_null(entry)};
    }
  }

  const tessmar::Field& shape = definition->field;
  const DataTypeTag kind = shape.kind();
  // Children under a leaf definition are its repetitions: structs if one of them has children,
  // plain values otherwise. This must precede the leaf code below, which looks at the entry's own
  // text only.
  if (!shape.dtype().is_nested() && !entry.children.empty()) {
    const bool nested = std::any_of(entry.children.begin(), entry.children.end(),
                                    [](const ArrivalEntry& child) { return !child.children.empty(); });
    if (nested) return group_of_occurrences(registry, entry, shape, nullptr);
    return repeated_values_member(registry, entry, shape);
  }
  // For a group the entry's own text is not typed as a value; group_of_occurrences uses it only to
  // compare the count.
  if (is_serie_like(kind)) return group_of_occurrences(registry, entry, shape, &shape.dtype().item());
  if (is_map_like(kind)) return group_of_occurrences(registry, entry, shape, &shape.dtype().entries());
  if (kind == DataTypeTag::Struct) {
    const auto children = shape.dtype().children();
    const std::vector<MemberTags> tags = child_tags(registry, children);
    std::vector<TypedMember> members;
    TM_TRY(collect_members(registry, entry.children, children, tags, members));
    TM_ASSIGN_OR_RETURN(DataType dtype, struct_of(members));
    // The struct type is rebuilt from the members that arrived, so children of the definition that
    // were not stated do not appear. Name and metadata still come from the definition.
    tessmar::Field member(shape.small_name(), std::move(dtype), false, shape.metadata());
    TM_ASSIGN_OR_RETURN(Scalar value, struct_value(members));
    return TypedMember{std::move(member), std::move(value)};
  }
  if (!entry.value) return TypedMember{tessmar::Field(shape).with_nullable(true), Scalar()};
  // Under an integer definition "12" becomes a non-null integer. A text that reads as null keeps
  // the definition's type with a null value, and one that does not read, such as "abc", falls
  // through to the text member below.
  if (auto value = typed_value(registry, *definition, entry.value->view()); value && !value->is_null()) {
    return TypedMember{tessmar::Field(shape).with_nullable(false), std::move(*value)};
  } else if (value) {
    return TypedMember{tessmar::Field(shape).with_nullable(true), Scalar()};
  }
  // Keeps the unreadable text as it arrived, under the arrival name and not the definition's. The
  // shared metadata still ties the field to its definition.
  return TypedMember{with_definition_metadata(entry.name.view(), utf8_type(), true, shape),
                     Scalar::utf8(entry.value->view())};
}

}  // namespace tessmar::fix::schema
