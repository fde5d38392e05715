// The grammar part of a ZIdudi dictionary: one Struct root per message,
// its members copies of the vocabulary fields, each nested grammar a counter
// followed by a group of a component.
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "datatype/datatype.h"
#include "fix/catalog.h"
#include "fix/cfb/cfb_internal.h"
#include "fix/cfb/dictionary.h"
#include "fix/component.h"
#include "fix/field_edit.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar::fix::cfb {

using xml::Event;
using xml::EventKind;

namespace {

std::string in_message(std::string_view message) { return " in message " + quoted_excerpt(message); }

void warn_expected(const CfbDictionary& d, std::string_view what, std::string got) {
  log_warning(cfb_error(d.reader.position(), text::display::expected_got(what, got)));
}

Status read_constraint_body(CfbDictionary& d, bool has_content) {
  if (!has_content) return ok_status();
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "tag-constraint");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    if (e.kind != EventKind::Start && e.kind != EventKind::Empty) continue;
    TM_ASSIGN_OR_RETURN(std::optional<std::string> domain, attribute(d, e.raw, "domain"));
    if (domain && *domain != "all-values" && *domain != "ranges")
      log_warning(element_error(d.reader.position(), "a domain of all-values or ranges", quoted_excerpt(*domain), e.raw));
  }
}

// An attribute's value: the text as written when it holds no reference,
// else its decoded copy.
struct AttributeValue {
  std::string_view text;
  std::string decoded;
};

Status decode_value(CfbDictionary& d, std::optional<AttributeValue>& value) {
  if (!value || value->text.find('&') == std::string_view::npos) return ok_status();
  auto decoded = xml::unescape(value->text);
  if (!decoded.ok()) return malformed_error(d, decoded.error().message);
  value->decoded = std::move(*decoded);
  value->text = value->decoded;
  return ok_status();
}

// The first "name" and "required" attributes of a tag constraint, read in
// one pass over its start tag (every grammar member has one); a bad
// reference in the name is reported before one in the flag.
Status constraint_attributes(CfbDictionary& d, std::string_view raw, std::optional<AttributeValue>& name,
                             std::optional<AttributeValue>& required) {
  xml::Attributes attributes(raw);
  while (!name || !required) {
    const std::optional<xml::Attribute> a = attributes.next();
    if (!a) break;
    const std::string_view local = xml::local_part(a->name);
    if (!name && local == "name") {
      name.emplace().text = a->raw_value;
    } else if (!required && local == "required") {
      required.emplace().text = a->raw_value;
    }
  }
  TM_TRY(decode_value(d, name));
  return decode_value(d, required);
}

// A constraint's vocabulary entry and whether it is required, none when it
// names no tag the vocabulary declares; the member is made where it is kept.
struct ConstraintEntry {
  std::size_t entry = 0;
  bool required = false;
};

Result<std::optional<ConstraintEntry>> read_tag_constraint(CfbDictionary& d, std::string_view raw, bool has_content,
                                                           std::string_view message) {
  std::optional<AttributeValue> name;
  std::optional<AttributeValue> required;
  TM_TRY(constraint_attributes(d, raw, name, required));
  const std::uint64_t at = d.reader.position();
  std::optional<std::size_t> entry;
  if (!name) {
    log_warning(element_error(at, "a tag-constraint naming its tag", "one without" + in_message(message), raw));
  } else if (const std::optional<std::int32_t> tag = parse_decimal_tag(name->text); !tag) {
    log_warning(element_error(at, "a decimal tag", quoted_excerpt(name->text) + in_message(message), raw));
  } else if (auto found = d.tag_index.find(*tag); found == d.tag_index.end()) {
    log_warning(element_error(at, "a tag this file's vocabulary declares",
                              "tag " + std::to_string(*tag) + in_message(message), raw));
  } else {
    entry = found->second;
  }
  TM_TRY(read_constraint_body(d, has_content));
  if (!entry) return std::optional<ConstraintEntry>();
  return std::optional<ConstraintEntry>(ConstraintEntry{*entry, required && parse_required(required->text)});
}

