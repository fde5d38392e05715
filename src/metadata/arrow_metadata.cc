// Field metadata to and from the key/value metadata of Arrow fields.
#include <arrow/util/key_value_metadata.h>

#include <algorithm>
#include <atomic>
#include <vector>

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
    for (auto& [key, value] : map_->items_) {
      out.keys.push_back(std::move(key));
      out.values.push_back(std::move(value));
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
  // Arrow keeps its entries in no defined order; validating in key byte order
  // makes the reported error the same for every order of one set of entries.
  std::vector<std::int64_t> order(static_cast<std::size_t>(metadata->size()));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  const auto& keys = metadata->keys();
  const auto& values = metadata->values();
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
  });
  Map map;
  for (std::int64_t i : order) {
    TM_ASSIGN_OR_RETURN(auto entry, metadata::validate_entry(keys[static_cast<std::size_t>(i)],
                                                             values[static_cast<std::size_t>(i)]));
    if (map.contains(entry.first)) return Error(err::DuplicateMetadataKey{entry.first});
    map.emplace(std::move(entry.first), std::move(entry.second));
  }
  return into_shared(std::move(map));
}

}  // namespace tessmar
