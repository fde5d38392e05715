#include "fix/enrich/derived_fields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "ascii/ascii.h"
#include "decimal/decimal.h"
#include "decimal/decimal_value.h"
#include "fix/catalog.h"
#include "fix/enrich/enrich.h"
#include "fix/registry.h"
#include "isin_code/isin_code.h"
#include "unicode/unicode.h"
#include "value/canonical.h"

namespace tessmar::fix::enrich {

namespace {

using U128 = unsigned __int128;

constexpr __int128 pow10(int n) {
  __int128 out = 1;
  for (int i = 0; i < n; ++i) out *= 10;
  return out;
}

constexpr __int128 kMaxUnits = pow10(38) - 1;

bool in_range(__int128 v) { return v <= kMaxUnits && v >= -kMaxUnits; }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_ascii_text(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The characters of a text after the full Unicode lower-case mapping (U+0130
// gives "i" and U+0307); a byte outside well-formed UTF-8 stands for itself,
// shifted out of the code point range so that it equals no character.
std::u32string full_lower_characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const auto decoded = unicode::decode_utf8(text)) {
      const unicode::LowerCase lower = unicode::to_lower(decoded->code_point);
      for (std::size_t i = 0; i < lower.count; ++i) out.push_back(lower.chars[i]);
      text.remove_prefix(decoded->length);
    } else {
      out.push_back(0x110000 + static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    }
  }
  return out;
}

// The text after the full Unicode upper-case mapping (U+00DF gives "SS");
// bytes outside well-formed UTF-8 are kept.
std::string full_upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const auto decoded = unicode::decode_utf8(text)) {
      const unicode::UpperCase upper = unicode::to_upper(decoded->code_point);
      for (std::size_t i = 0; i < upper.count; ++i) unicode::append_utf8(out, upper.chars[i]);
      text.remove_prefix(decoded->length);
    } else {
      out.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// The position of a tag among the standard fields, read off a table by
// tag: the direct pass asks it at every read.
constexpr std::uint32_t kLastStandardTag = kStandardFields.back().tag;
static_assert(kStandardFields.size() < 255);

constexpr auto kStandardSlots = [] {
  std::array<std::uint8_t, kLastStandardTag + 1> out{};
  for (std::size_t at = 0; at < kStandardFields.size(); ++at) {
    out[kStandardFields[at].tag] = static_cast<std::uint8_t>(at + 1);
  }
  return out;
}();

std::optional<std::size_t> standard_slot(std::uint32_t tag) {
  if (tag > kLastStandardTag || kStandardSlots[tag] == 0) return std::nullopt;
  return static_cast<std::size_t>(kStandardSlots[tag] - 1);
}

std::optional<Scalar> non_null_by_tag(const FixMsg& message, std::uint32_t tag) {
  std::optional<Scalar> stated = message.get_by_tag(tag);
  if (stated && stated->is_null()) return std::nullopt;
  return stated;
}

constexpr std::uint64_t child_name_bit(std::string_view name) {
  std::uint64_t h = name.size() * 0x9E3779B97F4A7C15ull;
  if (!name.empty()) {
    h ^= static_cast<unsigned char>(name.front()) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<unsigned char>(name.back()) * 0x165667B19E3779F9ull;
    h ^= static_cast<unsigned char>(name[name.size() / 2]) * 0x27D4EB2F165667C5ull;
  }
  return std::uint64_t{1} << ((h ^ (h >> 29)) >> 58);
}

// The name bits of the standard fields, the slots of each name bit, and the
// slots the typed holders keep.
constexpr auto kStandardNameBits = [] {
  std::array<std::uint64_t, kStandardFields.size()> out{};
  for (std::size_t at = 0; at < kStandardFields.size(); ++at) out[at] = child_name_bit(kStandardFields[at].name);
  return out;
}();
constexpr auto kSlotsOfNameBit = [] {
  std::array<std::uint64_t, 64> out{};
  for (std::size_t at = 0; at < kStandardFields.size(); ++at) {
    out[static_cast<std::size_t>(std::countr_zero(kStandardNameBits[at]))] |= std::uint64_t{1} << at;
  }
  return out;
}();
constexpr std::uint64_t kAllSlots = (std::uint64_t{1} << kStandardFields.size()) - 1;
constexpr std::uint64_t kFixedSlots = [] {
  std::uint64_t out = 0;
  for (std::size_t at = 0; at < kStandardFields.size(); ++at) {
    if (field::has_fixed_slot(kStandardFields[at].tag)) out |= std::uint64_t{1} << at;
  }
  return out;
}();
// The name bits of the row's children, gathered once.
std::uint64_t row_names(const DerivedFields& fields) {
  MessageReads& reads = fields.reads;
  if (!reads.names_read) {
    for (const tessmar::Field& child : fields.message.root.dtype().children()) {
      reads.child_names |= child_name_bit(child.name());
    }
    reads.names_read = true;
  }
  return reads.child_names;
}

// Whether a child of the message's row may bear the name (false: none does).
bool row_may_name(const DerivedFields& fields, std::string_view name) {
  return (row_names(fields) & child_name_bit(name)) != 0;
}

// What `get_by_tag` answers for a tag the typed holders do not keep, with a
// short cut for the usual absent tag: no pair in the tag index and no child
// of the row named as the registry's definition of the tag.
std::optional<Scalar> untyped_by_tag(const DerivedFields& fields, std::uint32_t tag) {
  const FixMsg& message = fields.message;
  const auto key = static_cast<std::int32_t>(tag);
  const auto first = std::lower_bound(message.tag_index.begin(), message.tag_index.end(), key,
                                      [](const auto& pair, std::int32_t t) { return pair.first < t; });
  if (first != message.tag_index.end() && first->first == key) {
    std::optional<Scalar> value = message.row_value_at(first->second);
    if (value && value->is_null()) return std::nullopt;
    return value;
  }
  const tessmar::Field* definition = message.dictionary().field_by_tag(tag);
  if (definition == nullptr || message.root.kind() != DataTypeTag::Struct) return non_null_by_tag(message, tag);
  if (!row_may_name(fields, definition->name())) return std::nullopt;
  return non_null_by_tag(message, tag);
}

std::optional<Scalar> stated_by_tag(const DerivedFields& fields, std::uint32_t tag) {
  return field::has_fixed_slot(tag) ? non_null_by_tag(fields.message, tag) : untyped_by_tag(fields, tag);
}

bool is_standard_dictionary(const FixRegistry& registry) {
  const PlanCell* cell = registry.built_plan_cell();
  return cell != nullptr && cell->plan != nullptr && cell->plan->standard;
}

// One walk of the row's tag index settles every standard tag the typed
// holders do not keep: the first pair of a tag is its value in place (the
// message does not change while the state lives). Under a standard
// dictionary a tag without a pair is absent unless a child bears its
// definition's name; such a tag, and every tag of another dictionary, is
// left to a read of its own.
void walk_row(const DerivedFields& fields) {
  MessageReads& reads = fields.reads;
  reads.walked = true;
  const FixMsg& message = fields.message;
  const ScalarList* values = message.row.items();
  std::size_t slot = 0;
  for (const auto& [tag, position] : message.tag_index) {
    while (slot < kStandardFields.size() && static_cast<std::int32_t>(kStandardFields[slot].tag) < tag) ++slot;
    if (slot == kStandardFields.size()) break;
    if (static_cast<std::int32_t>(kStandardFields[slot].tag) != tag) continue;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((reads.read & bit) != 0 || (kFixedSlots & bit) != 0) continue;
    reads.read |= bit;
    const Scalar* value = values != nullptr && position < values->size() ? &(*values)[position] : nullptr;
    reads.found[slot] = value != nullptr && !value->is_null() ? value : nullptr;
    if (reads.found[slot] == nullptr) reads.absent |= bit;
  }
  reads.standard_dictionary = is_standard_dictionary(message.dictionary());
  if (!reads.standard_dictionary || message.root.kind() != DataTypeTag::Struct) return;
  // A tag without a pair is read by its definition's name, which only a
  // child of exactly that name bears (the read by name compares bytes).
  std::uint64_t named = 0;
  bool alt_ids_named = false;
  const std::uint64_t open = kAllSlots & ~reads.read & ~kFixedSlots;
  for (const tessmar::Field& child : message.root.dtype().children()) {
    const std::string_view name = child.name();
    const std::uint64_t name_bit = child_name_bit(name);
    reads.child_names |= name_bit;
    for (std::uint64_t candidates = kSlotsOfNameBit[static_cast<std::size_t>(std::countr_zero(name_bit))] & open;
         candidates != 0; candidates &= candidates - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(candidates));
      if (kStandardFields[at].name == name) named |= std::uint64_t{1} << at;
    }
    alt_ids_named = alt_ids_named || name == "secaltids";
  }
  reads.names_read = true;
  const std::uint64_t unnamed = open & ~named;
  reads.read |= unnamed;
  reads.absent |= unnamed;
  reads.no_child |= unnamed;
  // The group is a definition of the row's children: a row without a child
  // of its name holds no element.
  if (!alt_ids_named) {
    reads.alt_ids_read = true;
    reads.absent |= kAltIdsBit;
  }
}

// The message's own value of a tag as the state holds it; nullptr when none.
const Scalar* cached_stated(const DerivedFields& fields, std::size_t slot) {
  MessageReads& reads = fields.reads;
  if (!reads.walked) walk_row(fields);
  const std::uint64_t bit = std::uint64_t{1} << slot;
  if ((reads.read & bit) == 0) {
    std::optional<Scalar>& held = reads.held[slot];
    const std::uint32_t tag = kStandardFields[slot].tag;
    // The read is made in the cell itself, still empty (its end needs no
    // destructor), with no move of its value.
    if (reads.standard_dictionary && (kFixedSlots & bit) != 0 && kStandardFields[slot].kind == 4) {
      // The typed decimals are lifted facts (no header fact is a decimal),
      // read as the holder keeps them: only a float field would turn them.
      ::new (static_cast<void*>(&held)) std::optional<Scalar>(msg::lifted_fact_by_tag(*fields.message.lifted, tag));
      if (held && held->is_null()) held.reset();
    } else {
      ::new (static_cast<void*>(&held)) std::optional<Scalar>(stated_by_tag(fields, tag));
    }
    reads.found[slot] = held ? &*held : nullptr;
    reads.read |= bit;
    if (!held) reads.absent |= bit;
  }
  return reads.found[slot];
}

}  // namespace

