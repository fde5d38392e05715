#include "fix/codec/settings.h"

#include "datatype/datatype.h"
#include "fix/msgtype.h"
#include "fix/registry.h"

namespace tessmar::fix::codec {

namespace {

tessmar::Field field_of_tag(const FixRegistry& registry, std::uint32_t tag, std::string_view name) {
  if (const tessmar::Field* found = registry.field_by_tag(tag)) return *found;
  FieldMetadata metadata;
  metadata.insert("FIX:tag", std::to_string(tag));
  return tessmar::Field(SmallString(name), DataType(DataTypeTag::Utf8String), false, std::move(metadata));
}

bool space_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

CodecSettings CodecSettings::for_registry(std::shared_ptr<const FixRegistry> registry) {
  CodecSettings settings;
  settings.beginstring = field_of_tag(*registry, 8, "BeginString");
  settings.direction = field_of_tag(*registry, 385, "MsgDirection");
  settings.registry = std::move(registry);
  return settings;
}

bool is_codec_null(const CodecSettings& codec, std::string_view value) {
  if (codec.null_values.empty()) return false;
  while (!value.empty() && space_ascii(value.front())) value.remove_prefix(1);
  while (!value.empty() && space_ascii(value.back())) value.remove_suffix(1);
  for (const std::string& spelling : codec.null_values) {
    if (spelling.size() != value.size()) continue;
    bool equal = true;
    for (std::size_t at = 0; at < value.size() && equal; ++at) equal = lower_ascii(spelling[at]) == lower_ascii(value[at]);
    if (equal) return true;
  }
  return false;
}

SplitFrame split_frame(std::string_view bytes, char separator) {
  SplitFrame split;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find(separator, start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        split.malformed.push_back(piece);
      } else {
        split.pairs.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
      }
    }
    start = end + 1;
  }
  return split;
}

const MsgType* message_definition(const FixRegistry& registry, std::string_view spelling) {
  const auto& entries = registry.catalog.entries;
  if (const auto found = registry.catalog.code_index.find(spelling); found != registry.catalog.code_index.end()) {
    return found->second < entries.size() ? entries[found->second].message.get() : nullptr;
  }
  const tessmar::Field* field = registry.msgtype_by_code(spelling);
  if (field == nullptr) return nullptr;
  for (const CatalogEntry& entry : registry.catalog.entries) {
    if (&entry.field == field) return entry.message.get();
  }
  return nullptr;
}

FramePairs frame_pairs(const CodecSettings& codec, std::span<const BorrowedPair> pairs) {
  FramePairs out;
  out.pairs.reserve(pairs.size());
  for (const BorrowedPair& pair : pairs) {
    out.pairs.push_back({pair.key, pair.value, 0, true});
    if (!out.msgtype && pair.key == "35") out.msgtype = std::string(pair.value);
  }
  if (out.msgtype && codec.registry) out.definition = message_definition(*codec.registry, *out.msgtype);
  return out;
}

}  // namespace tessmar::fix::codec
