/*
 * Feeds small in-memory Arrow captures to the parse door and to its separate steps, and checks
 * column planning, row order, batch closing, cell handling and row layout. The helpers turn C++
 * lists into Arrow columns and batches, and read_rows drains parse_text_batches for the tests of
 * the whole door. The other capture tests take the steps one at a time: capture_row_plan,
 * decode_batch_job, decode_capture_row, then decoded_lines_next, each needing the answer of the
 * one before. The last test goes the other way, through format_batches.
 */
#include "fix/batch/capture_rows.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "fix/batch/format_rows.h"
#include "fix/build/frame_test_support.h"
#include "fix/direction.h"

namespace tessmar::fix::batch {
namespace {

// The literal is cut after each \x01 because a hex escape takes every hex digit that follows:
// "\x0135=D" would be read as one escape, \x0135, and not as the separator followed by tag 35.
const char kOrder[] = "8=FIX.4.4\x01" "35=D\x01" "49=A\x01" "56=B\x01" "11=ORD1\x01" "55=XYZ\x01" "10=000\x01";

// Sets only the thread count over the default settings. With the default of 1 the rows are decoded
// on the pulling thread, so only a test that asks for more threads depends on workers.
codec::FixCodec test_codec(std::size_t threads = 1) {
  codec::FixCodec codec = codec::default_codec(testing::frame_dictionary());
  codec.threads = threads;
  return codec;
}

// Builds a utf8 column in which nullopt becomes a null cell and "" stays an empty, non-null one, a
// difference the empty-payload test relies on. The checks are EXPECT because ASSERT returns
// without a value and cannot be used in a function that answers one.
std::shared_ptr<arrow::Array> strings(const std::vector<std::optional<std::string>>& values) {
  arrow::StringBuilder builder;
  for (const auto& value : values) {
    if (value) {
      EXPECT_TRUE(builder.Append(*value).ok());
    } else {
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  return builder.Finish().ValueOrDie();
}

// The schema is handed over rather than taken from the first batch, so it is the declared one even
// for an empty list.
std::shared_ptr<arrow::RecordBatchReader> reader_of(std::vector<std::shared_ptr<arrow::RecordBatch>> batches,
                                                    std::shared_ptr<arrow::Schema> schema) {
  return arrow::RecordBatchReader::Make(std::move(batches), std::move(schema)).ValueOrDie();
}

// Stops at the schema's own width, so a schema with too few fields gives a shorter list and a
// failed comparison rather than an index out of range.
std::vector<std::string> names_of(const arrow::Schema& schema, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < count && at < static_cast<std::size_t>(schema.num_fields()); ++at) {
    out.push_back(schema.field(static_cast<int>(at))->name());
  }
  return out;
}

TEST(CapturePlanTest, PayloadColumnFoundLooselyOrRefusedBeforeAnyBatch) {
  const codec::FixCodec codec = test_codec();
  const auto plan_of = [&](std::shared_ptr<arrow::Schema> schema) { return capture_row_plan(codec, std::move(schema)); };
  // The payload name matches without regard to case: "BODY" is found at index 1, behind a column
  // that has nothing to do with it.
  auto found = plan_of(arrow::schema({arrow::field("row", arrow::int64()), arrow::field("BODY", arrow::utf8())}));
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_EQ(found.value()->payload, 1u);
  // A dictionary-encoded column counts by its value type, here utf8, so the wrapper alone must not
  // cause a refusal.
  EXPECT_TRUE(plan_of(arrow::schema({arrow::field("Body", arrow::dictionary(arrow::int32(), arrow::utf8()))})).ok());

  // With no column of the payload's name, the refusal lists the names the source does carry, and
  // it comes from the plan, with no batch in existence.
  auto missing = plan_of(arrow::schema({arrow::field("row", arrow::int64()), arrow::field("line", arrow::utf8())}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "invalid record value at body: expected a text or binary column named body, got a source carrying only "
            "[row, line]");
  // Here the name matches and the type does not, so the message gives the column's type instead of
  // the list of names.
  auto integer = plan_of(arrow::schema({arrow::field("body", arrow::int64())}));
  ASSERT_FALSE(integer.ok());
  EXPECT_NE(integer.error().display().find("got a column of int64"), std::string::npos) << integer.error().display();
}

TEST(CapturePlanTest, BindingsCarriedAndSpecialColumns) {
  const codec::FixCodec codec = test_codec();
  auto plan = capture_row_plan(
      codec, arrow::schema({arrow::field("sourceurl", arrow::utf8()), arrow::field("msgseqnum", arrow::int64()),
                            arrow::field("34", arrow::int64()), arrow::field("body", arrow::utf8()),
                            arrow::field("CurrUnix", arrow::timestamp(arrow::TimeUnit::MICRO)),
                            arrow::field("MsgDirection", arrow::utf8())}));
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  const CaptureRowPlan& p = *plan.value();
  // Only msgseqnum binds, at index 1 with tag 34. The column named "34" must not add a second
  // binding for the same field.
  ASSERT_EQ(p.bindings.size(), 1u);
  EXPECT_EQ(p.bindings[0].column, 1u);
  EXPECT_EQ(p.bindings[0].tag, 34u);
  std::vector<std::string> carried;
  for (const auto& [at, name] : p.carried) carried.emplace_back(name.view());
  // A tag number names no field, so "34" is carried; msgseqnum is a FIX
  // column. This small dictionary has no MsgDirection column to take its name.
  EXPECT_EQ(carried, (std::vector<std::string>{"sourceurl", "34", "body", "MsgDirection"}));
  // These are indices in the capture root, which follows the source's order: CurrUnix is the fifth
  // column and MsgDirection the sixth. MsgDirection is both read as the direction and carried,
  // while CurrUnix is read but not carried.
  EXPECT_EQ(p.currunix, std::optional<std::size_t>(4));
  EXPECT_EQ(p.msgdirection, std::optional<std::size_t>(5));
  // The carried columns lead the output in source order. msgseqnum, second in the source, is
  // missing between "sourceurl" and "34" because it is bound to a FIX field.
  EXPECT_EQ(names_of(*p.output_schema, 3), (std::vector<std::string>{"sourceurl", "34", "body"}));
  EXPECT_TRUE(p.output_schema->field(0)->nullable());
}

TEST(CaptureFieldTest, NamesAndPathsButNeverTagNumbers) {
  const auto registry = testing::frame_dictionary();
  // The blanks around the name are trimmed before the lookup, so a padded column header still
  // binds.
  EXPECT_EQ(capture_field(*registry, " MsgSeqNum ")->second, 34u);
  EXPECT_EQ(capture_field(*registry, "ClOrdID")->second, 11u);
  EXPECT_FALSE(capture_field(*registry, "34").has_value());
  EXPECT_FALSE(capture_field(*registry, "").has_value());
  EXPECT_FALSE(capture_field(*registry, "nosuchfield").has_value());
}

// Keeps the declared schema beside the batches, so a reader can be made from both whatever the
// batches hold.
struct Rows {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  std::shared_ptr<arrow::Schema> schema;
};

// Batches of (row, body) with the bodies given, one batch per list.
Rows capture_of(const std::vector<std::vector<std::optional<std::string>>>& bodies) {
  Rows out;
  out.schema = arrow::schema({arrow::field("row", arrow::int64()), arrow::field("body", arrow::utf8())});
  // The number runs on across batches: lists of 1, 0, 2 and 1 bodies get the ids 0, then none,
  // then 1 and 2, then 3. An output row can so be traced to its input line wherever the batches
  // are cut.
  std::int64_t row = 0;
  for (const auto& list : bodies) {
    arrow::Int64Builder rows;
    // Null and empty bodies take a number too, so a body that yields no row leaves a gap in the
    // ids that come out.
    for (std::size_t at = 0; at < list.size(); ++at) EXPECT_TRUE(rows.Append(row++).ok());
    out.batches.push_back(arrow::RecordBatch::Make(out.schema, static_cast<std::int64_t>(list.size()),
                                                   {rows.Finish().ValueOrDie(), strings(list)}));
  }
  return out;
}

// The rows of every output batch, and the batch lengths.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> read_rows(const codec::FixCodec& codec, Rows rows) {
  auto reader = parse_text_batches(codec, reader_of(rows.batches, rows.schema));
  EXPECT_TRUE(reader.ok()) << reader.error().display();
  std::vector<std::int64_t> row_cells, lengths;
  std::shared_ptr<arrow::RecordBatch> batch;
  while (true) {
    const arrow::Status status = reader.value()->ReadNext(&batch);
    EXPECT_TRUE(status.ok()) << status.ToString();
    // EXPECT does not leave the function, so a failed read has to break here as well; a null batch
    // with a good status is the normal end.
    if (!status.ok() || !batch) break;
    lengths.push_back(batch->num_rows());
    // The cast checks nothing at run time, so the carried "row" column has to come out as int64,
    // the type capture_of gives it.
    const auto& cells = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("row"));
    for (std::int64_t at = 0; at < cells.length(); ++at) row_cells.push_back(cells.Value(at));
  }
  return {row_cells, lengths};
}

TEST(CaptureRowsTest, EmptyPayloadsAndProseYieldNoRow) {
  // Row 1 is null, row 2 empty, row 3 prose that shows no frame.
  auto [rows, lengths] = read_rows(test_codec(), capture_of({{kOrder, std::nullopt, "", "no frame here", kOrder}}));
  // Ids 1, 2 and 3 are missing altogether: a body without a message gives no row, not even one
  // holding just its carried cells.
  EXPECT_EQ(rows, (std::vector<std::int64_t>{0, 4}));
}

TEST(CaptureRowsTest, ThreadsKeepInputOrderAcrossBatches) {
  // The empty second batch checks that a batch without rows neither ends the stream nor shifts the
  // order of those after it.
  const std::vector<std::vector<std::optional<std::string>>> bodies = {{kOrder}, {}, {kOrder, kOrder}, {kOrder}};
  auto one = read_rows(test_codec(1), capture_of(bodies));
  auto four = read_rows(test_codec(4), capture_of(bodies));
  EXPECT_EQ(one.first, (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Only the row ids are compared between the two runs; the batch lengths are left out.
  EXPECT_EQ(one.first, four.first);
}

TEST(CaptureRowsTest, BatchesCloseOnRowsAndBytes) {
  codec::FixCodec codec = test_codec();
  codec.batch_row_size = 1;
  EXPECT_EQ(read_rows(codec, capture_of({{kOrder, kOrder, kOrder}})).second, (std::vector<std::int64_t>{1, 1, 1}));
  codec.batch_row_size = 2;
  // Three rows under a limit of two close one batch at the limit, and the end of the stream closes
  // the last with the single row left.
  EXPECT_EQ(read_rows(codec, capture_of({{kOrder, kOrder, kOrder}})).second, (std::vector<std::int64_t>{2, 1}));
  // The row limit is raised far above the two rows used here, so only the byte limit can close a
  // batch.
  codec.batch_row_size = 32768;
  codec.batch_byte_size = 1;
  // Each row is larger than one byte, so each closes its batch at once. A row over the limit is
  // still delivered, alone in its batch, rather than dropped.
  EXPECT_EQ(read_rows(codec, capture_of({{kOrder, kOrder}})).second, (std::vector<std::int64_t>{1, 1}));
}

TEST(CaptureRowsTest, ABatchOfAnotherSchemaIsOneConflictInItsPlace) {
  Rows rows = capture_of({{kOrder}});
  // Same column names and a payload type that would be readable in itself, but large_utf8 is not
  // the declared utf8. The check is on the whole schema, not on whether the body could be read.
  auto other = arrow::schema({arrow::field("row", arrow::int64()), arrow::field("body", arrow::large_utf8())});
  arrow::LargeStringBuilder large;
  ASSERT_TRUE(large.Append(kOrder).ok());
  arrow::Int64Builder ids;
  ASSERT_TRUE(ids.Append(9).ok());
  auto odd = arrow::RecordBatch::Make(other, 1, {ids.Finish().ValueOrDie(), large.Finish().ValueOrDie()});
  // The codec is a temporary that is gone after this statement, so the plan has to hold whatever
  // it needs of it for the calls that follow.
  auto plan = capture_row_plan(test_codec(), rows.schema);
  ASSERT_TRUE(plan.ok());
  auto job = decode_batch_job(*plan.value(), odd);
  ASSERT_FALSE(job.ok());
  EXPECT_NE(job.error().display().find("FIX capture"), std::string::npos) << job.error().display();
}

TEST(CaptureRowsTest, RowCellsStateClockDirectionAndCaptures) {
  auto schema = arrow::schema({arrow::field("body", arrow::utf8()), arrow::field("currunix", arrow::date32()),
                               arrow::field("MsgDirection", arrow::utf8()), arrow::field("MsgSeqNum", arrow::int64())});
  // A date32 cell counts days since the epoch and the clock is in nanoseconds: day 1 is 86,400
  // seconds, or 86,400,000,000,000 ns, the value expected of the first row.
  arrow::Date32Builder days;
  ASSERT_TRUE(days.Append(1).ok());
  ASSERT_TRUE(days.Append(0).ok());
  arrow::Int64Builder seq;
  ASSERT_TRUE(seq.Append(77).ok());
  ASSERT_TRUE(seq.AppendNull().ok());
  auto batch = arrow::RecordBatch::Make(schema, 2,
                                        {strings({kOrder, kOrder}), days.Finish().ValueOrDie(),
                                         strings({"receive", ""}), seq.Finish().ValueOrDie()});
  auto plan = capture_row_plan(test_codec(), schema);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  auto job = decode_batch_job(*plan.value(), batch);
  ASSERT_TRUE(job.ok()) << job.error().display();

  auto first = decode_capture_row(job.value(), *plan.value(), 0);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto message = codec::decoded_lines_next(first->line);
  ASSERT_TRUE(message && message->ok());
  EXPECT_EQ(message->value().event->recdunix, std::optional<std::int64_t>(86'400'000'000'000LL));
  // The line itself has no tag 34, so 77 can only have come from the MsgSeqNum cell.
  EXPECT_EQ(message->value().get_by_tag(34)->as_i64(), std::optional<std::int64_t>(77));
  const auto received = message->value().get_by_tag(385);
  auto second_row = decode_capture_row(job.value(), *plan.value(), 1);
  ASSERT_TRUE(second_row.ok());
  auto unmarked = codec::decoded_lines_next(second_row->line);
  ASSERT_TRUE(unmarked && unmarked->ok());
  // A date of 0 states no clock; a blank direction falls back to the pin.
  EXPECT_NE(unmarked->value().event->recdunix, std::optional<std::int64_t>(0));
  // Both directions must be present before they are compared. The line has no tag 385, so the
  // first comes from its cell and the second from the fallback.
  ASSERT_TRUE(received && unmarked->value().get_by_tag(385));
  EXPECT_NE(received->as_text(), unmarked->value().get_by_tag(385)->as_text());
  // A null cell may leave the tag absent or null; what it must not do is give a value.
  EXPECT_FALSE(unmarked->value().get_by_tag(34).has_value() && !unmarked->value().get_by_tag(34)->is_null());
}

TEST(CaptureRowsTest, DirectionCellsNameACodeOrReadAsProse) {
  const codec::FixCodec codec = test_codec();
  // The expected codes are looked up in the codec's own table, so the cases hold whatever codes
  // that table uses.
  const std::string send = *codec.directions->code_of_word("send");
  const std::string receive = *codec.directions->code_of_word("receive");
  // The cell as a word first, else as the prose the direction rules read.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"receive", receive}, {"received", receive}, {"Received:", receive}, {"inbound", receive},
      {receive, receive},   {"sending", send},     {"[OUT]", send}};
  std::vector<std::optional<std::string>> cells;
  for (const auto& c : cases) cells.emplace_back(c.first);
  auto schema = arrow::schema({arrow::field("body", arrow::utf8()), arrow::field("MsgDirection", arrow::utf8())});
  auto batch = arrow::RecordBatch::Make(
      schema, static_cast<std::int64_t>(cases.size()),
      {strings(std::vector<std::optional<std::string>>(cases.size(), std::string(kOrder))), strings(cells)});
  auto plan = capture_row_plan(codec, schema);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  auto job = decode_batch_job(*plan.value(), batch);
  ASSERT_TRUE(job.ok()) << job.error().display();
  // Every row has the same line, so a difference in tag 385 can only come from the direction cell.
  for (std::size_t row = 0; row < cases.size(); ++row) {
    auto decoded = decode_capture_row(job.value(), *plan.value(), row);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    auto message = codec::decoded_lines_next(decoded->line);
    ASSERT_TRUE(message && message->ok());
    const auto direction = message->value().get_by_tag(385);
    ASSERT_TRUE(direction.has_value()) << cases[row].first;
    EXPECT_EQ(direction->as_text(), std::optional<std::string_view>(cases[row].second)) << cases[row].first;
  }
}

// The parse door checks a row's residue by its shape: every row, and every
// refusal, is what the format door's layout answers for the same message.
TEST(CaptureRowsTest, RowsAsTheFormatLayoutLaysThemOut) {
  // The broken values fail as UTF-8 in different ways: 0xff and 0xfe never occur in it, 0xc3 needs
  // a continuation byte but meets the separator, and 0xe2 0x82 is a three-byte character cut after
  // two.
  const std::vector<std::optional<std::string>> bodies = {
      kOrder,
      // A group with nested occurrences, unknown tags and repeated ones.
      "8=FIX.4.4\x01" "35=8\x01" "11=X\x01" "453=2\x01" "448=P1\x01" "447=D\x01" "452=1\x01" "802=1\x01"
      "523=S1\x01" "803=2\x01" "448=P2\x01" "9999=odd\x01" "9999=twice\x01" "10=000\x01",
      // Bytes that are no UTF-8 in a value and in an unknown tag's value.
      "8=FIX.4.4\x01" "35=D\x01" "11=\xff\xfe\x01" "7777=\xc3\x01" "55=\xe2\x82\x01" "10=000\x01",
      // Text beyond ASCII, valid.
      "8=FIX.4.4\x01" "35=D\x01" "58=caf\xc3\xa9 \xe2\x82\xac\x01" "10=000\x01",
  };
  // The column is binary because Arrow's utf8 type requires valid UTF-8 and some of these bodies
  // are not; the payload is validated before any row is decoded.
  auto schema = arrow::schema({arrow::field("body", arrow::binary())});
  arrow::BinaryBuilder cells;
  for (const auto& body : bodies) ASSERT_TRUE(cells.Append(*body).ok());
  auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(bodies.size()), {cells.Finish().ValueOrDie()});
  auto plan = capture_row_plan(test_codec(), schema);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  // Without a residue column there would be no shape to check, and the comparison below would not
  // reach what it is meant to test.
  ASSERT_TRUE(plan.value()->residue.has_value());
  auto job = decode_batch_job(*plan.value(), batch);
  ASSERT_TRUE(job.ok()) << job.error().display();
  std::size_t messages = 0;
  for (std::uint64_t row = 0; row < bodies.size(); ++row) {
    auto decoded = decode_capture_row(job.value(), *plan.value(), row);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    // One line can hold several messages, so each is pulled until none is left.
    while (auto message = codec::decoded_lines_next(decoded->line)) {
      ASSERT_TRUE(message->ok()) << message->error().display();
      ++messages;
      const Result<Scalar> want = canonical_layout(message->value(), plan.value()->output_root);
      const Result<Scalar> got = capture_layout(message->value(), *plan.value());
      // A refusal is an accepted outcome as long as both layouts refuse; the error texts are then
      // compared in place of the rows.
      ASSERT_EQ(got.ok(), want.ok()) << row;
      if (want.ok()) {
        EXPECT_EQ(got.value(), want.value()) << row << ": " << got.value().debug() << " against " << want.value().debug();
      } else {
        EXPECT_EQ(got.error().display(), want.error().display()) << row;
      }
    }
  }
  // Guards the loop itself: a body that decoded to nothing would skip every comparison and still
  // pass. Four bodies must give four messages.
  EXPECT_EQ(messages, bodies.size());
}

TEST(FormatBatchesTest, RowsWithoutArrivalRecordAreCast) {
  // There is no "fixentries" column, so format_batches builds no messages and takes its other
  // branch, which casts the batches to the output root.
  auto schema = arrow::schema({arrow::field("ClOrdID", arrow::utf8())});
  auto batch = arrow::RecordBatch::Make(schema, 1, {strings({"A1"})});
  const tessmar::Field target("fix", DataType::struct_unchecked({tessmar::Field("ClOrdID", DataType(DataTypeTag::LargeUtf8String), true)}), false);
  auto reader = format_batches(test_codec(), reader_of({batch}, schema), target);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  std::shared_ptr<arrow::RecordBatch> out;
  ASSERT_TRUE(reader.value()->ReadNext(&out).ok());
  ASSERT_TRUE(out);
  // The source cell is utf8 and the target asks for large utf8, so this type shows that the cast
  // took place and the batch was not passed through as it came.
  EXPECT_EQ(out->column(0)->type_id(), arrow::Type::LARGE_STRING);
}

}  // namespace
}  // namespace tessmar::fix::batch
