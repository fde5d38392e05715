/*
 * Tests the batch stream, the type filter, the dating by TransactTime and the type names on small
 * in-memory data. batch() builds rows of a symbol and a `fail` flag, and pull_all() streams them
 * through read_row, writing messages and errors into one list of strings so that their order can
 * be compared. The filter test reads the same symbol column as MsgType through read_typed_row.
 * transacted() builds single messages for the dating tests without going through a batch.
 */
#include "fix/msgtype/batches.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "fix/msg/message_test_support.h"

namespace tessmar::fix::msgtype {
namespace {

// read_row takes the columns by position when it can, so Symbol has to stay first and `fail`
// second.
std::shared_ptr<arrow::Schema> schema() {
  return arrow::schema({arrow::field("Symbol", arrow::utf8(), false), arrow::field("fail", arrow::boolean(), false)});
}

// One batch of symbols; rows whose symbol is in `failing` refuse to convert.
std::shared_ptr<arrow::RecordBatch> batch(const std::vector<std::string>& symbols) {
  arrow::StringBuilder names;
  arrow::BooleanBuilder fails;
  for (const std::string& s : symbols) {
    EXPECT_TRUE(names.Append(s).ok());
    // The symbol "bad" is what marks a row for refusal by read_row.
    EXPECT_TRUE(fails.Append(s == "bad").ok());
  }
  return arrow::RecordBatch::Make(schema(), static_cast<std::int64_t>(symbols.size()),
                                  {names.Finish().ValueOrDie(), fails.Finish().ValueOrDie()});
}

// A row reader of the test: the symbol as the message's only child.
Result<FixMsg> read_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root, const Scalar& row) {
  (void)root;
  // A row is read by position if it offers a list of exactly two values, otherwise by column name.
  // A row that fits neither way gives an error instead of a null dereference.
  const ScalarList* items = row.items();
  const Scalar* symbol = items != nullptr && items->size() == 2 ? &(*items)[0] : row.lookup("Symbol");
  const Scalar* fail = items != nullptr && items->size() == 2 ? &(*items)[1] : row.lookup("fail");
  if (fail == nullptr || symbol == nullptr) return Error(err::InvalidRecord{"$", "expected a row of the test"});
  if (fail->as_bool() == std::optional<bool>(true)) return Error(err::InvalidRecord{"$.Symbol", "refused"});
  build::TypedHolderOptions options;
  // The root built below has a Symbol and no sending time, so a fixed default is supplied.
  options.default_sending_time = testing::utc_nanos(1);
  return build::build_typed_holders(std::move(registry), testing::root_of({testing::tagged("Symbol", 55)}),
                                    Scalar::serie({*symbol}), options);
}

std::vector<std::string> pull_all(std::size_t threads, std::vector<std::shared_ptr<arrow::RecordBatch>> batches) {
  codec::CodecSettings codec = codec::CodecSettings::for_registry(testing::sample_registry());
  codec.threads = threads;
  auto source = arrow::RecordBatchReader::Make(std::move(batches), schema()).ValueOrDie();
  MessageStream stream = messages_of_batch(codec, source, read_row);
  EXPECT_EQ(stream.root().name(), "fix");
  std::vector<std::string> out;
  while (auto item = stream.next()) {
    if (!item->ok()) {
      // Errors share the list with the symbols, so the comparison also checks that an error stands
      // in its row's place.
      out.push_back("error: " + item->error().display());
      continue;
    }
    const auto symbol = item->value().get_by_tag(55);
    out.push_back(symbol && symbol->as_text() ? std::string(*symbol->as_text()) : "?");
  }
  return out;
}

TEST(MessagesOfBatchTest, RowsInInputOrderOnOneOrMoreWorkers) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  std::vector<std::string> expected;
  for (int b = 0; b < 40; ++b) {
    std::vector<std::string> symbols;
    // Numbers the symbols S0 to S199 over 40 batches of 5 rows. In batch 7, row 2, "bad" replaces
    // what would be S37 (7 * 5 + 2), putting one refusal amid good rows of the same batch.
    for (int r = 0; r < 5; ++r) symbols.push_back(b == 7 && r == 2 ? "bad" : "S" + std::to_string(b * 5 + r));
    for (const std::string& s : symbols) {
      expected.push_back(s == "bad" ? "error: invalid record value at $.Symbol: refused" : s);
    }
    batches.push_back(batch(symbols));
  }
  EXPECT_EQ(pull_all(1, batches), expected);
  // Four workers may finish batches out of turn, yet the list must equal the one from a single
  // worker.
  EXPECT_EQ(pull_all(4, batches), expected);
}

TEST(MessagesOfBatchTest, StreamDroppedEarlyJoinsItsWorkers) {
  // One pull uses a single row of these 200 batches, so plenty of the source is still unread when
  // the inner scope destroys the stream. The test then passes by getting past that scope: a worker
  // that was never joined would hang or abort it.
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches(200, batch({"a", "b"}));
  codec::CodecSettings codec = codec::CodecSettings::for_registry(testing::sample_registry());
  codec.threads = 4;
  auto source = arrow::RecordBatchReader::Make(batches, schema()).ValueOrDie();
  {
    MessageStream stream = messages_of_batch(codec, source, read_row);
    ASSERT_TRUE(stream.next().has_value());
  }
  SUCCEED();
}

