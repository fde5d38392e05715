#include "metadata/metadata.h"

#include <atomic>

#include "ascii/ascii_case.h"
#include "datatype/hash_sink.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

// The process keeps its own reference, so a write through any handle that
// holds the empty instance always copies first and the instance stays empty.
const std::shared_ptr<FieldMetadata::Map>& shared_empty() {
  static const auto* const instance =
      new std::shared_ptr<FieldMetadata::Map>(std::make_shared<FieldMetadata::Map>());
  return *instance;
}

// A scheme: an ASCII letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  if (text.empty()) return false;
  const char first = ascii::to_lower(text[0]);
  if (first < 'a' || first > 'z') return false;
  for (char c : text) {
    const char l = ascii::to_lower(c);
    if (!((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

Status check_plain_text(const std::string& key, std::string_view value) {
  if (value.empty()) return Error(err::InvalidMetadataValue{key, "value must not be empty"});
  if (unicode::control_character_at(value)) {
    return Error(err::InvalidMetadataValue{key, "value must not contain control characters"});
  }
  return ok_status();
}

Status check_bool_text(const std::string& key, std::string_view value) {
  if (value == "true" || value == "false") return ok_status();
  return Error(err::InvalidMetadataValue{key, "expected true or false, got " + quoted_form(value)});
}

}  // namespace

namespace metadata {

std::string parse_property_key(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  const std::string_view space = key.substr(0, colon);
  const std::string_view property = key.substr(colon);  // the colon included
  if (!is_scheme(space)) return std::string(key);
  const std::string lower = ascii::lower(space);
  if (lower == "http" || lower == "https") return "HTTP" + ascii::lower(property);
  return ascii::upper(space) + std::string(property);
}

Result<std::pair<std::string, std::string>> validate_entry(std::string key, std::string value) {
  if (key.empty()) return Error(err::EmptyMetadataKey{});
  std::string canonical = parse_property_key(key);
  if (canonical == "alias" || canonical == "comment" || canonical == "display" ||
      canonical == "description") {
    TM_TRY(check_plain_text(canonical, value));
  } else if (canonical == "FIELD:partition" || canonical == "FIELD:init") {
    TM_TRY(check_bool_text(canonical, value));
  }
  return std::pair{std::move(canonical), std::move(value)};
}

}  // namespace metadata

FieldMetadata::FieldMetadata() : map_(shared_empty()) {}

FieldMetadata FieldMetadata::into_shared(Map map) {
  if (map.empty()) return FieldMetadata();
  return FieldMetadata(std::make_shared<Map>(std::move(map)));
}

Result<FieldMetadata> FieldMetadata::from_entries(std::span<const MetadataEntry> entries) {
  Map map;
  for (const auto& [key, value] : entries) {
    TM_ASSIGN_OR_RETURN(auto entry, metadata::validate_entry(std::string(key), std::string(value)));
    if (map.contains(entry.first)) return Error(err::DuplicateMetadataKey{entry.first});
    map.emplace(std::move(entry.first), std::move(entry.second));
  }
  return into_shared(std::move(map));
}

Result<FieldMetadata> FieldMetadata::from_entry(std::optional<MetadataEntry> entry) {
  if (!entry) return FieldMetadata();
  return from_entries(std::span<const MetadataEntry>(&*entry, 1));
}

std::optional<std::string_view> FieldMetadata::get_by_key(std::string_view key) const {
  auto it = map_->find(key);
  if (it == map_->end()) {
    const std::string canonical = metadata::parse_property_key(key);
    if (canonical == key) return std::nullopt;
    it = map_->find(canonical);
    if (it == map_->end()) return std::nullopt;
  }
  return std::string_view(it->second);
}

FieldMetadata::Map& FieldMetadata::make_own() {
  // With exclusive access to this handle, a count of one means nobody else can see the map.
  // The count is read relaxed; the fence orders the last other holder's reads
  // (ended by its releasing decrement on another thread) before this write.
  if (map_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    map_ = std::make_shared<Map>(*map_);
  }
  return *map_;
}

FieldMetadata::Insertion FieldMetadata::insert(std::string key, std::string value) {
  if (auto it = map_->find(key); it != map_->end() && it->second == value) {
    return {false, std::move(value)};
  }
  Map& map = make_own();
  auto [it, inserted] = map.try_emplace(std::move(key), std::move(value));
  if (inserted) return {true, std::nullopt};
  std::string previous = std::move(it->second);
  it->second = std::move(value);
  return {true, std::move(previous)};
}

Result<FieldMetadata::Insertion> FieldMetadata::insert_validated(std::string key, std::string value) {
  TM_ASSIGN_OR_RETURN(auto entry, metadata::validate_entry(std::move(key), std::move(value)));
  return insert(std::move(entry.first), std::move(entry.second));
}

bool FieldMetadata::merge_entries(const FieldMetadata& incoming) {
  bool all_present = true;
  for (const auto& [key, value] : incoming.entries()) {
    auto it = map_->find(key);
    if (it == map_->end() || it->second != value) {
      all_present = false;
      break;
    }
  }
  if (all_present) return false;
  Map& map = make_own();
  for (const auto& [key, value] : incoming.entries()) map.insert_or_assign(key, value);
  return true;
}

std::optional<std::string> FieldMetadata::remove(std::string_view key) {
  const std::string canonical = metadata::parse_property_key(key);
  if (!map_->contains(canonical)) return std::nullopt;
  Map& map = make_own();
  auto node = map.extract(map.find(canonical));
  std::string removed = std::move(node.mapped());
  if (map.empty()) map_ = shared_empty();
  return removed;
}

bool operator==(const FieldMetadata& a, const FieldMetadata& b) {
  return a.same_block(b) || *a.map_ == *b.map_;
}

int FieldMetadata::compare(const FieldMetadata& a, const FieldMetadata& b) {
  if (a.same_block(b)) return 0;
  auto x = a.map_->begin();
  auto y = b.map_->begin();
  for (; x != a.map_->end() && y != b.map_->end(); ++x, ++y) {
    if (int c = x->first.compare(y->first); c != 0) return c < 0 ? -1 : 1;
    if (int c = x->second.compare(y->second); c != 0) return c < 0 ? -1 : 1;
  }
  if (x == a.map_->end()) return y == b.map_->end() ? 0 : -1;
  return 1;
}

void FieldMetadata::hash(HashSink& sink) const {
  sink.write_u64(map_->size());
  for (const auto& [key, value] : *map_) {
    sink.write_text(key);
    sink.write_text(value);
  }
}

}  // namespace tessmar
