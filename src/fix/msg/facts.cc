// The readers of the event facts, the actual-execution test and the lift.
#include "fix/msg/facts.h"

#include "fix/cfi.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "ascii/ascii.h"
#include "cfi_code/cfi_code.h"
#include "fix/codes.h"
#include "fix/identity/typed_fact.h"
#include "fix/msgcat.h"
#include "fix/registry.h"
#include "securityid/code_text.h"
#include "securityid/securityid.h"
#include "side/side.h"
#include "state/state.h"
#include "string/loose.h"
#include "unicode/unicode.h"
#include "securityid/small_vector.h"

namespace tessmar::fix {
namespace msg {
namespace {

// Empty text and text with an embedded NUL are refused before the ASCII check is asked, so a true
// result also means that something was stated.
bool ascii_within(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  return ascii::check_ascii_text(text, max).ok();
}

// The tag reads of one lift. Most tags asked of a message are absent, and a
// miss by name costs a scan of the row: the reader keeps which (size, first
// byte) pairs the row's child names take, so a tag whose column name takes
// none is answered absent at once. Whatever the mark cannot rule out is read
// as `FixMsg::get_by_tag` reads it; a plain reader reads every tag so.
class TagReader {
 public:
  // Sends each tag straight to `get_by_tag` and builds no marks, which suits callers that read
  // only a tag or two.
  static TagReader plain(const FixMsg& message) { return TagReader(message, false); }
  // Pays for one walk over the root's children up front, which the lift recovers over its many
  // reads. The marks are not refreshed, so the row's child names must not change while the reader
  // is in use.
  static TagReader of_row(const FixMsg& message) { return TagReader(message, true); }

  const FixMsg& message() const { return message_; }

  // Tries the cheapest answer first: a fixed slot, then the tag index, then the marks, and only
  // then the search by name.
  std::optional<Scalar> get(std::uint32_t tag) const {
    // The marks describe the row's child names only, so a tag with a fixed slot must not be ruled
    // out by them.
    if (!filtered_ || field::has_fixed_slot(tag)) return message_.get_by_tag(tag);
    const TagIndex& index = message_.tag_index;
    const auto key = static_cast<std::int32_t>(tag);
    // The binary search relies on `tag_index` being sorted by ascending tag. The key is cast to
    // the signed type the comparison uses.
    const auto first = std::lower_bound(index.begin(), index.end(), key,
                                        [](const auto& pair, std::int32_t t) { return pair.first < t; });
    if (first != index.end() && first->first == key) return message_.row_value_at(first->second);
    std::array<char, 16> digits;
    // A clear bit proves that no child has this size and first byte. A set bit may come from
    // another name, which costs a full lookup but never changes the answer.
    if (!marked(message_.column_name_of_tag(tag, digits))) return std::nullopt;
    return message_.get_by_tag(tag);
  }