std::optional<Scalar> DerivedFields::value_of(std::uint32_t tag) const {
  if (const Scalar* value = find(tag)) return *value;
  return std::nullopt;
}

const Scalar* DerivedFields::find(std::uint32_t tag) const {
  for (const DerivedEntry& entry : entries) {
    if (entry.tag == tag) return &entry.value;
  }
  if (const std::optional<std::size_t> slot = standard_slot(tag)) return cached_stated(*this, *slot);
  for (const auto& [read, value] : reads.others) {
    if (read == tag) return value ? &*value : nullptr;
  }
  const auto& [read, value] = reads.others.emplace_front(tag, stated_by_tag(*this, tag));
  return value ? &*value : nullptr;
}

std::optional<Scalar> DerivedFields::stated(std::uint32_t tag) const {
  const std::optional<std::size_t> slot = standard_slot(tag);
  if (!slot) return stated_by_tag(*this, tag);
  if (const Scalar* held = cached_stated(*this, *slot)) return *held;
  return std::nullopt;
}

bool DerivedFields::is_stated(std::uint32_t tag) const {
  const std::optional<std::size_t> slot = standard_slot(tag);
  if (!slot) return stated_by_tag(*this, tag).has_value();
  return cached_stated(*this, *slot) != nullptr;
}

