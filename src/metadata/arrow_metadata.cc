// Field metadata to and from the key/value metadata of Arrow fields.
#include <arrow/util/key_value_metadata.h>

#include <atomic>

#include "metadata/metadata.h"

namespace tessmar {

ArrowMetadataEntries FieldMetadata::into_arrow_metadata() && {
  ArrowMetadataEntries out;
  if (map_->empty()) return out;
  out.keys.reserve(map_->size());
  out.values.reserve(map_->size());
  // A map no other handle sees gives its nodes up: keys and values move, no text is copied.
  // The fence orders the last other holder's reads before these moves, as for a write.
  if (map_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    Map& map = *map_;
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      out.keys.push_back(std::move(node.key()));
      out.values.push_back(std::move(node.mapped()));
    }
    *this = FieldMetadata();
    return out;
  }
  for (const auto& [key, value] : *map_) {
    out.keys.push_back(key);
    out.values.push_back(value);
  }
  return out;
}

Result<FieldMetadata> FieldMetadata::from_arrow_metadata(const arrow::KeyValueMetadata* metadata) {
  if (metadata == nullptr || metadata->size() == 0) return FieldMetadata();
  Map map;
  for (std::int64_t i = 0; i < metadata->size(); ++i) {
    TM_ASSIGN_OR_RETURN(auto entry, metadata::validate_entry(metadata->key(i), metadata->value(i)));
    if (map.contains(entry.first)) return Error(err::DuplicateMetadataKey{entry.first});
    map.emplace(std::move(entry.first), std::move(entry.second));
  }
  return into_shared(std::move(map));
}

}  // namespace tessmar
