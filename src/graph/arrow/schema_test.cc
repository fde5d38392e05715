/*
 * Checks the book schema at three levels: the names, order and null flags of the nested fields,
 * the titles and descriptions they carry, and the Arrow types they project to. Each test builds
 * its own schema with book_schema and walks down from the root by name or by index. The fixed
 * indexes follow from the column counts, so adding or moving a column means updating the name
 * lists, the sizes and the positions together.
 */
#include "graph/arrow/schema.h"

#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessmar::graph::arrow {
namespace {

// The expected names are spelled out here and not read from the column functions, so a rename or a
// reorder in the schema makes the comparison fail.
const std::vector<std::string> kEventNames{"currunix",  "creaunix",  "execunix",     "recdunix",      "exprtime",
                                           "prevunix",  "snapunix",  "curruuid",     "crossuuid",     "crosscode",
                                           "currhashcode", "crosshashcode", "prevuuid", "seqnum", "srcuuids", "state"};
const std::vector<std::string> kMarketNames{"price",  "currency", "quantity", "unit",      "side",
                                            "securityids", "cficode", "miccode", "lastpx", "lastqty",
                                            "avgpx",  "cumqty",   "leavesqty", "prevpx",   "prevqty",
                                            "spotrate", "forwardpoints", "ticker", "metadata"};
const std::vector<std::string> kOperationNames{"marketoperationid", "tif", "tradable", "accountids",
                                               "userids",           "altids", "bid",   "ask"};
const std::vector<std::string> kEntryNames{"mdupdateaction", "bookscope", "mdentrypositionno", "mdentrypx",
                                           "mdentrysize"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Keeps the children's order, so comparing the result with a list checks names, order and count at
// once.
std::vector<std::string> names_of(const Field& field) {
  std::vector<std::string> names;
  for (const Field& child : field.dtype().children()) names.emplace_back(child.name());
  return names;
}

// A miss records a failure and returns the parent, since a reference must refer to something. The
// test goes on, so later checks on the result may fail as well; the first message names the real
// cause. The returned reference points into the given field and is valid only while that field
// lives.
const Field& child(const Field& field, std::string_view name) {
  for (const Field& c : field.dtype().children())
    if (c.name() == name) return c;
  ADD_FAILURE() << "no child " << name << " in " << field.name();
  return field;
}

TEST(BookSchemaTest, ChildrenInOrderAtEveryLevel) {
  const auto book = book_schema();
  // A fatal check, because the lines below dereference the result.
  ASSERT_TRUE(book.ok()) << book.error().display();
  EXPECT_EQ(book->name(), "book");
  EXPECT_FALSE(book->nullable());
  EXPECT_EQ(names_of(*book),
            concat({kEventNames, kMarketNames, {"bid", "ask", "executions", "snapshotpartitions"}}));
  ASSERT_EQ(book->dtype().children().size(), 39u);
  // 16 event columns take indexes 0 to 15 and 19 market columns 16 to 34, so metadata, the last of
  // them, sits at 34.
  EXPECT_EQ(book->dtype().children()[34].name(), "metadata");

  // A side starts with 6 of the 16 event columns, so its list can't be built from kEventNames.
  const std::vector<std::string> side_names = concat(
      {{"curruuid", "crossuuid", "crosscode", "currhashcode", "crosshashcode", "srcuuids"}, kMarketNames,
       {"live", "deltas"}});
  const std::vector<std::string> element_names = concat({kEventNames, kMarketNames, kOperationNames, kEntryNames});
  for (const char* side_name : {"bid", "ask"}) {
    const Field& side = child(*book, side_name);
    EXPECT_FALSE(side.nullable());
    EXPECT_EQ(names_of(side), side_names) << side_name;
    for (const char* list : {"live", "deltas"}) {
      const Field& items = child(side, list);
      EXPECT_FALSE(items.nullable());
      const Field& operation = items.dtype().item();
      EXPECT_EQ(operation.name(), "marketoperation");
      EXPECT_FALSE(operation.nullable());
      // An operation is the 48 element columns with the kind in front and the nested executions
      // behind, 50 in all. The same element_names also describe both kinds of execution item
      // below.
      EXPECT_EQ(names_of(operation), concat({{"operationkind"}, element_names, {"executions"}}));
      EXPECT_TRUE(child(operation, "executions").nullable());
      EXPECT_EQ(names_of(child(operation, "executions").dtype().item()), element_names);
      EXPECT_FALSE(child(operation, "operationkind").nullable());
      EXPECT_EQ(child(operation, "operationkind").display_name(),
                std::optional<std::string_view>("MarketOperation Kind"));
    }
  }
  const Field& executions = child(*book, "executions");
  EXPECT_FALSE(executions.nullable());
  EXPECT_EQ(executions.dtype().item().name(), "execution");
  EXPECT_FALSE(executions.dtype().item().nullable());
  EXPECT_EQ(names_of(executions.dtype().item()), element_names);
  EXPECT_EQ(element_names.size(), 48u);

  const Field& partitions = child(*book, "snapshotpartitions");
  EXPECT_TRUE(partitions.nullable());
  const Field& partition = partitions.dtype().item();
  EXPECT_EQ(partition.name(), "snapshotpartition");
  EXPECT_FALSE(partition.nullable());
  EXPECT_EQ(names_of(partition), (std::vector<std::string>{"symbol", "scope"}));
  EXPECT_TRUE(child(partition, "symbol").nullable());
  EXPECT_FALSE(child(partition, "scope").nullable());
}

TEST(BookSchemaTest, ContainersCarryNoMetadataAndColumnsTheirTitles) {
  const auto book = book_schema();
  ASSERT_TRUE(book.ok());
  const Field& bid = child(*book, "bid");
  const Field& live = child(bid, "live");
  const Field& operation = live.dtype().item();
  const Field& nested = child(operation, "executions");
  const Field& executions = child(*book, "executions");
  const Field& partitions = child(*book, "snapshotpartitions");
  const Field& partition = partitions.dtype().item();
  // These fields are built without a title. The list reaches the nested containers as well as the
  // top ones, and includes symbol and scope, which are plain columns but get no title either.
  for (const Field* container : {&*book, &bid, &child(*book, "ask"), &live, &child(bid, "deltas"), &operation,
                                 &nested, &nested.dtype().item(), &executions, &executions.dtype().item(),
                                 &partitions, &partition, &child(partition, "symbol"), &child(partition, "scope")})
    EXPECT_TRUE(container->metadata_map().empty()) << container->name();
  // Every column of the families has its title, the lanes included; event
  // columns also their description.
  for (const Field* element : {&operation, &executions.dtype().item()}) {
    for (const Field& column : element->dtype().children()) {
      // The nested executions list is a container without a title. Only the operation element has
      // such a child; for the execution element this skip never applies.
      if (column.name() == "executions") continue;
      EXPECT_TRUE(column.display_name().has_value()) << element->name() << "." << column.name();
    }
    EXPECT_TRUE(child(*element, "state").description().has_value());
    EXPECT_FALSE(child(*element, "price").description().has_value());
    EXPECT_EQ(child(*element, "bid").display_name(), std::optional<std::string_view>("Bid"));
  }
  // The side builds its identity columns one by one and the book takes the full event set, so
  // equal descriptions show that both routes give the same field text.
  EXPECT_EQ(child(bid, "curruuid").description(), child(*book, "curruuid").description());

  // The provenance list keeps its item name wherever it appears: the book,
  // both sides, each side's two lists with their nested executions, and the
  // book's executions.
  std::size_t srcuuids = 0;
  // A std::function is used because the lambda has to call itself by name. It descends through
  // struct children and list items, the two ways fields nest in this schema.
  std::function<void(const Field&)> walk = [&](const Field& field) {
    if (field.name() == "srcuuids") {
      ++srcuuids;
      EXPECT_EQ(field.dtype().item().name(), "srcuuid");
      EXPECT_FALSE(field.dtype().item().nullable());
      EXPECT_TRUE(field.dtype().item().metadata_map().empty());
      // The item has just been checked, so there is nothing further to visit below this list.
      return;
    }
    if (field.kind() == DataTypeTag::Struct)
      for (const Field& c : field.dtype().children()) walk(c);
    if (field.kind() == DataTypeTag::Serie) walk(field.dtype().item());
  };
  walk(*book);
  // The book has 1. Each side has 1 of its own plus two lists, each with 1 in the operation and 1
  // in its nested execution, so 5 per side and 10 for both. The book's executions add 1, for 12 in
  // all.
  EXPECT_EQ(srcuuids, 1u + 2u * (1u + 2u * 2u) + 1u);
}

TEST(BookSchemaTest, ArrowProjection) {
  auto book = book_schema();
  ASSERT_TRUE(book.ok());
  auto projected = Field(*book).to_arrow_field();
  ASSERT_TRUE(projected.ok()) << projected.error().display();
  const std::shared_ptr<::arrow::Field> root = *projected;
  ASSERT_EQ(root->type()->id(), ::arrow::Type::STRUCT);
  ASSERT_EQ(root->type()->num_fields(), 39);
  // An Arrow field without metadata may hold a null pointer or an empty map, and either is
  // accepted.
  EXPECT_TRUE(root->metadata() == nullptr || root->metadata()->size() == 0);

  // The first market column follows event columns 0 to 15.
  const auto price = root->type()->field(16);
  EXPECT_EQ(price->name(), "price");
  EXPECT_TRUE(price->type()->Equals(::arrow::decimal128(38, 18))) << price->type()->ToString();

  const auto metadata = root->type()->field(34);
  // Fatal, because the static_cast below is valid only if the type really is a map.
  ASSERT_EQ(metadata->type()->id(), ::arrow::Type::MAP);
  const auto& map = static_cast<const ::arrow::MapType&>(*metadata->type());
  EXPECT_TRUE(map.keys_sorted());
  EXPECT_FALSE(map.key_field()->nullable());
  EXPECT_TRUE(map.item_field()->nullable());

  // Sixth market column, so 16 + 5 = 21. Its map values must be non-null, whereas metadata allows
  // null values.
  const auto securityids = root->type()->field(21);
  ASSERT_EQ(securityids->type()->id(), ::arrow::Type::MAP);
  const auto& ids = static_cast<const ::arrow::MapType&>(*securityids->type());
  EXPECT_TRUE(ids.keys_sorted());
  EXPECT_FALSE(ids.item_field()->nullable());

  // 16 event and 19 market columns come first, which puts bid at 35.
  const auto bid = root->type()->field(35);
  EXPECT_EQ(bid->name(), "bid");
  EXPECT_FALSE(bid->nullable());
  EXPECT_TRUE(bid->metadata() == nullptr || bid->metadata()->size() == 0);
  EXPECT_EQ(bid->type()->num_fields(), 27);
  // Within a side, 6 identity and 19 market columns take 0 to 24, so live is at 25 and deltas at
  // 26.
  const auto live = bid->type()->field(25);
  ASSERT_EQ(live->type()->id(), ::arrow::Type::LIST);
  // An Arrow list type has a single child, its item field, at index 0.
  const auto operation = live->type()->field(0);
  EXPECT_EQ(operation->name(), "marketoperation");
  EXPECT_EQ(operation->type()->num_fields(), 50);
  const auto& operation_type = static_cast<const ::arrow::StructType&>(*operation->type());
  // The lookup gives null when the name isn't found, so it is asserted before the pointer is used.
  const auto entry_px = operation_type.GetFieldByName("mdentrypx");
  ASSERT_NE(entry_px, nullptr);
  EXPECT_TRUE(entry_px->type()->Equals(::arrow::decimal128(38, 18)));
  const auto position = operation_type.GetFieldByName("mdentrypositionno");
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->type()->Equals(::arrow::uint32()));
  // After bid at 35 and ask at 36, executions is at 37; its child 0 is the execution struct.
  const auto execution = root->type()->field(37)->type()->field(0);
  EXPECT_EQ(execution->type()->num_fields(), 48);
}

}  // namespace
}  // namespace tessmar::graph::arrow
