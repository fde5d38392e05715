// Typed messages turned into market operations: which messages carry them,
// the operations of one message, and the stream that pulls messages one at a
// time and hands their operations out in nondecreasing effective instants.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "error/error.h"
#include "fix/market/operation.h"
#include "fix/msg/message.h"

namespace tessmar::fix::market {

/// Whether a message carries market operations: an order or a quote, an
/// actual execution, a trade capture report (AE), or a market-data snapshot
/// or incremental refresh (W, X). Reads the category, the message type and,
/// for an execution, what the actual-execution test reads; nothing else.
bool admits_market_message(const FixMsg& message);

/// What one message answers: one operation, the operations of its
/// market-data entries in order (possibly none), or the refusal.
using OperationsOfMessage = std::variant<MarketOperation, std::vector<MarketOperation>, Error>;

class EntryReadPlans;

/// The operations of one admitted message, which is consumed. Any other
/// message answers the `InvalidRecord` refusal at "$.MsgType(35)". With
/// `plans`, market-data entries are read through them.
OperationsOfMessage message_operations(FixMsg message, EntryReadPlans* plans = nullptr);

/// The sided executions of a trade capture report, in the order of its
/// NoSides(552) occurrences; the stated count must match the occurrences.
Result<std::vector<EventOperation>> sided_executions(const FixMsg& report);

/// Where a stream takes its messages from, one at a time.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  /// The next message, or none at the end (a failure ends the source too).
  virtual std::optional<FixMsg> next() = 0;
  /// The failure that ended the source, handed over once; none after a
  /// clean end.
  virtual std::optional<Error> take_failure() { return std::nullopt; }
};

/// A source over messages already held, handed out in order, then
/// `failure` (when given) once they run out.
std::unique_ptr<MessageSource> held_messages(std::vector<FixMsg> messages, std::optional<Error> failure = std::nullopt);

/// One item of a stream: an operation, a refusal, or none at the end.
using StreamItem = Result<std::optional<MarketOperation>>;

/// The market operations of the messages a source hands out, in the order
/// the source gives them. Messages that carry no operation are skipped; an
/// operation whose effective instant lies before the last one handed out is
/// refused at "$.operations". At most one error is handed out; after an
/// error or the end every call answers the end. Runs on the thread that
/// pulls it; not shared between threads.
class MarketOperationStream {
 public:
  explicit MarketOperationStream(std::unique_ptr<MessageSource> source);
  MarketOperationStream(MarketOperationStream&&) noexcept;
  MarketOperationStream& operator=(MarketOperationStream&&) noexcept;
  ~MarketOperationStream();

  /// The next operation, the one error, or none at the end.
  StreamItem next();
  /// What `next` will answer, computed ahead and kept until then.
  const StreamItem& peek();

 private:
  StreamItem advance();

  std::unique_ptr<MessageSource> source_;
  /// What the shapes of the messages read so far resolved.
  std::unique_ptr<EntryReadPlans> plans_;
  /// What is left of the current message: nothing, its one operation, or
  /// the rest of its entries' operations from `cursor_` on.
  std::optional<MarketOperation> one_;
  std::vector<MarketOperation> many_;
  std::size_t cursor_ = 0;
  std::optional<std::int64_t> last_;
  bool failed_ = false;
  bool finished_ = false;
  std::optional<StreamItem> peeked_;
};

}  // namespace tessmar::fix::market
