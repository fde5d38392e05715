/*
 * Builds small record batches from JSON texts and stored id strings, reads them against a scan
 * schema and compares the result as "name=[values]" texts. The helpers make the two sides
 * separately: one builds table columns with numeric ids, the other file columns whose id is raw
 * text, so unreadable ids can be tested. Most cases go through Read, which works out the missing
 * columns and then reads the batch with fresh cast plans. The last test calls read_data_file
 * directly, because it compares buffer addresses and not values.
 */
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "field/field.h"
#include "iceberg/scan.h"

namespace tessmar::iceberg::scan {
namespace {

class DataFileRead : public ::testing::Test {
 protected:
  // Arrow's compute functions must be registered before casts and filters can use them; once for
  // the whole suite is enough.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
};

// Makes a nullable table column. Passing nullopt leaves the id unset, which the projection test
// uses to select by name.
Field column(std::string_view name, DataTypeTag tag, std::optional<std::int32_t> id) {
  Field f(SmallString(name), DataType(tag), true);
  if (id) f.set_parquet_field_id(*id);
  return f;
}

// The struct type result is dereferenced unchecked, so the columns given here must form a valid
// struct.
Field root(std::vector<Field> columns) { return Field("row", *DataType::new_struct(std::move(columns)), false); }

// The id is taken as text and stored as it stands, which lets a case hold " 7 ", "7a" or a number
// too large for 32 bits. WithMetadata returns a new field, hence the reassignment.
std::shared_ptr<arrow::Field> stored(std::string name, std::shared_ptr<arrow::DataType> type,
                                     std::optional<std::string> id) {
  auto f = arrow::field(std::move(name), std::move(type));
  if (id) f = f->WithMetadata(arrow::key_value_metadata({"PARQUET:field_id"}, {*id}));
  return f;
}

// Each JSON text belongs to the field at the same position, so there must be at least as many
// texts as fields. The row count is that of the first column, and the others are expected to match
// it.
std::shared_ptr<arrow::RecordBatch> batch_of(arrow::FieldVector fields, std::vector<std::string> json) {
  arrow::ArrayVector columns;
  for (std::size_t i = 0; i < fields.size(); ++i) columns.push_back(ArrayFromJson(fields[i]->type(), json[i]));
  const std::int64_t rows = columns.empty() ? 0 : columns[0]->length();
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(columns));
}

// The batch's columns as "name=[values]" texts, in order.
std::vector<std::string> shown(const std::shared_ptr<arrow::RecordBatch>& batch) {
  std::vector<std::string> out;
  for (int i = 0; i < batch->num_columns(); ++i) {
    std::string values;
    for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
      // Nulls print as "null", so a filled column of two rows shows as "note=[null,null]".
      values += (r ? "," : "") + (*batch->column(i)->GetScalar(r))->ToString();
    }
    out.push_back(batch->schema()->field(i)->name() + "=[" + values + "]");
  }
  return out;
}

// One read with its schema, filters and optional projection. The cast plans live only for a single
// call, so no case depends on a plan compiled by an earlier one.
struct Read {
  Field schema;
  std::vector<Bound> filters;
  std::optional<Field> projection;

  Result<std::shared_ptr<arrow::RecordBatch>> operator()(std::shared_ptr<arrow::RecordBatch> batch,
                                                         std::vector<std::size_t> residuals = {}) const {
    ReadContext context{std::make_shared<const Field>(schema),
                        projection ? std::make_shared<const Field>(*projection) : nullptr,
                        std::make_shared<const std::vector<Bound>>(filters)};
    // The missing columns are worked out from the batch's own schema, which stands for the file
    // schema here. This has to happen before the batch is moved into the read.
    TM_ASSIGN_OR_RETURN(std::vector<MissingColumn> missing, missing_columns(schema, *batch->schema()));
    CastPlans plans;
    return read_data_file(context, plans, std::move(batch), missing, residuals);
  }
};