std::uint64_t DerivedFields::known_absent() const {
  if (!reads.walked) walk_row(*this);
  return reads.absent;
}

bool DerivedFields::derived(std::uint32_t tag) const {
  for (const DerivedEntry& entry : entries) {
    if (entry.tag == tag) return true;
  }
  return false;
}

Scalar decimal18_scalar(market::Decimal18 value) { return Scalar::d128(Decimal128{value, 18}); }

bool push_derived(DerivedFields& fields, std::uint32_t tag, std::optional<Scalar> value) {
  if (!value || value->is_null()) return false;
  // A standard dictionary types each standard tag by its kind: its decimals
  // need no look-up of their field.
  const std::optional<std::size_t> slot = standard_slot(tag);
  if (!fields.reads.walked && slot) walk_row(fields);
  const bool standard_decimal = slot && fields.reads.standard_dictionary && kStandardFields[*slot].kind == 4;
  const tessmar::Field* field = standard_decimal ? nullptr : fields.message.dictionary().field_by_tag(tag);
  if (field == nullptr && !standard_decimal) return false;
  static const DataType kDecimal18 = DataType::decimal128(38, 18).value();
  if (standard_decimal || field->dtype() == kDecimal18) {
    // The direct pass's own decimals come at scale 18 already.
    if (value->kind() == ScalarKind::D128 && value->as_d128()->scale == 18 && in_range(value->as_d128()->coefficient)) {
      if (fields.entries.empty()) fields.entries.reserve(kDerivedReserve);
      fields.entries.push_back(DerivedEntry{tag, std::move(*value)});
      return true;
    }
    const std::optional<market::Decimal18> exact = market::decimal_of(*value);
    if (!exact) return false;
    // Scale 18 within 38 digits is that type's canonical form already.
    if (in_range(*exact)) {
      if (fields.entries.empty()) fields.entries.reserve(kDerivedReserve);
      fields.entries.push_back(DerivedEntry{tag, decimal18_scalar(*exact)});
      return true;
    }
    value = decimal18_scalar(*exact);
    if (field == nullptr) field = fields.message.dictionary().field_by_tag(tag);
    if (field == nullptr) return false;
  }
  Result<Scalar> canonical = ::tessmar::value::canonical::canonical_for_field(*field, std::move(*value));
  if (!canonical.ok() || canonical.value().is_null()) return false;
  if (fields.entries.empty()) fields.entries.reserve(kDerivedReserve);
  fields.entries.push_back(DerivedEntry{tag, std::move(canonical).value()});
  return true;
}

