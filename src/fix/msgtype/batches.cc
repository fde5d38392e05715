/*
 * Turns Arrow batches of FIX rows into messages and prepares them for the lifecycle walk.
 * messages_of_batch() derives the root from the source's schema and sets up an ordered map in
 * which BatchSource reads batches and ConvertBatch turns each into a list of answers.
 * MessageStream::next() flattens those lists through a pending queue, where an error is one answer
 * among the others. lifecycle_messages() drains such a stream, filters it with a Collection, dates
 * what is kept, folds it and sorts it by time.
 */
#include "fix/msgtype/batches.h"

#include <arrow/api.h>

#include <algorithm>

#include "arrow/root_schema.h"
#include "fix/codec/enrich.h"
#include "fix/identity/typed_fact.h"
#include "fix/msgtype.h"
#include "fix/msgtype/admit.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "error/arrow_status.h"
#include "parallel/ordered_chunk_map.h"
#include "serie/arrow_bridge.h"
#include "serie/serie.h"

namespace tessmar::fix::msgtype {

namespace {

using BatchItem = Result<std::shared_ptr<arrow::RecordBatch>>;
using Answers = std::vector<Result<FixMsg>>;

// Reads the source one batch at a time. `ended` latches at the end or the first read failure, so a
// failure comes out as one last item and the reader is not called again.
struct BatchSource {
  std::shared_ptr<arrow::RecordBatchReader> reader;
  bool ended = false;
  std::optional<BatchItem> next() {
    if (ended || !reader) return std::nullopt;
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status status = reader->ReadNext(&batch);
    if (!status.ok()) {
      ended = true;
      return BatchItem(arrow_status_error(status));
    }
    if (!batch) {
      ended = true;
      return std::nullopt;
    }
    return BatchItem(std::move(batch));
  }
};

// Shared as const data by the workers, so with several of them `reader` must bear concurrent
// calls.
struct Context {
  std::shared_ptr<const FixRegistry> registry;
  tessmar::Field root;
  RowReader reader;
};

struct ConvertBatch {
  Answers operator()(const Context& context, BatchItem&& item) const {
    // A failed read becomes a list with one error, which keeps it in sequence behind the batches
    // read before it.
    if (!item.ok()) return Answers{Result<FixMsg>(std::move(item).error())};
    return messages_of_one_batch(context.registry, context.root, *item.value(), context.reader);
  }
};

using Map = parallel::OrderedChunkMap<BatchSource, Context, ConvertBatch>;

}  // namespace

Result<tessmar::Field> fix_root_column(const arrow::Schema& schema) {
  return arrow_records::root_field_from_schema("fix", schema);
}

std::vector<Result<FixMsg>> messages_of_one_batch(const std::shared_ptr<const FixRegistry>& registry,
                                                  const tessmar::Field& root, const arrow::RecordBatch& batch,
                                                  const RowReader& reader, bool validated) {
  Answers answers;
  auto array = batch.ToStructArray();
  if (!array.ok()) {
    answers.emplace_back(arrow_status_error(array.status()));
    return answers;
  }
  auto field = std::make_shared<const tessmar::Field>(root);
  RecordResult<Serie> column = [&]() -> RecordResult<Serie> {
    // The quick build needs both the caller's word and a type that fits the root. If it still
    // fails, its error is dropped and the checked build below decides.
    if (validated && serie::arrow::enters_as_valid(root, *(*array)->type())) {
      RecordResult<Serie> built = serie::arrow::serie_from_valid_array(field, (*array)->data());
      if (built.ok()) return built;
    }
    // The checked door, which also words a refusal.
    return serie::arrow::serie_from_array(field, *array);
  }();
  if (!column.ok()) {
    answers.emplace_back(column.error().into_error());
    return answers;
  }
  const Serie& rows = column.value();
  const std::uint64_t count = static_cast<std::uint64_t>(batch.num_rows());
  answers.reserve(count);
  for (std::uint64_t at = 0; at < count; ++at) {
    const std::optional<Scalar> row = rows.value_at(at);
    // A row without a value still gets an answer, so answers[at] belongs to row `at`; the third
    // row is reported at "$[2]".
    if (!row) {
      answers.emplace_back(Error(err::InvalidRecord{"$[" + std::to_string(at) + "]", "expected a row of the batch"}));
      continue;
    }
    answers.push_back(reader(registry, root, *row));
  }
  return answers;
}

struct MessageStream::State {
  // Keeps root() answerable when the schema formed no root.
  tessmar::Field root = tessmar::Field(SmallString("fix"), DataType(), false);
  std::optional<Error> root_error;
  std::optional<Map> map;
  std::deque<Result<FixMsg>> pending;
};

MessageStream::MessageStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is complete only in this file, and unique_ptr needs the full type
// to destroy it. A moved-from stream has no state, so next() and root() must not be called on it.
MessageStream::MessageStream(MessageStream&&) noexcept = default;
MessageStream& MessageStream::operator=(MessageStream&&) noexcept = default;
MessageStream::~MessageStream() = default;

const tessmar::Field& MessageStream::root() const { return state_->root; }

std::optional<Result<FixMsg>> MessageStream::next() {
  State& state = *state_;
  // Given out once: with the error cleared and no map, the next pull answers the end.
  if (state.root_error) {
    Error error = std::move(*state.root_error);
    state.root_error.reset();
    state.map.reset();
    return Result<FixMsg>(std::move(error));
  }
  // Loops because a batch without rows gives an empty list, and the following batch must then be
  // tried.
  while (state.pending.empty()) {
    if (!state.map) return std::nullopt;
    std::optional<Answers> answers = state.map->next();
    if (!answers) {
      state.map.reset();
      return std::nullopt;
    }
    for (Result<FixMsg>& answer : *answers) state.pending.push_back(std::move(answer));
  }
  Result<FixMsg> out = std::move(state.pending.front());
  state.pending.pop_front();
  return out;
}

MessageStream messages_of_batch(const codec::CodecSettings& codec, std::shared_ptr<arrow::RecordBatchReader> source,
                                RowReader reader) {
  auto state = std::make_unique<MessageStream::State>();
  // A null source is reported like a bad schema, as an error on the first pull.
  auto root = source ? fix_root_column(*source->schema())
                     : Result<tessmar::Field>(Error(err::Absent{"batch source", "fix"}));
  if (!root.ok()) {
    state->root_error = std::move(root).error();
    return MessageStream(std::move(state));
  }
  // Stored before the next line moves the root into the context.
  state->root = root.value();
  auto context = std::make_shared<const Context>(Context{codec.registry, std::move(root).value(), std::move(reader)});
  const std::uint64_t workers = codec.threads == 0 ? 1 : codec.threads;
  // One worker holds one batch; several hold at most 64 batches in flight between them.
  const std::uint64_t depth = workers == 1 ? 1 : std::max<std::uint64_t>(1, (64 + workers - 1) / workers);
  state->map.emplace(BatchSource{std::move(source)}, std::move(context), ConvertBatch{}, workers, 1, depth);
  return MessageStream(std::move(state));
}

Result<FixMsg> date_by_transact_time(FixMsg message) {
  constexpr std::int64_t kDay = 86'400'000'000'000LL;
  if (message.header->stated_sendingtime) return message;
  const auto transact = message.canonical_value_by_tag(60);
  if (!transact || transact->kind() != ScalarKind::DateTime64) return message;
  const auto instant = identity::clock_nanos(*transact);
  // 2024-03-01T10:15:00Z leaves 36'900 seconds past midnight and is used; 00:00:00Z leaves 0 and
  // the message passes unchanged.
  if (!instant || *instant % kDay == 0) return message;
  OperationEventData& event = *message.event;
  // The old time tells whether creaunix merely mirrored it: an equal creaunix moves along with
  // currunix, a different one is kept at that step.
  const std::int64_t before = event.currunix;
  event.currunix = *instant;
  identity::derive_clock_uuids(event);
  message.header->sendingtime = *instant;
  if (!event.creaunix || *event.creaunix == before) event.creaunix = *instant;
  // An OrigSendingTime(122) earlier than the transact instant becomes creaunix, whatever the step
  // above chose; an equal or later one is ignored.
  if (const auto original = message.canonical_value_by_tag(122); original && original->kind() == ScalarKind::DateTime64) {
    if (const auto at = identity::clock_nanos(*original); at && *at < *instant) event.creaunix = *at;
  }
  const FixRegistry& registry = message.dictionary();
  return enrich::enrich_message(registry, std::move(message));
}

std::string message_type_of(const FixMsg& message) {
  const std::string_view code = message.header->msgtype.view();
  if (code.empty() || string::names_match_loosely(code, "unknown")) return "unknown";
  if (const tessmar::Field* definition = message.dictionary().msgtype_by_code(code)) {
    // A definition without this metadata falls through to the code as stated.
    if (const auto msgtype = definition->metadata().get_by_key("FIX:msgtype")) return std::string(*msgtype);
  }
  return std::string(code);
}

LifecycleInput lifecycle_messages(MessageStream stream, const std::vector<std::string>& include_msgtypes,
                                  const std::vector<std::string>& exclude_msgtypes) {
  lifecycle::Collection collection(include_msgtypes, exclude_msgtypes);
  std::vector<Error> errors;
  while (auto item = stream.next()) {
    if (!item->ok()) {
      errors.push_back(std::move(*item).error());
      continue;
    }
    collection.offer(std::move(*item).value());
  }
  std::vector<FixMsg> kept;
  for (FixMsg& message : std::move(collection).into_arrival_order()) {
    // Dating precedes the sort because it can change currunix, the sort key. A message that fails
    // here is left out and just its error is kept.
    auto dated = date_by_transact_time(std::move(message));
    if (!dated.ok()) {
      errors.push_back(std::move(dated).error());
      continue;
    }
    kept.push_back(std::move(dated).value());
  }
  enrich::LifecycleItems folded = enrich::lifecycle_step(std::move(kept), std::move(errors));
  // Stable, so messages with equal currunix keep the order the fold gave them.
  std::stable_sort(folded.messages.begin(), folded.messages.end(),
                   [](const FixMsg& a, const FixMsg& b) { return a.event->currunix < b.event->currunix; });
  return LifecycleInput{std::move(folded.messages), std::move(folded.errors)};
}

}  // namespace tessmar::fix::msgtype
