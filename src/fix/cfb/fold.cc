#include "fix/cfb/fold.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "datatype/datatype.h"
#include "default/schema_limits.h"
#include "fix/cfb/cfb_internal.h"
#include "fix/cfb/dictionary.h"
#include "fix/definition.h"
#include "fix/field_edit.h"
#include "fix/msgtype.h"
#include "fix/registry_edit.h"
#include "fix/store.h"
#include "holder/io_base.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "log/log.h"
#include "string/loose.h"
#include "unicode/unicode.h"
#include "uri/extensions.h"

namespace tessmar::fix::cfb {

namespace {

// Scalar members resolved against one stored field differ only in their name
// and nullability, and a dictionary names the same fields in message after
// message: the copy marked with its stored name is made once per stored
// definition and kept for the fold, keyed by the definition's metadata block.
struct MarkedCopies {
  struct Copy {
    tessmar::Field stored;  // held, so that its block is not reused while kept
    tessmar::Field marked;
  };
  std::unordered_map<std::uintptr_t, Copy> by_block;
  // The identifier and tag a scalar member states are read from its name and
  // metadata alone, and the members copied from one vocabulary field share
  // its block: they are read once per block and name.
  struct Stated {
    tessmar::Field member;  // held, as above
    std::uint32_t id = 0;
    std::uint32_t tag = 0;
  };
  std::unordered_map<std::uintptr_t, std::vector<Stated>> stated_by_block;
  // A dictionary writes the same group into message after message. A group
  // member resolved without a rename is kept with every definition its
  // resolution filed or found, in order: while each of those is still stored
  // as an equal definition, resolving the member again would file nothing,
  // rename nothing and give the same field, so the kept field is answered.
  struct Filing {
    DefinitionKind kind;
    tessmar::Field field;
  };
  struct Resolved {
    tessmar::Field member;
    tessmar::Field resolved;
    std::vector<Filing> filings;
  };
  std::unordered_map<std::string, std::vector<Resolved>> resolved_by_name;
  // Every filing of the fold in order, and the renames among them.
  std::vector<Filing> filings;
  std::size_t renames = 0;
  // The members the reference checks of the fold passed.
  registry::ReferenceCheckShare* checks = nullptr;
  // Whether the members come from the grammar reader: every struct in them
  // was built by `DataType::new_struct` and every other type is a vocabulary
  // type or the type of a stored field.
  bool read_members = false;
};

Result<tessmar::Field> resolve_member_with(FixRegistry& registry, tessmar::Field member, std::string_view context,
                                           MarkedCopies& copies);
Result<std::vector<tessmar::Field>> resolve_members_with(FixRegistry& registry,
                                                         std::span<const tessmar::Field> members,
                                                         std::string_view context, MarkedCopies& copies);

// `Field::with_dtype` for a type made of resolved members. The members of
// a grammar are made of checked structs and vocabulary types, so the type's
// tree checks as each of its structs did when built: only the limits of the
// whole tree are left to check.
Result<tessmar::Field> with_resolved_dtype(const tessmar::Field& member, DataType dtype, const MarkedCopies& copies) {
  if (!copies.read_members || member.dtype().tag() == DataTypeTag::Dictionary) return member.with_dtype(std::move(dtype));
  TM_TRY(defaults::check_schema_limits(dtype, "DataType"));
  return tessmar::Field(member.small_name(), std::move(dtype), member.nullable(), member.metadata());
}

bool is_identifier_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<codes::CodesetText> held_codeset(const FixRegistry& registry, std::string_view name) {
  if (auto entry = registry.codeset_entry(name)) return entry->second;
  return std::nullopt;
}

void fold_vocabulary_entry(FixRegistry& registry, CfbVocabularyTag& entry) {
  tessmar::Field field = std::move(entry.field);
  const std::string tag = std::to_string(entry.tag);
  std::optional<std::string> stated;  // the code set name stated for this field
  std::optional<codes::CodesetText> remembered;
  if (!entry.codes.empty()) {
    const std::string name = string::loose_name_key(field.name()) + "codeset";
    auto point = [&]() -> Status {
      TM_TRY(catalog::check_definition_name(name));
      remembered = held_codeset(registry, name);
      TM_TRY(entry.codeset_document.empty() ? registry.set_codeset(name, entry.codes)
                                            : registry.set_built_codeset(name, std::move(entry.codeset_document)));
      stated = name;
      if (Status s = field::set_codeset(field, name); !s.ok()) {
        restore_codeset(registry, name, remembered);
        stated.reset();
        return s;
      }
      return ok_status();
    };
    if (Status s = point(); !s.ok()) {
      log_warning(cfb_error(entry.position, "the code set tag " + tag + " " + quoted_excerpt(field.name()) +
                                                " decodes: " + s.error().display()));
    }
  }
  const std::string field_name(field.name());
  if (auto filed = registry::insert(registry, std::move(field)); !filed.ok()) {
    if (stated) restore_codeset(registry, *stated, remembered);
    log_warning(cfb_error(entry.position, "tag " + tag + " " + quoted_excerpt(field_name) + ": " + filed.error().display()));
  }
}

// The name tag 35's code set gives the message code, else "message" and the context.
std::string root_name(const FixRegistry& registry, std::string_view code, std::string_view context) {
  const std::string fallback = "message" + std::string(context);
  const std::optional<std::uint32_t> index = registry.field_index_by_tag(35);
  if (!index) return fallback;
  const auto codeset = registry.fields[*index].metadata().get_by_key("FIX:codeset");
  if (!codeset) return fallback;
  const std::string* document = registry.codeset(*codeset);
  if (document == nullptr) return fallback;
  const std::optional<codes::CodeEntry> found = codes::code_by_value(*document, code);
  if (!found || !is_identifier_word(found->name) || found->name == code) return fallback;
  return internal::lower_ascii(found->name);
}

Status fold_root(FixRegistry& registry, tessmar::Field root, const std::optional<std::string>& dialect,
                 std::vector<tessmar::Field>& filed, MarkedCopies& copies) {
  const std::string code(internal::first_word(root.name()));
  const std::string context = message_context(code);
  TM_ASSIGN_OR_RETURN(root, resolve_member_with(registry, std::move(root), context, copies));
  if (dialect) TM_TRY(field::add_branch(root, *dialect));
  tessmar::Field kept = root;
  std::string name = root_name(registry, code, context);
  root.set_name(SmallString(name));
  TM_TRY(msgtype::set_msgtype(root, code));
  if (auto found = registry.catalog.lookup_folded(DefinitionKind::Component, name)) {
    const tessmar::Field& other = registry.catalog.entries[found->second].field;
    const auto other_code = other.metadata().get_by_key("FIX:msgtype");
    if (!other_code || *other_code != code) {
      TM_LOG(Debug, kLogTarget,
             "message type " + quoted_form(code) + " takes " + quoted_form(name) + ": " + quoted_form(other.name()) +
                 " names message type " + quoted_form(other_code ? *other_code : std::string_view()));
      name = "message" + context;
      root.set_name(SmallString(name));
    }
  }
  if (registry.definition_by_kind_and_name(DefinitionKind::Component, name) != nullptr) {
    TM_LOG(Info, kLogTarget,
           "folding another grammar for message type " + quoted_form(code) + " into " + quoted_form(name));
    // Adding relinks every definition and may restate fields: no resolution
    // kept before is known to hold after it.
    copies.resolved_by_name.clear();
    copies.checks->clear();
    auto added = registry::add_definition(registry, DefinitionKind::Component, std::move(root));
    copies.checks->clear();
    TM_TRY(std::move(added));
  } else {
    TM_TRY(register_in_context(registry, DefinitionKind::Component, std::move(root), context));
  }
  filed.push_back(std::move(kept));
  return ok_status();
}

}  // namespace

Result<std::string> normalize_dialect(std::string_view dialect) {
  tessmar::Field scratch(SmallString("dialect"), DataType(DataTypeTag::Null), true);
  TM_TRY(field::add_branch(scratch, dialect));
  return internal::lower_ascii(dialect);
}

std::string message_context(std::string_view code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(code.size() * 2);
  for (unsigned char c : code) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

void restore_codeset(FixRegistry& registry, std::string_view name, const std::optional<codes::CodesetText>& previous) {
  Result<std::string> key = codes::codeset_key(name);
  if (!key.ok()) return;
  const auto held = registry.codesets.find(*key);
  const bool present = held != registry.codesets.end();
  if (previous) {
    if (present && held->second == *previous) return;
    registry.codesets.insert_or_assign(*key, *previous);
  } else {
    if (!present) return;
    registry.codesets.erase(held);
  }
  registry.invalidate_caches();
  // The table is back to a state it held before, which its bindings agreed with.
  (void)registry::sync_field_codesets(registry);
}

namespace {

// Equal as definitions: the derived tag a filing gives a definition aside.
bool same_definition(const tessmar::Field& stored, const tessmar::Field& arriving) {
  if (arriving.metadata().get_by_key("FIX:tag") || !stored.metadata().get_by_key("FIX:tag")) {
    return tessmar::Field::compare(stored, arriving) == 0;
  }
  tessmar::Field a = stored;
  a.remove_metadata("FIX:tag");
  return tessmar::Field::compare(a, arriving) == 0;
}

}  // namespace

Result<tessmar::Field> register_in_context(FixRegistry& registry, DefinitionKind kind, tessmar::Field field,
                                           std::string_view context) {
  if (const tessmar::Field* stored = registry.definition_by_kind_and_name(kind, field.name())) {
    if (same_definition(*stored, field)) return field;
    const std::string extended = std::string(field.name()) + std::string(context);
    field.set_name(SmallString(extended));
    if (const tessmar::Field* again = registry.definition_by_kind_and_name(kind, extended)) {
      if (same_definition(*again, field)) return field;
      return Error::conflict("one ZIdudi definition per context", "conflicting definitions", extended);
    }
  }
  TM_TRY(registry::insert_definition(registry, kind, field));
  return field;
}

Result<std::vector<tessmar::Field>> resolve_members(FixRegistry& registry, std::span<const tessmar::Field> members,
                                                    std::string_view context) {
  MarkedCopies copies;
  return resolve_members_with(registry, members, context, copies);
}

Result<tessmar::Field> resolve_member(FixRegistry& registry, tessmar::Field member, std::string_view context) {
  MarkedCopies copies;
  return resolve_member_with(registry, std::move(member), context, copies);
}

namespace {

Result<std::vector<tessmar::Field>> resolve_members_with(FixRegistry& registry,
                                                         std::span<const tessmar::Field> members,
                                                         std::string_view context, MarkedCopies& copies) {
  std::vector<tessmar::Field> resolved;
  resolved.reserve(members.size());
  for (const tessmar::Field& member : members) {
    TM_ASSIGN_OR_RETURN(tessmar::Field one, resolve_member_with(registry, member, context, copies));
    resolved.push_back(std::move(one));
  }
  return resolved;
}

// The stored field copied under its stored name's marker, from the kept copy
// when the stored definition is still the one it was made of.
Result<tessmar::Field> marked_copy(const tessmar::Field& stored, MarkedCopies& copies) {
  const auto block = reinterpret_cast<std::uintptr_t>(&stored.metadata().entries());
  if (const auto kept = copies.by_block.find(block); kept != copies.by_block.end()) {
    const tessmar::Field& was = kept->second.stored;
    if (was.metadata().same_block(stored.metadata()) && was.name() == stored.name() &&
        was.nullable() == stored.nullable() && was.dtype() == stored.dtype()) {
      return kept->second.marked;
    }
  }
  tessmar::Field marked = stored;
  const std::string stored_name(stored.name());
  TM_TRY(field::set_catalog_name(marked, "field", stored_name));
  copies.by_block.insert_or_assign(block, MarkedCopies::Copy{stored, marked});
  return marked;
}

// A scalar member's identifier and tag, none when it states no tag.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> stated_keys(const tessmar::Field& member,
                                                                         MarkedCopies& copies) {
  using Keys = std::pair<std::uint32_t, std::uint32_t>;
  const auto block = reinterpret_cast<std::uintptr_t>(&member.metadata().entries());
  std::vector<MarkedCopies::Stated>& same_block = copies.stated_by_block[block];
  for (const MarkedCopies::Stated& kept : same_block) {
    if (kept.member.metadata().same_block(member.metadata()) && kept.member.name() == member.name()) {
      return std::optional<Keys>(Keys{kept.id, kept.tag});
    }
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::uint32_t> id, field::read_tag(member));
  if (!id) return std::optional<Keys>();
  const auto tag_text = member.metadata().get_by_key("FIX:tag");
  const std::optional<std::int32_t> tag = tag_text ? catalog::parse_tag(*tag_text) : std::nullopt;
  if (!tag) return Error(err::InvalidMetadataValue{"FIX:tag", "expected " + std::string(field::kTagExpectation)});
  same_block.push_back(MarkedCopies::Stated{member, *id, static_cast<std::uint32_t>(*tag)});
  return std::optional<Keys>(Keys{*id, static_cast<std::uint32_t>(*tag)});
}

// `register_in_context`, the field answered kept among the fold's filings.
Result<tessmar::Field> file_in_context(FixRegistry& registry, DefinitionKind kind, tessmar::Field field,
                                       std::string_view context, MarkedCopies& copies) {
  const std::string name(field.name());
  TM_ASSIGN_OR_RETURN(field, register_in_context(registry, kind, std::move(field), context));
  if (field.name() != name) ++copies.renames;
  copies.filings.push_back(MarkedCopies::Filing{kind, field});
  return field;
}

// A resolution of the group member kept before, when every definition it
// filed or found is stored as an equal one still.
const MarkedCopies::Resolved* resolved_again(const FixRegistry& registry, const tessmar::Field& member,
                                             const MarkedCopies& copies) {
  const auto same_name = copies.resolved_by_name.find(std::string(member.name()));
  if (same_name == copies.resolved_by_name.end()) return nullptr;
  for (const MarkedCopies::Resolved& kept : same_name->second) {
    if (!(kept.member == member)) continue;
    const bool stored_alike =
        std::all_of(kept.filings.begin(), kept.filings.end(), [&](const MarkedCopies::Filing& filing) {
          const tessmar::Field* stored = registry.definition_by_kind_and_name(filing.kind, filing.field.name());
          return stored != nullptr && same_definition(*stored, filing.field);
        });
    if (stored_alike) return &kept;
  }
  return nullptr;
}

Result<tessmar::Field> resolve_group(FixRegistry& registry, tessmar::Field member, std::string_view context,
                                     MarkedCopies& copies) {
  if (const MarkedCopies::Resolved* again = resolved_again(registry, member, copies)) {
    // An enclosing group kept later depends on these definitions too.
    copies.filings.insert(copies.filings.end(), again->filings.begin(), again->filings.end());
    return again->resolved;
  }
  const std::size_t first_filing = copies.filings.size();
  const std::size_t renames = copies.renames;
  const tessmar::Field arriving = member;
  TM_ASSIGN_OR_RETURN(tessmar::Field item, resolve_member_with(registry, member.dtype().item(), context, copies));
  TM_ASSIGN_OR_RETURN(item, file_in_context(registry, DefinitionKind::Component, std::move(item), context, copies));
  const std::string item_name(item.name());
  TM_TRY(field::set_catalog_name(item, "component", item_name));
  TM_ASSIGN_OR_RETURN(member, with_resolved_dtype(member, DataType::new_serie(std::move(item)), copies));
  TM_TRY(field::set_catalog_name(member, "component", item_name));
  TM_ASSIGN_OR_RETURN(member, file_in_context(registry, DefinitionKind::Group, std::move(member), context, copies));
  const std::string group_name(member.name());
  TM_TRY(field::set_catalog_name(member, "group", group_name));
  if (copies.renames == renames) {
    std::vector<MarkedCopies::Filing> filings(copies.filings.begin() + static_cast<std::ptrdiff_t>(first_filing),
                                              copies.filings.end());
    copies.resolved_by_name[std::string(arriving.name())].push_back(
        MarkedCopies::Resolved{arriving, member, std::move(filings)});
  }
  return member;
}

Result<tessmar::Field> resolve_member_with(FixRegistry& registry, tessmar::Field member, std::string_view context,
                                           MarkedCopies& copies) {
  const DataTypeTag kind = member.dtype().tag();
  if (kind == DataTypeTag::Serie) return resolve_group(registry, std::move(member), context, copies);
  if (kind == DataTypeTag::Struct) {
    TM_ASSIGN_OR_RETURN(std::vector<tessmar::Field> members,
                        resolve_members_with(registry, member.dtype().children(), context, copies));
    // Resolved members of a grammar were each checked when built.
    TM_ASSIGN_OR_RETURN(DataType dtype, copies.read_members ? DataType::struct_of_valid_children(std::move(members))
                                                            : DataType::new_struct(std::move(members)));
    return with_resolved_dtype(member, std::move(dtype), copies);
  }
  TM_ASSIGN_OR_RETURN(const auto keys, stated_keys(member, copies));
  if (!keys) return member;
  const tessmar::Field* stored = registry.field_by_id(keys->first);
  if (stored == nullptr) stored = registry.field_by_tag(keys->second);
  if (stored == nullptr || !(stored->dtype() == member.dtype())) return member;
  TM_ASSIGN_OR_RETURN(tessmar::Field copy, marked_copy(*stored, copies));
  copy.set_name(member.small_name());
  copy.set_nullable(member.nullable());
  return copy;
}

}  // namespace

Result<CfbFold> fold_cfb_bytes(std::string_view bytes, std::optional<std::string_view> dialect) {
  std::optional<std::string> normalized;
  if (dialect) {
    TM_ASSIGN_OR_RETURN(std::string n, normalize_dialect(*dialect));
    normalized = std::move(n);
  }
  CfbDictionary dictionary(bytes, normalized);
  TM_TRY(read_dictionary(dictionary));
  CfbFold fold{FixRegistry::fresh(), {}};
  for (CfbVocabularyTag& entry : dictionary.vocabulary) fold_vocabulary_entry(fold.registry, entry);
  MarkedCopies copies;
  copies.read_members = true;
  const msgtype::GroupPlanShare shared_plans;
  registry::ReferenceCheckShare checked_members;
  const catalog::ReferenceTagShare searched_types;
  copies.checks = &checked_members;
  for (tessmar::Field& root : dictionary.roots) {
    const std::string spelled(root.name());
    if (Status s = fold_root(fold.registry, std::move(root), normalized, fold.roots, copies); !s.ok())
      log_warning(cfb_error(0, "message " + quoted_excerpt(spelled) + ": " + s.error().display()));
  }
  return fold;
}

Result<CfbFold> fold_cfb_dictionary(const iobase::IOBase& file, std::optional<std::string_view> dialect) {
  TM_ASSIGN_OR_RETURN(std::string bytes, file.read_bytes());
  return fold_cfb_bytes(bytes, dialect);
}

std::optional<std::string> dialect_of_location(const iobase::IOBase& file) {
  const std::optional<Url> url = file.url();
  if (!url) return std::nullopt;
  const std::optional<std::string_view> stem = uri::extensions::stem(url->uri().path());
  if (!stem || stem->empty()) return std::nullopt;
  const char first = stem->front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  return std::string(*stem);
}

Result<registry::FoldCounts> add_cfb_file(FixRegistry& registry, const iobase::IOBase& file,
                                          std::optional<std::string_view> dialect) {
  std::optional<std::string> fallback;
  if (!dialect) {
    fallback = dialect_of_location(file);
    if (fallback) dialect = *fallback;
  }
  TM_ASSIGN_OR_RETURN(CfbFold fold, fold_cfb_dictionary(file, dialect));
  return registry::merge_with(registry, fold.registry);
}

Result<CfbFilesCounts> add_cfb_files(FixRegistry& registry, const iobase::IOBase& location, std::string_view pattern,
                                     std::optional<std::string_view> dialect) {
  TM_ASSIGN_OR_RETURN(iobase::ChildListing listing, location.glob(pattern, false));
  std::vector<std::pair<std::string, iobase::IOBase>> files;
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<iobase::IOBase> next, iobase::fused_next(listing));
    if (!next) break;
    const std::optional<Url> url = next->url();
    files.emplace_back(url ? url->text() : std::string(), std::move(*next));
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FixRegistry working = registry;
  CfbFilesCounts counts;
  for (const auto& [url, file] : files) {
    std::optional<std::string_view> used = dialect;
    std::optional<std::string> fallback;
    if (!used) {
      fallback = dialect_of_location(file);
      if (fallback) used = *fallback;
    }
    // The refusal names the file that did not fold.
    Result<CfbFold> fold = fold_cfb_dictionary(file, used);
    if (!fold.ok()) return store::locate_at_handle(fold.error(), file);
    TM_ASSIGN_OR_RETURN(registry::FoldCounts one, registry::merge_from(working, fold->registry));
    ++counts.files;
    counts.added += one.added;
    counts.merged += one.merged;
  }
  if (counts.files > 0) registry = std::move(working);
  return counts;
}

}  // namespace tessmar::fix::cfb
