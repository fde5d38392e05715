/*
 * Checks how the option readers turn table properties, schema metadata entries and explicit
 * IcebergOptions values into typed results, and the exact messages they give on refusal. Many
 * tests build a small table with table(), hand it to a reader such as options::read_parallelism,
 * and flatten the Result with shown() so that a value, an absence and an error compare as plain
 * strings. The expected search order is explicit value, table property, then a schema entry whose
 * key carries the ICEBERG: prefix. Defaults are expected from commit_retry_policy and
 * read_options, while resolve_all leaves absent settings empty.
 */
#include "iceberg/options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"

namespace tessmar::iceberg::options_test {
namespace {

// Parses a format 2 table whose only schema, id 0, has one required long column. The checks are
// EXPECT rather than ASSERT because the ASSERT macros need a function that returns void.
TableMetadata table(PropertyPairs properties = {}) {
  const std::string text =
      R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///w/t",)"
      R"("last-updated-ms":1,"last-column-id":1,"last-sequence-number":0,"schemas":[{"type":"struct","schema-id":0,)"
      R"("fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
      R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
      R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0})";
  auto document = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(document.ok());
  auto metadata = TableMetadata::from_json(*document);
  EXPECT_TRUE(metadata.ok()) << metadata.error().display();
  // Set after parsing, so the readers see the given bytes directly, with no JSON escaping of texts
  // such as a trailing tab.
  metadata->properties = std::move(properties);
  return std::move(*metadata);
}

// Writes to the first schema, which is also the current one as long as the test leaves
// current_schema_id at 0. A failed ASSERT here ends this helper but not the calling test.
void set_schema_entry(TableMetadata& metadata, std::string_view key, std::string_view value) {
  ASSERT_TRUE(metadata.schemas.front().set_metadata_value(key, value).ok());
}

// Folds the three outcomes of a reader into one string: the error text, "none" for an absent
// setting, or the value. The constexpr branches are needed because std::to_string would not
// compile for the non-integer types.
template <class T>
std::string shown(const Result<std::optional<T>>& result) {
  if (!result.ok()) return result.error().display();
  if (!result->has_value()) return "none";
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(**result);
  } else if constexpr (std::is_same_v<T, WriteStaging>) {
    // A staging value without a folder is a setting that was found and says "off", which differs
    // from "none", where nothing was found.
    return (*result)->folder ? (*result)->folder->text() : std::string("off");
  } else {
    return std::string((*result)->as_str());
  }
}

