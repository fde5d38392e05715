/*
 * Sorts a typed message by its category id and message type, turns it into market operations, and
 * serves a run of messages as one ordered stream. Each branch reads what it needs from the message
 * before moving the event facts out of it, so those steps cannot be swapped. The stream buffers
 * the operations of one message at a time and checks each instant against the last one handed out.
 * A failure of the source, a refused message or an instant out of order ends the stream.
 */
#include "fix/market/operations.h"

#include <limits>
#include <string>
#include <utility>

#include "fix/market/entry_operations.h"
#include "fix/market/entry_record.h"
#include "fix/market/sided_execution.h"
#include "fix/market/trade.h"
#include "fix/msg/facts.h"
#include "fix/msgcat.h"
#include "graph/element/element.h"

namespace tessmar::fix::market {
namespace {

// Category ids of the messages that carry operations.
constexpr std::uint32_t kBook = 3;
constexpr std::uint32_t kExec = 8;
constexpr std::uint32_t kOrdr = 10;
constexpr std::uint32_t kQuot = 14;
constexpr std::uint32_t kTrad = 21;

constexpr std::string_view kMsgTypePath = "$.MsgType(35)";
constexpr std::string_view kSidesPath = "$.NoSides(552)";

// None when the id is absent, negative or past the table; message_operations relies on that range
// when it indexes MsgCat::kRows for its refusal text.
std::optional<std::uint32_t> category_of(const FixMsg& message) {
  if (!message.event || !message.event->marketoperationid) return std::nullopt;
  const std::int32_t id = *message.event->marketoperationid;
  if (id < 0 || static_cast<std::size_t>(id) >= MsgCat::kCount) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::string_view msgtype_of(const FixMsg& message) {
  return message.header ? message.header->msgtype.view() : std::string_view();
}

bool book_type(std::string_view msgtype) { return msgtype == "W" || msgtype == "X"; }

Error operation_refusal(std::string_view path, std::string reason) {
  return Error(err::InvalidRecord{std::string(path), std::move(reason)});
}

// The message's facts, taken out of it.
OperationEventData take_facts(FixMsg& message) {
  // The message has no facts after this, so the actual-execution test and the reading of sides or
  // entries come first. A message without facts gives default ones.
  std::unique_ptr<OperationEventData> facts = message.event.take();
  return facts ? std::move(*facts) : OperationEventData{};
}

// A group count: one optional "+", then ASCII digits, within 64 bits.
std::optional<std::uint64_t> group_count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Catches both an empty text and a lone "+"; "+2" goes on as "2", while "++2" fails at the digit
  // test.
  if (digits.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the count never wraps: with 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (count > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  return count;
}

}  // namespace

bool admits_market_message(const FixMsg& message) {
  const auto category = category_of(message);
  if (!category) return false;
  switch (*category) {
    case kOrdr:
    case kQuot: return true;
    case kExec: return msg::is_actual_execution(message);
    case kBook: return book_type(msgtype_of(message));
    // The message type alone decides here. An AE that fails the actual-execution test is therefore
    // admitted, then refused by message_operations rather than skipped.
    case kTrad: return msgtype_of(message) == "AE";
    default: return false;
  }
}

// Finds the one NoSides group among the top-level wire entries, checks its count, then walks its
// occurrences with the report's own facts at hand. The report must still hold those facts when
// this is called.
Result<std::vector<EventOperation>> sided_executions(const FixMsg& report) {
  const auto tree = report.row_wire_entries();
  const entry::WireEntry* group = nullptr;
  if (tree) {
    for (const entry::WireEntry& node : *tree) {
      if (node.tag != 552) continue;
      if (group != nullptr) return operation_refusal(kSidesPath, "expected one repeating group, got multiple");
      group = &node;
    }
  }
  if (group == nullptr) return operation_refusal(kSidesPath, "expected an actual trade to state its sided executions");
  const auto count = group_count(group->value);
  if (!count) return operation_refusal(kSidesPath, "expected a non-negative group count");
  // The stated count is checked against what the report holds before the
  // executions are sized, and only the occurrences size them.
  const std::size_t occurrences = group->entries.size();
  if (*count != occurrences) {
    return operation_refusal(kSidesPath, "expected " + std::to_string(*count) + " occurrences, got " +
                                   std::to_string(occurrences));
  }
  // A stated 0 with no occurrences passes the equality test above, so it needs its own refusal.
  if (occurrences == 0) return operation_refusal(kSidesPath, "expected at least one sided execution, got none");
  const OperationEventData empty{};
  SidedExecutionWalk walk{group->entries, 0, report.event ? report.event.get() : &empty, std::nullopt};
  std::vector<EventOperation> executions;
  executions.reserve(occurrences);
  while (auto execution = next_sided_execution(walk)) executions.push_back(std::move(*execution));
  // The loop stops the same way at the end and on a failure; without this test a failed walk would
  // return the executions read before it as a full list.
  if (walk.error) return std::move(*walk.error);
  return executions;
}

OperationsOfMessage message_operations(FixMsg message, EntryReadPlans* plans) {
  const SmallString msgtype(msgtype_of(message));
  const auto category = category_of(message);
  if (!category) {
    return operation_refusal(kMsgTypePath, "expected a market message category, got " + quoted_form(msgtype.view()));
  }
  const auto kind_of = [](std::uint32_t id) {
    return id == kOrdr ? OperationKind::Order : id == kQuot ? OperationKind::Quote : OperationKind::Execution;
  };
  if (*category == kTrad && msgtype.view() == "AE" && msg::is_actual_execution(message)) {
    // Read while the message still has its facts; take_facts below empties them.
    auto executions = sided_executions(message);
    if (!executions.ok()) return std::move(executions).error();
    auto trade = build_trade(take_facts(message), std::move(executions).value());
    if (!trade.ok()) return std::move(trade).error();
    return MarketOperation(std::move(trade).value());
  }
  if (*category == kOrdr || *category == kQuot || (*category == kExec && msg::is_actual_execution(message))) {
    EventOperation operation{take_facts(message), nullptr, kind_of(*category)};
    // Runs once the facts are in place. The tests run it a second time and expect the same
    // currhashcode, curruuid and crossuuid.
    graph::element::element_fields(operation);
    return MarketOperation(std::move(operation));
  }
  if (*category == kBook && book_type(msgtype.view())) {
    // The entries are read from the whole message first, then combined with the facts taken from
    // it.
    auto entries = read_market_data_entries(message, plans);
    if (!entries.ok()) return std::move(entries).error();
    auto operations = entry_operations(take_facts(message), msgtype.view(), std::move(entries).value());
    if (!operations.ok()) return std::move(operations).error();
    return std::move(operations).value();
  }
  // Reached by an execution or trade that is not an actual one, by a W or X outside the book
  // category, and by other categories.
  return operation_refusal(kMsgTypePath, "expected ORDR, QUOT, an actual EXEC/TRAD, W or X, got " +
                                   quoted_form(msgtype.view()) + " (" + std::string(MsgCat::kRows[*category].code) +
                                   ")");
}

namespace {

// Moves each message out as it is asked for, so the messages can be walked once.
class HeldMessages final : public MessageSource {
 public:
  HeldMessages(std::vector<FixMsg> messages, std::optional<Error> failure)
      : messages_(std::move(messages)), failure_(std::move(failure)) {}

  std::optional<FixMsg> next() override {
    if (at_ >= messages_.size()) return std::nullopt;
    return std::move(messages_[at_++]);
  }
  // The exchange leaves none behind, so a second call reports no failure.
  std::optional<Error> take_failure() override { return std::exchange(failure_, std::nullopt); }

 private:
  std::vector<FixMsg> messages_;
  std::size_t at_ = 0;
  std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<MessageSource> held_messages(std::vector<FixMsg> messages, std::optional<Error> failure) {
  return std::make_unique<HeldMessages>(std::move(messages), std::move(failure));
}

MarketOperationStream::MarketOperationStream(std::unique_ptr<MessageSource> source)
    : source_(std::move(source)), plans_(std::make_unique<EntryReadPlans>()) {}
// Defined here because the header only declares EntryReadPlans, and destroying the owned plans
// needs the full type.
MarketOperationStream::MarketOperationStream(MarketOperationStream&&) noexcept = default;
MarketOperationStream& MarketOperationStream::operator=(MarketOperationStream&&) noexcept = default;
MarketOperationStream::~MarketOperationStream() = default;

StreamItem MarketOperationStream::next() {
  if (peeked_) {
    // A peeked item goes out before anything new is pulled, which keeps the order and still
    // delivers an error that peek met first.
    StreamItem item = std::move(*peeked_);
    peeked_.reset();
    return item;
  }
  return advance();
}

// Advances the stream's state ahead of next; repeated calls return the same item, and the
// reference lasts until next takes it.
const StreamItem& MarketOperationStream::peek() {
  if (!peeked_) peeked_.emplace(advance());
  return *peeked_;
}

// Loops until one operation is at hand: from the single slot, from the rest of the buffered list,
// or from a newly pulled message. A message that yields an empty list leaves both buffers empty,
// so the loop pulls again.
StreamItem MarketOperationStream::advance() {
  if (failed_ || finished_) {
    finished_ = true;
    return std::optional<MarketOperation>();
  }
  std::optional<MarketOperation> operation;
  while (!operation) {
    if (one_) {
      operation = std::move(one_);
      one_.reset();
      break;
    }
    if (cursor_ < many_.size()) {
      operation = std::move(many_[cursor_++]);
      if (cursor_ == many_.size()) {
        many_.clear();
        cursor_ = 0;
      }
      break;
    }
    std::optional<FixMsg> message = source_ ? source_->next() : std::nullopt;
    if (!message) {
      // Asked after the source runs out, to tell a failure from a clean end; a null source counts
      // as a clean end.
      if (auto failure = source_ ? source_->take_failure() : std::nullopt) {
        failed_ = true;
        return std::move(*failure);
      }
      finished_ = true;
      return std::optional<MarketOperation>();
    }
    if (!admits_market_message(*message)) continue;
    OperationsOfMessage answer = message_operations(std::move(*message), plans_.get());
    if (auto* error = std::get_if<Error>(&answer)) {
      failed_ = true;
      return std::move(*error);
    }
    if (auto* single = std::get_if<MarketOperation>(&answer)) {
      one_ = std::move(*single);
    } else {
      many_ = std::move(std::get<std::vector<MarketOperation>>(answer));
      cursor_ = 0;
    }
  }
  const std::int64_t instant = effective_timestamp(*operation);
  // Equal instants pass: 100, 100, 90 hands out two operations and refuses the third. What is left
  // of the current message is dropped with it.
  if (last_ && instant < *last_) {
    one_.reset();
    many_.clear();
    cursor_ = 0;
    failed_ = true;
    return operation_refusal("$.operations", "expected nondecreasing effective timestamps, got " + std::to_string(instant) +
                                       " after " + std::to_string(*last_));
  }
  last_ = instant;
  return operation;
}

}  // namespace tessmar::fix::market