TEST(MessagesOfBatchTest, ASchemaThatFormsNoRootAnswersAtTheFirstPull) {
  // The repeated name "a" is what keeps this schema from forming a root.
  auto bad = arrow::schema({arrow::field("a", arrow::utf8()), arrow::field("a", arrow::utf8())});
  auto source = arrow::RecordBatchReader::Make({}, bad).ValueOrDie();
  codec::CodecSettings codec = codec::CodecSettings::for_registry(testing::sample_registry());
  MessageStream stream = messages_of_batch(codec, source, read_row);
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->ok());
  // The root error is answered once and the stream then ends, so a caller looping on next()
  // terminates.
  EXPECT_FALSE(stream.next().has_value());
}

// A row reader whose symbol column states the message type.
Result<FixMsg> read_typed_row(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                              const Scalar& row) {
  (void)root;
  build::TypedHolderOptions options;
  options.default_sending_time = testing::utc_nanos(1);
  // The first column, filled by batch() with symbols, serves as the message type here; `fail` is
  // not consulted.
  return build::build_typed_holders(std::move(registry), testing::root_of({testing::tagged("MsgType", 35)}),
                                    Scalar::serie({(*row.items())[0]}), options);
}

TEST(LifecycleMessagesTest, TypesFilterTheStream) {
  struct Case {
    std::vector<std::string> include, exclude;
    std::vector<std::string> walked;
  };
  // Excluding "0" leaves "D", "8" and the row with the empty type, which is filtered and reported
  // as "unknown". The third case shows that "unknown" can be listed like a real type.
  const std::vector<Case> cases = {
      {{}, {"0"}, {"D", "8", "unknown"}},
      {{"D", "8"}, {}, {"D", "8"}},
      {{"unknown"}, {}, {"unknown"}},
  };
  for (const Case& c : cases) {
    codec::CodecSettings codec = codec::CodecSettings::for_registry(testing::sample_registry());
    auto source = arrow::RecordBatchReader::Make({batch({"D", "0", "8", ""})}, schema()).ValueOrDie();
    LifecycleInput input = lifecycle_messages(messages_of_batch(codec, source, read_typed_row), c.include, c.exclude);
    std::vector<std::string> walked;
    for (const FixMsg& message : input.messages) walked.push_back(message_type_of(message));
    EXPECT_EQ(walked, c.walked);
    EXPECT_TRUE(input.errors.empty());
  }
}

// Builds a message of type "D" that has a TransactTime but no stated SendingTime, the condition
// under which date_by_transact_time() may change it.
FixMsg transacted(std::int64_t transact) {
  build::TypedHolderOptions options;
  auto built = build::build_typed_holders(
      testing::sample_registry(),
      testing::root_of({testing::tagged("MsgType", 35),
                        testing::tagged("TransactTime", 60,
                                        DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()))}),
      Scalar::serie({Scalar::utf8("D"), testing::utc_nanos(transact)}), options);
  EXPECT_TRUE(built.ok()) << built.error().display();
  return std::move(built).value();
}

TEST(DateByTransactTimeTest, UnstatedSendingTimeTakesTheTransactInstant) {
  const std::int64_t t = 1'709'288'100'000'000'000LL;  // 2024-03-01T10:15:00Z
  FixMsg message = transacted(t);
  // Noted to show that the UUID is derived anew once the time has moved.
  const Uuid128 before = message.event->curruuid;
  auto dated = date_by_transact_time(message);
  ASSERT_TRUE(dated.ok()) << dated.error().display();
  EXPECT_EQ(dated.value().event->currunix, t);
  EXPECT_EQ(dated.value().header->sendingtime, t);
  EXPECT_EQ(dated.value().event->creaunix, std::optional<std::int64_t>(t));
  // Taking over the transact instant fills sendingtime but must not make it count as stated.
  EXPECT_FALSE(dated.value().header->stated_sendingtime);
  EXPECT_NE(dated.value().event->curruuid, before);

  // Midnight UTC says nothing about the instant.
  const std::int64_t midnight = 1'709'251'200'000'000'000LL;  // 2024-03-01T00:00:00Z
  FixMsg at_midnight = transacted(midnight);
  // Read before the call, since the message must come back with the time it already had.
  const std::int64_t currunix = at_midnight.event->currunix;
  auto unchanged = date_by_transact_time(at_midnight);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged.value().event->currunix, currunix);
}

TEST(DateByTransactTimeTest, MessageTypesOfFiltering) {
  EXPECT_EQ(message_type_of(transacted(1)), "D");
  FixMsg none = transacted(1);
  none.header->msgtype = SmallString("");
  EXPECT_EQ(message_type_of(none), "unknown");
  // The upper-case form is recognised too, because the name is compared loosely.
  none.header->msgtype = SmallString("UNKNOWN");
  EXPECT_EQ(message_type_of(none), "unknown");
}

}  // namespace
}  // namespace tessmar::fix::msgtype