TEST(IcebergOptions, WholeNumberPropertiesReadExactlyAsStored) {
  struct Case {
    const char* key;
    const char* text;
    const char* expected;
  };
  // The rows pin the limits: 4294967295 is the last value that fits 32 unsigned bits and
  // 18446744073709551615 the last for 64, and one more is refused instead of wrapping. One plus
  // sign and leading zeros are accepted, so "+007" reads as 7, but surrounding blanks are not
  // trimmed. Zero is valid for retries, file counts and the commit interval, yet refused for
  // thread counts and the target size; "000" shows that the value is tested, not its spelling.
  const std::vector<Case> cases = {
      {"commit.retry.num-retries", "0", "0"},
      {"commit.retry.num-retries", "4294967295", "4294967295"},
      {"commit.retry.num-retries", "4294967296",
       R"(invalid metadata value for "commit.retry.num-retries": expected a whole number of retries, got "4294967296")"},
      {"commit.retry.min-wait-ms", "+007", "7"},
      {"commit.retry.max-wait-ms", "18446744073709551615", "18446744073709551615"},
      {"commit.retry.max-wait-ms", "18446744073709551616",
       R"(invalid metadata value for "commit.retry.max-wait-ms": expected a whole number of milliseconds, got "18446744073709551616")"},
      {"commit.retry.total-timeout-ms", " 5", R"(invalid metadata value for "commit.retry.total-timeout-ms": expected a whole number of milliseconds, got " 5")"},
      {"commit.retry.total-timeout-ms", "5\t", R"(invalid metadata value for "commit.retry.total-timeout-ms": expected a whole number of milliseconds, got "5\t")"},
      {"read.parallel.min-files", "0", "0"},
      {"read.parallel.min-files", "-1", R"(invalid metadata value for "read.parallel.min-files": expected a whole number of files, got "-1")"},
      {"read.parallel.min-files", "+", R"(invalid metadata value for "read.parallel.min-files": expected a whole number of files, got "+")"},
      {"read.parallel.min-files", "-", R"(invalid metadata value for "read.parallel.min-files": expected a whole number of files, got "-")"},
      {"read.parallel.min-files", "++1", R"(invalid metadata value for "read.parallel.min-files": expected a whole number of files, got "++1")"},
      {"read.parallel.min-file-size-bytes", "1.5", R"(invalid metadata value for "read.parallel.min-file-size-bytes": expected a whole number of bytes, got "1.5")"},
      {"read.parallel.min-file-size-bytes", "1_000", R"(invalid metadata value for "read.parallel.min-file-size-bytes": expected a whole number of bytes, got "1_000")"},
      {"read.parallel.min-file-size-bytes", "", R"(invalid metadata value for "read.parallel.min-file-size-bytes": expected a whole number of bytes, got "")"},
      {"read.parallelism", "0", R"(invalid metadata value for "read.parallelism": expected a positive reader-thread count, got "0")"},
      {"write.parallelism", "0", R"(invalid metadata value for "write.parallelism": expected a positive writer-thread count, got "0")"},
      {"write.parallelism", "000", R"(invalid metadata value for "write.parallelism": expected a positive writer-thread count, got "000")"},
      {"write.target-file-size-bytes", "0", R"(invalid metadata value for "write.target-file-size-bytes": expected a positive byte count, got "0")"},
      {"write.target-file-size-bytes", "1024", "1024"},
      {"write.auto-compact.commit-interval", "0", "0"},
      {"write.auto-compact.commit-interval", "x\"y", R"(invalid metadata value for "write.auto-compact.commit-interval": expected a whole number of commits, got "x\"y")"},
  };
  for (const Case& c : cases) {
    const TableMetadata md = table({{c.key, c.text}});
    const std::string key = c.key;
    // Stays empty if no line below handles the key, so a new row without its reader fails, as no
    // row expects an empty text.
    std::string got;
    if (key == "commit.retry.num-retries") got = shown(options::commit_num_retries(std::nullopt, md));
    if (key == "commit.retry.min-wait-ms") got = shown(options::commit_min_wait_ms(std::nullopt, md));
    if (key == "commit.retry.max-wait-ms") got = shown(options::commit_max_wait_ms(std::nullopt, md));
    if (key == "commit.retry.total-timeout-ms") got = shown(options::commit_total_timeout_ms(std::nullopt, md));
    if (key == "read.parallel.min-files") got = shown(options::read_parallel_min_files(std::nullopt, md));
    if (key == "read.parallel.min-file-size-bytes") got = shown(options::read_parallel_min_file_size(std::nullopt, md));
    if (key == "read.parallelism") got = shown(options::read_parallelism(std::nullopt, md));
    if (key == "write.parallelism") got = shown(options::write_parallelism(std::nullopt, md));
    if (key == "write.target-file-size-bytes") got = shown(IcebergOptions::target_file_size_bytes(std::nullopt, md));
    if (key == "write.auto-compact.commit-interval") got = shown(options::auto_compact_interval(std::nullopt, md));
    EXPECT_EQ(got, c.expected) << c.key << " = " << c.text;
  }
}

// One table is changed step by step, so each check also depends on what the earlier steps left in
// the schema and the properties.
TEST(IcebergOptions, ExplicitValuesThenTablePropertiesThenSchemaEntries) {
  TableMetadata md = table();
  EXPECT_EQ(shown(options::read_parallelism(std::nullopt, md)), "none");

  set_schema_entry(md, "ICEBERG:read.parallelism", "3");
  EXPECT_EQ(shown(options::read_parallelism(std::nullopt, md)), "3");
  // Replaces the "3" stored under the same key. The expected error names the key with its ICEBERG:
  // prefix, which tells a user that the bad text sits in the schema and not in the table
  // properties.
  set_schema_entry(md, "ICEBERG:read.parallelism", "three");
  EXPECT_EQ(shown(options::read_parallelism(std::nullopt, md)),
            R"(invalid metadata value for "ICEBERG:read.parallelism": expected a positive reader-thread count, got "three")");

  // The table property shadows the schema entry; letter case matters.
  md.properties = {{"READ.PARALLELISM", "9"}, {"read.parallelism", "5"}};
  // The schema entry still holds the malformed "three" here, so reading 5 also shows that a found
  // property ends the search.
  EXPECT_EQ(shown(options::read_parallelism(std::nullopt, md)), "5");

  // An explicit value wins over a malformed property without reading it.
  md.properties = {{"read.parallelism", "0"}};
  IcebergOptions explicit_options;
  explicit_options.read_parallelism = 12;
  EXPECT_EQ(shown(options::read_parallelism(explicit_options, md)), "12");
  // An IcebergOptions with the field unset behaves like std::nullopt: the search falls through to
  // the property, whose 0 is then refused.
  EXPECT_EQ(shown(options::read_parallelism(IcebergOptions{}, md)),
            R"(invalid metadata value for "read.parallelism": expected a positive reader-thread count, got "0")");
}

