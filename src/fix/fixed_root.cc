/*
 * Builds the one Struct that FIX messages are written as. fixed_root_tags merges the static tables
 * and the system's own definitions into an ordered tag list; compose_fixed_root turns each tag
 * into columns from the registry or those definitions and closes with the residual column from
 * fixentries_field. Both build_fixed_root overloads then pass the root through the column plan, so
 * a root whose tags or counters do not parse is not returned. carrying_root puts a capture's own
 * columns ahead of such a root. Throughout, the first claim wins: a repeated tag or a loosely
 * matching name never displaces an earlier one.
 */
#include "fix/fixed_root.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "fix/catalog.h"
#include "fix/crated.h"
#include "fix/field.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar::fix {
namespace {
namespace fixed_row {

const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

// The static tables of the fixed row, in column order. A table read by time
// and joined by identity: clocks, identities, the message and its routing,
// the instrument, identifiers, economics, state, the groups kept whole, the
// rest of the header, the consumer's fields and the trailer.
constexpr std::array<std::uint32_t, 15> kClocks = {65003, 65062, 65063, 65023, 65021, 65025, 65053, 52,
                                                   122,   60,    64,    75,    126,   62,    432};
constexpr std::array<std::uint32_t, 8> kIdentities = {65039, 65040, 65048, 65017, 65018, 65022, 65042, 65051};
constexpr std::array<std::uint32_t, 14> kMessage = {8,   35,    65054, 34,    49,    56,    43,
                                                    385, 65009, 65066, 65008, 65032, 65065, 65067};
constexpr std::array<std::uint32_t, 18> kInstrument = {55,  48,  22, 65055, 65059, 65061, 65060, 167, 762,
                                                       207, 100, 30, 461,   541,   460,   326,   340, 965};
constexpr std::array<std::uint32_t, 12> kIdentifiers = {1, 11, 41, 526, 37, 198, 17, 1003, 131, 117, 262, 693};
constexpr std::array<std::uint32_t, 26> kEconomics = {54,  44,  140, 31,  6,   38,  53,  32,  14,
                                                      151, 996, 15,  120, 854, 40,  59,  132, 134,
                                                      133, 135, 194, 195, 188, 189, 190, 191};
constexpr std::array<std::uint32_t, 9> kState = {65052, 39, 150, 297, 301, 368, 103, 102, 58};
constexpr std::array<std::uint32_t, 4> kWholeGroups = {453, 454, 768, 1907};
// Eight of these 24 tags (8, 35, 49, 56, 34, 43, 52 and 122) stand in earlier tables and keep
// their place there, so the header adds 16 columns' worth of tags, starting with 9.
constexpr std::array<std::uint32_t, 24> kHeader = {8,  9,   35,  49,  56,  115, 128, 90, 91,  34,  50,  142,
                                                   57, 143, 116, 144, 129, 145, 43,  97, 52,  122, 212, 213};
// Each of these tags is already in a table above, so this one adds nothing at present. It keeps
// the consumer's fields in the row should one be taken out of the other tables.
constexpr std::array<std::uint32_t, 56> kConsumer = {
    1,   11,  41,  526, 37,  198, 17,  1003, 131, 117, 693, 55,  48,  22,  167, 762, 207, 461, 541,
    460, 326, 340, 965, 54,  40,  59,  854,  15,  120, 132, 133, 134, 135, 188, 189, 190, 191, 31,
    32,  6,   14,  151, 194, 195, 60,  64,   75,  126, 39,  150, 297, 301, 368, 103, 102, 58};
constexpr std::array<std::uint32_t, 3> kTrailer = {93, 89, 10};
constexpr std::array<std::uint32_t, 2> kClosing = {65049, 65027};

// The order here is the column order of the row, and moving a table moves its columns. kClosing is
// not listed because it must follow the own definitions, which are appended after these tables.
constexpr std::array<std::span<const std::uint32_t>, 11> kTables = {
    kClocks, kIdentities, kMessage, kInstrument, kIdentifiers, kEconomics,
    kState,  kWholeGroups, kHeader, kConsumer,   kTrailer};

// Own definitions that are never columns of the fixed row, or that the
// closing table places last.
bool held_back(std::uint32_t tag) {
  // 65027 and 65049 have to be held back from the own definitions: appended there, they would keep
  // that earlier place and the closing table could no longer put them last.
  return tag == 65026 || tag == 65027 || tag == 65049 || (tag >= 65068 && tag <= 65077);
}

// The columns every message settles: beginstring and six of the own columns.
bool settled(std::uint32_t tag) {
  // The answer overrides the nullability a definition states, in both directions. A tag added here
  // makes its column non-null, so every written row must then have a value for it.
  return tag == 8 || tag == 65003 || tag == 65023 || tag == 65017 || tag == 65018 || tag == 65039 ||
         tag == 65040;
}

// The first place of a tag stands and later ones are ignored. The linear search is enough for a
// list of little more than a hundred tags.
void append_once(std::vector<std::uint32_t>& list, std::uint32_t tag) {
  if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

// A definition with no "FIX:tag" and one whose text is no tag both answer nothing, so callers pass
// over it. The cast cannot change the value, as parse_tag answers 1 to 2147483647.
std::optional<std::uint32_t> own_tag(const tessmar::Field& field) {
  const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), "tag");
  if (!text) return std::nullopt;
  const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
  if (!tag) return std::nullopt;
  return static_cast<std::uint32_t>(*tag);
}

}  // namespace fixed_row
}  // namespace


