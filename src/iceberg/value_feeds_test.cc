// The stable feeds of the Iceberg value classes: the exact bytes, the fields
// that must and must not change the hash, and the orders beside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/hash_sink.h"
#include "field/field.h"
#include "iceberg/compaction.h"
#include "iceberg/options/options.h"
#include "iceberg/partition.h"
#include "iceberg/snapshot.h"
#include "xxhash/signed_hash.h"
#include "xxhash/xxhash.h"

namespace tessmar::iceberg {
namespace {

using Kind = PartitionTransform::Kind;

// Returns the raw bytes a value feeds to its hash. Comparing these instead of digests shows which
// part of a feed changed.
template <class T>
std::string feed_of(const T& value) {
  ByteCollector sink;
  value.hash(sink);
  return sink.bytes();
}

// Hashes a complete feed in a single write, as an independent reference for what stable_hash must
// return.
std::uint64_t xxh3(const std::string& bytes) {
  Digester digester;
  digester.write(bytes);
  return digester.finish_u64();
}

// Writes the low width bytes of v, least significant first: le(1000, 4) is e8 03 00 00. Width must
// not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
std::string le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Takes the source column id before the partition field id, the same order in which the two appear
// in the feed.
PartitionField field(std::string name, Kind kind, std::uint32_t parameter, std::int32_t source, std::int32_t id) {
  return PartitionField{std::move(name), PartitionTransform{kind, parameter}, source, id};
}

TEST(IcebergValueFeeds, PartitionFieldBytes) {
  // Text without a length, then the 0xff end mark; the parameter only for
  // bucket and truncate.
  const PartitionField identity = field("ab", Kind::Identity, 0, 1, 1000);
  // Source id 1, field id 1000, the name with its end mark, then the transform kind in 8 bytes.
  // Identity is fed as 0 and adds no parameter.
  EXPECT_EQ(feed_of(identity), le(1, 4) + le(1000, 4) + "ab\xff" + le(0, 8));
  EXPECT_EQ(identity.stable_hash(), xxh3(feed_of(identity)));

  // Bucket and truncate share name, ids and parameter here, so only the kind can make their hashes
  // differ. Bucket is fed as kind 1, followed by 16 in 4 bytes.
  const PartitionField bucket = field("ab", Kind::Bucket, 16, 1, 1000);
  const PartitionField truncate = field("ab", Kind::Truncate, 16, 1, 1000);
  EXPECT_EQ(feed_of(bucket), le(1, 4) + le(1000, 4) + "ab\xff" + le(1, 8) + le(16, 4));
  EXPECT_NE(bucket.stable_hash(), truncate.stable_hash());

  // A stray parameter on a kind without one feeds nothing and orders nothing.
  const PartitionField day_a = field("d", Kind::Day, 0, 2, 1001);
  // The 7 is the only difference from day_a.
  const PartitionField day_b = field("d", Kind::Day, 7, 2, 1001);
  EXPECT_EQ(feed_of(day_a), feed_of(day_b));
  EXPECT_EQ(PartitionField::compare(day_a, day_b), std::strong_ordering::equal);
}

TEST(IcebergValueFeeds, PartitionSpecBytesAndOrder) {
  const PartitionField a = field("a", Kind::Identity, 0, 1, 1000);
  const PartitionField b = field("b", Kind::Bucket, 4, 2, 1001);
  const PartitionSpec spec(3, {a, b});
  // The spec id takes 4 bytes and the field count 8, then the feeds of the fields follow in spec
  // order.
  EXPECT_EQ(feed_of(spec), le(3, 4) + le(2, 8) + feed_of(a) + feed_of(b));

  // Spec id first, then fields pairwise, then the count (a prefix first).
  EXPECT_TRUE((PartitionSpec::compare(PartitionSpec(0, {b}), PartitionSpec(1, {a}))) < 0);
  EXPECT_TRUE((PartitionSpec::compare(PartitionSpec(0, {a}), PartitionSpec(0, {a, b}))) < 0);
  EXPECT_TRUE((PartitionField::compare(field("a", Kind::Identity, 0, 1, 1000), field("ab", Kind::Identity, 0, 1, 1000))) < 0);
  // The source id outranks the name: "z" on column 1 sorts before "a" on column 2.
  EXPECT_TRUE((PartitionField::compare(field("z", Kind::Identity, 0, 1, 1000), field("a", Kind::Identity, 0, 2, 1000))) < 0);
  // The kind outranks the parameter: bucket with 100 sorts before truncate with 1.
  EXPECT_TRUE((PartitionField::compare(field("a", Kind::Bucket, 100, 1, 1000), field("a", Kind::Truncate, 1, 1, 1000))) < 0);
}

// Without an id the column carries no Parquet field id, which is the state the "bare" refusal
// needs.
Field column(std::string_view name, std::optional<std::int32_t> id) {
  Field f(SmallString(name), DataType(DataTypeTag::Int64), true);
  if (id) f.set_parquet_field_id(*id);
  return f;
}

TEST(IcebergValueFeeds, IdentitySpec) {
  const Field schema(SmallString("row"),
                     *DataType::new_struct({column("a", 1), column("b", 7), column("bare", std::nullopt)}), false);

  // The columns are requested in the reverse of schema order. The result follows the request, and
  // field ids count up from 1000, so b (source 7) gets 1000 and a (source 1) gets 1001.
  auto spec = PartitionSpec::identity(schema, {"b", "a"}, 2);
  ASSERT_TRUE(spec.ok());
  ASSERT_EQ(spec->fields().size(), 2u);
  EXPECT_EQ(spec->spec_id(), 2);
  EXPECT_EQ(spec->fields()[0], field("b", Kind::Identity, 0, 7, 1000));
  EXPECT_EQ(spec->fields()[1], field("a", Kind::Identity, 0, 1, 1001));

  // Repeats are built; the validation refuses them later.
  auto repeated = PartitionSpec::identity(schema, {"a", "a"}, 0);
  ASSERT_TRUE(repeated.ok());
  EXPECT_FALSE(repeated->validate().ok());

  struct Refusal {
    std::vector<std::string> columns;
    std::string text;
  };
  // "A" is refused although "a" exists, so names match by exact case. "bare" is found in the
  // schema but has no id to use as its source.
  for (const Refusal& c : std::vector<Refusal>{
           {{"missing"}, "expected a schema column to partition on, got missing"},
           {{"A"}, "expected a schema column to partition on, got A"},
           {{"bare"}, "expected a PARQUET:field_id on the partition source bare; call assign_field_ids first"},
       }) {
    auto refused = PartitionSpec::identity(schema, c.columns, 0);
    ASSERT_FALSE(refused.ok()) << c.text;
    // Looks for a part of the message only, so text around it may change without breaking the
    // test.
    EXPECT_NE(refused.error().display().find(c.text), std::string::npos) << refused.error().display();
  }
}

// Fixes the other members it sets, so two snapshots made here differ only in their summary.
Snapshot snapshot_with(SummaryPairs summary) {
  Snapshot s;
  s.snapshot_id = 7;
  s.sequence_number = 1;
  s.timestamp_ms = 1700000000000;
  s.manifest_list = "s3://b/m.avro";
  s.summary = std::move(summary);
  return s;
}

TEST(IcebergValueFeeds, SnapshotSummaryOrderAndPresence) {
  // a and b hold the same pairs in opposite order, which must change neither the feed nor the
  // comparison.
  const Snapshot a = snapshot_with({{"operation", "append"}, {"added-records", "3"}});
  const Snapshot b = snapshot_with({{"added-records", "3"}, {"operation", "append"}});
  EXPECT_EQ(feed_of(a), feed_of(b));
  EXPECT_EQ(Snapshot::compare(a, b), std::strong_ordering::equal);

  // The summary appears as its pair count, le(2, 8), then keys and values in key order, so
  // "added-records" precedes "operation" although a was given them the other way round. The
  // literals are split after each end mark because a hex escape takes every hex digit that
  // follows: "\xff3" would be read as one escape.
  const std::string expected = le(7, 8) + le(0, 8) + le(1, 8) + le(1, 8) + le(1700000000000, 8) + "s3://b/m.avro\xff" +
                               le(0, 8) + le(2, 8) + "added-records\xff" "3\xff" "operation\xff" "append\xff" +
                               le(0, 8) + le(0, 8) + le(0, 8) + le(0, 8);
  EXPECT_EQ(feed_of(a), expected);

  // No direct manifests differs from an empty list of them, and sorts first.
  Snapshot listed = a;
  // Present but empty, which is the only change from a.
  listed.manifests = std::vector<std::string>{};
  EXPECT_NE(a.stable_hash(), listed.stable_hash());
  EXPECT_TRUE((Snapshot::compare(a, listed)) < 0);

  // A key before every longer key it begins.
  EXPECT_TRUE((Snapshot::compare(snapshot_with({{"k", "z"}}), snapshot_with({{"kk", "a"}}))) < 0);
}

TEST(IcebergValueFeeds, OptionsPresenceMatters) {
  IcebergOptions unset;
  IcebergOptions four;
  four.commit_retries = 4;
  EXPECT_NE(unset.stable_hash(), four.stable_hash());
  // Twelve absent options: twelve presence words.
  EXPECT_EQ(feed_of(unset), std::string(96, '\0'));

  // Staging is set here but holds no folder, a state that must stay distinct from leaving the
  // option unset.
  IcebergOptions off;
  off.write_staging = WriteStaging{};
  IcebergOptions folder;
  folder.write_staging = WriteStaging{*Url::parse("file:///tmp/stage")};
  // Nine absent options give 72 zero bytes. Then come the presence word 1 and a 0 for the staging
  // without a folder, and two more absent options fill the last 16 bytes, which makes twelve
  // options in all.
  EXPECT_EQ(feed_of(off), std::string(72, '\0') + le(1, 8) + le(0, 8) + std::string(16, '\0'));
  EXPECT_NE(off.stable_hash(), folder.stable_hash());
  EXPECT_NE(unset.stable_hash(), off.stable_hash());
}

TEST(IcebergValueFeeds, CompactionBytes) {
  const Compaction c{3, 1, -5};
  // The negative member is fed as its two's complement: -5 becomes fb followed by seven ff bytes.
  EXPECT_EQ(feed_of(c), le(3, 8) + le(1, 8) + le(static_cast<std::uint64_t>(-5), 8));
  // The order is signed, so -1 sorts before 0 even though its fed bytes would be larger as an
  // unsigned number.
  EXPECT_LT((Compaction{0, 0, -1}), (Compaction{0, 0, 0}));
}

TEST(IcebergValueFeeds, SignedHashReservesMinusOne) {
  // All bits set would read as -1, which is moved to -2. The next input is -2 already, so these
  // two hashes share one result.
  EXPECT_EQ(signed_stable_hash(~std::uint64_t{0}), -2);
  EXPECT_EQ(signed_stable_hash(~std::uint64_t{0} - 1), -2);
  EXPECT_EQ(signed_stable_hash(5), 5);
  // Other values keep their bits and are only reread as signed, so the top bit alone gives the
  // smallest 64-bit integer.
  EXPECT_EQ(signed_stable_hash(std::uint64_t{1} << 63), INT64_MIN);
}

}  // namespace
}  // namespace tessmar::iceberg