std::optional<std::pair<tessmar::Field, tessmar::Field>> build_nested_grammar(CfbDictionary& d,
                                                                              std::vector<tessmar::Field> members,
                                                                              std::string_view message,
                                                                              const std::optional<std::string>& rg_name) {
  if (members.empty()) {
    warn_expected(d, "a nested grammar with a counter", "an empty one" + in_message(message));
    return std::nullopt;
  }
  tessmar::Field counter = std::move(members.front());
  members.erase(members.begin());
  const std::string counter_name(counter.name());
  auto group_warning = [&](const Error& inner) {
    log_warning(context_error(d.reader.position(), "group " + quoted_excerpt(counter_name) + in_message(message), inner));
  };
  const DataTypeTag kind = counter.dtype().tag();
  if (kind == DataTypeTag::Serie || kind == DataTypeTag::LargeSerie) {
    warn_expected(d, "a nested grammar opening with its counter",
         "one opening with the group " + quoted_excerpt(counter_name) + in_message(message));
    return std::nullopt;
  }
  const DataType int32(DataTypeTag::Int32);
  Result<tessmar::Field> retyped = counter.with_dtype(int32);
  if (!retyped.ok()) {
    group_warning(retyped.error());
    return std::nullopt;
  }
  counter = std::move(*retyped);
  if (!counter.metadata().get_by_key("FIX:tag")) {
    warn_expected(d, "a nested grammar with a counter", "an empty one" + in_message(message));
    return std::nullopt;
  }
  Result<std::optional<std::uint32_t>> stated = field::stated_tag(counter);
  if (!stated.ok() || !*stated) {
    if (!stated.ok()) group_warning(stated.error());
    return std::nullopt;
  }
  const std::uint32_t tag = **stated;
  if (auto found = d.tag_index.find(static_cast<std::int32_t>(tag)); found != d.tag_index.end()) {
    tessmar::Field& vocabulary_field = d.vocabulary[found->second].field;
    Result<tessmar::Field> vocabulary_int = vocabulary_field.with_dtype(int32);
    if (!vocabulary_int.ok()) {
      group_warning(vocabulary_int.error());
      return std::nullopt;
    }
    vocabulary_field = std::move(*vocabulary_int);
  }
  component::GroupNames names =
      component::group_names(counter, rg_name ? std::optional<std::string_view>(*rg_name) : std::nullopt);
  // Vocabulary names change only in the final pass, after every grammar: the
  // lowered names are gathered once and extended by the entries read since.
  for (; d.lowered_count < d.vocabulary.size(); ++d.lowered_count)
    d.lowered_names.insert(internal::lower_ascii(d.vocabulary[d.lowered_count].field.name()));
  auto names_a_field = [&](std::string_view name) { return d.lowered_names.contains(internal::lower_ascii(name)); };
  if (names_a_field(names.key)) {
    names.key += "grp";
    if (!names.name.ends_with("Grp")) names.name += "Grp";
  }
  if (names_a_field(names.item_key)) {
    names.item_key += "component";
    if (!names.item_name.ends_with("Component")) names.item_name += "Component";
  }
  // Members are vocabulary fields and groups built here, each checked when
  // built, under the distinct names `push_unique` gave them.
  tessmar::Field item(SmallString(names.item_key), DataType::struct_unchecked(std::move(members)), false);
  tessmar::Field group(SmallString(names.key), DataType(DataTypeTag::Null), counter.nullable());
  auto build = [&]() -> Status {
    TM_TRY(item.set_display(names.item_name));
    if (d.dialect) TM_TRY(field::add_branch(item, *d.dialect));
    group = tessmar::Field(SmallString(names.key), DataType::new_serie(item), counter.nullable());
    TM_TRY(group.set_display(names.name));
    if (d.dialect) TM_TRY(field::add_branch(group, *d.dialect));
    TM_TRY(field::set_counter(group, tag));
    TM_TRY(field::set_catalog_name(group, "component", names.item_key));
    return ok_status();
  };
  if (Status s = build(); !s.ok()) {
    group_warning(s.error());
    return std::nullopt;
  }
  return std::make_pair(std::move(counter), std::move(group));
}

}  // namespace

// A dictionary writes one group into message after message: the counter and
// group built from equal members under an equal name are kept. A build that
// succeeds warns of nothing, and reads only the vocabulary (its lowered names,
// its tags, the counter's entry it retypes to the same type again), so the
// kept pairs hold until the vocabulary grows.
struct CfbGrammarMemo {
  struct Built {
    std::vector<tessmar::Field> members;
    std::optional<std::string> rg_name;
    std::pair<tessmar::Field, tessmar::Field> built;
  };
  std::size_t vocabulary_size = 0;
  std::unordered_map<std::string, std::vector<Built>> by_counter;
};