namespace schema {

std::vector<std::uint32_t> fixed_root_tags() {
  std::vector<std::uint32_t> list;
  // The static tables hold 125 distinct tags and the closing table adds 2. Own definitions beyond
  // those merely make the list grow.
  list.reserve(127);
  for (std::span<const std::uint32_t> table : fixed_row::kTables) {
    for (std::uint32_t tag : table) fixed_row::append_once(list, tag);
  }
  // A failed build of the own definitions leaves the closing table alone.
  if (auto own = crated::crate_fields(); own.ok()) {
    // Own tags not yet in a static table are appended in definition order, so a newly added
    // definition gets a column without a change to the tables.
    for (const tessmar::Field& field : **own) {
      const std::optional<std::uint32_t> tag = fixed_row::own_tag(field);
      if (tag && !fixed_row::held_back(*tag)) fixed_row::append_once(list, *tag);
    }
  }
  for (std::uint32_t tag : fixed_row::kClosing) fixed_row::append_once(list, tag);
  return list;
}

// Builds the entry from the inside out by calling itself with depth + 1. A call with 1 nests a
// serie of depth 2 entries, which nest a serie of depth 3 entries, where the nesting ends in text.
// A depth outside 1 to 3 is refused before anything is built.
Result<tessmar::Field> fixentry_field(std::uint32_t depth) {
  if (depth < 1 || depth > 3) {
    return Error(err::InvalidRecord{"fixentry", text::display::expected_got("a depth from 1 to 3", std::to_string(depth))});
  }
  std::vector<tessmar::Field> children;
  children.reserve(4);
  // Appends one column, in call order, to the children above. An empty display means that none is
  // set, and a refused display ends the whole build through TM_TRY.
  const auto child = [&](std::string_view name, DataType dtype, bool nullable, std::string_view display) -> Status {
    tessmar::Field column(SmallString(name), std::move(dtype), nullable);
    if (!display.empty()) TM_TRY(column.set_display(display));
    children.push_back(std::move(column));
    return ok_status();
  };
  TM_TRY(child("tag", DataType(DataTypeTag::Int32), false, "Tag"));
  TM_TRY(child("name", DataType(DataTypeTag::Utf8String), false, "Name"));
  TM_TRY(child("value", DataType(DataTypeTag::Utf8String), true, "Value"));
  // Above the last level the list is non-null, so an entry with nothing below it holds an empty
  // list. At depth 3 the column is nullable text, which bounds the type.
  if (depth < 3) {
    TM_ASSIGN_OR_RETURN(tessmar::Field below, fixentry_field(depth + 1));
    TM_TRY(child("fixentries", DataType::new_serie(std::move(below)), false, ""));
  } else {
    TM_TRY(child("fixentries", DataType(DataTypeTag::Utf8String), true, ""));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  return tessmar::Field(SmallString("fixentry"), std::move(dtype), false);
}

Result<tessmar::Field> fixentries_field() {
  TM_ASSIGN_OR_RETURN(tessmar::Field entry, fixentry_field(1));
  tessmar::Field column(SmallString("fixentries"), DataType::new_serie(std::move(entry)), true);
  TM_TRY(column.set_display("FixEntries"));
  TM_TRY(column.set_description(
      "Content not represented by another column, in arrival order, beside what the dictionary made of it."));
  // Ties the column to its counter 65027, the last tag of the closing table, so the count stands
  // directly before the entries when both are in the root.
  TM_TRY(column.set_metadata_value("FIX:counter", "65027"));
  return column;
}

}  // namespace schema

namespace catalog {

namespace {

// Walks the tags in order and yields no column, one or two for each. A tag that nothing defines is
// skipped without an error, so the root can have far fewer columns than there are tags.
Result<tessmar::Field> compose_fixed_root(const FixRegistry& registry, std::span<const std::uint32_t> tags,
                                          std::string_view name) {
  std::vector<tessmar::Field> columns;
  columns.reserve(tags.size() + 1);
  // Keeps the first of two columns whose names match loosely, for example "sendingtime" over a
  // later "Send_Ing-Time". The order of calls to it therefore decides which definition survives.
  const auto take = [&](tessmar::Field column) {
    for (const tessmar::Field& held : columns) {
      if (string::names_match_loosely(held.name(), column.name())) return;
    }
    columns.push_back(std::move(column));
  };
  // The own definitions back the system's tags only; a failed build of them
  // leaves those tags out.
  const auto own = crated::crate_fields();
  for (std::uint32_t tag : tags) {
    const tessmar::Field* scalar = registry.field_by_tag(tag);
    const tessmar::Field* group = registry.field_by_counter(tag);
    if (scalar != nullptr) {
      // Works on a copy, since the registry is const and its definition must keep its own display
      // and nullability.
      tessmar::Field column = *scalar;
      // A name is free text; one holding control characters is no display
      // text, and its column goes without a display.
      if (!column.display_name() && !column.name().empty() && !unicode::control_character_at(column.name())) {
        TM_TRY(column.set_display(column.name()));
      }
      // The fixed row decides, not the registry: tag 8 becomes non-null and tag 35 nullable,
      // whatever their definitions say.
      column.set_nullable(!fixed_row::settled(tag));
      take(std::move(column));
    } else if (group == nullptr && tag >= 65000 && tag <= 65099 && own.ok()) {
      for (const tessmar::Field& field : **own) {
        // A definition without a readable tag gives an empty optional, which equals no tag and is
        // passed over.
        if (fixed_row::own_tag(field) != tag) continue;
        tessmar::Field column = field;
        column.set_nullable(!fixed_row::settled(tag));
        take(std::move(column));
        break;
      }
    }
    // The group follows the scalar of the same tag, which places a counter column such as
    // "NoPartyIDs" right before the group it counts. A group is nullable because a message may
    // lack it.
    if (group != nullptr) {
      tessmar::Field column = *group;
      column.set_nullable(true);
      take(std::move(column));
    }
  }
  TM_ASSIGN_OR_RETURN(tessmar::Field residual, schema::fixentries_field());
  take(std::move(residual));
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(columns)));
  return tessmar::Field(SmallString(name), std::move(dtype), false);
}

}  // namespace

