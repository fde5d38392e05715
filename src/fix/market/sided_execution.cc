/*
 * Turns the occurrences of a report's side group into executions, one per call of
 * `next_sided_execution`. The conversion checks the side first, starts from the report's facts and
 * replaces what the occurrence states itself. It then builds a cross code from order, side and
 * execution, hashes it and derives the uuids last. The first refusal ends the conversion of a side
 * and is left in the walk, with a path that names the occurrence, field and tag.
 */
#include "fix/market/sided_execution.h"

#include "ascii/ascii.h"
#include "fix/identity/typed_fact.h"
#include "fix/market/decimal.h"
#include "idmap/idmap.h"
#include "side/side.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::market {
namespace {

struct IdentifierRow {
  std::uint32_t tag;
  std::string_view key;
};
// The keys under which a side's own identifiers are filed in `altids`. This table does not decide
// the cross code, which has its own lists of tags below.
constexpr IdentifierRow kIdentifiers[] = {
    {1427, "SIDEEXECID"}, {1005, "SIDETRADEREPORTID"}, {1506, "SIDETRADEID"}, {1507, "SIDEORIGTRADEID"},
    {37, "ORDERID"},      {198, "SECONDARYORDERID"},   {11, "CLORDID"},       {526, "SECONDARYCLORDID"},
    {41, "ORIGCLORDID"}};

// Takes the stored spelling from the side table, not the text of the message, so several known
// sides such as "CROSS" are still refused.
bool bid_or_ask(std::string_view stored) {
  return stored == "BUY" || stored == "BUYMINUS" || stored == "SELL" || stored == "SELLPLUS" ||
         stored == "SSHORT" || stored == "SSHORTEX" || stored == "SELLUND";
}

// Digits are filled from the right and the rest stays '0', so the width is fixed: 0x1f gives
// thirty zeros and then "1f".
std::string hex32(unsigned __int128 value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int at = 31; at >= 0; --at) {
    out[static_cast<std::size_t>(at)] = kDigits[static_cast<unsigned>(value & 0xF)];
    value >>= 4;
  }
  return out;
}

// There are three outcomes: no value when the field is absent or empty, the decimal, or a refusal
// for text that does not parse. On no value the caller keeps the report's figure.
Result<std::optional<Decimal18>> side_decimal(std::span<const entry::WireEntry> fields, std::size_t index,
                                              std::uint32_t tag, std::string_view name) {
  const auto text = first_text_of_tag(fields, tag);
  if (!text) return std::optional<Decimal18>();
  auto value = parse_decimal(*text);
  if (!value.ok()) {
    return Error(err::InvalidRecord{side_path(index, tag, name), "expected an exact decimal, got " + quoted_form(*text)});
  }
  return std::optional<Decimal18>(*value);
}

