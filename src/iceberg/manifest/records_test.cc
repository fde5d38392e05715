/*
 * Checks how manifest entries and manifest-list rows become Avro schemas and values, comparing
 * results with exact JSON text and refusals with exact error text. The encoding tests start from a
 * sample builder that returns a valid record, alter that record, run the encoder for one format
 * version and render the outcome through `json_text` or `failure`. Because whole strings are
 * compared, the order of fields and the wording of messages are part of what is pinned. The digest
 * tests instead look at the raw bytes fed to the hash and at the ordering of data files. Some
 * tests reuse one object through several steps, so their statements depend on the ones before
 * them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/hash_sink.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "iceberg/manifest/schemas.h"
#include "iceberg/manifest/values.h"
#include "json/encode.h"

namespace tessmar::iceberg::manifest {
namespace {

// Shared start of the refusals checked below. It is a `string_view`, so it is wrapped in
// `std::string` before the rest of a message is appended with `+`.
constexpr std::string_view kCodec = "invalid iceberg data at byte 0: ";

// Turns an outcome into one string so that a single comparison covers both cases: if a call
// succeeds where a refusal was expected, the mismatch shows "ok" against the expected message.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("ok") : result.error().display();
}
// Overload resolution prefers this non-template function for a `Status`, which gives the same "ok"
// or message text as the template does for a `Result`.
std::string failure(const Status& status) { return status.ok() ? std::string("ok") : status.error().display(); }

// The result is dereferenced unchecked, so the value must be one that encodes. Compact output has
// no spaces or line breaks, which is why the expected strings have none, and binary values show up
// in it as base64.
std::string json_text(const Scalar& value) { return *json::encode_to_string(value, codec::Indent::compact()); }

// Without an id the field is left with no parquet field id at all, which is the state that
// `PartitionColumnRefusals` needs. Passing zero or a negative number would still set one.
Field column(std::string_view name, DataType dtype, std::optional<std::int32_t> id) {
  Field field(SmallString(name), std::move(dtype), true);
  if (id) field.set_parquet_field_id(*id);
  return field;
}

// Wraps the columns in the struct that the schema and entry encoders take as the partition. An
// empty list is valid and stands for an unpartitioned table.
Field partition_of(std::vector<Field> children) {
  return Field(SmallString("partition"), *DataType::new_struct(std::move(children)), false);
}

// ---- value helpers

TEST(IcebergManifestValues, MapsRefuseRepeatedKeysAtTheirPosition) {
  // The third pair repeats the key of the first, at index 2. The refusal reports that index as its
  // position, although the message calls it a byte.
  ScalarPairs pairs = {{Scalar::utf8("a"), Scalar::i64(1)},
                       {Scalar::utf8("b"), Scalar::i64(2)},
                       {Scalar::utf8("a"), Scalar::i64(3)}};
  auto repeated = map_from_pairs(pairs);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().display(), "invalid value data at byte 2: mapping contains a duplicate key");
  // Dropping the last pair removes the repeat, so the same list must now pass. This shows that the
  // repeated key alone caused the refusal.
  pairs.pop_back();
  EXPECT_TRUE(map_from_pairs(pairs).ok());

  // Key 3 stays ahead of key 1, so the pairs are written in the order given and not sorted. An
  // empty input yields an empty list here; the null that `encode_entry` writes for an empty
  // statistic is not produced by this helper.
  auto counts = count_pairs_value({{3, 10}, {1, 0}});
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(json_text(*counts), R"([{"key":3,"value":10},{"key":1,"value":0}])");
  EXPECT_EQ(json_text(*count_pairs_value({})), "[]");
}

TEST(IcebergManifestValues, FieldIdListsAndContentCodes) {
  // The id reported is the first one that breaks the rule: in {1, 2, 1} it is the second 1, in {3,
  // 0} the 0. An empty list passes, so the demand that an equality-delete file has ids must come
  // from elsewhere, and `encode_entry` makes it.
  const struct {
    std::vector<std::int32_t> ids;
    std::string_view got;  // empty: passes
  } cases[] = {{{1, 2, 1}, "1"}, {{3, 0}, "0"}, {{-4}, "-4"}, {{}, ""}, {{5, 6}, ""}};
  for (const auto& c : cases) {
    const Status status = require_unique_field_ids(c.ids, "equality_ids", "s3://b/f.parquet");
    if (c.got.empty()) {
      EXPECT_TRUE(status.ok()) << failure(status);
    } else {
      EXPECT_EQ(failure(status), std::string(kCodec) +
                                     "expected unique positive field ids in equality_ids for s3://b/f.parquet, got " +
                                     std::string(c.got));
    }
  }
  // A manifest's content has two codes, 0 and 1. This differs from the content of a data file,
  // where 2 is also accepted and marks equality deletes.
  EXPECT_EQ(*manifest_content(1), ManifestContent::Deletes);
  EXPECT_EQ(failure(manifest_content(2)),
            std::string(kCodec) + "expected a manifest content of 0 (data) or 1 (deletes), got 2");
  // 2147483647 is the largest i32 and passes, while the next number is refused instead of wrapping
  // to a negative count. A missing count stays missing and does not become zero.
  EXPECT_EQ(*optional_i32_count(2147483647u, "added file count"), 2147483647);
  EXPECT_FALSE(optional_i32_count(std::nullopt, "added file count")->has_value());
  EXPECT_EQ(failure(optional_i32_count(2147483648u, "added file count")),
            std::string(kCodec) + "expected added file count fitting i32, got 2147483648");
  // The input is 2^63, one more than the largest i64. A plain cast would turn it into a negative
  // number.
  EXPECT_EQ(failure(count_to_i64(9223372036854775808ull, "record count")),
            std::string(kCodec) + "expected record count fitting i64, got 9223372036854775808");
}

TEST(IcebergManifestValues, EntriesInheritFromTheirManifest) {
  // The entry sets neither a snapshot id nor sequence numbers, so all three come from the
  // manifest: 42 for the snapshot and 7 for both sequence numbers.
  ManifestFile manifest;
  manifest.sequence_number = 7;
  manifest.added_snapshot_id = 42;
  ManifestEntry added;
  added.data_file.path = "f";
  ASSERT_TRUE(inherit_sequence_numbers(added, manifest).ok());
  EXPECT_EQ(added.snapshot_id, 42);
  EXPECT_EQ(added.sequence_number, 7);
  EXPECT_EQ(added.file_sequence_number, 7);

  // An existing entry was added by an earlier commit, so the manifest's number 7 would be wrong
  // for it and its absence is an error. The snapshot id is filled in before that check, so a
  // failed call leaves the entry partly changed.
  ManifestEntry existing;
  existing.status = EntryStatus::Existing;
  existing.data_file.path = "f";
  EXPECT_EQ(failure(inherit_sequence_numbers(existing, manifest)),
            std::string(kCodec) + "expected sequence numbers on Existing entry for f");
  EXPECT_EQ(existing.snapshot_id, 42);  // the first step has run

  // With a manifest sequence number of 0 the same existing entry is accepted and gets 0 for both
  // numbers. The entry is reused from the failed call, so its snapshot id is already set here.
  manifest.sequence_number = 0;
  ASSERT_TRUE(inherit_sequence_numbers(existing, manifest).ok());
  EXPECT_EQ(existing.sequence_number, 0);
  EXPECT_EQ(existing.file_sequence_number, 0);
}

// ---- schemas

// "name:id" of every field of a record schema, with "?" for an optional one.
std::string field_list(const Scalar& record) {
  std::string out;
  // Fields are joined in schema order, so comparing the string also checks their order. The
  // lookups are not tested for null: each field must have a name and a field id.
  for (const Scalar& field : *record.lookup("fields")->items()) {
    if (!out.empty()) out += " ";
    out += std::string(*field.lookup("name")->as_text()) + ":" + std::to_string(*field.lookup("field-id")->as_i64());
    // A field counts as optional when it has a "default" key, even if that default is null. The
    // type is not looked at.
    if (field.lookup("default") != nullptr) out += "?";
  }
  return out;
}

// Returns a reference into the given record, so the record must outlive the use of the result. For
// an optional field this is the whole union with "null", not the inner type.
const Scalar& field_type(const Scalar& record, std::string_view name) {
  for (const Scalar& field : *record.lookup("fields")->items()) {
    if (*field.lookup("name")->as_text() == name) return *field.lookup("type");
  }
  // The failure is recorded but does not stop the test, so a valid reference still has to be
  // returned. The static empty scalar lives long enough for that, where a local one would dangle.
  ADD_FAILURE() << name;
  static const Scalar none;
  return none;
}

TEST(IcebergManifestSchemas, EntrySchemaFieldsPerVersion) {
  // No partition columns still means a partition field: the schema keeps it as the record `r102`
  // with an empty field list.
  const Field unpartitioned = partition_of({});
  // V1 has no content or sequence numbers, requires `snapshot_id` and carries
  // `block_size_in_bytes`. V2 drops the block size and makes `snapshot_id` optional, because
  // readers can inherit it from the manifest. V3 keeps the V2 fields and appends four more, for
  // row ids and deletion vectors.
  const struct {
    ManifestVersion version;
    std::string entry, file;
  } cases[] = {
      {ManifestVersion::V1, "status:0 snapshot_id:1 data_file:2",
       "file_path:100 file_format:101 partition:102 record_count:103 file_size_in_bytes:104 block_size_in_bytes:105 "
       "column_sizes:108? value_counts:109? null_value_counts:110? nan_value_counts:137? lower_bounds:125? "
       "upper_bounds:128? key_metadata:131? split_offsets:132? sort_order_id:140?"},
      {ManifestVersion::V2, "status:0 snapshot_id:1? sequence_number:3? file_sequence_number:4? data_file:2",
       "content:134 file_path:100 file_format:101 partition:102 record_count:103 file_size_in_bytes:104 "
       "column_sizes:108? value_counts:109? null_value_counts:110? nan_value_counts:137? lower_bounds:125? "
       "upper_bounds:128? key_metadata:131? split_offsets:132? equality_ids:135? sort_order_id:140?"},
      {ManifestVersion::V3, "status:0 snapshot_id:1? sequence_number:3? file_sequence_number:4? data_file:2",
       "content:134 file_path:100 file_format:101 partition:102 record_count:103 file_size_in_bytes:104 "
       "column_sizes:108? value_counts:109? null_value_counts:110? nan_value_counts:137? lower_bounds:125? "
       "upper_bounds:128? key_metadata:131? split_offsets:132? equality_ids:135? sort_order_id:140? "
       "first_row_id:142? referenced_data_file:143? content_offset:144? content_size_in_bytes:145?"},
  };
  for (const auto& c : cases) {
    auto schema = manifest_entry_schema(c.version, unpartitioned);
    ASSERT_TRUE(schema.ok()) << failure(schema);
    EXPECT_EQ(*schema->lookup("name")->as_text(), "manifest_entry");
    EXPECT_EQ(field_list(*schema), c.entry);
    // This field is required, so its type is the bare record and can go straight into
    // `field_list`. The optional types checked further down are unions and could not.
    const Scalar& data_file = field_type(*schema, "data_file");
    EXPECT_EQ(field_list(data_file), c.file);
    EXPECT_EQ(json_text(field_type(data_file, "partition")), R"({"type":"record","name":"r102","fields":[]})");
    // Avro maps allow only string keys, so a map keyed by field id is written as an array of key
    // and value records marked with the logical type "map". The record name joins the two ids, 117
    // and 118. "null" comes first in the union because Avro matches a null default against the
    // first branch.
    EXPECT_EQ(json_text(field_type(data_file, "column_sizes")),
              R"(["null",{"type":"array","items":{"type":"record","name":"k117_v118","fields":[)"
              R"({"name":"key","type":"int","field-id":117},{"name":"value","type":"long","field-id":118}]},)"
              R"("logicalType":"map"}])");
    EXPECT_EQ(json_text(field_type(data_file, "split_offsets")),
              R"(["null",{"type":"array","element-id":133,"items":"long"}])");
  }
}

TEST(IcebergManifestSchemas, PartitionColumnTypes) {
  // One column for each way a type is spelled. The decimals cover 9, 10 and 38 digits, which take
  // 4, 5 and 16 bytes, and the two timestamps differ only in having a zone. The id -5 is there for
  // the naming of fixed types.
  const Field partition = partition_of({
      column("d", DataType::decimal128(38, 2).value(), 1000),
      column("u", DataType(DataTypeTag::Uuid), 1001),
      column("x", DataType::with_width(DataTypeTag::FixedBinary, 8), 1002),
      column("tz", DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()), 1003),
      column("day", DataType(DataTypeTag::Date32), 1004),
      column("n", DataType::decimal64(9, 2).value(), -5),
      column("m", DataType::decimal64(10, 2).value(), 1006),
      column("ts", DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()), 1007),
  });
  auto schema = manifest_entry_schema(ManifestVersion::V2, partition);
  ASSERT_TRUE(schema.ok()) << failure(schema);
  const Scalar& record = field_type(field_type(*schema, "data_file"), "partition");
  const ScalarList& fields = *record.lookup("fields")->items();
  // Must stop the test on a mismatch, since the loop at the end indexes eight fields without
  // checking.
  ASSERT_EQ(fields.size(), 8u);
  // Listed in the order of the columns above. Avro needs distinct names for named types, so each
  // fixed type carries its column's field id. A minus sign is not allowed in an Avro name, so -5
  // becomes `n5` there, while the "field-id" attribute keeps the real number.
  const char* expected[] = {
      R"({"name":"d","field-id":1000,"type":["null",{"type":"fixed","name":"partition_1000_decimal","size":16,)"
      R"("logicalType":"decimal","precision":38,"scale":2}],"default":null})",
      R"({"name":"u","field-id":1001,"type":["null",{"type":"fixed","name":"partition_1001_uuid","size":16,)"
      R"("logicalType":"uuid"}],"default":null})",
      R"({"name":"x","field-id":1002,"type":["null",{"type":"fixed","name":"partition_1002_fixed","size":8}],)"
      R"("default":null})",
      R"({"name":"tz","field-id":1003,"type":["null",{"type":"long","logicalType":"timestamp-micros",)"
      R"("adjust-to-utc":true}],"default":null})",
      R"({"name":"day","field-id":1004,"type":["null",{"type":"int","logicalType":"date"}],"default":null})",
      R"({"name":"n","field-id":-5,"type":["null",{"type":"fixed","name":"partition_n5_decimal","size":4,)"
      R"("logicalType":"decimal","precision":9,"scale":2}],"default":null})",
      R"({"name":"m","field-id":1006,"type":["null",{"type":"fixed","name":"partition_1006_decimal","size":5,)"
      R"("logicalType":"decimal","precision":10,"scale":2}],"default":null})",
      // Iceberg spells a timestamp without a zone by "adjust-to-utc" false.
      R"({"name":"ts","field-id":1007,"type":["null",{"type":"long","logicalType":"timestamp-micros",)"
      R"("adjust-to-utc":false}],"default":null})",
  };
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(json_text(fields[i]), expected[i]);
}

TEST(IcebergManifestSchemas, PartitionColumnRefusals) {
  // Iceberg identifies columns by id and not by name, so a partition column without one is refused
  // instead of being given a made-up number.
  auto no_id = manifest_entry_schema(ManifestVersion::V2, partition_of({column("p", DataType(DataTypeTag::Int32), std::nullopt)}));
  EXPECT_EQ(failure(no_id), std::string(kCodec) + "expected a field id on the partition column p");
  // The column has an id, so the first rule is met and the type is what gets refused. The message
  // calls the null type "unknown".
  auto unknown = manifest_entry_schema(ManifestVersion::V2, partition_of({column("p", DataType(DataTypeTag::Null), 1000)}));
  EXPECT_EQ(failure(unknown), std::string(kCodec) + "expected an Avro-encodable partition type on p, got unknown");
  // The size is the smallest number of bytes whose signed range holds the largest value of that
  // precision. Two digits reach 99, which fits the 127 of one byte; three reach 999 and need two.
  // Nine digits fit four bytes, but 9999999999 exceeds 2147483647 and takes five. The pairs sit on
  // either side of such steps.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {2, 1}, {3, 2}, {9, 4}, {10, 5}, {18, 8},
                                                           {19, 9}, {28, 12}, {29, 13}, {38, 16}};
  for (const auto& [precision, bytes] : sizes) EXPECT_EQ(*decimal_byte_count(precision), bytes) << precision;
  // Precision must lie in 1 to 38, so these are the nearest values outside at each end. Both get
  // the same text, followed by the precision that was passed.
  for (const std::uint32_t precision : {0u, 39u}) {
    auto refused = decimal_byte_count(precision);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Iceberg);
    // Searches for the text instead of comparing the whole display, so whatever surrounds it in
    // the message is left open.
    EXPECT_NE(refused.error().display().find("Decimals with precision larger than 38 are not supported: " +
                                             std::to_string(precision)),
              std::string::npos);
  }
}

TEST(IcebergManifestSchemas, ListSchemaFieldsPerVersion) {
  // V1 and V2 name the file counts differently, such as `added_data_files_count` and
  // `added_files_count`, but keep the ids 504 to 506, by which Iceberg matches fields. The file
  // and row counts are optional in V1 and required from V2 on. V3 adds `first_row_id` at the end.
  const struct {
    ManifestVersion version;
    std::string fields;
  } cases[] = {
      {ManifestVersion::V1,
       "manifest_path:500 manifest_length:501 partition_spec_id:502 added_snapshot_id:503 added_data_files_count:504? "
       "existing_data_files_count:505? deleted_data_files_count:506? added_rows_count:512? existing_rows_count:513? "
       "deleted_rows_count:514? partitions:507? key_metadata:519?"},
      {ManifestVersion::V2,
       "manifest_path:500 manifest_length:501 partition_spec_id:502 content:517 sequence_number:515 "
       "min_sequence_number:516 added_snapshot_id:503 added_files_count:504 existing_files_count:505 "
       "deleted_files_count:506 added_rows_count:512 existing_rows_count:513 deleted_rows_count:514 partitions:507? "
       "key_metadata:519?"},
      {ManifestVersion::V3,
       "manifest_path:500 manifest_length:501 partition_spec_id:502 content:517 sequence_number:515 "
       "min_sequence_number:516 added_snapshot_id:503 added_files_count:504 existing_files_count:505 "
       "deleted_files_count:506 added_rows_count:512 existing_rows_count:513 deleted_rows_count:514 partitions:507? "
       "key_metadata:519? first_row_id:520?"},
  };
  for (const auto& c : cases) {
    auto schema = manifest_list_schema(c.version);
    ASSERT_TRUE(schema.ok()) << failure(schema);
    EXPECT_EQ(field_list(*schema), c.fields);
    // The partition summaries have the same shape in the three versions. The id 508 serves both as
    // the element id of the array and in the record name `r508`.
    EXPECT_EQ(json_text(field_type(*schema, "partitions")),
              R"(["null",{"type":"array","element-id":508,"items":{"type":"record","name":"r508","fields":[)"
              R"({"name":"contains_null","field-id":509,"type":"boolean"},)"
              R"({"name":"contains_nan","field-id":518,"type":["null","boolean"],"default":null},)"
              R"({"name":"lower_bound","field-id":510,"type":["null","bytes"],"default":null},)"
              R"({"name":"upper_bound","field-id":511,"type":["null","bytes"],"default":null}]}}])");
  }
}

// ---- data-file entries

ManifestEntry sample_entry() {
  // A valid entry for each version: it has a snapshot id, which V1 requires, and no sequence
  // numbers, which V1 refuses. The content is left at its default, which encodes as 0 for a data
  // file.
  ManifestEntry entry;
  entry.status = EntryStatus::Added;
  entry.snapshot_id = 5;
  DataFile& file = entry.data_file;
  file.path = "s3://b/t/data/a.parquet";
  file.mime_type = KnownMime::Parquet;
  // One value, matching the single int column of `one_partition`. The number of values must equal
  // the number of partition columns.
  file.partition = {Scalar::i32(3)};
  file.metrics.record_count = 10;
  file.file_size_in_bytes = 100;
  file.metrics.column_sizes = {{1, 40}, {2, 60}};
  // The explicit length keeps the three zero bytes; without it the string would end after the
  // first byte. These are the four little-endian bytes of the int 1, shown in JSON as `AQAAAA==`.
  file.metrics.lower_bounds = {{1, std::string("\x01\x00\x00\x00", 4)}};
  file.metrics.split_offsets = {4};
  return entry;
}

const Field& one_partition() {
  // Built on the first call and then shared by the tests that encode entries. It is const, so no
  // test can disturb another through it.
  static const Field partition = partition_of({column("p", DataType(DataTypeTag::Int32), 1000)});
  return partition;
}

TEST(IcebergManifestEntries, RecordValuesPerVersion) {
  // Statistics that were left empty, such as `value_counts`, are written as null and not as empty
  // lists. V1 has no place for sequence numbers or content, and gets a block size of 0 that the
  // entry itself does not hold.
  ManifestEntry entry = sample_entry();
  auto v1 = encode_entry(entry, ManifestVersion::V1, one_partition());
  ASSERT_TRUE(v1.ok()) << failure(v1);
  EXPECT_EQ(json_text(*v1),
            R"({"status":1,"snapshot_id":5,"data_file":{"file_path":"s3://b/t/data/a.parquet","file_format":"PARQUET",)"
            R"("partition":{"p":3},"record_count":10,"file_size_in_bytes":100,"block_size_in_bytes":0,)"
            R"("column_sizes":[{"key":1,"value":40},{"key":2,"value":60}],"value_counts":null,)"
            R"("null_value_counts":null,"nan_value_counts":null,"lower_bounds":[{"key":1,"value":"AQAAAA=="}],)"
            R"("upper_bounds":null,"key_metadata":null,"split_offsets":[4],"sort_order_id":null}})");
  // V2 and later can leave the snapshot id null, which V1 cannot, so it is cleared only after the
  // V1 check.
  entry.snapshot_id.reset();
  entry.data_file.metrics.split_offsets.clear();
  // Present but empty, which must stay distinct from absent: it is written as "" where the V1 text
  // above has null. The cleared split offsets, by contrast, become null.
  entry.data_file.key_metadata = "";
  auto v3 = encode_entry(entry, ManifestVersion::V3, one_partition());
  ASSERT_TRUE(v3.ok()) << failure(v3);
  EXPECT_EQ(json_text(*v3),
            R"({"status":1,"snapshot_id":null,"sequence_number":null,"file_sequence_number":null,"data_file":{)"
            R"("content":0,"file_path":"s3://b/t/data/a.parquet","file_format":"PARQUET",)"
            R"("partition":{"p":3},"record_count":10,"file_size_in_bytes":100,)"
            R"("column_sizes":[{"key":1,"value":40},{"key":2,"value":60}],"value_counts":null,)"
            R"("null_value_counts":null,"nan_value_counts":null,"lower_bounds":[{"key":1,"value":"AQAAAA=="}],)"
            R"("upper_bounds":null,"key_metadata":"","split_offsets":null,"equality_ids":null,"sort_order_id":null,)"
            R"("first_row_id":null,"referenced_data_file":null,"content_offset":null,"content_size_in_bytes":null}})");
}

TEST(IcebergManifestEntries, RulesInOrder) {
  const std::string path = "s3://b/t/data/a.parquet";
  // Fills in what a Puffin deletion vector needs: position-delete content, the data file it refers
  // to, and a non-negative offset and size. The same change is used under V3, where it encodes,
  // and under V2, where it is refused.
  auto puffin_dv = [](ManifestEntry& e) {
    e.data_file.content = 1;
    e.data_file.mime_type = KnownMime::Puffin;
    e.data_file.referenced_data_file = "s3://b/t/data/x.parquet";
    e.data_file.content_offset = 4;
    e.data_file.content_size_in_bytes = 40;
  };
  // Some cases break two rules to fix which is reported. In {3, 1}, {3, 2}, {4, -1} the id 3
  // repeats, yet the error names (4, -1), so the range check covers the whole list before the
  // search for repeats. Other cases meet one rule in order to reach the next: "v1 deletes"
  // supplies `equality_ids`, as otherwise the missing ids would be an error of their own.
  const struct {
    std::string_view label;
    ManifestVersion version;
    std::function<void(ManifestEntry&)> change;
    std::string message;  // empty: encodes
  } cases[] = {
      {"content", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.content = 3; },
       "expected data-file content 0, 1, or 2, got 3 for " + path},
      {"size", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.file_size_in_bytes = -1; },
       "expected non-negative record count and file size for " + path + ", got 10 and -1"},
      {"zero id", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.metrics.column_sizes = {{0, 10}}; },
       "expected positive field ids and non-negative column_sizes for " + path + ", got (0, 10)"},
      {"negative count after repeat", ManifestVersion::V2,
       [](ManifestEntry& e) { e.data_file.metrics.value_counts = {{3, 1}, {3, 2}, {4, -1}}; },
       "expected positive field ids and non-negative value_counts for " + path + ", got (4, -1)"},
      {"repeat", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.metrics.column_sizes = {{3, 1}, {3, 2}}; },
       "expected unique positive field ids in column_sizes for " + path + ", got 3"},
      {"bounds", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.metrics.upper_bounds = {{2, ""}, {2, "x"}}; },
       "expected unique positive field ids in upper_bounds for " + path + ", got 2"},
      {"offsets", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.metrics.split_offsets = {4, 4}; },
       "expected non-negative ascending split_offsets for " + path + ", got [4, 4]"},
      {"offsets ascending", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.metrics.split_offsets = {0, 4}; },
       ""},
      {"equality without ids", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.content = 2; },
       "expected non-empty equality_ids for equality-delete file " + path},
      {"position sort order", ManifestVersion::V2,
       [](ManifestEntry& e) { e.data_file.content = 1; e.data_file.sort_order_id = 0; },
       "expected no sort_order_id on position-delete file " + path},
      {"ids on data", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.equality_ids = std::vector<std::int32_t>{1}; },
       "expected equality_ids only on equality-delete files, got content 0 for " + path},
      {"empty ids", ManifestVersion::V2,
       [](ManifestEntry& e) { e.data_file.content = 2; e.data_file.equality_ids = std::vector<std::int32_t>{}; },
       "expected non-empty equality_ids for equality-delete file " + path},
      {"repeated ids", ManifestVersion::V2,
       [](ManifestEntry& e) { e.data_file.content = 2; e.data_file.equality_ids = std::vector<std::int32_t>{1, 1}; },
       "expected unique positive field ids in equality_ids for " + path + ", got 1"},
      {"negative row id", ManifestVersion::V3, [](ManifestEntry& e) { e.data_file.first_row_id = -1; },
       "expected a non-negative first_row_id for " + path + ", got Some(-1)"},
      {"row id on deletes", ManifestVersion::V3,
       [](ManifestEntry& e) { e.data_file.content = 1; e.data_file.first_row_id = 0; },
       "expected first_row_id only on a data file, got content 1 for " + path},
      {"puffin dv v3", ManifestVersion::V3, puffin_dv, ""},
      {"puffin dv v2", ManifestVersion::V2, puffin_dv,
       "expected no referenced_data_file in an Iceberg v2 manifest for " + path},
      {"parquet dv", ManifestVersion::V3,
       [](ManifestEntry& e) { e.data_file.content = 1; e.data_file.referenced_data_file = "x"; },
       "expected deletion-vector fields only on Puffin files, got " + path},
      {"puffin data", ManifestVersion::V3, [](ManifestEntry& e) { e.data_file.mime_type = KnownMime::Puffin; },
       "expected a Puffin position-delete file with referenced_data_file, non-negative content_offset, and "
       "non-negative content_size_in_bytes, got " + path},
      {"puffin dv negative offset", ManifestVersion::V3,
       [&](ManifestEntry& e) { puffin_dv(e); e.data_file.content_offset = -1; },
       "expected a Puffin position-delete file with referenced_data_file, non-negative content_offset, and "
       "non-negative content_size_in_bytes, got " + path},
      {"offset on data", ManifestVersion::V3, [](ManifestEntry& e) { e.data_file.content_size_in_bytes = 1; },
       "expected deletion-vector fields only on Puffin files, got " + path},
      {"v1 deletes", ManifestVersion::V1,
       [](ManifestEntry& e) { e.data_file.content = 2; e.data_file.equality_ids = std::vector<std::int32_t>{1}; },
       "expected only data files in an Iceberg v1 manifest, got content 2 for " + path},
      {"v1 sequence", ManifestVersion::V1, [](ManifestEntry& e) { e.file_sequence_number = 1; },
       "expected no entry sequence numbers in an Iceberg v1 manifest for " + path},
      {"existing without numbers", ManifestVersion::V2, [](ManifestEntry& e) { e.status = EntryStatus::Existing; },
       "expected snapshot and sequence numbers on Existing entry for " + path},
      {"deleted with numbers", ManifestVersion::V3,
       [](ManifestEntry& e) { e.status = EntryStatus::Deleted; e.sequence_number = 1; e.file_sequence_number = 1; },
       ""},
      {"row id in v2", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.first_row_id = 0; },
       "expected no first_row_id in an Iceberg v2 manifest for " + path},
      {"tuple", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.partition.push_back(Scalar()); },
       "expected 1 partition values for " + path + ", got 2"},
      {"format", ManifestVersion::V2, [](ManifestEntry& e) { e.data_file.mime_type = KnownMime::Csv; },
       "expected an Iceberg MIME type for Parquet, Avro, ORC, or Puffin, got text/csv"},
  };
  // Each case gets a fresh sample, so its change is the sole difference from an entry known to
  // encode and no change leaks into the next case. The label tells which case failed.
  for (const auto& c : cases) {
    ManifestEntry entry = sample_entry();
    c.change(entry);
    auto encoded = encode_entry(entry, c.version, one_partition());
    if (c.message.empty()) {
      EXPECT_TRUE(encoded.ok()) << c.label << ": " << failure(encoded);
    } else {
      EXPECT_EQ(failure(encoded), std::string(kCodec) + c.message) << c.label;
    }
  }
}

TEST(IcebergManifestEntries, FileFormatNames) {
  // The names are upper case. Parquet is not repeated here because the encoded entries above
  // already show it as "PARQUET".
  EXPECT_EQ(*file_format_name(KnownMime::Avro), "AVRO");
  EXPECT_EQ(*file_format_name(KnownMime::Orc), "ORC");
  EXPECT_EQ(*file_format_name(KnownMime::Puffin), "PUFFIN");
  EXPECT_TRUE(same_mime_type(KnownMime::Puffin, *MimeType::parse("application/vnd.apache.puffin")));
}

// ---- digest and order

std::string feed(const DataFile& file) {
  // The sink keeps the bytes written to it, so tests can check the layout of the hash input. A
  // comparison of digests alone would not show which field changed.
  ByteCollector sink;
  file.hash(sink);
  return sink.bytes();
}

TEST(IcebergDataFileDigest, StatisticsHashInFieldIdOrder) {
  DataFile a = sample_entry().data_file;
  DataFile b = a;
  // Both files hold the same pairs, written in different orders. Statistics are keyed by field id,
  // so the order in which they were collected must not affect the digest or the comparison.
  a.metrics.column_sizes = {{2, 60}, {1, 40}, {3, 5}};
  b.metrics.column_sizes = {{3, 5}, {1, 40}, {2, 60}};
  a.metrics.upper_bounds = {{9, "z"}, {4, "a"}};
  b.metrics.upper_bounds = {{4, "a"}, {9, "z"}};
  EXPECT_EQ(feed(a), feed(b));
  EXPECT_EQ(stable_hash(a), stable_hash(b));
  EXPECT_EQ(DataFile::cmp(a, b), std::strong_ordering::equal);
  // Index 0 of `b` is field id 3, since its list is stored in the order written. Taken by id, the
  // sizes for 1 and 2 are still equal, and for 3 it is 5 against 6, so `a` comes first.
  b.metrics.column_sizes[0].second = 6;
  EXPECT_NE(stable_hash(a), stable_hash(b));
  EXPECT_EQ(DataFile::cmp(a, b), std::strong_ordering::less);
}

TEST(IcebergDataFileDigest, OptionalFieldsWritePresence) {
  DataFile absent = sample_entry().data_file;
  // The sample has one split offset. Left in place, it would put a non-zero length and a value
  // into the tail that is expected to be all zero below.
  absent.metrics.split_offsets.clear();
  DataFile empty = absent;
  empty.key_metadata = "";
  // Presence marks and lengths are written as eight bytes, lowest byte first, so 1 is the byte 01
  // followed by seven zeros.
  const std::string u64_0(8, '\0');
  const std::string u64_1 = std::string("\x01", 1) + std::string(7, '\0');
  // The tail after key_metadata: offsets, equality ids, sort order, first row
  // id, referenced file, content offset and size, all empty or absent.
  const std::string tail = u64_0 + u64_0 + u64_0 + u64_0 + u64_0 + u64_0 + u64_0;
  const std::string a = feed(absent), e = feed(empty);
  // Keeps the subtractions below from wrapping around: the sizes are unsigned, and `substr` throws
  // when its start lies past the end.
  ASSERT_GT(a.size(), tail.size() + 8);
  // Absent metadata takes one word, a presence of 0. Present but empty metadata takes two, a
  // presence of 1 and a length of 0, so its slice starts 16 bytes before the tail instead of 8.
  // Without the presence word the two files would feed the same bytes.
  EXPECT_EQ(a.substr(a.size() - tail.size() - 8), u64_0 + tail);
  EXPECT_EQ(e.substr(e.size() - tail.size() - 16), u64_1 + u64_0 + tail);
  // An absent value orders before a present one, even when the present one is empty.
  EXPECT_EQ(DataFile::cmp(absent, empty), std::strong_ordering::less);

  // The same distinction for `equality_ids`, where the empty list adds eight bytes. Five words
  // follow this field, so the absent mark starts six words from the end. The present list takes
  // two words, presence and length, and starts seven words from the end.
  DataFile no_ids = absent, no_ids_present = absent;
  no_ids_present.equality_ids = std::vector<std::int32_t>{};
  const std::string n = feed(no_ids), p = feed(no_ids_present);
  EXPECT_EQ(p.size(), n.size() + 8);
  EXPECT_EQ(n.substr(n.size() - 6 * 8, 8), u64_0);
  EXPECT_EQ(p.substr(p.size() - 7 * 8, 16), u64_1 + u64_0);
}

TEST(IcebergDataFileDigest, CountListOrder) {
  using Pair = std::pair<std::int32_t, std::int64_t>;
  // The comparison takes lists of pointers to pairs. The loop must bind each pair by reference,
  // and the vector passed in must outlive the result; a copy would leave the pointers dangling.
  auto view = [](const std::vector<Pair>& pairs) {
    std::vector<const Pair*> out;
    for (const Pair& p : pairs) out.push_back(&p);
    return out;
  };
  // Pairs compare by id first and then by count, so {2, 0} comes after {1, 9} although its count
  // is smaller. A list that is a prefix of another comes first. Both numbers compare as signed:
  // read as unsigned, -3 would land after 3.
  const struct {
    std::vector<Pair> a, b;
    std::strong_ordering expected;
  } cases[] = {
      {{{1, 10}, {2, 5}}, {{1, 10}, {2, 7}}, std::strong_ordering::less},
      {{{1, 10}}, {{1, 10}, {2, 5}}, std::strong_ordering::less},
      {{{1, -3}}, {{1, 3}}, std::strong_ordering::less},
      {{{-1, 9}}, {{1, 0}}, std::strong_ordering::less},
      {{{2, 0}}, {{1, 9}}, std::strong_ordering::greater},
      {{}, {}, std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataFile::compare_count_lists(view(c.a), view(c.b)), c.expected);
    // Swapping the arguments must turn less into greater and leave equal as it is. An ordering
    // without this symmetry would not be fit for sorting.
    const std::strong_ordering reversed = c.expected == 0   ? std::strong_ordering::equal
                                          : c.expected < 0 ? std::strong_ordering::greater
                                                           : std::strong_ordering::less;
    EXPECT_EQ(DataFile::compare_count_lists(view(c.b), view(c.a)), reversed);
  }
}

// ---- manifest-list rows

ManifestFile sample_row() {
  // Valid for V2 and V3, with the six file and row counts set because those versions require them.
  // V1 refuses it as it stands, since its sequence numbers are 3 and 2 and not zero.
  ManifestFile row;
  row.path = "s3://b/t/metadata/m.avro";
  row.length = 900;
  row.partition_spec_id = 0;
  row.sequence_number = 3;
  row.min_sequence_number = 2;
  row.added_snapshot_id = 11;
  row.added_files_count = 1;
  row.existing_files_count = 0;
  row.deleted_files_count = 0;
  row.added_rows_count = 10;
  row.existing_rows_count = 0;
  row.deleted_rows_count = 0;
  // The second member is left unset and appears as a null `contains_nan`. The bounds are single
  // bytes, 01 and 09, shown as `AQ==` and `CQ==`.
  row.partitions = {PartitionFieldSummary{false, std::nullopt, std::string("\x01"), std::string("\x09")}};
  return row;
}

TEST(IcebergManifestFiles, RecordValuesPerVersion) {
  ManifestFile row = sample_row();
  auto v2 = encode_manifest_file(row, ManifestVersion::V2);
  ASSERT_TRUE(v2.ok()) << failure(v2);
  EXPECT_EQ(json_text(*v2),
            R"({"manifest_path":"s3://b/t/metadata/m.avro","manifest_length":900,"partition_spec_id":0,"content":0,)"
            R"("sequence_number":3,"min_sequence_number":2,"added_snapshot_id":11,"added_files_count":1,)"
            R"("existing_files_count":0,"deleted_files_count":0,"added_rows_count":10,"existing_rows_count":0,)"
            R"("deleted_rows_count":0,"partitions":[{"contains_null":false,"contains_nan":null,"lower_bound":"AQ==",)"
            R"("upper_bound":"CQ=="}],"key_metadata":null})");
  // V1 has no field for sequence numbers, so the row must carry zeros before it can be encoded;
  // otherwise the numbers would be lost silently.
  row.sequence_number = row.min_sequence_number = 0;
  // V1 lists this count as optional, so a missing value becomes null. In V2 the same gap is an
  // error, as `RulesInOrder` below shows. The cleared partition summaries also become null.
  row.existing_rows_count.reset();
  row.partitions.clear();
  auto v1 = encode_manifest_file(row, ManifestVersion::V1);
  ASSERT_TRUE(v1.ok()) << failure(v1);
  EXPECT_EQ(json_text(*v1),
            R"({"manifest_path":"s3://b/t/metadata/m.avro","manifest_length":900,"partition_spec_id":0,)"
            R"("added_snapshot_id":11,"added_data_files_count":1,"existing_data_files_count":0,)"
            R"("deleted_data_files_count":0,"added_rows_count":10,"existing_rows_count":null,"deleted_rows_count":0,)"
            R"("partitions":null,"key_metadata":null})");
  // Set only now, after the earlier versions have been encoded, because V2 refuses a row id. The
  // row count cleared for V1 has to be restored too, since the V3 schema requires it.
  row.first_row_id = 7;
  row.existing_rows_count = 0;
  auto v3 = encode_manifest_file(row, ManifestVersion::V3);
  ASSERT_TRUE(v3.ok()) << failure(v3);
  // Compares just the end of the text. The closing brace in the pattern proves that `first_row_id`
  // is the last field.
  EXPECT_NE(json_text(*v3).find(R"("key_metadata":null,"first_row_id":7})"), std::string::npos);
}

TEST(IcebergManifestFiles, RulesInOrder) {
  const std::string path = "s3://b/t/metadata/m.avro";
  // "v1 numbers" changes nothing, because the sample's 3 and 2 already break the V1 rule. "v1
  // deletes" sets both numbers to zero, so that the content is the one thing left to refuse.
  // Unlike the table for entries, this one has no case that encodes.
  const struct {
    std::string_view label;
    ManifestVersion version;
    std::function<void(ManifestFile&)> change;
    std::string message;
  } cases[] = {
      {"spec id", ManifestVersion::V2, [](ManifestFile& r) { r.partition_spec_id = -1; },
       "expected non-negative manifest length, spec id, and sequence numbers for " + path},
      {"added files", ManifestVersion::V2, [](ManifestFile& r) { r.added_files_count = -1; },
       "expected a non-negative added_files_count for " + path + ", got Some(-1)"},
      {"v1 deletes", ManifestVersion::V1,
       [](ManifestFile& r) { r.content = ManifestContent::Deletes; r.sequence_number = r.min_sequence_number = 0; },
       "expected a v1 data manifest with zero sequence numbers, got Deletes with 0/0"},
      {"v1 numbers", ManifestVersion::V1, [](ManifestFile&) {},
       "expected a v1 data manifest with zero sequence numbers, got Data with 3/2"},
      {"row id v2", ManifestVersion::V2, [](ManifestFile& r) { r.first_row_id = 1; },
       "expected no first_row_id in an Iceberg v2 manifest list"},
      {"row id negative", ManifestVersion::V3, [](ManifestFile& r) { r.first_row_id = -2; },
       "expected a non-negative first_row_id, got Some(-2)"},
      {"missing count", ManifestVersion::V2, [](ManifestFile& r) { r.existing_rows_count.reset(); },
       "expected required existing_rows_count in Iceberg v2 manifest list, got null"},
  };
  for (const auto& c : cases) {
    // A new row for each case keeps the changes apart.
    ManifestFile row = sample_row();
    c.change(row);
    EXPECT_EQ(failure(encode_manifest_file(row, c.version)), std::string(kCodec) + c.message) << c.label;
  }
  // The helper tells a missing count from a negative one and names the manifest in both messages.
  // The refusal from `encode_manifest_file` for a missing count names the format version instead.
  EXPECT_EQ(failure(required_count(std::nullopt, "added_rows_count", path)),
            std::string(kCodec) + "expected required added_rows_count for manifest " + path + ", got null");
  EXPECT_EQ(failure(required_count(-3, "added_rows_count", path)),
            std::string(kCodec) + "expected non-negative added_rows_count for manifest " + path + ", got -3");
}

}  // namespace
}  // namespace tessmar::iceberg::manifest