// The plan is computed for its errors alone and then discarded. Use the shared_ptr overload when
// rows will be written with the root, so that the plan is kept.
Result<tessmar::Field> build_fixed_root(const FixRegistry& registry, std::span<const std::uint32_t> tags,
                                        std::string_view name) {
  TM_ASSIGN_OR_RETURN(tessmar::Field root, compose_fixed_root(registry, tags, name));
  // The plan is the last check of the root.
  TM_ASSIGN_OR_RETURN(const schema::ColumnPlan checked, schema::root_column_plan(root, registry));
  (void)checked;
  return root;
}

// Gives the same root as the overload above. It needs the shared_ptr because the cached plan is
// tied to the registry it was made from.
Result<tessmar::Field> build_fixed_root(const std::shared_ptr<const FixRegistry>& registry,
                                        std::span<const std::uint32_t> tags, std::string_view name) {
  TM_ASSIGN_OR_RETURN(tessmar::Field root, compose_fixed_root(*registry, tags, name));
  // The plan the rows of this root read is kept in this thread's caches.
  TM_ASSIGN_OR_RETURN(const schema::ColumnPlan checked, schema::cached_root_column_plan(root, registry));
  (void)checked;
  return root;
}

}  // namespace catalog
namespace schema {

// For a capture of sourceurl, row, body, mtime and MsgCtxId against a root that has msgctxid, the
// answer is 0, 1, 2, 3: the last name matches loosely and gives way to the FIX column. The indexes
// refer to the carrier, so they can also pick values from its rows.
std::vector<std::size_t> carried_columns(const tessmar::Field& carrier, const tessmar::Field& read) {
  std::vector<std::size_t> carried;
  if (carrier.kind() != DataTypeTag::Struct) return carried;
  const std::span<const tessmar::Field> columns = carrier.dtype().children();
  const std::span<const tessmar::Field> taken = read.dtype().children();
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const bool named = std::any_of(taken.begin(), taken.end(), [&](const tessmar::Field& column) {
      return string::names_match_loosely(column.name(), columns[at].name());
    });
    if (!named) carried.push_back(at);
  }
  return carried;
}

}  // namespace schema

namespace batch {

Result<tessmar::Field> carrying_root(const tessmar::Field& carrier, const tessmar::Field& read) {
  const std::vector<std::size_t> carried = schema::carried_columns(carrier, read);
  const std::span<const tessmar::Field> taken = read.dtype().children();
  std::vector<tessmar::Field> columns;
  columns.reserve(carried.size() + taken.size());
  // A pass without the source row in hand writes null in a carried column.
  for (std::size_t at : carried) {
    // Copied because the carrier is const; its column stays as declared.
    tessmar::Field column = carrier.dtype().children()[at];
    column.set_nullable(true);
    columns.push_back(std::move(column));
  }
  columns.insert(columns.end(), taken.begin(), taken.end());
  // The checked constructor is the one step that can fail here. It refuses a name repeated within
  // the carrier, which carried_columns does not look for.
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(columns)));
  return tessmar::Field(read.small_name(), std::move(dtype), false);
}

}  // namespace batch
}  // namespace tessmar::fix
