#include "parser/compact_text.h"

#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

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

template <class Int>
void append_number(std::string& out, Int value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// One pending piece of a compact text. Nested types are written through an
// explicit stack so that a type nested past any bound still prints without
// exhausting the call stack.
struct Step {
  enum class Kind : std::uint8_t {
    Type,       // a data type's text
    Field,      // a field's text
    FieldTail,  // ",nullable=...,metadata={...})" of a field whose type is written
    Member,     // ",id=" and the member field of a union
    Length,     // ",length)" of a fixed-size serie
    Literal,    // a static text
  };
  Kind kind;
  const void* item;
};

class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void write(Step first) {
    step(first);
    while (!pending_.empty()) {
      const Step next = pending_.back();
      pending_.pop_back();
      step(next);
    }
  }

 private:
  void push(Step::Kind kind, const void* item) { pending_.push_back({kind, item}); }
  void push_literal(const char* text) { push(Step::Kind::Literal, text); }

  void step(Step s) {
    switch (s.kind) {
      case Step::Kind::Type: return type(*static_cast<const DataType*>(s.item));
      case Step::Kind::Field: return field(*static_cast<const Field*>(s.item));
      case Step::Kind::FieldTail: return field_tail(*static_cast<const Field*>(s.item));
      case Step::Kind::Member: {
        const auto& member = *static_cast<const UnionMember*>(s.item);
        out_ += ',';
        append_number(out_, static_cast<int>(member.type_id));
        out_ += '=';
        return field(member.field);
      }
      case Step::Kind::Length:
        out_ += ',';
        append_number(out_, static_cast<const DataType*>(s.item)->length());
        out_ += ')';
        return;
      case Step::Kind::Literal:
        out_ += static_cast<const char*>(s.item);
        return;
    }
  }

  void field(const Field& f) {
    out_ += "field(";
    write_json_string(out_, f.name());
    out_ += ',';
    push(Step::Kind::FieldTail, &f);
    type(f.dtype());
  }

  void field_tail(const Field& f) {
    out_ += f.nullable() ? ",nullable=true" : ",nullable=false";
    if (const DictionaryOptions* options = f.dictionary_options()) {
      if (options->dictionary_id != 0) {
        out_ += ",dictionary_id=";
        append_number(out_, options->dictionary_id);
      }
      if (options->dictionary_is_ordered) out_ += ",dictionary_is_ordered=true";
    }
    out_ += ",metadata={";
    bool first = true;
    for (const auto& [key, value] : f.metadata().entries()) {
      if (!first) out_ += ',';
      first = false;
      write_json_string(out_, key);
      out_ += ':';
      write_json_string(out_, value);
    }
    out_ += "})";
  }

  // Writes the opening of a type and pushes what follows it, last piece first.
  void type(const DataType& t) {
    const DataTypeTag tag = t.tag();
    if (has_width(tag)) {
      out_ += t.id().name();
      out_ += '(';
      append_number(out_, t.width());
      out_ += ')';
      return;
    }
    if (is_unit_tag(tag)) {
      out_ += t.id().name();
      out_ += '(';
      out_ += time_unit_text(t.unit());
      out_ += ')';
      return;
    }
    if (is_serie_tag(tag)) {
      out_ += t.id().name();
      out_ += '(';
      if (tag == DataTypeTag::FixedSizeSerie) {
        push(Step::Kind::Length, &t);
      } else {
        push_literal(")");
      }
      return field(t.item());
    }
    if (is_decimal_tag(tag)) {
      out_ += t.id().name();
      out_ += '(';
      append_number(out_, static_cast<unsigned>(t.precision()));
      out_ += ',';
      append_number(out_, static_cast<int>(t.scale()));
      out_ += ')';
      return;
    }
    switch (tag) {
      case DataTypeTag::DateTime64:
        out_ += "datetime64(";
        out_ += time_unit_text(t.unit());
        if (!t.timezone().is_naive()) {
          out_ += ',';
          write_quoted_text(out_, t.timezone().name());
        }
        out_ += ')';
        return;
      case DataTypeTag::Struct: {
        out_ += "struct(";
        push_literal(")");
        const std::span<const Field> children = t.children();
        for (std::size_t i = children.size(); i > 0; --i) {
          push(Step::Kind::Field, &children[i - 1]);
          if (i > 1) push_literal(",");
        }
        return;
      }
      case DataTypeTag::Union: {
        out_ += "union(";
        out_ += union_mode_name(t.union_mode());
        push_literal(")");
        const std::span<const UnionMember> members = t.members();
        for (std::size_t i = members.size(); i > 0; --i) push(Step::Kind::Member, &members[i - 1]);
        return;
      }
      case DataTypeTag::Dictionary:
        out_ += "dictionary(";
        push_literal(")");
        push(Step::Kind::Type, &t.dictionary().value);
        push_literal(",");
        return type(t.dictionary().key);
      case DataTypeTag::Map:
      case DataTypeTag::SortedMap:
        out_ += "map(";
        push_literal(t.keys_sorted() ? ",keys_sorted=true)" : ",keys_sorted=false)");
        return field(t.entries());
      case DataTypeTag::RunEndEncoded:
        out_ += "run_end_encoded(";
        push_literal(")");
        push(Step::Kind::Field, &t.run_end().values);
        push_literal(",");
        return field(t.run_end().run_ends);
      case DataTypeTag::Geometry:
      case DataTypeTag::Geography: {
        const GeospatialParameters& g = t.geospatial();
        const bool spherical = !g.algorithm || *g.algorithm == EdgeAlgorithm::Spherical;
        const bool plain = g.crs == GeospatialParameters::kDefaultCrs &&
                           (tag == DataTypeTag::Geometry || spherical);
        out_ += t.id().name();
        if (plain) return;
        out_ += '(';
        write_quoted_text(out_, g.crs.view());
        if (tag == DataTypeTag::Geography && !spherical) {
          out_ += ',';
          out_ += edge_algorithm_name(*g.algorithm);
        }
        out_ += ')';
        return;
      }
      default:
        out_ += t.id().name();
        return;
    }
  }

  std::string& out_;
  std::vector<Step> pending_;
};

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

void write_datatype_text(std::string& out, const DataType& dtype) {
  CompactWriter(out).write({Step::Kind::Type, &dtype});
}

void write_field_text(std::string& out, const Field& field) {
  CompactWriter(out).write({Step::Kind::Field, &field});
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