 private:
  TagReader(const FixMsg& message, bool filtered) : message_(message), filtered_(filtered) {
    // A root that is no Struct answers no name: no mark is set.
    if (!filtered_ || message.root.kind() != DataTypeTag::Struct) return;
    // Duplicate names and colliding names simply set the same bit again.
    for (const tessmar::Field& child : message.root.dtype().children()) {
      const std::size_t bit = mark_of(child.name());
      marks_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }

  // Folds size and first byte into a bit number from 0 to 255: "side" gives 4 * 37 + 115 = 263,
  // and 263 & 255 = 7, so bit 7 of word 0. The filter is sound only while a lookup by name needs
  // the same size and first byte.
  static std::size_t mark_of(std::string_view name) {
    const std::size_t front = name.empty() ? 0 : static_cast<unsigned char>(name.front());
    return (name.size() * 37 + front) & 255;
  }
  bool marked(std::string_view name) const {
    const std::size_t bit = mark_of(name);
    return ((marks_[bit / 64] >> (bit % 64)) & 1U) != 0;
  }

  // Held by reference, so a reader must not outlive its message.
  const FixMsg& message_;
  bool filtered_;
  // Four words of 64 bits match the 255 mask in `mark_of`; a change to one needs the other changed
  // too.
  std::array<std::uint64_t, 4> marks_{};
};

// An absent tag and a null value both come back as no decimal, so callers cannot tell them apart.
std::optional<Fixed18> decimal_by_tag(const TagReader& tags, std::uint32_t tag) {
  const std::optional<Scalar> value = tags.get(tag);
  if (!value || value->is_null()) return std::nullopt;
  return market::decimal_of(*value);
}

// Only absence is settled here; whether a present value yields an instant is left to
// `clock_nanos`.
std::optional<std::int64_t> temporal_nanos(const std::optional<Scalar>& value) {
  if (!value) return std::nullopt;
  return identity::clock_nanos(*value);
}

// The position of the first member of a Struct named exactly so.
std::optional<std::size_t> member_position(const tessmar::Field& element, std::string_view name) {
  if (element.kind() != DataTypeTag::Struct) return std::nullopt;
  const auto children = element.dtype().children();
  // With duplicate names the first position wins. The result is an index for `member_at`, which
  // spares a name search in each occurrence.
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (children[at].name() == name) return at;
  }
  return std::nullopt;
}

// The element Struct of a sequence field, or null.
const tessmar::Field* sequence_element(const tessmar::Field& field) {
  switch (field.kind()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView: {
      const tessmar::Field& item = field.dtype().item();
      // A sequence of plain values has no named members, so it is answered like a field that is no
      // sequence at all.
      return item.kind() == DataTypeTag::Struct ? &item : nullptr;
    }
    default: return nullptr;
  }
}

// The member value of an occurrence at a position: a Struct holds its
// members as (name, value) pairs, a row as a list; null past the end or for
// any other value.
const Scalar* member_at(const Scalar& occurrence, std::size_t position) {
  // The list form is tried first. Both forms are bounds checked, so an occurrence shorter than its
  // element type gives null instead of a read past the end.
  if (const ScalarList* items = occurrence.items()) return position < items->size() ? &(*items)[position] : nullptr;
  if (occurrence.kind() == ScalarKind::Struct) {
    if (const ScalarPairs* pairs = occurrence.entries()) {
      return position < pairs->size() ? &(*pairs)[position].second : nullptr;
    }
  }
  return nullptr;
}

// Separates an occurrence that merely lacks one member from a value that has no members at all,
// since `member_at` returns null for both.
bool holds_members(const Scalar& occurrence) {
  return occurrence.items() != nullptr || (occurrence.kind() == ScalarKind::Struct && occurrence.entries() != nullptr);
}

// The spellings an untagged identifier column uses for "no identifier".
bool is_null_identifier(std::string_view text) {
  // Only the incoming text is folded to upper case, so entries here must be upper case to match:
  // "n/a" becomes "N/A" and is found.
  static constexpr std::array<std::string_view, 6> kNull{"-", "NA", "N/A", "NULL", "NONE", "[N/A]"};
  return std::any_of(kNull.begin(), kNull.end(), [&](std::string_view spelling) {
    // The size test must come first, because this form of `std::equal` reads as many characters
    // from the spelling as the text has.
    return spelling.size() == text.size() && std::equal(text.begin(), text.end(), spelling.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
  });
}

// Each entry pairs a code with its name. `tif_code` normalises the names before comparing, so
// their capitals here are for reading only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTifCodes{{
    {"0", "Day"},
    {"1", "GoodTillCancel"},
    {"2", "AtTheOpening"},
    {"3", "ImmediateOrCancel"},
    {"4", "FillOrKill"},
    {"5", "GoodTillCrossing"},
    {"6", "GoodTillDate"},
    {"7", "AtTheClose"},
    {"8", "GoodThroughCrossing"},
    {"9", "AtCrossing"},
    {"A", "GoodForTime"},
    {"B", "GoodForAuction"},
    {"C", "GoodForMonth"},
}};

// A code such as "ESXXXX" states a category and a group but none of its four attributes.
bool cfi_attributes_unknown(std::string_view code) { return code.size() == 6 && code.substr(2) == "XXXX"; }

// Accepts letters of either case and checks shape only, not whether the code exists or its check
// digit fits.
bool composite_part(std::string_view part, std::size_t size) {
  return part.size() == size && std::all_of(part.begin(), part.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

struct Composite {
  std::string isin, mic, currency;
};

// Takes the part before the first ';' and needs exactly three pieces of 12, 4 and 3 characters.
// "AB0000000000_XABC_EUR;1" gives "AB0000000000", "XABC" and "EUR"; any other shape gives nothing.
std::optional<Composite> composite_of(std::string_view value) {
  // Without a ';' the search returns npos, and `substr` then keeps the whole value.
  const std::string_view head = value.substr(0, value.find(';'));
  const std::size_t first = head.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = head.find('_', first + 1);
  // A third underscore is refused here, so the last piece cannot hide a fourth.
  if (second == std::string_view::npos || head.find('_', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view a = head.substr(0, first);
  const std::string_view b = head.substr(first + 1, second - first - 1);
  const std::string_view c = head.substr(second + 1);
  if (!composite_part(a, 12) || !composite_part(b, 4) || !composite_part(c, 3)) return std::nullopt;
  return Composite{std::string(a), std::string(b), std::string(c)};
}

// Only integer values count; a text "1" gives no letter.
std::optional<char> put_or_call_letter(const TagReader& tags) {
  const std::optional<Scalar> value = tags.get(201);
  if (!value || !Scalar::is_integer_kind(value->kind())) return std::nullopt;
  // An integer that does not fit 64 signed bits becomes -1 and so falls to the default case.
  switch (value->as_i64().value_or(-1)) {
    case 0: return 'P';
    case 1: return 'C';
    case 2: return 'M';
    default: return std::nullopt;
  }
}

}  // namespace

// Text is trimmed and blank text counts as absent. Integers are written in decimal, so an
// identifier column typed as a number still yields text; other kinds give nothing.
std::optional<SmallString> value_text(const Scalar& value) {
  if (const std::optional<std::string_view> text = value.as_text()) {
    const std::string_view trimmed = unicode::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return SmallString(trimmed);
  }
  if (Scalar::is_integer_kind(value.kind())) {
    const std::optional<std::int64_t> number = value.as_i64();
    if (!number) return std::nullopt;
    return SmallString(std::to_string(*number));
  }
  return std::nullopt;
}

namespace {
// Stricter than `value_text`: an integer value is not rendered, so a caller sees only what the row
// holds as text.
std::optional<std::string> text_of_tag_in(const TagReader& tags, std::uint32_t tag) {
  const std::optional<Scalar> value = tags.get(tag);
  if (!value || value->is_null()) return std::nullopt;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}
}  // namespace

std::optional<std::string> text_of_tag(const FixMsg& message, std::uint32_t tag) {
  return text_of_tag_in(TagReader::plain(message), tag);
}

// Trims before testing for emptiness, so " eur " gives "EUR" and a blank value gives nothing.
std::optional<std::string> upper_text(const std::optional<Scalar>& value) {
  if (!value || value->is_null()) return std::nullopt;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return std::nullopt;
  std::string out(unicode::trim_white_space(*text));
  if (out.empty()) return std::nullopt;
  // Only ASCII letters are folded; bytes of other characters pass through unchanged.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {
// The tradable list is searched first and would win for a code in both. An absent, non-integer or
// unlisted code gives no opinion, which lets the caller go on to another tag.
Verdict tradable_verdict_in(const TagReader& tags, std::uint32_t tag, std::span<const std::int64_t> tradable,
                            std::span<const std::int64_t> untradable) {
  const std::optional<Scalar> value = tags.get(tag);
  if (!value || !Scalar::is_integer_kind(value->kind())) return Verdict::NoOpinion;
  const std::optional<std::int64_t> code = value->as_i64();
  if (!code) return Verdict::NoOpinion;
  if (std::find(tradable.begin(), tradable.end(), *code) != tradable.end()) return Verdict::Tradable;
  if (std::find(untradable.begin(), untradable.end(), *code) != untradable.end()) return Verdict::Untradable;
  return Verdict::NoOpinion;
}
}  // namespace

Verdict tradable_verdict(const FixMsg& message, std::uint32_t tag, std::span<const std::int64_t> tradable,
                         std::span<const std::int64_t> untradable) {
  return tradable_verdict_in(TagReader::plain(message), tag, tradable, untradable);
}

// Temporal values are converted directly. Text must first be typed through the dictionary, and any
// other kind has no instant.
std::optional<std::int64_t> instant_of_value(const FixMsg& message, const std::optional<Scalar>& value) {
  if (!value) return std::nullopt;
  if (value->as_temporal()) return identity::clock_nanos(*value);
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return std::nullopt;
  // Text is typed by the definition of tag 65062 whichever field it came from. A dictionary
  // without that tag yields no instant from text.
  const tessmar::Field* field = message.dictionary().field_by_tag(65062);
  if (field == nullptr) return std::nullopt;
  Result<Scalar> typed = codes::field_codeset(message.dictionary(), *field, *text);
  if (!typed.ok()) return std::nullopt;
  return identity::clock_nanos(typed.value());
}

// The caller resolves both member positions once for the whole group. The first occurrence that
// has the right type and a readable stamp wins; a matching one without a usable stamp does not end
// the search.
std::optional<std::int64_t> execution_instant_of_group(const ScalarList& occurrences, std::size_t timestamp_at,
                                                       std::size_t type_at, const FixMsg& message) {
  for (const Scalar& occurrence : occurrences) {
    if (!holds_members(occurrence)) continue;
    const Scalar* type = member_at(occurrence, type_at);
    if (type == nullptr) continue;
    bool matches = false;
    if (Scalar::is_integer_kind(type->kind())) {
      // An empty optional compares unequal to 1, so an unrepresentable integer is no match.
      matches = type->as_i64() == 1;
    } else if (const auto text = type->as_text()) {
      matches = *text == "1" || string::names_match_loosely(*text, "ExecutionTime");
    }
    if (!matches) continue;
    std::optional<Scalar> stamp;
    if (const Scalar* at = member_at(occurrence, timestamp_at)) stamp = *at;
    if (auto instant = instant_of_value(message, stamp)) return instant;
  }
  return std::nullopt;
}

// A candidate that does not classify is ignored, the first good one is taken as it is, and later
// ones are merged into it. When a merge fails the code already held stays.
void refine_cfi(std::optional<SmallString>& code, std::optional<std::string> candidate) {
  if (!candidate || !CfiCode::classify(*candidate)) return;
  if (!code) {
    code = SmallString(*candidate);
    return;
  }
  if (auto merged = CfiCode::merge(code->view(), *candidate)) code = merged->small_string();
}

namespace {
// Tag 461 is offered first and the detailed column second, so the detailed code refines the stated
// one. Each gets the put or call letter before it is classified.
std::optional<SmallString> cfi_code_in(const TagReader& tags) {
  const FixMsg& message = tags.message();
  std::optional<SmallString> code;
  const std::optional<char> letter = put_or_call_letter(tags);
  if (auto stated = upper_text(tags.get(461))) {
    refine_cfi(code, cfi::with_put_call(std::move(*stated), letter));
  }
  std::optional<std::string> detailed;
  // The second name is tried only when the first is missing or holds no text.
  for (const std::string_view name : {std::string_view("detailedcficode"), std::string_view("#detailedcficode")}) {
    if (const auto at = child_position_by_name(message.root, name)) detailed = upper_text(message.row_value_at(*at));
    if (detailed) break;
  }
  if (detailed) refine_cfi(code, cfi::with_put_call(std::move(*detailed), letter));
  // The test for unknown attributes waits until both sources are merged, so a bare "ESXXXX" can
  // still be refined by the detailed code before it is dropped.
  if (!code || !CfiCode::classify(code->view()) || cfi_attributes_unknown(code->view())) return std::nullopt;
  return code;
}
}  // namespace

std::optional<SmallString> cfi_code_of_message(const FixMsg& message) { return cfi_code_in(TagReader::plain(message)); }

// A single character from the code range is returned at once, then the text is compared with the
// names, so "Day" becomes "0". What matches neither is kept as stated if it passes the ASCII
// check.
std::optional<SmallString> tif_code(std::string_view text) {
  if (text.size() == 1 && ((text[0] >= '0' && text[0] <= '9') || (text[0] >= 'A' && text[0] <= 'C'))) {
    return SmallString(text);
  }
  const SmallString wanted = code::normalize_code_text(text);
  for (const auto& [code, name] : kTifCodes) {
    if (code::normalize_code_text(name).view() == wanted.view()) return SmallString(code);
  }
  if (!ascii_within(text, 8)) return std::nullopt;
  return SmallString(text);
}

// Turns an empty lane into no lane, so the event does not carry one without content.
std::optional<QuoteLane> lane_if_stated(const QuoteLane& lane) {
  if (lane.empty()) return std::nullopt;
  return lane;
}

// Each member is chosen on its own: if one lane has only a price and the other only a quantity,
// the result has both. `prefer_b` matters only where both lanes state the same member.
QuoteLane merge_lanes(const QuoteLane& a, const QuoteLane& b, bool prefer_b) {
  const QuoteLane& first = prefer_b ? b : a;
  const QuoteLane& second = prefer_b ? a : b;
  QuoteLane out;
  out.price = first.price ? first.price : second.price;
  out.spotrate = first.spotrate ? first.spotrate : second.spotrate;
  out.forwardpoints = first.forwardpoints ? first.forwardpoints : second.forwardpoints;
  out.quantity = first.quantity ? first.quantity : second.quantity;
  out.currency = first.currency ? first.currency : second.currency;
  out.unit = first.unit ? first.unit : second.unit;
  return out;
}

// Gives one row per occurrence, its texts in the order of `members`. If the element lacks one of
// the names there are no rows at all, so callers may index a row by member without checking its
// size.
std::vector<std::vector<std::optional<SmallString>>> occurrence_member_texts(
    const FixMsg& message, std::string_view group, std::initializer_list<std::string_view> members,
    bool as_stated) {
  std::vector<std::vector<std::optional<SmallString>>> rows;
  if (message.root.kind() != DataTypeTag::Struct) return rows;
  const std::optional<std::uint64_t> at = child_position_by_name(message.root, group);
  if (!at) return rows;
  const tessmar::Field* element = sequence_element(message.root.dtype().children()[*at]);
  if (element == nullptr) return rows;
  std::vector<std::optional<std::size_t>> positions;
  positions.reserve(members.size());
  for (const std::string_view name : members) {
    positions.push_back(child_position_by_name(*element, name));
    if (!positions.back()) return rows;
  }
  // `occurrences` points into this value, which must therefore live until the loop below is done.
  const std::optional<Scalar> value = message.row_value_at(*at);
  const ScalarList* occurrences = value ? value->items() : nullptr;
  if (occurrences == nullptr) return rows;
  for (const Scalar& occurrence : *occurrences) {
    // Skipped occurrences leave no row, so a row's index need not be the occurrence's index in the
    // group.
    if (!holds_members(occurrence)) continue;
    std::vector<std::optional<SmallString>>& texts = rows.emplace_back();
    texts.reserve(positions.size());
    for (const auto& position : positions) {
      const Scalar* member = member_at(occurrence, *position);
      // With `as_stated` the text is kept untrimmed, even when blank; a member that is not text
      // still goes through `value_text`.
      const std::optional<std::string_view> stated = member != nullptr && as_stated ? member->as_text() : std::nullopt;
      if (stated) {
        texts.emplace_back(SmallString(*stated));
      } else {
        texts.push_back(member != nullptr ? value_text(*member) : std::nullopt);
      }
    }
  }
  return rows;
}

// Does not fold case, so "xabc" is refused and "XABC" accepted.
std::optional<SmallString> mic_of_text(std::string text) {
  if (text.size() != 4) return std::nullopt;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return SmallString(text);
}

// An identifier needs both its source and its value. An unknown source is dropped without an
// anomaly; past that point `add_stated` is given the anomaly list to fill.
void add_stated_security_id(SecurityIds& ids, std::vector<Anomaly>& anomalies, std::string_view field,
                            const std::optional<SmallString>& source, const std::optional<SmallString>& id) {
  if (!source || !id) return;
  Result<SecurityIdSource> parsed = SecurityIdSource::parse(source->view());
  if (!parsed.ok()) return;
  ids.add_stated(anomalies, field, parsed.value(), id->view());
}

namespace {
// AD, AQ and AR are never executions. AE is judged by tag 487 and then tag 150; all other types go
// by tag 150 and, only without it, by the event's state.
bool is_actual_execution_in(const TagReader& tags) {
  const FixMsg& message = tags.message();
  const std::string_view msgtype = message.header->msgtype.view();
  if (msgtype == "AD" || msgtype == "AQ" || msgtype == "AR") return false;
  const auto exec_type_decides = [&](const Scalar& exec_type) {
    const std::optional<std::string_view> text = exec_type.as_text();
    return text && (*text == "1" || *text == "2" || *text == "F");
  };
  const std::optional<Scalar> exec_type = tags.get(150);
  if (msgtype == "AE") {
    // An absent tag 487 passes, but a present one must say new: integer 0, or text "0", "N" or
    // "New". A value that is neither integer nor text therefore fails.
    if (const std::optional<Scalar> trans = tags.get(487)) {
      bool is_new = false;
      if (Scalar::is_integer_kind(trans->kind())) {
        is_new = trans->as_i64() == 0;
      } else if (const auto text = trans->as_text()) {
        is_new = *text == "0" || *text == "N" || string::names_match_loosely(*text, "New");
      }
      if (!is_new) return false;
    }
    // For AE a missing tag 150 counts as an execution, unlike the other types, which then need a
    // filled or traded state.
    return !exec_type || exec_type_decides(*exec_type);
  }
  // A present tag 150 is final: when it says no, the state is not consulted.
  if (exec_type) return exec_type_decides(*exec_type);
  // Reads the state as it stands at the time of the call, so the answer can differ before and
  // after the lift writes it.
  const std::string_view state = message.event->state.view();
  return state == "40PARTFILL" || state == "40TRADE" || state == "80FILLED";
}
}  // namespace

bool is_actual_execution(const FixMsg& message) { return is_actual_execution_in(TagReader::plain(message)); }

// Facts are gathered into locals first and written to the event in the last step, so the earlier
// steps still see what the event held. A bit set in `stated_mask` guards its field from being
// overwritten. Messages whose facts were carried over are left alone.
void lift_event_facts(FixMsg& message) {
  if (message.carried_facts) return;
  const std::uint16_t mask = message.stated_mask;
  OperationEventData& event = *message.event;
  std::vector<Anomaly> found;
  const TagReader tags = TagReader::of_row(message);

  // 1-6: category, side, currency, unit, time in force, CFI, ticker.
  std::optional<std::int32_t> msgcat;
  // Computed only when it will be written; the same mask test guards the write.
  if ((mask & stated::kMsgcat) == 0) {
    msgcat = static_cast<std::int32_t>(msgcat_of(message.dictionary(), message.header->msgtype.view()));
  }
  // Stays 0 when tag 54 is missing or does not parse.
  std::uint8_t side = 0;
  if (auto text = text_of_tag_in(tags, 54)) {
    if (auto parsed = side::parse_side(*text); parsed.ok()) side = parsed.value();
  }
  std::optional<std::string> currency = text_of_tag_in(tags, 15);
  // Tag 120 is consulted only if tag 15 has no text. A tag 15 that fails the check below is
  // dropped without trying tag 120, which leaves the composite identifier as the next source.
  if (!currency) currency = text_of_tag_in(tags, 120);
  if (currency && !ascii_within(*currency, 3)) currency.reset();
  const std::optional<std::string> unit = text_of_tag_in(tags, 996);
  const std::optional<std::string> tif = text_of_tag_in(tags, 59);
  std::optional<SmallString> cficode = cfi_code_in(tags);
  if (cficode && !ascii_within(cficode->view(), 6)) cficode.reset();
  std::optional<std::string> ticker = text_of_tag_in(tags, 55);
  if (ticker && (*ticker == "[N/A" || *ticker == "[N/A]")) ticker.reset();

  // 7-8: identifiers stated by tag and by the row's system columns.
  SecurityIds ids;
  {
    const auto text_at = [&](std::uint32_t tag) -> std::optional<SmallString> {
      const std::optional<Scalar> value = tags.get(tag);
      return value ? value_text(*value) : std::nullopt;
    };
    add_stated_security_id(ids, found, "securityid", text_at(22), text_at(48));
  }
  // Two members are asked for, so each row has exactly the two texts read here.
  for (const auto& texts : occurrence_member_texts(message, "secaltids", {"securityaltidsource", "securityaltid"})) {
    add_stated_security_id(ids, found, "secaltids", texts[0], texts[1]);
  }
  // These come from the identifiers the event already holds, so this must run before the write
  // step replaces that set.
  for (const auto& [bit, source, field] : {std::tuple{stated::kIsincode, "ISIN", "isincode"},
                                           std::tuple{stated::kBloombergcode, "BLOOMBERG", "bloombergcode"},
                                           std::tuple{stated::kFigicode, "FIGI", "figicode"}}) {
    if ((mask & bit) == 0) continue;
    if (const SecurityId* held = event.securityids.get(source)) {
      ids.add_stated(found, field, held->source(), held->value());
    }
  }

  // 9: identifiers named by untagged columns.
  if (const ScalarList* values = message.row_values(); values != nullptr && message.root.kind() == DataTypeTag::Struct) {
    const auto children = message.root.dtype().children();
    // Bounds the walk by the shorter of the two, so a row with fewer values than columns is not
    // read past its end.
    const std::size_t n = std::min(children.size(), values->size());
    // One bit per member value: inline up to 256, allocated beyond.
    SmallVector<std::uint64_t, 4> tagged;
    // Rounds up to whole words: 64 members need one word and 65 need two.
    tagged.reserve((n + 63) / 64);
    while (tagged.size() < (n + 63) / 64) tagged.insert(tagged.size(), 0);
    // Marks the positions that belong to a tag, so the loop below considers only columns without
    // one.
    for (const auto& [tag, at] : message.tag_index) {
      if (at < n) tagged[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    for (std::size_t at = 0; at < n; ++at) {
      if ((tagged[at / 64] >> (at % 64)) & 1U) continue;
      const Scalar& value = (*values)[at];
      const std::string_view name = children[at].name();
      if (value.is_null() || name.find('.') != std::string_view::npos) continue;
      // The column of a tag the dictionary does not know is named by its
      // digits, and every spelling of a source holds letters.
      if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const std::optional<SecurityIdSource> source = SecurityIdSource::from_field_name(name);
      if (!source) continue;
      const std::optional<SmallString> text = value_text(value);
      // Placeholder spellings are dropped here, before they could be recorded as identifiers.
      if (!text || is_null_identifier(text->view())) continue;
      ids.add_stated(found, name, *source, text->view());
    }
  }

  // 10: the system instrument identifier columns are checked only.
  for (const auto& [tag, source, field] : {std::tuple{65076U, "OMSINSTRUMENTID", "omsinstrumentid"},
                                           std::tuple{65077U, "ZOVAZIDEDEVODUDERA", "zovazidedevodudera"}}) {
    // The identifier is built only to see whether it is valid. A failure is recorded as an
    // anomaly, and a good one is not added to `ids`.
    const std::optional<Scalar> value = tags.get(tag);
    const std::optional<SmallString> text = value ? value_text(*value) : std::nullopt;
    if (!text) continue;
    Result<SecurityIdSource> parsed = SecurityIdSource::parse(source);
    if (!parsed.ok()) {
      found.push_back({SmallString(field), SmallString(parsed.error().display())});
      continue;
    }
    if (auto id = SecurityId::make(parsed.value(), text->view()); !id.ok()) {
      found.push_back({SmallString(field), SmallString(id.error().display())});
    }
  }

  // 11-12: the composite instrument identifier.
  std::optional<Composite> composite;
  for (const SecurityId& id : ids) {
    const std::string source(id.source().name());
    if (!source.ends_with("INSTRUMENTID")) continue;
    // The assignment is intended: the first value that splits into three parts ends the search,
    // and one that does not leaves `composite` empty for the next.
    if ((composite = composite_of(id.value()))) break;
  }
  // Only fills a gap: a stated ISIN is kept, and a composite part that makes no valid identifier
  // is skipped silently.
  if (composite && ids.get("ISIN") == nullptr) {
    if (auto isin_source = SecurityIdSource::parse("ISIN"); isin_source.ok()) {
      if (auto isin = SecurityId::make(isin_source.value(), composite->isin); isin.ok()) ids.insert(isin.value());
    }
  }
  if (!currency && composite && ascii_within(composite->currency, 3)) currency = composite->currency;

  // 13: the market.
  std::optional<SmallString> mic;
  // The order is the priority: tag 30, tag 100, the composite, then tag 207. A candidate of the
  // wrong shape does not stop the search, and the loop variable is a copy, so moving from it is
  // harmless.
  for (std::optional<std::string> candidate :
       {text_of_tag_in(tags, 30), text_of_tag_in(tags, 100),
        composite ? std::optional<std::string>(composite->mic) : std::nullopt, text_of_tag_in(tags, 207)}) {
    if (candidate && (mic = mic_of_text(std::move(*candidate)))) break;
  }

  // 14: tradable.
  static constexpr std::array<std::int64_t, 2> kTrading{3, 17};
  static constexpr std::array<std::int64_t, 6> kNotTrading{1, 2, 4, 18, 19, 21};
  static constexpr std::array<std::int64_t, 1> kSession{2};
  static constexpr std::array<std::int64_t, 5> kNoSession{1, 3, 4, 5, 7};
  Verdict verdict = tradable_verdict_in(tags, 326, kTrading, kNotTrading);
  // Tag 340 is asked only when tag 326 gave no opinion, and tag 965 only when neither did; an
  // untradable verdict is as final as a tradable one.
  if (verdict == Verdict::NoOpinion) verdict = tradable_verdict_in(tags, 340, kSession, kNoSession);
  if (verdict == Verdict::NoOpinion) {
    if (const auto status = text_of_tag_in(tags, 965)) {
      if (*status == "1" || *status == "3") {
        verdict = Verdict::Tradable;
      } else if (*status == "2" || *status == "4" || *status == "5" || *status == "6" || *status == "9" ||
                 *status == "11") {
        verdict = Verdict::Untradable;
      }
    }
  }

  // 15: state.
  std::optional<SmallString> state;
  std::optional<std::string> state_text = text_of_tag_in(tags, 39);
  // Tag 150 stands in only when tag 39 has no text. A tag 39 that does not parse leaves the state
  // empty, and the write step then gives it the unknown state.
  if (!state_text) state_text = text_of_tag_in(tags, 150);
  if (state_text) {
    if (auto parsed = state::parse_state(*state_text); parsed.ok()) state = std::move(parsed).value();
  }

  // 16: expiry.
  std::optional<std::int64_t> expiry;
  // The first tag in this order that yields an instant wins; an unreadable one is passed over.
  for (const std::uint32_t tag : {126U, 62U, 432U, 541U}) {
    if ((expiry = temporal_nanos(tags.get(tag)))) break;
  }

  // 17: the stated execution instant.
  std::optional<std::int64_t> executed = instant_of_value(message, tags.get(2749));
  if (!executed) {
    for (const auto& [counter, at] : message.counter_index) {
      // Only the first counter entry for 768 is used; the breaks below end the search whether or
      // not it gave an instant.
      if (counter != 768 || message.root.kind() != DataTypeTag::Struct) continue;
      const auto children = message.root.dtype().children();
      if (at >= children.size()) break;
      const tessmar::Field* element = sequence_element(children[at]);
      const std::optional<Scalar> value = message.row_value_at(at);
      const ScalarList* occurrences = value ? value->items() : nullptr;
      if (element == nullptr || occurrences == nullptr) break;
      const auto stamp_at = member_position(*element, "trdregtimestamp");
      const auto type_at = member_position(*element, "trdregtimestamptype");
      if (stamp_at && type_at) executed = execution_instant_of_group(*occurrences, *stamp_at, *type_at, message);
      break;
    }
  }
  if (!executed) executed = instant_of_value(message, message.get_by_name("eventtimestamp"));
  // The last resort, taken only for an actual execution, so for other messages tag 60 does not
  // pass as an execution time.
  if (!executed && is_actual_execution_in(tags)) executed = instant_of_value(message, tags.get(60));

  // 18-19: previous price, lane values, the identifiers the message was given.
  const std::optional<Fixed18> prevpx = decimal_by_tag(tags, 140);
  // Only price and quantity come from tags here; the rates are filled in during the write step.
  QuoteLane bid{decimal_by_tag(tags, 132), std::nullopt, std::nullopt, decimal_by_tag(tags, 134), {}, {}};
  QuoteLane ask{decimal_by_tag(tags, 133), std::nullopt, std::nullopt, decimal_by_tag(tags, 135), {}, {}};
  // Added after the composite search, so derived identifiers neither supply a composite nor keep
  // its ISIN out.
  for (const SecurityId& id : message.derived_securityids) ids.insert(id);

  // 20: write.
  const LiftedFields& lifted = *message.lifted;
  if ((mask & stated::kMsgcat) == 0) event.marketoperationid = msgcat;
  event.price = lifted.price;
  // The order quantity wins over the plain quantity whenever it is present.
  event.quantity = lifted.orderqty ? lifted.orderqty : lifted.quantity;
  event.lastpx = lifted.lastpx;
  event.lastqty = lifted.lastqty;
  event.avgpx = lifted.avgpx;
  event.cumqty = lifted.cumqty;
  event.leavesqty = lifted.leavesqty;
  event.prevpx = prevpx;
  // May be null. The spot rate and forward points are then cleared on the event and left empty in
  // both lanes.
  const FxRates* fx = lifted.fx.get();
  event.spotrate = fx ? fx->lastspotrate : std::nullopt;
  event.forwardpoints = fx ? fx->lastforwardpoints : std::nullopt;
  if (fx) {
    bid.spotrate = fx->bidspotrate;
    bid.forwardpoints = fx->bidforwardpoints;
    ask.spotrate = fx->offerspotrate;
    ask.forwardpoints = fx->offerforwardpoints;
  }
  // Must follow the rates above, because this is where a lane is judged empty.
  event.set_bid_lane(lane_if_stated(bid));
  event.set_ask_lane(lane_if_stated(ask));
  if ((mask & stated::kExprtime) == 0) event.exprtime = expiry;
  // Keeps three outcomes: yes, no, and empty when no tag gave an opinion.
  event.tradable = verdict == Verdict::NoOpinion ? std::nullopt : std::optional<bool>(verdict == Verdict::Tradable);
  event.side = side;
  // "XXX" is the ISO 4217 code for no currency.
  event.currency = currency ? SmallString(*currency) : SmallString::from_static("XXX");
  event.unit = unit && ascii_within(*unit, 32) ? SmallString(*unit) : SmallString();
  event.tif = tif ? tif_code(*tif) : std::nullopt;
  event.set_ticker(ticker ? std::optional<SmallString>(SmallString(*ticker)) : std::nullopt);
  event.set_cficode(cficode);
  // `ids` is moved from here and must not be read afterwards.
  event.securityids = std::move(ids);
  if ((mask & stated::kMiccode) == 0) event.miccode = mic;
  // Appended, so anomalies recorded before the lift are kept.
  message.anomalies.insert(message.anomalies.end(), found.begin(), found.end());
  if ((mask & stated::kState) == 0) event.state = state ? *state : SmallString::from_static("00UNKNOWN");
  // A found instant is written. Without one, an event that has a `prevuuid` keeps its present
  // value, while one without takes `currunix` for an actual execution and is cleared otherwise.
  if ((mask & stated::kExecunix) == 0) {
    if (executed) {
      event.execunix = executed;
    } else if (!event.prevuuid) {
      // The execution test may read the event's state, so it depends on the state having been
      // written just above.
      event.execunix = is_actual_execution_in(tags) ? std::optional<std::int64_t>(event.currunix) : std::nullopt;
    }
  }
}

}  // namespace msg
}  // namespace tessmar::fix
