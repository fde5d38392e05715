// Messages of Arrow batches of FIX rows: the FIX root field of a batch
// schema and the lazy stream that reads every row of every batch back into a
// message, whole batches converted on worker threads and answered in order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/codec/settings.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::fix::msgtype {

/// The FIX root of a batch schema: a non-nullable Struct named "fix" whose
/// children are the schema's fields in order.
Result<tessmar::Field> fix_root_column(const arrow::Schema& schema);

/// Reads one canonical row of a root back into its message.
using RowReader = std::function<Result<FixMsg>(std::shared_ptr<const FixRegistry>, const tessmar::Field& root,
                                               const Scalar& row)>;

/// The lazy message stream over a batch source. Each pull answers the next
/// message, the error of a row that did not convert (in that row's place),
/// or the end; a schema that forms no root answers its error at the first
/// pull. Dropping the stream joins its workers.
class MessageStream {
 public:
  MessageStream(MessageStream&&) noexcept;
  MessageStream& operator=(MessageStream&&) noexcept;
  ~MessageStream();

  std::optional<Result<FixMsg>> next();
  const tessmar::Field& root() const;

 private:
  friend MessageStream messages_of_batch(const codec::CodecSettings& codec,
                                         std::shared_ptr<arrow::RecordBatchReader> source, RowReader reader);
  struct State;
  explicit MessageStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// The stream over `source` on the codec's `threads` workers (one: on the
/// pulling thread, one batch held at a time).
MessageStream messages_of_batch(const codec::CodecSettings& codec, std::shared_ptr<arrow::RecordBatchReader> source,
                                RowReader reader);

/// The messages of one batch under a root, in row order; a batch the root
/// does not lay out is one error. `validated` says the batch's data passed
/// full validation already (a slice of a batch checked whole, whose list
/// children a slice's own check would walk again in full).
std::vector<Result<FixMsg>> messages_of_one_batch(const std::shared_ptr<const FixRegistry>& registry,
                                                  const tessmar::Field& root, const arrow::RecordBatch& batch,
                                                  const RowReader& reader, bool validated = false);

/// The message as the lifecycle walk must see it: a message without a stated
/// SendingTime(52) dated by a TransactTime(60) that is not exactly midnight
/// UTC (`currunix`, `sendingtime`, `creaunix` and the clock UUID follow),
/// then enriched. Any other message passes unchanged.
Result<FixMsg> date_by_transact_time(FixMsg message);

/// The type a message read back is filtered under: "unknown" for an empty or
/// unknown MsgType(35), the definition's "msgtype" for a code the registry
/// defines, else the code as stated.
std::string message_type_of(const FixMsg& message);

/// The messages the lifecycle walk starts from: every message of the stream
/// whose type passes the filters (an empty include list takes every type),
/// admitted, dated, folded by session event and sorted by `currunix`
/// (stably); the errors of rows, then those of dating, each in their order.
struct LifecycleInput {
  std::vector<FixMsg> messages;
  std::vector<Error> errors;
};
LifecycleInput lifecycle_messages(MessageStream stream, const std::vector<std::string>& include_msgtypes,
                                  const std::vector<std::string>& exclude_msgtypes);

}  // namespace tessmar::fix::msgtype
