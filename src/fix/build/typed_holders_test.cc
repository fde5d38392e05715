/*
 * Pins how `build_typed_holders` sorts a root's children and settles the clocks. The helpers build
 * matching halves of one input: `run` turns a list of children and a list of values into a root
 * and a row, and `at` supplies the options with a sending clock. Values belong to children by
 * position, so both lists must be kept in the same order. The tests then look at the header,
 * event, metadata and remaining root of the result, or at the text of the refusal.
 */
#include "fix/build/typed_holders.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fix/msg/message_test_support.h"

namespace tessmar::fix::build {
namespace {

using testing::make_field;
using testing::root_of;
using testing::row_of;
using testing::sample_registry;
using testing::tagged;
using testing::text_field;
using testing::utc_nanos;

// The reference sending clock S. Case times are written as offsets from it, so a distance can be
// read straight off the table.
constexpr std::int64_t kS = 1'704'189'600'900'000'000LL;  // 2024-01-02 10:00:00.9 UTC
constexpr std::int64_t kMs = 1'000'000;

Result<FixMsg> run(std::vector<tessmar::Field> children, std::vector<Scalar> values, TypedHolderOptions options) {
  return build_typed_holders(sample_registry(), root_of(std::move(children)), row_of(std::move(values)), options);
}

TypedHolderOptions at(std::int64_t sending, std::uint64_t delay = 1'000'000'000) {
  TypedHolderOptions options;
  options.default_sending_time = utc_nanos(sending);
  options.official_time_delay = delay;
  return options;
}

// The item's children are the timestamp first and its type second; `stamp` has to list its values
// in that same order.
tessmar::Field timestamps_group() {
  tessmar::Field item("item",
                      DataType::struct_unchecked({tagged("TrdRegTimestamp", 769,
                                                         DataType::datetime64_unchecked(TimeUnit::Nanosecond,
                                                                                        Timezone::utc())),
                                                  tagged("TrdRegTimestampType", 770, DataType(DataTypeTag::Int64))}),
                      false);
  return make_field("TrdRegTimestamps", DataType::new_serie(std::move(item)), {{"FIX:counter", "768"}});
}

Scalar stamp(std::int64_t nanos, std::int64_t type) { return Scalar::serie({utc_nanos(nanos), Scalar::i64(type)}); }

// Three sources in falling order: a stated value beats the default, the default stands in for a
// null, and with neither the system clock is read. The `stated_sendingtime` flag is true for the
// first and false for the default.
TEST(TypedHoldersTest, SendingTimeStatedDefaultedOrRead) {
  const std::int64_t stated = 1'600'000'000'000'000'000LL;
  auto built = run({tagged("SendingTime", 52, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()))},
                   {utc_nanos(stated)}, at(1'700'000'000'000'000'000LL));
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(built.value().header->sendingtime, stated);
  EXPECT_TRUE(built.value().header->stated_sendingtime);

  // A null SendingTime is not stated: the default stands in.
  built = run({tagged("SendingTime", 52, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()))},
              {Scalar()}, at(1'700'000'000'000'000'000LL));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().header->sendingtime, 1'700'000'000'000'000'000LL);
  EXPECT_FALSE(built.value().header->stated_sendingtime);
  EXPECT_EQ(built.value().event->currunix, 1'700'000'000'000'000'000LL);
  EXPECT_EQ(built.value().event->creaunix, 1'700'000'000'000'000'000LL);

  // Taken before the build, so it is a lower bound for a clock read during the build; the exact
  // value cannot be pinned.
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  built = run({}, {}, TypedHolderOptions{});
  ASSERT_TRUE(built.ok());
  EXPECT_GE(built.value().header->sendingtime, before);
}

TEST(TypedHoldersTest, RefusedInputs) {
  TypedHolderOptions millis;
  // A datetime in UTC is still refused when its unit is milliseconds: the default has to be in
  // nanoseconds, and is not converted.
  millis.default_sending_time = Scalar::temporal(ScalarKind::DateTime64, 1, TimeUnit::Millisecond, Timezone::utc());
  auto refused = run({}, {}, millis);
  ASSERT_FALSE(refused.ok());
  // `rfind` with position 0 is a prefix test, so the description of the expected type that follows
  // stays free to change.
  EXPECT_EQ(refused.error().display().rfind("invalid record value at $.sendingtime: expected ", 0), 0u)
      << refused.error().display();
  TypedHolderOptions text;
  text.default_sending_time = Scalar::utf8("now");
  EXPECT_FALSE(run({}, {}, text).ok());

  // Neither a null nor a struct scalar holding its own name and value pairs counts as a canonical
  // row; both are refused at `$.fixmsg` with the name of the type they have.
  for (const Scalar& row : {Scalar(), Scalar::struct_from_pairs({}).value()}) {
    auto bad = build_typed_holders(sample_registry(), root_of({}), row, at(kS));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "invalid record value at $.fixmsg: expected a canonical Struct row, got " +
                                         std::string(row.type_name()));
  }
}