Result<EventOperation> sided_execution(const entry::WireEntry& occurrence, std::size_t index,
                                       const OperationEventData& report) {
  const std::span<const entry::WireEntry> fields = occurrence.entries;
  const auto refuse = [index](std::uint32_t tag, std::string_view name, std::string reason) {
    return Error(err::InvalidRecord{side_path(index, tag, name), std::move(reason)});
  };
  const auto side_text = first_text_of_tag(fields, 54);
  if (!side_text) return refuse(54, "Side", "expected a bid or ask side, got no value");
  const auto side = side::side_from_text(*side_text);
  if (!side) return refuse(54, "Side", "expected a bid or ask side, got " + quoted_form(*side_text));
  const std::string_view side_name = side::sides()[*side].stored;
  // A known side of the wrong sort is quoted by its stored name, so "8" is reported as "CROSS",
  // while an unknown text such as "Z" was quoted as received above.
  if (!bid_or_ask(side_name)) return refuse(54, "Side", "expected a bid or ask side, got " + quoted_form(side_name));

  OperationEventData facts = event_facts(report);
  facts.side = *side;
  auto lastqty = side_decimal(fields, index, 1009, "SideLastQty");
  if (!lastqty.ok()) return lastqty.error();
  // A report quantity of 5 stays 5 for a side without SideLastQty(1009) and becomes 100 for a side
  // stating 100.
  if (*lastqty) facts.lastqty = *lastqty;
  auto avgpx = side_decimal(fields, index, 1852, "SideAvgPx");
  if (!avgpx.ok()) return avgpx.error();
  if (*avgpx) facts.avgpx = *avgpx;
  if (const auto currency = first_text_of_tag(fields, 1154)) {
    // NUL is itself an ASCII character, so it needs a check of its own. The case is kept: "usd"
    // stays "usd".
    if (!ascii::check_ascii_text(*currency, 3).ok() || currency->find('\0') != std::string_view::npos) {
      return refuse(1154, "SideCurrency", "expected a currency code, got " + quoted_form(*currency));
    }
    facts.currency = SmallString(*currency);
  }
  for (const IdentifierRow& row : kIdentifiers) {
    if (const auto text = first_text_of_tag(fields, row.tag)) {
      // The inherited entry is removed first, so the side's own identifier takes the key instead
      // of meeting the report's.
      idmap::remove_key(facts.altids, row.key);
      (void)idmap::check_key(facts.altids, row.key, *text);
    }
  }

  std::string execution;
  // The first tag present wins, in this order. Tag and length are part of the name, so the same
  // text in two fields stays distinct: SideExecID "E1" gives "1427:2:E1".
  for (const std::uint32_t tag : {1427u, 1506u, 1005u, 37u, 11u}) {
    if (const auto text = first_text_of_tag(fields, tag)) {
      execution = std::to_string(tag) + ":" + std::to_string(text->size()) + ":" + std::string(*text);
      break;
    }
  }
  // Without an identifier the side is named by its content, so two anonymous sides with identical
  // fields share a name.
  if (execution.empty()) execution = "content:" + hex32(entry::entries_digest(std::span<const entry::WireEntry>(&occurrence, 1)));
  // The report's cross code stands in when the side names no order; when that is empty too, the
  // cross code starts with "0:".
  std::string order(report.crosscode.view());
  for (const std::uint32_t tag : {37u, 11u, 41u}) {
    if (const auto text = first_text_of_tag(fields, tag)) {
      order = std::string(*text);
      break;
    }
  }
  const std::string cross =
      std::to_string(order.size()) + ":" + order + "|TradeSide=" + std::string(side_name) + "|" + execution;
  facts.crosshashcode = xxhash::xxh3_64(cross);
  facts.crosscode = SmallString(cross);
  // Derived last, once side, cross code and hash are settled.
  identity::derive_clock_uuids(facts);
  return EventOperation{std::move(facts), nullptr, OperationKind::Execution};
}

}  // namespace

std::string side_path(std::size_t index, std::uint32_t tag, std::string_view name) {
  return "$.NoSides(552)[" + std::to_string(index) + "]." + std::string(name) + "(" + std::to_string(tag) + ")";
}

// An empty value counts as absent, and the search goes on to a later entry of the same tag. The
// view points into the entries and must not outlive them.
std::optional<std::string_view> first_text_of_tag(std::span<const entry::WireEntry> entries, std::uint32_t tag) {
  for (const entry::WireEntry& e : entries) {
    if (e.tag == tag && e.value && !e.value->empty()) return std::string_view(*e.value);
  }
  return std::nullopt;
}

std::optional<EventOperation> next_sided_execution(SidedExecutionWalk& walk) {
  if (walk.index >= walk.occurrences.size() || walk.report == nullptr) return std::nullopt;
  // The index moves on before the conversion, so a failing side counts as taken. A caller should
  // stop at the first empty answer and look at `error`, since another call would go on with the
  // next occurrence.
  const std::size_t index = walk.index++;
  auto operation = sided_execution(walk.occurrences[index], index, *walk.report);
  if (!operation.ok()) {
    walk.error = operation.error();
    return std::nullopt;
  }
  return std::move(*operation);
}

}  // namespace tessmar::fix::market