std::optional<market::Decimal18> decimal_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const Scalar* value = fields.find(tag);
  if (!value) return std::nullopt;
  // The usual value, a decimal128 at scale 18, is its own count within 38 digits.
  if (value->kind() == ScalarKind::D128) {
    const std::optional<Decimal128> d = value->as_d128();
    if (d->scale == 18) return in_range(d->coefficient) ? std::optional<market::Decimal18>(d->coefficient) : std::nullopt;
  }
  return market::decimal_of(*value);
}

std::optional<__int128> decimal38_9_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const Scalar* value = fields.find(tag);
  if (!value) return std::nullopt;
  std::optional<__int128> coefficient;
  if (value->kind() == ScalarKind::D128 && value->as_d128()->scale == 18) {
    // Exactly at scale 9 or not at all, as any decimal.
    constexpr __int128 kNine = pow10(9);
    const __int128 c = value->as_d128()->coefficient;
    if (c % kNine != 0) return std::nullopt;
    coefficient = c / kNine;
  } else if (const auto s = value->as_signed()) {
    __int128 out = 0;
    if (!__builtin_mul_overflow(*s, pow10(9), &out)) coefficient = out;
  } else if (const auto u = value->as_unsigned()) {
    if (*u <= static_cast<U128>(std::numeric_limits<__int128>::max())) {
      __int128 out = 0;
      if (!__builtin_mul_overflow(static_cast<__int128>(*u), pow10(9), &out)) coefficient = out;
    }
  } else if (const auto f = value->as_f64()) {
    const double scaled = *f * 1e9;
    if (std::isnan(scaled)) {
      coefficient = 0;
    } else if (scaled >= 1.7e38) {
      coefficient = std::numeric_limits<__int128>::max();
    } else if (scaled <= -1.7e38) {
      coefficient = std::numeric_limits<__int128>::min();
    } else {
      coefficient = static_cast<__int128>(scaled);
    }
  } else {
    coefficient = decimal::rescale_to_i128(*value, 9);
  }
  if (!coefficient || !in_range(*coefficient)) return std::nullopt;
  return coefficient;
}

