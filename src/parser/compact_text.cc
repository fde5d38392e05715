#include "parser/compact_text.h"

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar::parser {
namespace {

// Escapes the controls U+0000 to U+001F and U+007F to U+009F as \u00xx;
// `short_escape` gives the two-character escapes a writer knows.
template <class ShortEscape>
void write_escaped(std::string& out, std::string_view text, ShortEscape short_escape) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const char e = short_escape(c)) {
      out += '\\';
      out += e;
      continue;
    }
    unsigned code = 0x110000;  // none; the escaped controls all lie below U+0100
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        ++i;
      }
    }
    if (code < 0x110000) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void write_keyword_with(std::string& out, const DataType& t, std::string_view argument) {
  out += t.id().name();
  out += '(';
  out += argument;
  out += ')';
}

}  // namespace

void write_quoted_text(std::string& out, std::string_view text) {
  write_escaped(out, text, [](unsigned char c) -> char {
    switch (c) {
      case '\\': return '\\';
      case '"': return '"';
      case '\t': return 't';
      case '\n': return 'n';
      case '\r': return 'r';
      default: return 0;
    }
  });
}

void write_json_string(std::string& out, std::string_view text) {
  write_escaped(out, text, [](unsigned char c) -> char {
    switch (c) {
      case '\b': return 'b';
      case '\t': return 't';
      case '\n': return 'n';
      case '\f': return 'f';
      case '\r': return 'r';
      case '"': return '"';
      case '\\': return '\\';
      default: return 0;
    }
  });
}

void write_datatype_text(std::string& out, const DataType& t) {
  const DataTypeTag tag = t.tag();
  if (has_width(tag)) return write_keyword_with(out, t, std::to_string(t.width()));
  if (is_unit_tag(tag)) return write_keyword_with(out, t, time_unit_text(t.unit()));
  if (tag == DataTypeTag::FixedSizeSerie) {
    out += "fixed_size_serie(";
    write_field_text(out, t.item());
    out += ',' + std::to_string(t.length()) + ')';
    return;
  }
  if (is_serie_tag(tag)) {
    out += t.id().name();
    out += '(';
    write_field_text(out, t.item());
    out += ')';
    return;
  }
  if (is_decimal_tag(tag)) {
    return write_keyword_with(out, t, std::to_string(t.precision()) + "," + std::to_string(t.scale()));
  }
  switch (tag) {
    case DataTypeTag::DateTime64:
      out += "datetime64(";
      out += time_unit_text(t.unit());
      if (!t.timezone().is_naive()) {
        out += ',';
        write_quoted_text(out, t.timezone().name());
      }
      out += ')';
      return;
    case DataTypeTag::Struct: {
      out += "struct(";
      bool first = true;
      for (const Field& child : t.children()) {
        if (!first) out += ',';
        first = false;
        write_field_text(out, child);
      }
      out += ')';
      return;
    }
    case DataTypeTag::Union:
      out += "union(";
      out += union_mode_name(t.union_mode());
      for (const UnionMember& m : t.members()) {
        out += ',' + std::to_string(static_cast<int>(m.type_id)) + '=';
        write_field_text(out, m.field);
      }
      out += ')';
      return;
    case DataTypeTag::Dictionary:
      out += "dictionary(";
      write_datatype_text(out, t.dictionary().key);
      out += ',';
      write_datatype_text(out, t.dictionary().value);
      out += ')';
      return;
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      out += "map(";
      write_field_text(out, t.entries());
      out += t.keys_sorted() ? ",keys_sorted=true)" : ",keys_sorted=false)";
      return;
    case DataTypeTag::RunEndEncoded:
      out += "run_end_encoded(";
      write_field_text(out, t.run_end().run_ends);
      out += ',';
      write_field_text(out, t.run_end().values);
      out += ')';
      return;
    case DataTypeTag::Geometry:
    case DataTypeTag::Geography: {
      const GeospatialParameters& g = t.geospatial();
      const bool spherical = !g.algorithm || *g.algorithm == EdgeAlgorithm::Spherical;
      const bool plain = g.crs == GeospatialParameters::kDefaultCrs &&
                         (tag == DataTypeTag::Geometry || spherical);
      out += t.id().name();
      if (plain) return;
      out += '(';
      write_quoted_text(out, g.crs.view());
      if (tag == DataTypeTag::Geography && !spherical) {
        out += ',';
        write_quoted_text(out, edge_algorithm_name(*g.algorithm));
      }
      out += ')';
      return;
    }
    default:
      out += t.id().name();
      return;
  }
}

void write_field_text(std::string& out, const Field& field) {
  out += "field(";
  write_json_string(out, field.name());
  out += ',';
  write_datatype_text(out, field.dtype());
  out += field.nullable() ? ",nullable=true" : ",nullable=false";
  if (const DictionaryOptions* options = field.dictionary_options()) {
    if (options->dictionary_id != 0) out += ",dictionary_id=" + std::to_string(options->dictionary_id);
    if (options->dictionary_is_ordered) out += ",dictionary_is_ordered=true";
  }
  out += ",metadata={";
  bool first = true;
  for (const auto& [key, value] : field.metadata().entries()) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, key);
    out += ':';
    write_json_string(out, value);
  }
  out += "})";
}

}  // namespace tessmar::parser

namespace tessmar {

std::string DataType::display() const {
  std::string out;
  parser::write_datatype_text(out, *this);
  return out;
}

std::string Field::display() const {
  std::string out;
  parser::write_field_text(out, *this);
  return out;
}

}  // namespace tessmar
