/*
 * Builds the typed fields of the operation columns and the book entry columns. A constant table
 * gives each operation column its name and title, a switch gives it its data type, and
 * titled_column joins them into one Field. Each step that can fail returns a Result, so the first
 * error ends the build and reaches the caller. Field order matters beyond this code: rows are
 * filled by position, so the lane and book entry fields must keep the order that event_lane_value
 * and entry_fact_values use.
 */
#include "graph/arrow/columns.h"

#include "graph/market_column/market_column.h"
#include "idmap/idmap.h"

namespace tessmar::graph::arrow {

namespace {

struct OperationColumnRow {
  std::string_view name;
  std::string_view title;
};

// Rows are looked up by the enumerator's numeric value, so they must stand in enum order: Tif is 1
// and reads {"tif", "Time In Force"}. One row too few would still compile and leave the last
// column with an empty name and title.
constexpr std::array<OperationColumnRow, kOperationColumnCount> kOperationColumnRows{{
    {"marketoperationid", "Market MarketOperation ID"},
    {"tif", "Time In Force"},
    {"tradable", "Tradable"},
    {"accountids", "Account IDs"},
    {"userids", "User IDs"},
    {"altids", "Alternate IDs"},
    {"bid", "Bid"},
    {"ask", "Ask"},
}};

// The title is set after construction because set_display can fail; TM_TRY then returns that error
// in place of the field.
Result<Field> titled_column(std::string_view name, DataType dtype, bool nullable, std::string_view title) {
  Field field(SmallString(name), std::move(dtype), nullable);
  TM_TRY(field.set_display(title));
  return field;
}

}  // namespace

std::string_view operation_column_name(OperationColumn column) {
  return kOperationColumnRows[static_cast<std::size_t>(column)].name;
}
std::string_view operation_column_title(OperationColumn column) {
  return kOperationColumnRows[static_cast<std::size_t>(column)].title;
}

// Each child is nullable, so a lane that states only a price is still a valid struct value.
Result<DataType> event_lane_datatype() {
  const DataType decimal = market_column::market_decimal();
  std::vector<Field> children;
  children.reserve(6);
  children.emplace_back(SmallString::from_static("price"), decimal, true);
  children.emplace_back(SmallString::from_static("spotrate"), decimal, true);
  children.emplace_back(SmallString::from_static("forwardpoints"), decimal, true);
  children.emplace_back(SmallString::from_static("currency"), DataType(DataTypeTag::Ccy), true);
  children.emplace_back(SmallString::from_static("quantity"), decimal, true);
  children.emplace_back(SmallString::from_static("unit"), DataType(DataTypeTag::Unit), true);
  return DataType::new_struct(std::move(children));
}

// Name and title come from the table and the type from the switch, so a new enumerator needs a
// table row, a case here and a case in push_operation_values. Bid and Ask share one lane struct,
// whose build error is passed on before any field is made.
Result<Field> operation_column_field(OperationColumn column) {
  DataType dtype;
  switch (column) {
    case OperationColumn::MarketOperationId: dtype = DataType(DataTypeTag::Int32); break;
    case OperationColumn::Tif: dtype = DataType(DataTypeTag::TimeInForce); break;
    case OperationColumn::Tradable: dtype = DataType(DataTypeTag::Boolean); break;
    case OperationColumn::AccountIds:
    case OperationColumn::UserIds:
    case OperationColumn::AltIds: dtype = idmap::map_datatype(); break;
    case OperationColumn::Bid:
    case OperationColumn::Ask: {
      TM_ASSIGN_OR_RETURN(dtype, event_lane_datatype());
      break;
    }
  }
  return titled_column(operation_column_name(column), std::move(dtype), true, operation_column_title(column));
}

Result<std::vector<Field>> operation_column_fields() {
  std::vector<Field> fields;
  fields.reserve(kOperationColumnCount);
  for (const OperationColumn column : kOperationColumns) {
    TM_ASSIGN_OR_RETURN(Field field, operation_column_field(column));
    fields.push_back(std::move(field));
  }
  return fields;
}

Result<std::vector<Field>> book_entry_fields() {
  const DataType text(DataTypeTag::Utf8String);
  std::vector<Field> fields;
  fields.reserve(5);
  TM_ASSIGN_OR_RETURN(Field action, titled_column("mdupdateaction", text, true, "MD Update Action"));
  fields.push_back(std::move(action));
  TM_ASSIGN_OR_RETURN(Field scope, titled_column("bookscope", text, true, "Book Scope"));
  fields.push_back(std::move(scope));
  TM_ASSIGN_OR_RETURN(Field position,
                      titled_column("mdentrypositionno", DataType(DataTypeTag::UInt32), true, "MD Entry Position"));
  fields.push_back(std::move(position));
  TM_ASSIGN_OR_RETURN(Field price, titled_column("mdentrypx", market_column::market_decimal(), true, "MD Entry Price"));
  fields.push_back(std::move(price));
  TM_ASSIGN_OR_RETURN(Field size, titled_column("mdentrysize", market_column::market_decimal(), true, "MD Entry Size"));
  fields.push_back(std::move(size));
  return fields;
}

}  // namespace tessmar::graph::arrow