TEST_F(DataFileRead, ColumnsMeetByFieldIdThenByName) {
  // The table: id (1) renamed from "key"; "note" (3) added after the file
  // was written; "old" (4) reuses the name of a dropped column (2).
  const Field schema = root({column("id", DataTypeTag::Int64, 1), column("note", DataTypeTag::Utf8String, 3),
                             column("old", DataTypeTag::Utf8String, 4)});
  struct Case {
    const char* what;
    arrow::FieldVector fields;
    std::vector<std::string> json;
    std::vector<std::string> want;
  };
  // In the first case "key" becomes "id" through id 1 and is widened from int32, while the stored
  // "old" is dropped because nothing in the table has id 2. In the second, " 7 " reads as 7 and
  // has no owner, and "+1" reads as 1, so "id" takes its value 6 from "k". 2147483648 is one more
  // than the largest 32-bit signed value, so that column meets by name.
  const std::vector<Case> cases = {
      {"renamed, added and a dropped name reused",
       {stored("key", arrow::int32(), "1"), stored("old", arrow::utf8(), "2")},
       {"[1, 2]", R"(["gone", "gone"])"},
       {"id=[1,2]", "note=[null,null]", "old=[null,null]"}},
      {"ids with blanks and signs count", {stored("key", arrow::int64(), " 7 "), stored("k", arrow::int64(), "+1")},
       {"[5]", "[6]"},
       {"id=[6]", "note=[null]", "old=[null]"}},
      // Files written without ids: names decide.
      {"no ids", {stored("id", arrow::int64(), std::nullopt), stored("old", arrow::utf8(), std::nullopt)},
       {"[3]", R"(["kept"])"},
       {"id=[3]", "note=[null]", "old=[kept]"}},
      // An id that does not read is no id: the column meets by name.
      {"unreadable ids", {stored("id", arrow::int64(), "7a"), stored("old", arrow::utf8(), "-")},
       {"[4]", R"(["x"])"},
       {"id=[4]", "note=[null]", "old=[x]"}},
      {"an id past 32 bits is no id", {stored("id", arrow::int64(), "2147483648")},
       {"[9]"},
       {"id=[9]", "note=[null]", "old=[null]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::shared_ptr<arrow::RecordBatch>> out = Read{schema, {}, {}}(batch_of(c.fields, c.json));
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(shown(*out), c.want);
  }
}

// Two table columns share id 1, and the stored "x" takes the name of the first, "a". Both count as
// present in missing_columns, so neither is filled there; the test checks just the first column of
// the result.
TEST_F(DataFileRead, FirstSchemaColumnWithAnIdNamesTheRename) {
  const Field schema = root({column("a", DataTypeTag::Int64, 1), column("b", DataTypeTag::Int64, 1)});
  const auto batch = batch_of({stored("x", arrow::int64(), "1")}, {"[1]"});
  Result<std::shared_ptr<arrow::RecordBatch>> out = Read{schema, {}, {}}(batch);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(shown(*out)[0], "a=[1]");
}

TEST_F(DataFileRead, InitialDefaultsFillMissingColumns) {
  // The default is JSON text, so "5" is read as the number 5 and repeated for both rows of the
  // batch.
  Field filled = column("n", DataTypeTag::Int64, 2);
  ASSERT_TRUE(filled.set_metadata_value("ICEBERG:initial-default", "5").ok());
  Field required(SmallString("r"), DataType(DataTypeTag::Int64), false);
  required.set_parquet_field_id(3);
  const auto batch = batch_of({stored("id", arrow::int64(), "1")}, {"[1, 2]"});

  Result<std::shared_ptr<arrow::RecordBatch>> out = Read{root({column("id", DataTypeTag::Int64, 1), filled}), {}, {}}(batch);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(shown(*out), (std::vector<std::string>{"id=[1,2]", "n=[5,5]"}));

  // A required column with no default would have to be filled with null, and the read must fail
  // instead of returning a null in a non-nullable column.
  out = Read{root({column("id", DataTypeTag::Int64, 1), required}), {}, {}}(batch);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().display().find("non-nullable field received null"), std::string::npos) << out.error().display();
}

TEST_F(DataFileRead, ResidualFiltersThenProjection) {
  const Field schema = root({column("id", DataTypeTag::Int64, 1), column("name", DataTypeTag::Utf8String, 2)});
  // The two sides of the "and" become separate filters: position 0 is id > 1 and position 1 is
  // name <> 'b'. The residuals below refer to these positions.
  std::vector<Bound> filters = *bind_filter_conjuncts(schema, *Term::parse("id > 1 and name <> 'b'"));
  // The id is stored as int32 while the schema says int64, so each case also goes through a real
  // cast.
  const auto batch = [] {
    return batch_of({stored("id", arrow::int32(), "1"), stored("name", arrow::utf8(), "2")},
                    {"[1, 2, 3]", R"(["a", "b", "c"])"});
  };
  struct Case {
    std::vector<std::size_t> residuals;
    std::vector<std::string> want;
  };
  // From ids 1, 2, 3, filter 0 leaves 2 and 3, and filter 1 then removes the row named b, leaving
  // 3. In the last case position 9 has no filter and is ignored, so only b goes.
  for (const Case& c : std::vector<Case>{{{}, {"id=[1,2,3]", "name=[a,b,c]"}},
                                          {{0}, {"id=[2,3]", "name=[b,c]"}},
                                          {{0, 1}, {"id=[3]", "name=[c]"}},
                                          {{1, 9}, {"id=[1,3]", "name=[a,c]"}}}) {
    Result<std::shared_ptr<arrow::RecordBatch>> out = Read{schema, filters, {}}(batch(), c.residuals);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(shown(*out), c.want);
    EXPECT_TRUE((*out)->schema()->field(0)->type()->Equals(arrow::int64()));
  }
  // The projection leaves out "id", yet filter 0 still removes the first row. That works only if
  // filtering comes before projecting.
  const Field projection = root({column("name", DataTypeTag::Utf8String, std::nullopt)});
  Result<std::shared_ptr<arrow::RecordBatch>> out = Read{schema, filters, projection}(batch(), {0});
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(shown(*out), std::vector<std::string>{"name=[b,c]"});
}

TEST_F(DataFileRead, UnchangedBatchesPassWithoutACopy) {
  const Field schema = root({column("id", DataTypeTag::Int64, 1)});
  const auto batch = batch_of({stored("id", arrow::int64(), "1")}, {"[1, 2]"});
  // The filter list is empty but not null, because the read dereferences the pointer.
  ReadContext context{std::make_shared<const Field>(schema), nullptr, std::make_shared<const std::vector<Bound>>()};
  CastPlans plans;
  // The batch is passed as a copy of the shared pointer, so the original is still there to compare
  // with below.
  Result<std::shared_ptr<arrow::RecordBatch>> out = read_data_file(context, plans, batch, {}, {});
  ASSERT_TRUE(out.ok()) << out.error().display();
  // For an int64 array buffer 0 is the validity bitmap and buffer 1 holds the values. Equal
  // addresses show that the values themselves were not copied.
  EXPECT_EQ((*out)->column(0)->data()->buffers[1]->data(), batch->column(0)->data()->buffers[1]->data());
}

}  // namespace
}  // namespace tessmar::iceberg::scan