TEST(TypedHoldersTest, OfficialClockChoice) {
  const tessmar::Field transact =
      tagged("TransactTime", 60, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()));
  // 400 ms before S, so the same time is inside a delay of 1 s and outside one of 100 ms.
  const std::int64_t transact_at = kS - 400 * kMs;
  struct Case {
    const char* name;
    std::vector<tessmar::Field> children;
    std::vector<Scalar> values;
    std::uint64_t delay;
    std::int64_t expected;
  };
  // 2024-01-02 00:00:00 UTC, 10 hours and 0.9 s before S. Its case allows the largest signed
  // 64-bit delay, so distance cannot be what rules it out; a transaction time of exactly midnight
  // is.
  const std::int64_t midnight = 1'704'153'600'000'000'000LL;
  // Each expected clock isolates one rule. Type 1 at 900 ms wins over type 2 at 1 ms, so rank is
  // weighed before distance. Two of type 1 at S + 5 ms and S - 5 ms are equally near, and the
  // earlier wins. Types 7 and 11 are only 1 ms away yet leave S in place.
  const std::vector<Case> cases = {
      {"TransactTime within D", {transact}, {utc_nanos(transact_at)}, 1'000'000'000, transact_at},
      {"TransactTime beyond D", {transact}, {utc_nanos(transact_at)}, 100 * kMs, kS},
      {"TransactTime at midnight", {transact}, {utc_nanos(midnight)}, ~0ull >> 1, kS},
      {"rank 1 beats rank 2", {timestamps_group()},
       {Scalar::serie({stamp(kS + kMs, 2), stamp(kS + 900 * kMs, 1)})}, 1'000'000'000, kS + 900 * kMs},
      {"nearer of two rank 1, earlier on a tie", {timestamps_group()},
       {Scalar::serie({stamp(kS + 5 * kMs, 1), stamp(kS - 5 * kMs, 1)})}, 1'000'000'000, kS - 5 * kMs},
      {"codes 7 and 11 are no candidates", {timestamps_group()},
       {Scalar::serie({stamp(kS + kMs, 7), stamp(kS + kMs, 11)})}, 1'000'000'000, kS},
      {"a delay of 0 takes only S", {timestamps_group()},
       {Scalar::serie({stamp(kS + 1, 1), stamp(kS, 2)})}, 0, kS},
  };
  for (const Case& c : cases) {
    auto built = run(c.children, c.values, at(kS, c.delay));
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.error().display();
    EXPECT_EQ(built.value().event->currunix, c.expected) << c.name;
    // The UUID is derived whether the clock came from a candidate or fell back to S.
    EXPECT_NE(built.value().event->curruuid, 0u) << c.name;
  }
}

TEST(TypedHoldersTest, StatedClocksAreKept) {
  // TransactTime stands 1 ns from S and would qualify, but a stated `currunix` of 42 is not
  // replaced. The unstated `creaunix` then follows `currunix`, not S.
  auto built = run({tagged("currunix", 65003),
                    tagged("TransactTime", 60, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()))},
                   {utc_nanos(42), utc_nanos(kS - 1)}, at(kS));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().event->currunix, 42);
  EXPECT_NE(built.value().event->curruuid, 0u);  // a stated clock derives the UUID
  EXPECT_EQ(built.value().event->creaunix, 42);
  // The dependence runs one way: a stated `creaunix` does not feed `currunix`, which falls back to
  // S.
  built = run({tagged("creaunix", 65023)}, {utc_nanos(7)}, at(kS));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().event->creaunix, 7);
  EXPECT_EQ(built.value().event->currunix, kS);
}

TEST(TypedHoldersTest, ChildrenGoToHoldersMetadataOrContent) {
  // One child for each destination. The dotted name with an empty value leaves no metadata entry,
  // and `state` shows only as its bit in the mask. Symbol and Note remain as content in their
  // input order, and Note, having no tag, gets no entry in the tag index.
  auto built = run({tagged("MsgType", 35), tagged("Symbol", 55), text_field("TECH.CLIENTID"), text_field("X.EMPTY"),
                    tagged("sourceurl", 65026), tagged("state", 65052), text_field("Note"), tagged("msgcat", 65054)},
                   {Scalar::utf8("8"), Scalar::utf8("IBM"), Scalar::utf8("C1"), Scalar::utf8(""),
                    Scalar::utf8("s3://b/k"), Scalar::utf8("20NEW"), Scalar::utf8("n"), Scalar()},
                   at(kS));
  ASSERT_TRUE(built.ok()) << built.error().display();
  const FixMsg& message = built.value();
  EXPECT_EQ(message.header->msgtype.view(), "8");
  EXPECT_EQ(message.metadata, (FixMsg::Metadata{{"TECH.CLIENTID", "C1"}}));
  EXPECT_EQ(message.stated_mask, stated::kState);
  ASSERT_EQ(message.root.dtype().children().size(), 2u);
  EXPECT_EQ(message.root.dtype().children()[0].name(), "Symbol");
  EXPECT_EQ(message.root.dtype().children()[1].name(), "Note");
  EXPECT_EQ(message.tag_index, (TagIndex{{55, 0}}));
  // msgcat stated null is not stated: derived from MsgType 8.
  EXPECT_TRUE(message.event->marketoperationid.has_value());

  // Fewer values than children: only the stated positions are walked.
  built = run({text_field("A"), text_field("B"), text_field("C")}, {Scalar::utf8("a")}, at(kS));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().root.dtype().children().size(), 1u);
}

TEST(TypedHoldersTest, SourceIdentityBecomesSrcuuids) {
  TypedHolderOptions options = at(kS);
  options.source_identity = 0x1234;
  auto built = run({}, {}, options);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().event->srcuuids, (std::vector<Uuid128>{0x1234}));
}

}  // namespace
}  // namespace tessmar::fix::build
