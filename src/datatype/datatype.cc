#include "datatype/datatype.h"

namespace tessmar {
namespace {

bool is_temporal_with_unit(DataTypeId id) {
  switch (id) {
    case DataTypeId::DateTime64:
    case DataTypeId::Time32:
    case DataTypeId::Time64:
    case DataTypeId::Duration32:
    case DataTypeId::Duration64:
    case DataTypeId::Interval:
      return true;
    default:
      return false;
  }
}

bool needs_parameters(DataTypeId id) {
  const auto b = static_cast<std::uint8_t>(id);
  if (has_width(id) || is_temporal_with_unit(id)) return true;
  if (b >= 0x29 && b <= 0x2C) return true;  // decimals
  if (b >= 0x91 && b <= 0x9B) return true;  // series, struct, map, union, dictionary, run-end
  return id == DataTypeId::Geometry || id == DataTypeId::Geography;
}

// A zone name as quoted text: backslash, quote, tab, line feed and carriage
// return escaped by name, other control characters as \u and four hex digits.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

bool has_width(DataTypeId id) {
  switch (id) {
    case DataTypeId::FixedBinary:
    case DataTypeId::SizedBinary:
    case DataTypeId::FixedUtf8String:
    case DataTypeId::SizedUtf8String:
    case DataTypeId::FixedAsciiString:
    case DataTypeId::SizedAsciiString:
    case DataTypeId::FixedCp1252String:
    case DataTypeId::SizedCp1252String:
      return true;
    default:
      return false;
  }
}

std::optional<DataType> DataType::plain(DataTypeId id) {
  if (!is_datatype_id(static_cast<std::uint8_t>(id)) || needs_parameters(id) ||
      id == DataTypeId::Int128 || id == DataTypeId::UInt128) {
    return std::nullopt;
  }
  return DataType(id);
}

std::optional<DataType> DataType::with_width(DataTypeId id, std::uint32_t width) {
  if (!has_width(id)) return std::nullopt;
  DataType t(id);
  t.width_ = width;
  return t;
}

DataType DataType::datetime64(TimeUnit unit, Timezone zone) {
  DataType t(DataTypeId::DateTime64);
  t.unit_ = unit;
  t.zone_ = zone;
  return t;
}

DataType DataType::time64(TimeUnit unit) {
  DataType t(DataTypeId::Time64);
  t.unit_ = unit;
  return t;
}

std::optional<std::uint32_t> DataType::width() const {
  if (!has_width(id_)) return std::nullopt;
  return width_;
}

void DataType::fmt_display(std::string& out) const {
  out += datatype_id_name(id_);
  if (has_width(id_)) {
    out += "(" + std::to_string(width_) + ")";
  } else if (is_temporal_with_unit(id_)) {
    out += "(";
    out += time_unit_text(unit_);
    if (id_ == DataTypeId::DateTime64 && !zone_.is_naive()) {
      out += ",";
      append_quoted(out, zone_.name());
    }
    out += ")";
  }
}

std::string DataType::display() const {
  std::string out;
  fmt_display(out);
  return out;
}

}  // namespace tessmar
