/*
 * Writes a data type or field as one line of text, appended to the caller's string. A writer emits
 * the piece that comes next straight away and leaves whatever must follow it, such as a closing
 * bracket, a field's tail or the remaining children, on a last-in, first-out stack. Its loop pops
 * and writes those pieces until none are left. Since a later push is written sooner, each method
 * has to push what follows before it descends into a nested type. The free functions and both
 * display methods start such a writer for one root.
 */
#include "parser/compact_text.h"

#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"
#include "field/field.h"
#include "json/json.h"

namespace tessmar::parser {
namespace {

template <class Int>
void append_number(std::string& out, Int value) {
  // A 64-bit integer needs at most 20 characters, as in -9223372036854775808, so the buffer holds
  // it and ec is not consulted. to_chars writes no terminator, hence the append up to end.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// One pending piece of a compact text. Nested types are written through an
// explicit stack so that a type nested past any bound still prints without
// exhausting the call stack; a struct or union keeps one entry for its
// remaining children, so the stack grows with depth, not width.
struct Step {
  enum class Kind : std::uint8_t {
    Type,       // a data type's text
    Field,      // a field's text
    FieldTail,  // ",nullable=...,metadata={...})" of a field whose type is written
    Children,   // the struct children or union members from `index` on, then ")"
    Length,     // ",length)" of a fixed-size serie
    MapTail,    // ",keys_sorted=...)" of a map
    Comma,
    Close,
  };
  Kind kind;
  // Read by Children alone; other kinds leave it 0.
  std::uint32_t index;
  // Points to a DataType or a Field as kind decides, and step casts it back on that basis, so a
  // push must pair the two correctly. The pointee is borrowed and must outlive the write.
  const void* item;
};

class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void write(Step first) {
    // Run directly, so a root that leaves nothing pending, such as int32, never allocates the
    // stack.
    step(first);
    while (!pending_.empty()) {
      // Copied and popped before it runs: step may push, which can reallocate the vector and puts
      // new pieces on top.
      const Step next = pending_.back();
      pending_.pop_back();
      step(next);
    }
  }

 private:
  void push(Step::Kind kind, const void* item = nullptr, std::uint32_t index = 0) {
    if (pending_.capacity() == 0) pending_.reserve(16);  // one allocation covers common depths
    pending_.push_back({kind, index, item});
  }

  void step(Step s) {
    switch (s.kind) {
      case Step::Kind::Type: return type(*static_cast<const DataType*>(s.item));
      case Step::Kind::Field: return field(*static_cast<const Field*>(s.item));
      case Step::Kind::FieldTail: return field_tail(*static_cast<const Field*>(s.item));
      case Step::Kind::Children: return next_child(*static_cast<const DataType*>(s.item), s.index);
      case Step::Kind::Length:
        out_ += ',';
        append_number(out_, static_cast<const DataType*>(s.item)->length());
        out_ += ')';
        return;
      case Step::Kind::MapTail:
        out_ += static_cast<const DataType*>(s.item)->keys_sorted() ? ",keys_sorted=true)" : ",keys_sorted=false)";
        return;
      case Step::Kind::Comma:
        out_ += ',';
        return;
      case Step::Kind::Close:
        out_ += ')';
        return;
    }
  }

  // Writes the child at `index` of a struct or union, or the closing bracket after the last.
  void next_child(const DataType& t, std::uint32_t index) {
    if (t.tag() == DataTypeTag::Union) {
      const std::span<const UnionMember> members = t.members();
      // Testing before writing also covers a type with no children: struct() gets its bracket at
      // index 0.
      if (index == members.size()) {
        out_ += ')';
        return;
      }
      // The rest of the members goes below the tail that field pushes for this one, so this member
      // is finished before the next begins.
      push(Step::Kind::Children, &t, index + 1);
      // Unconditional, because the union's mode already stands before member 0; a struct's first
      // child has nothing before it.
      out_ += ',';
      append_number(out_, static_cast<int>(members[index].type_id));
      out_ += '=';
      return field(members[index].field);
    }
    const std::span<const Field> children = t.children();
    if (index == children.size()) {
      out_ += ')';
      return;
    }
    push(Step::Kind::Children, &t, index + 1);
    if (index > 0) out_ += ',';
    field(children[index]);
  }

  void field(const Field& f) {
    out_ += "field(";
    json::write_string(f.name(), out_);
    out_ += ',';
    // Pushed before the type is written, so that pieces the type pushes land above it and come out
    // first.
    push(Step::Kind::FieldTail, &f);
    type(f.dtype());
  }

  void field_tail(const Field& f) {
    out_ += f.nullable() ? ",nullable=true" : ",nullable=false";
    if (const DictionaryOptions* options = f.dictionary_options()) {
      // Id 0 and unordered are left out, so a field with just those options prints like one
      // without options.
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
      json::write_string(key, out_);
      out_ += ':';
      json::write_string(value, out_);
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
      // Both kinds write the closing bracket; Length puts the list size before it, after the whole
      // item field.
      push(tag == DataTypeTag::FixedSizeSerie ? Step::Kind::Length : Step::Kind::Close, &t);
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
          json::write_quoted_text(t.timezone().name(), out_);
        }
        out_ += ')';
        return;
      case DataTypeTag::Struct:
        out_ += "struct(";
        return next_child(t, 0);
      case DataTypeTag::Union:
        out_ += "union(";
        out_ += union_mode_name(t.union_mode());
        return next_child(t, 0);
      case DataTypeTag::Dictionary:
        out_ += "dictionary(";
        // Pushed in reverse of the text. For dictionary(uint8,fixed_ascii(2)) the key is written
        // at once, then the pops give the comma, the value and the bracket.
        push(Step::Kind::Close);
        push(Step::Kind::Type, &t.dictionary().value);
        push(Step::Kind::Comma);
        return type(t.dictionary().key);
      case DataTypeTag::Map:
      // Both tags print as map; the sortedness appears only in the tail, taken from keys_sorted().
      case DataTypeTag::SortedMap:
        out_ += "map(";
        push(Step::Kind::MapTail, &t);
        return field(t.entries());
      case DataTypeTag::RunEndEncoded:
        out_ += "run_end_encoded(";
        push(Step::Kind::Close);
        push(Step::Kind::Field, &t.run_end().values);
        push(Step::Kind::Comma);
        return field(t.run_end().run_ends);
      case DataTypeTag::Geometry:
      case DataTypeTag::Geography: {
        const GeospatialParameters& g = t.geospatial();
        // An absent algorithm counts as spherical, so both spellings give the same text.
        const bool spherical = !g.algorithm || *g.algorithm == EdgeAlgorithm::Spherical;
        // The bare name needs the default CRS and, for a geography, spherical edges. With another
        // algorithm even the default CRS is written, since the algorithm comes second:
        // geography("OGC:CRS84",vincenty).
        const bool plain = g.crs == GeospatialParameters::kDefaultCrs &&
                           (tag == DataTypeTag::Geometry || spherical);
        out_ += t.id().name();
        if (plain) return;
        out_ += '(';
        json::write_quoted_text(g.crs.view(), out_);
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
  // The back is the next piece to write.
  std::vector<Step> pending_;
};

}  // namespace

// Adds to out without clearing it.
void write_datatype_text(std::string& out, const DataType& dtype) {
  CompactWriter(out).write({Step::Kind::Type, 0, &dtype});
}

void write_field_text(std::string& out, const Field& field) {
  CompactWriter(out).write({Step::Kind::Field, 0, &field});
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
