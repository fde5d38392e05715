#include "datatype/layout_parameters.h"

#include <optional>

#include "charset/charset.h"
#include "json/json.h"
#include "string/loose.h"
#include "string/string_arguments.h"
#include "xxhash/xxhash.h"

namespace tessmar {
namespace {

// The members of a parameters document after the JSON reading step.
struct Document {
  std::string layout;
  std::optional<std::string> charset;
  std::optional<std::uint32_t> fixed;
  std::optional<std::uint32_t> max;
};

Error invalid(StaticText kind, std::string reason) { return Error(err::InvalidDataType{kind, std::move(reason)}); }

// An unsigned 32-bit JSON integer, or null as none.
Result<std::optional<std::uint32_t>> read_width(const json::Value& value, StaticText kind, std::string_view what) {
  if (value.is_null()) return std::optional<std::uint32_t>();
  std::optional<std::uint64_t> n;
  if (auto* u = std::get_if<std::uint64_t>(&value.repr())) n = *u;
  if (auto* i = std::get_if<std::int64_t>(&value.repr()); i != nullptr && *i >= 0) n = *i;
  if (!n || *n > UINT32_MAX) {
    return invalid(kind, "expected " + std::string(what) + ", got invalid value " + json::shown(value) +
                             ", expected u32");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

// The object form of the document; every failure reads "expected {what}, got …".
Result<Document> read_document(std::string_view text, StaticText kind, std::string_view what) {
  auto parsed = json::parse(text);
  if (auto* error = std::get_if<JsonError>(&parsed)) {
    return invalid(kind, "expected " + std::string(what) + ", got " + error->display());
  }
  const json::Value& root = std::get<json::Value>(parsed);
  if (root.as_object() == nullptr) {
    return invalid(kind, "expected " + std::string(what) + ", got " + json::shown(root));
  }
  Document doc;
  const json::Value* layout = root.find("layout");
  if (layout == nullptr) return invalid(kind, "expected " + std::string(what) + ", got missing field `layout`");
  if (layout->as_string() == nullptr) {
    return invalid(kind, "expected " + std::string(what) + ", got invalid type " + json::shown(*layout) +
                             " for `layout`, expected a string");
  }
  doc.layout = *layout->as_string();
  if (const json::Value* charset = root.find("charset"); charset != nullptr && !charset->is_null()) {
    if (charset->as_string() == nullptr) {
      return invalid(kind, "expected " + std::string(what) + ", got invalid type " + json::shown(*charset) +
                               " for `charset`, expected a string");
    }
    doc.charset = *charset->as_string();
  }
  if (const json::Value* fixed = root.find("fixed")) {
    TM_ASSIGN_OR_RETURN(doc.fixed, read_width(*fixed, kind, what));
  }
  if (const json::Value* max = root.find("max")) {
    TM_ASSIGN_OR_RETURN(doc.max, read_width(*max, kind, what));
  }
  return doc;
}

std::string some(std::optional<std::uint32_t> n) {
  return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
}

Error zero_width(StaticText kind) { return invalid(kind, "expected a width of at least one byte, got 0"); }

// The charset family of a string leaf (0 utf-8, 1 us-ascii, 2 windows-1252)
// and its layout position (plain, large, view, large view, fixed, sized).
std::uint32_t family(DataTypeTag leaf) { return string_code(leaf) / 6; }
std::uint32_t position(DataTypeTag leaf) { return string_code(leaf) % 6; }
DataTypeTag string_leaf(std::uint32_t family, std::uint32_t position) {
  return static_cast<DataTypeTag>(static_cast<std::uint32_t>(DataTypeTag::Utf8String) + 6 * family + position);
}
constexpr std::uint32_t kFixed = 4;
constexpr std::uint32_t kSized = 5;

constexpr Charset kFamilyCharsets[] = {Charset::Utf8, Charset::UsAscii, Charset::Windows1252};

std::string_view keyword(DataTypeTag tag) { return DataTypeId::of(tag).name(); }

// The string leaf a layout text names, by any of its spellings.
std::optional<DataTypeTag> string_leaf_of(std::string_view layout) {
  const std::optional<std::uint8_t> code = string::leaf_from_key(string::loose_name_key(layout));
  if (!code) return std::nullopt;
  return string_leaf(*code / 6, *code % 6);
}

// The byte layouts by the loose keys of their spellings.
struct ByteSpelling {
  std::string_view key;
  std::uint8_t layout;
};
constexpr ByteSpelling kByteSpellings[] = {
    {"blob", 0},        {"bytes", 0},           {"bytea", 0},           {"binary", 0},
    {"varbinary", 0},   {"largebinary", 1},     {"binaryview", 2},      {"largebinaryview", 3},
    {"fixedbinary", 4}, {"fixedsizebinary", 4}, {"sizedbinary", 5},     {"varbinarybounded", 5},
};

// "fixed":N (fixed leaves) or "max":N (sized leaves) and the closing brace.
void close_document(std::string& out, bool fixed, bool sized, std::uint32_t bound) {
  if (fixed) out += ",\"fixed\":" + std::to_string(bound);
  if (sized) out += ",\"max\":" + std::to_string(bound);
  out += '}';
}

// The display text of a leaf: its keyword, and the bound in parentheses on a
// bounded leaf.
std::string spelling(DataTypeTag leaf, std::uint32_t bound) {
  std::string out(keyword(leaf));
  if (has_width(leaf)) out += "(" + std::to_string(bound) + ")";
  return out;
}

std::uint64_t spelling_hash(const std::string& text) {
  Digester digester;
  digester.update(text);
  return digester.finish_u64();
}

}  // namespace

Result<StringParameters> StringParameters::from_spelling(std::string_view layout,
                                                        std::optional<std::string_view> charset,
                                                        std::optional<std::uint32_t> bound) {
  const std::string key = string::loose_name_key(layout);
  const std::optional<std::uint8_t> found = string::leaf_from_key(key);
  if (!found) return invalid("string", "expected a string layout, got " + quoted_form(layout));
  std::uint8_t leaf = *found;
  if (charset) {
    if (!string::charset_free_layout(key)) {
      return invalid("string", "expected no charset on " + std::string(layout) + ", got " + quoted_form(*charset) +
                                   "; string is the spelling that takes one");
    }
    TM_ASSIGN_OR_RETURN(const Charset parsed, Charset::parse(*charset));
    // The bound is applied below, so the restatement carries a placeholder one.
    TM_ASSIGN_OR_RETURN(const string::LeafBound restated, string::restate_in_charset({leaf, 1}, parsed));
    leaf = restated.leaf;
  }
  TM_ASSIGN_OR_RETURN(const string::LeafBound resolved, string::expect_string_datatype(leaf, bound));
  return StringParameters{string_leaf(resolved.leaf / 6, resolved.leaf % 6), resolved.bound};
}

std::string_view StringParameters::layout_name() const { return keyword(leaf); }

std::string_view StringParameters::charset_name() const { return kFamilyCharsets[family(leaf)].name().view(); }

std::optional<std::uint32_t> StringParameters::bound_if_any() const {
  return has_width(leaf) ? std::optional<std::uint32_t>(bound) : std::nullopt;
}

std::string StringParameters::text() const { return spelling(leaf, bound); }

std::uint64_t StringParameters::stable_hash() const { return spelling_hash(text()); }

Result<BytesParameters> BytesParameters::from_spelling(std::string_view layout, std::optional<std::uint32_t> bound) {
  TM_ASSIGN_OR_RETURN(const LayoutName name, ByteLayout::parse(layout));
  return make(name.code, bound);
}

std::string_view BytesParameters::layout_name() const { return keyword(leaf); }

std::optional<std::uint32_t> BytesParameters::bound_if_any() const {
  return has_width(leaf) ? std::optional<std::uint32_t>(bound) : std::nullopt;
}

std::string BytesParameters::text() const { return spelling(leaf, bound); }

std::uint64_t BytesParameters::stable_hash() const { return spelling_hash(text()); }

StringParameters StringParameters::of(const DataType& dtype) {
  return {dtype.tag(), has_width(dtype.tag()) ? dtype.width() : 0};
}

std::string StringParameters::to_json() const {
  std::string out = "{\"layout\":\"";
  out += keyword(leaf);
  out += "\",\"charset\":\"";
  out += kFamilyCharsets[family(leaf)].name().view();
  out += '"';
  close_document(out, position(leaf) == kFixed, position(leaf) == kSized, bound);
  return out;
}

Result<StringParameters> StringParameters::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Document doc, read_document(text, "string", "string parameters"));
  std::optional<DataTypeTag> found = string_leaf_of(doc.layout);
  if (!found) return invalid("string", "expected a string layout, got " + quoted_form(doc.layout));
  DataTypeTag leaf = *found;
  if (doc.charset) {
    auto charset = Charset::parse(*doc.charset);
    if (!charset.ok()) return invalid("string", charset.error().display());
    // The width is checked below, so the restatement carries a placeholder one.
    TM_ASSIGN_OR_RETURN(const string::LeafBound restated,
                        string::restate_in_charset({static_cast<std::uint8_t>(string_code(leaf)), 1}, *charset));
    leaf = string_leaf(restated.leaf / 6, restated.leaf % 6);
  }
  if (position(leaf) == kFixed) {
    if (!doc.fixed || doc.max) {
      return invalid("string", "expected one width on " + std::string(keyword(leaf)) + ", got fixed=" +
                                   some(doc.fixed) + " max=" + some(doc.max));
    }
    if (*doc.fixed == 0) return zero_width("string");
    return StringParameters{leaf, *doc.fixed};
  }
  if (doc.fixed) {
    return invalid("string", "expected a maximum on " + std::string(keyword(leaf)) + ", got fixed=" +
                                 std::to_string(*doc.fixed));
  }
  if (doc.max) {
    if (*doc.max == 0) return zero_width("string");
    return StringParameters{string_leaf(family(leaf), kSized), *doc.max};
  }
  if (position(leaf) == kSized) {
    return invalid("string", "expected a maximum on " + std::string(keyword(leaf)) + ", got none");
  }
  return StringParameters{leaf, 0};
}

BytesParameters BytesParameters::of(const DataType& dtype) {
  return {dtype.tag(), has_width(dtype.tag()) ? dtype.width() : 0};
}

std::string BytesParameters::to_extension_json() const {
  std::string out = "{\"layout\":\"";
  out += keyword(leaf);
  out += '"';
  close_document(out, leaf == DataTypeTag::FixedBinary, leaf == DataTypeTag::SizedBinary, bound);
  return out;
}

std::optional<std::uint8_t> ByteLayout::from_key(std::string_view loose_key) {
  for (const ByteSpelling& spelling : kByteSpellings) {
    if (spelling.key == loose_key) return spelling.layout;
  }
  return std::nullopt;
}

Result<LayoutName> ByteLayout::parse(std::string_view text) {
  if (auto layout = from_key(string::loose_name_key(text))) return LayoutName{*layout, 1};
  return invalid("bytes", "expected a byte layout, got " + quoted_form(text));
}

Result<LayoutName> parse_string_layout(std::string_view text) {
  std::optional<DataTypeTag> found = string_leaf_of(text);
  if (!found) return invalid("string", "expected a string layout, got " + quoted_form(text));
  return LayoutName{static_cast<std::uint8_t>(string_code(*found)), 1};
}

Result<DataType> string_type_of_layout(std::uint8_t code, std::uint32_t width) {
  if (code >= 18) return invalid("string", "expected a string layout code below 18, got " + std::to_string(code));
  const DataTypeTag leaf = string_leaf(code / 6, code % 6);
  if (!has_width(leaf)) return DataType(leaf);
  if (width == 0) return zero_width("string");
  return DataType::with_width(leaf, width);
}

Result<BytesParameters> BytesParameters::from_wire(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Document doc, read_document(text, "bytes", "byte parameters"));
  TM_ASSIGN_OR_RETURN(const LayoutName name, ByteLayout::parse(doc.layout));
  const auto leaf = static_cast<DataTypeTag>(static_cast<std::uint32_t>(DataTypeTag::Binary) + name.code);
  if (leaf == DataTypeTag::FixedBinary) {
    if (!doc.fixed || doc.max) {
      return invalid("bytes", "expected one width on fixed_binary, got fixed=" + some(doc.fixed) + " max=" +
                                  some(doc.max));
    }
    if (*doc.fixed == 0) return zero_width("bytes");
    return BytesParameters{leaf, *doc.fixed};
  }
  if (doc.fixed) {
    return invalid("bytes", "expected a maximum on " + std::string(keyword(leaf)) + ", got fixed=" +
                                std::to_string(*doc.fixed));
  }
  if (doc.max) {
    if (*doc.max == 0) return zero_width("bytes");
    return BytesParameters{DataTypeTag::SizedBinary, *doc.max};
  }
  if (leaf == DataTypeTag::SizedBinary) return invalid("bytes", "expected sized_binary(number), got none");
  return BytesParameters{leaf, 0};
}