namespace {

// `build_nested_grammar`, answered from the kept pairs when it was built before.
std::optional<std::pair<tessmar::Field, tessmar::Field>> read_nested_grammar(CfbDictionary& d,
                                                                             std::vector<tessmar::Field> members,
                                                                             std::string_view message,
                                                                             const std::optional<std::string>& rg_name) {
  if (members.empty()) return build_nested_grammar(d, std::move(members), message, rg_name);
  if (!d.grammar_memo) d.grammar_memo = std::make_shared<CfbGrammarMemo>();
  CfbGrammarMemo& memo = *d.grammar_memo;
  if (memo.vocabulary_size != d.vocabulary.size()) {
    memo.by_counter.clear();
    memo.vocabulary_size = d.vocabulary.size();
  }
  std::vector<CfbGrammarMemo::Built>& same_counter = memo.by_counter[std::string(members.front().name())];
  for (const CfbGrammarMemo::Built& kept : same_counter) {
    if (kept.rg_name == rg_name && kept.members == members) return kept.built;
  }
  std::vector<tessmar::Field> arriving = members;
  auto built = build_nested_grammar(d, std::move(members), message, rg_name);
  if (built) same_counter.push_back(CfbGrammarMemo::Built{std::move(arriving), rg_name, *built});
  return built;
}

// The names a grammar's members took: a short list is scanned, a longer one
// indexed from its 16th member on by the positions of its members in an
// open-addressing table (positions stay valid as the list grows). Each
// indexed name is hashed once: the table keeps the hashes for its regrowth.
class TakenNames {
 public:
  static constexpr std::size_t kIndexedFrom = 16;

  static std::size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  // Whether a name pushed next is looked up by its hash.
  static bool indexed(const std::vector<tessmar::Field>& members) { return members.size() >= kIndexedFrom; }

  // `name_hash` is `hash(name)` when `indexed(members)`, unread otherwise.
  bool contains(const std::vector<tessmar::Field>& members, std::string_view name, std::size_t name_hash) const {
    if (!indexed(members)) {
      return std::any_of(members.begin(), members.end(), [&](const tessmar::Field& m) { return m.name() == name; });
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = name_hash & mask;; at = (at + 1) & mask) {
      if (slots_[at] == kEmpty) return false;
      if (hashes_[slots_[at]] == name_hash && members[slots_[at]].name() == name) return true;
    }
  }