TEST(IcebergOptions, AMissingCurrentSchemaFailsOnlyPropertiesTheTableLacks) {
  TableMetadata md = table({{"write.parallelism", "2"}});
  // The table holds only schema 0, so looking up the current schema must now fail. The property is
  // found before that lookup is needed, and write.parallelism still reads as 2.
  md.current_schema_id = 5;
  EXPECT_EQ(shown(options::write_parallelism(std::nullopt, md)), "2");
  // With no such property the search has to go on to the current schema, and its absence is
  // reported as an error instead of passing for "none".
  const auto absent = options::read_parallelism(std::nullopt, md);
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().display().find("expected a schema with id 5"), std::string::npos) << absent.error().display();
}

TEST(IcebergOptions, StagingTexts) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // "off" is recognised in any letter case and with blanks around it. A bare absolute path comes
  // back as a file URL, so both spellings of the folder give the same text.
  const std::vector<Case> cases = {
      {" OFF\t", "off"},
      {"Off", "off"},
      {"file:///var/tmp/stage", "file:///var/tmp/stage"},
      {"/var/tmp/stage", "file:///var/tmp/stage"},
      {"s3://bucket/stage", R"(invalid metadata value for "write.staging": expected off or a local folder, got " s3://bucket/stage ")"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The padding makes the stored text differ from its trimmed form; the expected message quotes
    // it with both blanks, as stored.
    if (text.starts_with("s3")) text = " " + text + " ";
    EXPECT_EQ(shown(options::write_staging(std::nullopt, table({{"write.staging", text}}))), c.expected) << c.text;
  }
  // "offline" is no spelling of off: it names a relative local folder.
  const auto offline = options::parse_staging("offline");
  ASSERT_TRUE(offline.ok()) << offline.error().display();
  ASSERT_TRUE(offline->folder.has_value());
  // Just the ending is compared, since the front part depends on the folder that the relative name
  // is resolved against.
  EXPECT_TRUE(offline->folder->text().ends_with("/offline")) << offline->folder->text();

  // Credentials in a refused location never reach the message.
  const std::string secret = "s3://AKIA:hush@bucket/stage";
  const auto property = options::write_staging(std::nullopt, table({{"write.staging", secret}}));
  const auto parsed = options::parse_staging(secret);
  // Both results must be errors before the loop calls error() on them, so this stops the test if
  // either one succeeded.
  ASSERT_FALSE(property.ok() || parsed.ok());
  for (const std::string& shown_text : {property.error().display(), parsed.error().display()}) {
    EXPECT_EQ(shown_text.find("hush"), std::string::npos) << shown_text;
    // Looking for the mask as well proves that the location is still shown in part; a message that
    // dropped it altogether would pass the first check alone.
    EXPECT_NE(shown_text.find("***"), std::string::npos) << shown_text;
  }

  // Parsing a text directly still names write.staging in the error, but the location appears
  // without the quotes that the property reader puts around its text.
  const auto remote = options::parse_staging("s3://bucket/stage");
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(remote.error().display(),
            R"(invalid metadata value for "write.staging": expected off or a local folder, got s3://bucket/stage)");
}

TEST(IcebergOptions, ExplicitSettersKeepTheStoredValueOnRefusal) {
  IcebergOptions explicit_options;
  ASSERT_TRUE(explicit_options.parse_write_staging(WriteStaging{*Url::parse("file:///var/tmp/stage")}).ok());
  // Tried after a valid folder is stored, so the check below can tell a kept value from one that
  // was cleared or overwritten.
  const Status refused = explicit_options.parse_write_staging(WriteStaging{*Url::parse("s3://bucket/stage")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            R"(invalid metadata value for "write.staging": expected off or a local folder, got s3://bucket/stage)");
  EXPECT_EQ(explicit_options.write_staging->folder->text(), "file:///var/tmp/stage");
  // A WriteStaging without a folder is a valid explicit choice: write_staging is then set, while
  // the folder inside it is empty.
  ASSERT_TRUE(explicit_options.parse_write_staging(WriteStaging{}).ok());
  EXPECT_FALSE(explicit_options.write_staging->folder.has_value());

  // Puffin comes last on purpose of the checks below: it is the value left in the field when the
  // refused types are tried, so changing this order means changing the expected type there.
  for (const KnownMime accepted : {KnownMime::Parquet, KnownMime::Avro, KnownMime::Orc, KnownMime::Puffin}) {
    EXPECT_TRUE(explicit_options.parse_data_mime_type(accepted).ok());
    EXPECT_TRUE(explicit_options.data_mime_type->is(accepted));
  }
  for (const KnownMime refused_type : {KnownMime::Csv, KnownMime::Json}) {
    const Status status = explicit_options.parse_data_mime_type(refused_type);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), "invalid metadata value for \"write.format.default\": expected a data MIME type "
                                        "of parquet, avro, orc, or puffin, got " +
                                            std::string(MimeType(refused_type).as_str()));
    EXPECT_TRUE(explicit_options.data_mime_type->is(KnownMime::Puffin));
  }
}

