// The texts of a field beyond its compact form: the indented tree of the
// alternate form and the short summary of difference reports.
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "parser/compact_text.h"

namespace tessmar {
namespace {

bool summarised_by_keyword(DataTypeTag tag) {
  return is_serie_tag(tag) || tag == DataTypeTag::Struct || tag == DataTypeTag::Map ||
         tag == DataTypeTag::SortedMap || tag == DataTypeTag::Union || tag == DataTypeTag::Variant;
}

}  // namespace

void Field::fmt_text(std::string& out, bool alternate) const {
  if (alternate) {
    fmt_tree(out, *this, 0);
  } else {
    parser::write_field_text(out, *this);
  }
}

void Field::fmt_tree(std::string& out, const Field& field, std::size_t indent) {
  // Depth first with an explicit stack: a tree nested past any bound still prints.
  std::vector<std::pair<const Field*, std::size_t>> pending{{&field, indent}};
  bool first = true;
  while (!pending.empty()) {
    const auto [f, n] = pending.back();
    pending.pop_back();
    if (!first) out += '\n';
    first = false;
    out.append(n, ' ');
    out += f->name();
    out += ": ";
    parser::write_datatype_text(out, f->dtype());
    out += f->nullable() ? ", nullable" : ", required";
    if (const DictionaryOptions* options = f->dictionary_options()) {
      if (options->dictionary_id != 0) out += ", dictionary_id=" + std::to_string(options->dictionary_id);
      if (options->dictionary_is_ordered) out += ", dictionary_is_ordered";
    }
    for (const auto& [key, value] : f->metadata().entries()) {
      out += '\n';
      out.append(n + 2, ' ');
      out += '@';
      out += key;
      out += " = ";
      out += value;
    }
    const DataType& t = f->dtype();
    for (std::size_t i = t.child_count(); i > 0; --i) pending.emplace_back(&t.child_at(i - 1), n + 2);
  }
}

namespace {

// The difference reports quote the name; the older short form writes it bare.
std::string short_summary(const Field& field, std::string_view name_text) {
  const DataType& dtype = field.dtype();
  const DataType* inner = &dtype;
  while (true) {
    if (inner->tag() == DataTypeTag::Dictionary) {
      inner = &inner->dictionary().value;
    } else if (inner->tag() == DataTypeTag::RunEndEncoded) {
      inner = &inner->run_end().values.dtype();
    } else {
      break;
    }
  }
  std::string out = "field(name=";
  out += name_text;
  out += ",dtype=";
  if (summarised_by_keyword(inner->tag())) {
    out += dtype.id().name();
  } else {
    parser::write_datatype_text(out, dtype);
  }
  out += field.nullable() ? ",nullable=true" : ",nullable=false";
  if (const DictionaryOptions* options = field.dictionary_options()) {
    out += ",dictionary_id=" + std::to_string(options->dictionary_id);
    if (options->dictionary_is_ordered) out += ",dictionary_is_ordered=true";
  }
  out += ')';
  return out;
}

}  // namespace

std::string Field::diff_text(bool full) const {
  if (full) return display();
  return short_summary(*this, name());
}

std::string Field::summary_text(bool with_metadata) const {
  if (with_metadata) return display();
  return short_summary(*this, quoted_form(name()));
}

}  // namespace tessmar