std::optional<std::string> text_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const Scalar* value = fields.find(tag);
  if (!value) return std::nullopt;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return std::nullopt;
  return std::string(*text);
}

bool text_in(const DerivedFields& fields, std::uint32_t tag, std::initializer_list<std::string_view> texts) {
  const Scalar* value = fields.find(tag);
  if (!value) return false;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return false;
  for (std::string_view t : texts) {
    if (*text == t) return true;
  }
  return false;
}

char put_or_call_letter(const DerivedFields& fields) {
  const std::optional<Scalar> value = fields.value_of(201);
  if (!value) return 'X';
  if (const auto s = value->as_signed()) return *s == 1 ? 'C' : *s == 0 ? 'P' : 'X';
  if (const auto u = value->as_unsigned()) return *u == 1 ? 'C' : *u == 0 ? 'P' : 'X';
  return 'X';
}

namespace {

// The first element of a held `secaltids` value (of the group's definition)
// whose SecurityAltIDSource is exactly `source`: its SecurityAltID.
std::optional<Scalar> alt_id_of(const tessmar::Field* group, const std::optional<Scalar>& held,
                                std::string_view source) {
  if (group == nullptr || !is_serie_tag(group->dtype().tag())) return std::nullopt;
  // Elements are held as structs by name or as value lists in the order of
  // the element's children.
  std::optional<std::size_t> id_at, source_at;
  const auto children = group->dtype().item().dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].name() == "securityaltid") id_at = i;
    if (children[i].name() == "securityaltidsource") source_at = i;
  }
  if (!id_at || !source_at) return std::nullopt;
  if (!held) return std::nullopt;
  const ScalarList* items = held->items();
  if (items == nullptr) return std::nullopt;
  for (const Scalar& item : *items) {
    const Scalar* item_source = nullptr;
    const Scalar* id = nullptr;
    if (item.fields() != nullptr) {
      item_source = item.lookup("securityaltidsource");
      id = item.lookup("securityaltid");
    } else if (const ScalarList* values = item.items(); values != nullptr && values->size() == children.size()) {
      item_source = &(*values)[*source_at];
      id = &(*values)[*id_at];
    } else {
      return std::nullopt;
    }
    if (item_source == nullptr) continue;
    const std::optional<std::string_view> text = item_source->as_text();
    if (!text || *text != source) continue;
    if (id == nullptr || id->is_null()) return std::nullopt;
    return *id;
  }
  return std::nullopt;
}

const tessmar::Field* alt_ids_group_of(const FixMsg& message) {
  return message.dictionary().definition_by_kind_and_name(DefinitionKind::Group, "secaltids");
}

