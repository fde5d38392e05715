#include "vocabulary/vocabulary.h"

#include <string>
#include <vector>

#include "string/loose.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar::vocabulary {
namespace {

DataType plain(DataTypeId id) { return *DataType::plain(id); }
DataType fixed_ascii(std::uint32_t width) { return *DataType::with_width(DataTypeId::FixedAsciiString, width); }

const std::vector<LogicalName>& table() {
  static const std::vector<LogicalName> names = [] {
    const DataType utc_ns = DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc());
    const DataType naive_ns = DataType::datetime64(TimeUnit::Nanosecond, Timezone::naive());
    const DataType time_ns = DataType::time64(TimeUnit::Nanosecond);
    return std::vector<LogicalName>{
        {"ccy", plain(DataTypeId::Ccy)},
        {"country", plain(DataTypeId::Country)},
        {"mic", plain(DataTypeId::MicCode)},
        {"exchange", plain(DataTypeId::MicCode)},
        {"cfi", plain(DataTypeId::CfiCode)},
        {"isin", plain(DataTypeId::IsinCode)},
        {"cusip", plain(DataTypeId::CusipCode)},
        {"sedol", plain(DataTypeId::SedolCode)},
        {"bloomberg", plain(DataTypeId::BloombergCode)},
        {"figi", plain(DataTypeId::FIGICode)},
        {"side", plain(DataTypeId::Side)},
        {"state", plain(DataTypeId::State)},
        {"timeinforce", plain(DataTypeId::TimeInForce)},
        {"unit", plain(DataTypeId::Unit)},
        {"language", fixed_ascii(2)},
        {"monthyear", fixed_ascii(8)},
        {"tenor", fixed_ascii(8)},
        {"pattern", plain(DataTypeId::Utf8String)},
        {"length", plain(DataTypeId::Int32)},
        {"tagnum", plain(DataTypeId::Int32)},
        {"seqnum", plain(DataTypeId::Int64)},
        {"numingroup", plain(DataTypeId::Int32)},
        {"dayofmonth", plain(DataTypeId::Int8)},
        {"reserved100plus", plain(DataTypeId::Int32)},
        {"reserved1000plus", plain(DataTypeId::Int32)},
        {"reserved4000plus", plain(DataTypeId::Int32)},
        {"qty", plain(DataTypeId::Float64)},
        {"price", plain(DataTypeId::Float64)},
        {"priceoffset", plain(DataTypeId::Float64)},
        {"percentage", plain(DataTypeId::Float64)},
        {"amt", plain(DataTypeId::Float64)},
        {"utctimestamp", utc_ns},
        {"tztimestamp", utc_ns},
        {"utctimeonly", time_ns},
        {"localmkttime", time_ns},
        {"utcdate", utc_ns},
        {"utcdateonly", utc_ns},
        {"localmktdate", naive_ns},
        {"localmktdatetime", naive_ns},
        {"tztimeonly", utc_ns},
        {"multiplecharvalue", plain(DataTypeId::Utf8String)},
        {"multiplestringvalue", plain(DataTypeId::Utf8String)},
        {"xid", plain(DataTypeId::Utf8String)},
        {"xidref", plain(DataTypeId::Utf8String)},
        {"data", plain(DataTypeId::Binary)},
        {"xmldata", plain(DataTypeId::Binary)},
    };
  }();
  return names;
}

}  // namespace

std::span<const LogicalName> logical_names() { return table(); }

std::optional<DataType> lookup_logical_name(std::string_view key) {
  for (const LogicalName& entry : table()) {
    if (entry.key == key) return entry.datatype;
  }
  return std::nullopt;
}

Result<DataType> check_logical_name(std::string_view text) {
  const std::string key = string::loose_name_key(unicode::trim_white_space(text));
  if (auto found = lookup_logical_name(key)) return *found;
  std::string keys;
  for (const LogicalName& entry : table()) {
    if (!keys.empty()) keys += ", ";
    keys += entry.key;
  }
  return Error(err::InvalidDataType{
      "logical", text::display::expected_got("a registered logical name (" + keys + ")",
                                             quoted_form(text))});
}

}  // namespace tessmar::vocabulary