Result<BytesParameters> BytesParameters::make(std::uint8_t code, std::optional<std::uint32_t> bound) {
  if (code >= 6) return invalid("bytes", "expected a byte layout code below 6, got " + std::to_string(code));
  const auto leaf = static_cast<DataTypeTag>(static_cast<std::uint32_t>(DataTypeTag::Binary) + code);
  if (!bound) {
    if (has_width(leaf)) return invalid("bytes", "expected " + std::string(keyword(leaf)) + "(number), got none");
    return BytesParameters{leaf, 0};
  }
  if (!has_width(leaf) && leaf != DataTypeTag::Binary) {
    return invalid("bytes", "expected no maximum on this layout; a bounded column is sized_binary(maximum)");
  }
  if (*bound == 0) return zero_width("bytes");
  return BytesParameters{leaf == DataTypeTag::Binary ? DataTypeTag::SizedBinary : leaf, *bound};
}

Status BytesParameters::check_value(std::uint8_t code, std::uint32_t width, std::string_view bytes) {
  if (code >= 6) return invalid("bytes", "expected a byte layout code below 6, got " + std::to_string(code));
  if (code < 4) return ok_status();
  if (width == 0) return zero_width("bytes");
  const bool fixed = code == 4;
  if (fixed ? bytes.size() == width : bytes.size() <= width) return ok_status();
  return Error(err::InvalidRecord{"$", std::string(fixed ? "expected exactly " : "expected at most ") +
                                           std::to_string(width) + " bytes, got " + std::to_string(bytes.size()) +
                                           " bytes"});
}

}  // namespace tessmar
