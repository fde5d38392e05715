// The book iterator over operations decoded from bytes (kinds, sides,
// actions, positions, prices, instants, scopes, expiries, snapshot parts):
// it must finish; a book that gets no record in a step is exactly as it
// was before the step (so a failed instant leaves its book unchanged); every
// record holds only components of its symbol that are not in its future,
// live entries that have not expired, bounds that cover its components,
// and applied operations no earlier record held. The records written are
// laid out as Arrow columns too, equal to the batch their row values make.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arrow/root_schema.h"
#include "arrow/rows/row_batch_reader.h"
#include "fuzz/fuzz.h"
#include "graph/arrow/book_batch.h"
#include "graph/arrow/book_row.h"
#include "graph/arrow/schema.h"
#include "graph/book/book_iterator.h"
#include "graph/book/order_book_checks.h"
#include "graph/element/element.h"
#include "side/side.h"
#include "state/state.h"

using namespace tessmar;
using namespace tessmar::graph::book;

namespace {

constexpr std::size_t kFuzzOperationBytes = 7;
constexpr Fixed18 kFuzzPriceUnit = static_cast<Fixed18>(1'000'000'000'000'000LL);  // 0.001

// The operations of the input, as the market operation stream hands them
// out: an item whose effective instant is before the previous one is the
// stream's refusal, after which nothing follows.
std::vector<fix::market::StreamItem> decode_book_input(const std::uint8_t* data, std::size_t size) {
  static const char* const kTickers[] = {"A", "B", "AB"};
  static const char* const kSides[] = {"Buy", "Sell", "Cross", "SellShort"};
  std::vector<fix::market::StreamItem> items;
  std::int64_t at = 1'000;
  std::optional<std::int64_t> last;
  for (std::size_t offset = 0; offset + kFuzzOperationBytes <= size; offset += kFuzzOperationBytes) {
    const std::uint8_t* b = data + offset;
    at += b[4] & 7;
    if (b[4] & 0x80) at -= 1;
    const int kind = b[0] & 3;
    const bool component = (b[1] >> 3) & 1;

    OperationEventData facts;
    if ((b[1] & 3) != 3) facts.set_ticker(SmallString(kTickers[b[1] & 3]));
    const int lag = (b[1] >> 4) & 3;
    facts.currunix = component ? (lag == 3 ? at + 1 : at - lag) : at;
    if (component) facts.snapunix = at;
    if (b[5] != 0) facts.exprtime = at + (b[5] & 15) - 2;
    facts.side = *side::side_from_text(kSides[(b[0] >> 5) & 3]);
    const auto states = state::stored_values();
    facts.state = SmallString(states[b[6] % states.size()]);
    if (b[3] & 15) facts.price = (b[3] & 15) * kFuzzPriceUnit;
    if (b[3] >> 4) facts.quantity = (b[3] >> 4) * kFuzzPriceUnit;
    facts.set_crosscode(SmallString("e" + std::to_string(b[2] & 7)));

    const std::int64_t effective = facts.snapunix.value_or(facts.currunix);
    if (last && effective < *last) {
      items.push_back(invalid_record("$.operations", "expected nondecreasing effective timestamps, got " +
                                                         std::to_string(effective) + " after " +
                                                         std::to_string(*last)));
      break;
    }
    last = effective;

    const SmallString scope((b[1] >> 2) & 1 ? "s" : "");
    if (kind == 3) {
      items.push_back(std::optional<MarketOperation>(EmptyBookSnapshot{std::move(facts), scope}));
      continue;
    }
    EventOperation operation{std::move(facts), nullptr, OperationKind::Order};
    operation.kind = kind == 0 ? OperationKind::Order : kind == 1 ? OperationKind::Quote : OperationKind::Execution;
    if (operation.kind != OperationKind::Execution) {
      BookEntry book;
      book.mdentrypx = operation.event.price;
      book.mdentrysize = operation.event.quantity;
      if (const int position = (b[2] >> 3) & 7) book.mdentrypositionno = static_cast<std::uint32_t>(position - 1);
      if (!scope.empty()) book.bookscope = scope;
      const int action = (b[0] >> 2) % 7;
      if (action != 6 || component) book.mdupdateaction = static_cast<UpdateAction>(component ? 6 : action);
      operation.book = std::make_shared<const BookEntry>(std::move(book));
    }
    graph::element::element_fields(operation);
    items.push_back(std::optional<MarketOperation>(std::move(operation)));
  }
  return items;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_book) {
  if (size == 0) return 0;
  const bool global = data[0] & 1;
  const int width = (data[0] >> 1) & 7;
  BookIterator iterator(held_operations(decode_book_input(data + 1, size - 1)),
                        width == 0 ? std::nullopt : std::optional<std::int64_t>(width * 3), global);

  static const Field* const root = new Field(graph::arrow::book_schema().value());
  static const auto* const schema =
      new std::shared_ptr<::arrow::Schema>(arrow_records::root_field_to_schema(*root).value());
  std::unique_ptr<graph::arrow::BookBatchBuilder> builder = graph::arrow::BookBatchBuilder::make(*schema).value();
  std::vector<Scalar> values;

  std::map<std::string, std::uint64_t, std::less<>> before;
  std::set<const EventOperation*> seen;
  std::vector<LiveEntry> held;  // keeps seen entries alive, so no address comes back
  std::optional<std::int64_t> last_instant;
  std::size_t steps = 0;
  std::uint64_t rows = 0;
  while (iterator.step()) {
    TESSMAR_FUZZ_CHECK(++steps < 100'000);
    TESSMAR_FUZZ_CHECK(!iterator.output().empty());
    std::set<std::string, std::less<>> recorded;
    while (std::optional<BookItem> item = iterator.take()) {
      if (!item->ok()) continue;
      const OrderBook& record = **item;
      const std::int64_t instant = record.facts.currunix;
      TESSMAR_FUZZ_CHECK(!last_instant || *last_instant <= instant);
      last_instant = instant;
      TESSMAR_FUZZ_CHECK(!record.facts.snapunix || *record.facts.snapunix == instant);
      const std::string key = global ? std::string(kGlobalBookKey) : std::string(record.facts.ticker->view());
      TESSMAR_FUZZ_CHECK(recorded.insert(key).second);
      const std::optional<SmallString>& symbol = record.facts.ticker;
      TESSMAR_FUZZ_CHECK(check_symbol(symbol, "executions", std::span<const EventOperation>(record.executions)).ok());
      TESSMAR_FUZZ_CHECK(check_component_instants(instant, "executions", record.executions, false).ok());
      TESSMAR_FUZZ_CHECK(check_book_bounds(record.facts, "executions", record.executions).ok());
      // Every record is written or refused as an invalid record, never more.
      const Result<Scalar> row = graph::arrow::write_book_row(record, rows++);
      TESSMAR_FUZZ_CHECK(row.ok() || row.error().kind() == ErrorKind::InvalidRecord);
      if (row.ok()) {
        const Result<std::uint64_t> bytes = builder->append(record);
        TESSMAR_FUZZ_CHECK(bytes.ok() && *bytes == arrow_records::rows::row_bytes(*row));
        values.push_back(*row);
      }
      for (const BookSide* side : {&record.bid, &record.ask}) {
        TESSMAR_FUZZ_CHECK(check_symbol(symbol, "deltas", side->deltas()).ok());
        TESSMAR_FUZZ_CHECK(check_component_instants(instant, "deltas", side->deltas(), false).ok());
        TESSMAR_FUZZ_CHECK(check_book_bounds(record.facts, "deltas", side->deltas()).ok());
        TESSMAR_FUZZ_CHECK(check_live_symbol(symbol, "live", *side).ok());
        TESSMAR_FUZZ_CHECK(check_live_instants(instant, "live", *side).ok());
        TESSMAR_FUZZ_CHECK(check_live_book_bounds(record.facts, "live", *side).ok());
        for (const LiveEntry& delta : side->deltas()) {
          TESSMAR_FUZZ_CHECK(seen.insert(delta.get()).second);
          held.push_back(delta);
        }
      }
    }
    for (const auto& [key, book] : iterator.books()) {
      const auto earlier = before.find(key);
      if (earlier != before.end() && !recorded.contains(key)) {
        TESSMAR_FUZZ_CHECK(state_digest(book) == earlier->second);
      }
      before[key] = state_digest(book);
    }
  }
  TESSMAR_FUZZ_CHECK(iterator.finished());
  if (!values.empty()) {
    const auto built = builder->finish();
    const auto expected = arrow_records::rows::batch_from_record_array(*root, *schema, values);
    TESSMAR_FUZZ_CHECK(built.ok() && expected.ok());
    TESSMAR_FUZZ_CHECK((*built)->Equals(**expected));
  }
  return 0;
}
