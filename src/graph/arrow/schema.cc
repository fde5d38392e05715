/*
 * Assembles the nested book record from the inside out. An execution struct becomes the item of a
 * list in each market operation, market operations fill the live and deltas lists of each side,
 * and the book joins two sides with its own columns, executions and snapshot partitions. Every
 * builder collects its children in a vector in their final order and then wraps them in a struct,
 * passing on the first error. Child order is the contract with the row builders, which supply
 * values by position.
 */
#include "graph/arrow/schema.h"

#include <vector>

#include "graph/arrow/columns.h"
#include "graph/event_column.h"
#include "graph/market_column/market_column.h"

namespace tessmar::graph::arrow {

namespace {

// Takes the whole Result so a column builder can be called in the argument itself. On an error the
// children stay as they were; otherwise the fields are moved onto the end in their given order.
Status append_columns(std::vector<Field>& children, Result<std::vector<Field>> fields) {
  if (!fields.ok()) return std::move(fields).error();
  for (Field& field : *fields) children.push_back(std::move(field));
  return ok_status();
}

/// The event, market, operation and book entry columns of an element.
Status append_element_columns(std::vector<Field>& children) {
  TM_TRY(append_columns(children, event_column_fields()));
  TM_TRY(append_columns(children, market_column::market_column_fields()));
  TM_TRY(append_columns(children, operation_column_fields()));
  return append_columns(children, book_entry_fields());
}

// The nullable flag applies to the struct field itself; each child keeps the flag it was built
// with.
Result<Field> struct_of_children(std::string_view name, std::vector<Field> children, bool nullable) {
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  return Field(SmallString(name), std::move(dtype), nullable);
}

// Accepts the item as a Result, so a failed item builder is reported here and callers need no
// check of their own. The item keeps its own name and null flag, while nullable governs the list.
Result<Field> serie_field(std::string_view name, Result<Field> item, bool nullable) {
  if (!item.ok()) return std::move(item).error();
  return Field(SmallString(name), DataType::new_serie(std::move(item).value()), nullable);
}

}  // namespace

Result<Field> execution_field() {
  std::vector<Field> children;
  // 16 event, 19 market, 8 operation and 5 book entry columns make 48.
  children.reserve(48);
  TM_TRY(append_element_columns(children));
  return struct_of_children("execution", std::move(children), false);
}

Result<Field> marketoperation_field() {
  std::vector<Field> children;
  children.reserve(50);
  Field kind(SmallString::from_static("operationkind"), DataType(DataTypeTag::Utf8String), false);
  TM_TRY(kind.set_display("MarketOperation Kind"));
  children.push_back(std::move(kind));
  TM_TRY(append_element_columns(children));
  // Nullable here, unlike the book's own executions list, because operation_value writes a null
  // into this slot.
  TM_ASSIGN_OR_RETURN(Field executions, serie_field("executions", execution_field(), true));
  children.push_back(std::move(executions));
  return struct_of_children("marketoperation", std::move(children), false);
}

Result<Field> side_field(std::string_view name) {
  std::vector<Field> children;
  // 6 identity columns, 19 market columns and the 2 lists make 27.
  children.reserve(27);
  for (const EventColumn column : kSideElementColumns) {
    TM_ASSIGN_OR_RETURN(Field field, event_column_field(column));
    children.push_back(std::move(field));
  }
  TM_TRY(append_columns(children, market_column::market_column_fields()));
  // Both lists are non-null, so a side without entries holds empty lists; side_value writes them
  // that way.
  TM_ASSIGN_OR_RETURN(Field live, serie_field("live", marketoperation_field(), false));
  children.push_back(std::move(live));
  TM_ASSIGN_OR_RETURN(Field deltas, serie_field("deltas", marketoperation_field(), false));
  children.push_back(std::move(deltas));
  return struct_of_children(name, std::move(children), false);
}

Result<Field> snapshot_partitions_field() {
  std::vector<Field> children;
  children.reserve(2);
  children.emplace_back(SmallString::from_static("symbol"), DataType(DataTypeTag::Utf8String), true);
  children.emplace_back(SmallString::from_static("scope"), DataType(DataTypeTag::Utf8String), false);
  return serie_field("snapshotpartitions", struct_of_children("snapshotpartition", std::move(children), false), true);
}

Result<Field> book_schema() {
  std::vector<Field> children;
  children.reserve(39);
  TM_TRY(append_columns(children, event_column_fields()));
  TM_TRY(append_columns(children, market_column::market_column_fields()));
  TM_ASSIGN_OR_RETURN(Field bid, side_field("bid"));
  children.push_back(std::move(bid));
  TM_ASSIGN_OR_RETURN(Field ask, side_field("ask"));
  children.push_back(std::move(ask));
  TM_ASSIGN_OR_RETURN(Field executions, serie_field("executions", execution_field(), false));
  children.push_back(std::move(executions));
  TM_ASSIGN_OR_RETURN(Field partitions, snapshot_partitions_field());
  children.push_back(std::move(partitions));
  return struct_of_children("book", std::move(children), false);
}

}  // namespace tessmar::graph::arrow