TEST(IcebergOptions, DataFormatTexts) {
  struct Case {
    const char* text;
    std::optional<KnownMime> expected;
  };
  // Short names, a leading dot and full MIME types are all accepted, whatever the letter case and
  // with blanks around them. Types such as csv are refused with the same message as an empty text.
  const std::vector<Case> cases = {
      {" PARQUET\t", KnownMime::Parquet},
      {".avro", KnownMime::Avro},
      {"application/vnd.apache.orc", KnownMime::Orc},
      {"application/avro", KnownMime::Avro},
      {"Application/VND.Apache.Puffin", KnownMime::Puffin},
      {"csv", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = options::write_format_default(std::nullopt, table({{"write.format.default", c.text}}));
    if (c.expected) {
      // Success and presence are tested together, because the next line dereferences both the
      // Result and the optional inside it.
      ASSERT_TRUE(found.ok() && found->has_value()) << c.text;
      EXPECT_TRUE((*found)->is(*c.expected)) << c.text;
    } else {
      ASSERT_FALSE(found.ok()) << c.text;
      EXPECT_EQ(found.error().display(), "invalid metadata value for \"write.format.default\": expected a data MIME "
                                         "type of parquet, avro, orc, or puffin, got " +
                                             quoted_form(c.text));
    }
  }
}

TEST(IcebergOptions, RetryPolicyAndReadOptionsFillDefaults) {
  const auto defaults = IcebergOptions::commit_retry_policy(std::nullopt, table());
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->retries, 4u);
  EXPECT_EQ(defaults->min_wait_ms, 100u);
  EXPECT_EQ(defaults->max_wait_ms, 60000u);
  EXPECT_EQ(defaults->total_timeout_ms, 1800000u);

  const auto zeros = IcebergOptions::commit_retry_policy(
      std::nullopt, table({{"commit.retry.num-retries", "0"},
                           {"commit.retry.min-wait-ms", "0"},
                           {"commit.retry.max-wait-ms", "0"},
                           {"commit.retry.total-timeout-ms", "0"}}));
  ASSERT_TRUE(zeros.ok());
  // A stored zero must count as a setting. If one were taken for unset and replaced by its
  // default, such as 4 retries, the sum would no longer be zero.
  EXPECT_EQ(zeros->retries + zeros->min_wait_ms + zeros->max_wait_ms + zeros->total_timeout_ms, 0u);

  // The first malformed setting in resolution order is the one reported.
  const auto broken = IcebergOptions::commit_retry_policy(
      std::nullopt, table({{"commit.retry.min-wait-ms", "x"}, {"commit.retry.total-timeout-ms", "y"}}));
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().display().find("commit.retry.min-wait-ms"), std::string::npos);

  const auto read = IcebergOptions::read_options(std::nullopt, table());
  ASSERT_TRUE(read.ok());
  // The default thread count is checked as a range from 1 to 8, not as a fixed number, unlike the
  // two defaults below.
  EXPECT_GE(read->parallelism, 1u);
  EXPECT_LE(read->parallelism, 8u);
  EXPECT_EQ(read->min_files, 2u);
  EXPECT_EQ(read->min_file_size, 65536u);
  // A stored 32 comes through unchanged, so the upper bound of 8 applies to the default and not to
  // a configured count.
  const auto wide = IcebergOptions::read_options(std::nullopt, table({{"read.parallelism", "32"}}));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->parallelism, 32u);
}

TEST(IcebergOptions, ResolveAllStopsAtTheFirstErrorAndAppliesNoDefaults) {
  IcebergOptions explicit_options;
  explicit_options.commit_retries = 2;
  const auto found = options::resolve_all(explicit_options, table({{"write.format.default", "avro"}}));
  ASSERT_TRUE(found.ok());
  // The retry count comes from the explicit options and the data type from the table, so one
  // result mixes both sources. The settings found in neither stay empty, which lets a caller tell
  // unset from a default.
  EXPECT_EQ(found->commit_retries, 2u);
  EXPECT_FALSE(found->commit_min_backoff_ms.has_value());
  EXPECT_FALSE(found->read_parallelism.has_value());
  EXPECT_FALSE(found->write_staging.has_value());
  EXPECT_TRUE(found->data_mime_type->is(KnownMime::Avro));

  const auto broken =
      options::resolve_all(std::nullopt, table({{"write.staging", "s3://b/x"}, {"write.format.default", "csv"}}));
  ASSERT_FALSE(broken.ok());
  // Both properties hold refused values, so an error naming write.staging shows that it is
  // resolved before write.format.default.
  EXPECT_NE(broken.error().display().find("write.staging"), std::string::npos);
}

}  // namespace
}  // namespace tessmar::iceberg::options_test