  // Files the member just appended, `last_hash` its name's hash when it was
  // pushed onto an indexed list.
  void add(const std::vector<tessmar::Field>& members, std::size_t last_hash) {
    if (members.size() < kIndexedFrom) return;
    if (hashes_.empty()) {
      hashes_.reserve(2 * kIndexedFrom);
      for (std::size_t i = 0; i + 1 < members.size(); ++i) hashes_.push_back(hash(members[i].name()));
      hashes_.push_back(hash(members.back().name()));
    } else {
      hashes_.push_back(last_hash);
    }
    if (members.size() * 2 > slots_.size()) {
      slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
      for (std::size_t i = 0; i + 1 < members.size(); ++i) place(i);
    }
    place(members.size() - 1);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  void place(std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashes_[position] & mask;
    while (slots_[at] != kEmpty) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(position);
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::size_t> hashes_;  // by position, once the list is indexed
};

// `push_member` with the names taken kept beside the list.
void push_unique(std::vector<tessmar::Field>& members, TakenNames& taken, tessmar::Field&& field) {
  const bool indexed = TakenNames::indexed(members);
  std::size_t name_hash = indexed ? TakenNames::hash(field.name()) : 0;
  if (taken.contains(members, field.name(), name_hash)) {
    const std::string base(field.name());
    for (std::uint64_t n = 2;; ++n) {
      std::string candidate = base + std::to_string(n);
      const std::size_t candidate_hash = indexed ? TakenNames::hash(candidate) : 0;
      if (!taken.contains(members, candidate, candidate_hash)) {
        field.set_name(SmallString(candidate));
        name_hash = candidate_hash;
        break;
      }
    }
  }
  members.push_back(std::move(field));
  taken.add(members, name_hash);
}

// `push_unique` of a vocabulary field's copy taking `nullable`: a name not
// yet taken is copied straight into its place.
void push_vocabulary_member(std::vector<tessmar::Field>& members, TakenNames& taken, const tessmar::Field& field,
                            bool nullable) {
  const std::size_t name_hash = TakenNames::indexed(members) ? TakenNames::hash(field.name()) : 0;
  if (taken.contains(members, field.name(), name_hash)) {
    tessmar::Field member = field;
    member.set_nullable(nullable);
    push_unique(members, taken, std::move(member));
    return;
  }
  members.push_back(field);
  members.back().set_nullable(nullable);
  taken.add(members, name_hash);
}

// The members of one grammar whose start tag was just read.
Result<std::vector<tessmar::Field>> read_grammar(CfbDictionary& d, int depth, std::string_view message) {
  std::vector<tessmar::Field> members;
  // Most grammars hold fewer members: the list grows without a move until then.
  members.reserve(2 * TakenNames::kIndexedFrom);
  TakenNames taken;
  if (depth > kMaxGrammarDepth) {
    warn_expected(d, "a grammar nested at most " + std::to_string(kMaxGrammarDepth) + " deep",
         "a deeper one" + in_message(message));
    TM_TRY(skip_element(d, "grammar"));
    return members;
  }
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "grammar");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return members;
    if (e.kind != EventKind::Start && e.kind != EventKind::Empty) continue;
    const std::string_view local = e.local_name();
    if (local == "tag-constraint") {
      TM_ASSIGN_OR_RETURN(const std::optional<ConstraintEntry> constraint,
                          read_tag_constraint(d, e.raw, e.kind == EventKind::Start, message));
      if (constraint) {
        push_vocabulary_member(members, taken, d.vocabulary[constraint->entry].field, !constraint->required);
      }
    } else if (local == "grammar" && e.kind == EventKind::Empty) {
      warn_expected(d, "a nested grammar with a counter", "an empty one" + in_message(message));
    } else if (local == "grammar") {
      TM_ASSIGN_OR_RETURN(std::optional<std::string> rg_name, attribute(d, e.raw, "rg-name"));
      TM_ASSIGN_OR_RETURN(std::vector<tessmar::Field> nested, read_grammar(d, depth + 1, message));
      if (auto pair = read_nested_grammar(d, std::move(nested), message, rg_name)) {
        push_unique(members, taken, std::move(pair->first));
        push_unique(members, taken, std::move(pair->second));
      }
    }
  }
}

}  // namespace

bool parse_required(std::string_view text) {
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "true"[i]) return false;
  }
  return true;
}

void push_member(std::vector<tessmar::Field>& members, tessmar::Field field) {
  auto taken = [&](std::string_view name) {
    return std::any_of(members.begin(), members.end(), [&](const tessmar::Field& m) { return m.name() == name; });
  };
  if (taken(field.name())) {
    const std::string base(field.name());
    for (std::uint64_t n = 2;; ++n) {
      std::string candidate = base + std::to_string(n);
      if (!taken(candidate)) {
        field.set_name(SmallString(candidate));
        break;
      }
    }
  }
  members.push_back(std::move(field));
}

Status read_grammar_binding(CfbDictionary& d, std::string_view raw_tag) {
  TM_ASSIGN_OR_RETURN(std::optional<std::string> type, attribute(d, raw_tag, "type"));
  const std::string message = type ? *type : std::string("unknown");
  if (type && !unicode::trim_white_space(*type).empty()) register_message_type(d, *type, std::nullopt);
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "grammar-binding");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    if (e.local_name() != "grammar") continue;
    if (e.kind == EventKind::Empty) {
      d.roots.emplace_back(SmallString(message), DataType(DataTypeTag::Struct), false);
    } else if (e.kind == EventKind::Start) {
      // The members hold distinct names (`push_unique`), each checked when built.
      TM_ASSIGN_OR_RETURN(std::vector<tessmar::Field> members, read_grammar(d, 1, message));
      d.roots.emplace_back(SmallString(message), DataType::struct_unchecked(std::move(members)), false);
    }
  }
}

}  // namespace tessmar::fix::cfb
