/*
 * Checks how a target goes from plan text to an opened handle and its record options, and how a
 * plan writes, deletes and reads rows. Most tests parse a target, open it or ask it for options,
 * and compare the error text in full or in part, so rewording a message in the execution code
 * breaks them. Only the last test stores rows: it writes, deletes and reads through three separate
 * plans that share nothing but the file on disk.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expression/plan.h"
#include "holder/io_base.h"
#include "iobase/record_options.h"
#include "uri/uri.h"

namespace tessmar::expression {
namespace {

namespace stdfs = std::filesystem;

// The ASSERT macros return void and so cannot stand in a helper that returns a value; a text that
// does not parse is reported here by EXPECT instead.
Target target(std::string_view text) {
  Result<Target> parsed = Target::parse(text);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().display());
  return std::move(parsed).value();
}

// Gives each test an empty folder of its own. The process id keeps test processes running side by
// side apart, while tests within one process reuse the same name, which works because each removes
// the folder when it ends.
class PlanTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("plan_targets_" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  std::string file_url(std::string_view name) const {
    return Url::from_path((dir_ / std::string(name)).string()).value().text();
  }
  stdfs::path dir_;
};

TEST_F(PlanTargets, CatalogPathsHaveNoBaseHere) {
  // A dotted catalog path parses but leaves `url` null, which is what resolve_url() refuses.
  const Result<Url> resolved = target("db.t").resolve_url();
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().display(),
            "invalid record value at $.from: expected a URL, or a base to resolve `db.t` against; a catalog path "
            "names a handle only through the one it is given to");
  const Target located = target("'" + file_url("x.parquet") + "'");
  ASSERT_TRUE(located.resolve_url().ok());
  EXPECT_EQ(located.resolve_url()->text(), located.url->text());
}

TEST_F(PlanTargets, SchemesThatHoldNoLocationAreRefused) {
  // Only file URLs and store folder schemes open. `s3tables` shows that sharing a prefix with `s3`
  // is not enough.
  for (const std::string scheme : {"https", "s3tables", "custom"}) {
    const Result<iobase::IOBase> opened = target("'" + scheme + "://host/x.parquet'").open_handle();
    ASSERT_FALSE(opened.ok()) << scheme;
    EXPECT_EQ(opened.error().kind(), ErrorKind::Unsupported);
    EXPECT_NE(opened.error().display().find("\"" + scheme + "\""), std::string::npos) << opened.error().display();
    EXPECT_NE(opened.error().display().find("holding a location of this scheme"), std::string::npos);
  }
}

TEST_F(PlanTargets, RecordPropertiesSetOrRefuse) {
  struct Case {
    std::string properties;
    std::string refusal;  // empty: accepted
  };
  // Counts lose outer white space and one leading `+`, then must be all digits. The largest
  // accepted is 18446744073709551615. One more is refused at its last digit: 1844674407370955161
  // is already above (UINT64_MAX - 6) / 10 = 1844674407370955160. A refusal quotes the value as it
  // was given, before trimming.
  const std::vector<Case> cases = {
      {"safe = ' true '", ""},
      {"safe = 'True'", "invalid record value at $.with.safe: expected `true` or `false`, got \"True\""},
      {"batch_row_size = '+42', commit_row_size = '0'", ""},
      {"batch_row_size = '4 2'", "invalid record value at $.with.batch_row_size: expected a row count, got \"4 2\""},
      {"batch_row_size = '-1'", "invalid record value at $.with.batch_row_size: expected a row count, got \"-1\""},
      {"batch_row_size = ''", "invalid record value at $.with.batch_row_size: expected a row count, got \"\""},
      {"batch_row_size = '18446744073709551616'",
       "invalid record value at $.with.batch_row_size: expected a row count, got \"18446744073709551616\""},
      {"max_row_size = '18446744073709551615'", ""},
      {"max_byte_size = 'x'", "invalid record value at $.with.max_byte_size: expected a byte count, got \"x\""},
  };
  for (const Case& c : cases) {
    const Target t = target("'" + file_url("x.arrow") + "' with (" + c.properties + ")");
    // Opening passes over the record settings, so even a bad value opens here and is refused only
    // by record_options().
    Result<iobase::IOBase> handle = t.open_handle();
    ASSERT_TRUE(handle.ok()) << handle.error().display();
    const Result<iobase::RecordOptions> options = t.record_options(*handle);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(options.ok()) << c.properties;
      EXPECT_EQ(options.error().display(), c.refusal);
    } else {
      ASSERT_TRUE(options.ok()) << options.error().display();
    }
  }
  const Target counted = target("'" + file_url("x.arrow") + "' with (safe = ' true ', batch_row_size = '+42', "
                                "commit_row_size = '0', max_row_size = '7', batch_byte_size = '9')");
  Result<iobase::IOBase> handle = counted.open_handle();
  ASSERT_TRUE(handle.ok());
  const Result<iobase::RecordOptions> options = counted.record_options(*handle);
  ASSERT_TRUE(options.ok()) << options.error().display();
  EXPECT_TRUE(options->safe);
  EXPECT_EQ(options->batch_row_size, 42u);
  // A zero count is stored as a set value, distinct from a setting left out.
  EXPECT_EQ(options->commit_row_size, 0u);
  EXPECT_EQ(options->max_row_size, 7u);
  EXPECT_EQ(options->batch_byte_size, 9u);
}

TEST_F(PlanTargets, MediaPropertiesApplyInOrder) {
  const std::string location = "'" + file_url("rows.bin") + "'";
  // Keys match after lower-casing and reading `-` as `_`, so all three spellings declare the media
  // type.
  for (const std::string key : {"\"Content-Type\"", "CONTENT_TYPE", "mime_type"}) {
    Result<iobase::IOBase> opened = target(location + " with (" + key + " = 'text/csv')").open_handle();
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(opened->media_type().base().as_str(), "text/csv") << key;
  }
  // Keys are not trimmed: with its leading space this one matches nothing, and the handle opens
  // without a coding.
  Result<iobase::IOBase> blank = target(location + " with (\" codec\" = 'gzip')").open_handle();
  ASSERT_TRUE(blank.ok());
  EXPECT_NE(blank->handle_kind(), iobase::HandleKind::Coded);
  // Properties apply in the order written, so the coding wraps the handle first and the media type
  // is then set on the coded handle.
  Result<iobase::IOBase> coded = target(location + " with (codec = 'gzip', mime_type = 'text/csv')").open_handle();
  ASSERT_TRUE(coded.ok()) << coded.error().display();
  EXPECT_EQ(coded->media_type().base().as_str(), "text/csv");
  const Result<iobase::IOBase> unknown = target(location + " with (codec = 'rot13')").open_handle();
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().display().find("rot13"), std::string::npos);
}

TEST_F(PlanTargets, FailuresNameTheTargetWithSecretsMasked) {
  const Error cause(err::InvalidRecord{"$", "disk gone"});
  EXPECT_EQ(target("db.t").wrap_error(cause).display(), "invalid record value at $.db.t: invalid record value at $: disk gone");
  // The cause names neither secret, so they could only enter the message through the location that
  // wrap_error() puts in front.
  const Target secret = target("'s3://bucket/x.parquet?password=hunter2' with (token = 'sesame')");
  const std::string shown = secret.wrap_error(cause).display();
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("sesame"), std::string::npos) << shown;
  EXPECT_NE(shown.find("s3://bucket/x.parquet"), std::string::npos) << shown;
}

// Rows written and deleted through plans: a delete keeps every row its where
// does not answer true, so a row whose where is unknown stays.
TEST_F(PlanTargets, DeleteKeepsRowsWhoseWhereIsUnknown) {
  const std::string out = file_url("rows.arrow");
  ::arrow::Int64Builder a;
  ::arrow::StringBuilder b;
  // The rows are (1, "x"), (2, null) and (3, "y"), one for each answer of `b = 'x'`: true,
  // unknown, false.
  ASSERT_TRUE(a.AppendValues({1, 2, 3}).ok());
  ASSERT_TRUE(b.Append("x").ok());
  ASSERT_TRUE(b.AppendNull().ok());
  ASSERT_TRUE(b.Append("y").ok());
  auto schema = ::arrow::schema({::arrow::field("a", ::arrow::int64()), ::arrow::field("b", ::arrow::utf8())});
  auto batch = ::arrow::RecordBatch::Make(schema, 3, {a.Finish().ValueOrDie(), b.Finish().ValueOrDie()});
  const Result<Plan> write = Plan::parse("insert overwrite '" + out + "'");
  ASSERT_TRUE(write.ok());
  auto written = write->apply_reader(::arrow::RecordBatchReader::Make({batch}, schema).ValueOrDie());
  ASSERT_TRUE(written.ok()) << written.error().display();
  // A write answers with an empty stream that still carries the schema of the rows written, here
  // both columns.
  EXPECT_EQ((*written)->schema()->num_fields(), 2);

  const Result<Plan> remove = Plan::parse("delete from '" + out + "' where b = 'x'");
  ASSERT_TRUE(remove.ok());
  // The delete rewrites the file with the rows where `not coalesce(b = 'x', false)` holds. For row
  // 2 the unknown becomes false and then true, so it stays; a plain `not` would leave it unknown
  // and lose the row.
  ASSERT_TRUE(remove->execute().ok());
  const Result<Plan> read = Plan::parse("select a from '" + out + "'");
  auto rows = read->execute();
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  auto table = (*rows)->ToTable().ValueOrDie();
  EXPECT_EQ(table->num_rows(), 2);
  // The text form shows chunk bounds as well as values, so this expects 2 and 3 in stored order
  // and in a single chunk.
  EXPECT_EQ(table->column(0)->ToString(), ::arrow::ChunkedArray(::arrow::ArrayVector{
      [] { ::arrow::Int64Builder k; (void)k.AppendValues({2, 3}); return k.Finish().ValueOrDie(); }()}).ToString());
}

}  // namespace
}  // namespace tessmar::expression