std::optional<std::string> valid_isin_of(const std::optional<Scalar>& id) {
  if (!id) return std::nullopt;
  const std::optional<std::string_view> text = id->as_text();
  if (!text || !IsinCode::parse(*text).ok()) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::optional<Scalar> first_alt_id(const FixMsg& message, std::string_view source) {
  const tessmar::Field* group = alt_ids_group_of(message);
  if (group == nullptr) return std::nullopt;
  return alt_id_of(group, message.get_by_name("secaltids"), source);
}

std::optional<std::string> isin_from_alt_ids(const FixMsg& message) { return valid_isin_of(first_alt_id(message, "4")); }

namespace {

// What `get_by_name` answers, the registry asked once: the typed fact of a
// definition kept in the holders, else the row's first child of the
// definition's own name (none when the row names none so), else the row's
// child by a loose match of the name.
std::optional<Scalar> stated_by_name(const DerivedFields& fields, std::string_view name) {
  const FixMsg& message = fields.message;
  const FixRegistry& registry = message.dictionary();
  const tessmar::Field* definition = registry.definition_by_name(name);
  if (definition != nullptr) {
    std::optional<std::uint32_t> tag;
    if (const auto record = registry.record_of(*definition)) {
      tag = record->tag;
    } else if (const auto stated = definition->metadata().get_by_key("FIX:tag")) {
      if (const auto parsed = catalog::parse_tag(*stated)) tag = static_cast<std::uint32_t>(*parsed);
    }
    if (tag && field::has_fixed_slot(*tag)) return message.read_typed_fact(*tag);
  }
  if (message.root.kind() != DataTypeTag::Struct) return std::nullopt;
  std::optional<std::uint64_t> position;
  if (definition != nullptr) {
    const std::string_view wanted = definition->name();
    if (!row_may_name(fields, wanted)) return std::nullopt;
    const auto children = message.root.dtype().children();
    for (std::size_t at = 0; at < children.size() && !position; ++at) {
      if (children[at].name() == wanted) position = at;
    }
  } else {
    position = msg::child_position_by_name(message.root, name);
  }
  if (!position) return std::nullopt;
  return message.row_value_at(*position);
}

}  // namespace

std::optional<Scalar> first_alt_id(const DerivedFields& fields, std::string_view source) {
  MessageReads& reads = fields.reads;
  if (!reads.walked) walk_row(fields);
  if (!reads.alt_ids_read) {
    reads.alt_ids_read = true;
    reads.alt_ids_group = alt_ids_group_of(fields.message);
    if (reads.alt_ids_group != nullptr) reads.alt_ids = stated_by_name(fields, "secaltids");
    if (!reads.alt_ids) reads.absent |= kAltIdsBit;
  }
  return alt_id_of(reads.alt_ids_group, reads.alt_ids, source);
}

std::optional<std::string> isin_from_alt_ids(const DerivedFields& fields) {
  return valid_isin_of(first_alt_id(fields, "4"));
}

std::optional<market::Decimal18> checked_sum(market::Decimal18 a, market::Decimal18 b) {
  __int128 out = 0;
  if (__builtin_add_overflow(a, b, &out) || !in_range(out)) return std::nullopt;
  return out;
}

std::optional<market::Decimal18> checked_product_int(market::Decimal18 a, __int128 factor) {
  __int128 out = 0;
  if (__builtin_mul_overflow(a, factor, &out) || !in_range(out)) return std::nullopt;
  return out;
}

std::optional<market::Decimal18> sum_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_sum(*x, *y);
}

std::optional<market::Decimal18> difference_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_sum(*x, -*y);
}

std::optional<market::Decimal18> product_at_scale_9(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal38_9_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal38_9_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_product_int(*x, *y);
}

bool text_starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  if (all_ascii_text(text)) {
    if (prefix.size() > text.size()) return false;
    return equal_ignore_case(text.substr(0, prefix.size()), prefix);
  }
  const std::u32string lower = full_lower_characters(text);
  if (prefix.size() > lower.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower[i] != static_cast<char32_t>(fold(prefix[i]))) return false;
  }
  return true;
}

bool text_is_any_ignore_case(std::string_view text, std::span<const std::string_view> texts) {
  if (all_ascii_text(text)) {
    for (std::string_view t : texts) {
      if (equal_ignore_case(text, t)) return true;
    }
    return false;
  }
  // Compared as the expression language's upper() compares it: a character
  // such as U+017F (long s) upper-cases to an ASCII letter.
  const std::string upper = full_upper_text(text);
  for (std::string_view t : texts) {
    if (upper.size() != t.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < t.size() && same; ++i) same = upper[i] == ascii_upper_letter(t[i]);
    if (same) return true;
  }
  return false;
}

bool text_is_o_any_f_ignore_case(std::string_view text) {
  if (all_ascii_text(text)) return text.size() >= 3 && fold(text[0]) == 'o' && fold(text[2]) == 'f';
  const std::u32string lower = full_lower_characters(text);
  return lower.size() >= 3 && lower[0] == U'o' && lower[2] == U'f';
}

}  // namespace tessmar::fix::enrich
