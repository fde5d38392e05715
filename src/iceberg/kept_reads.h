// What was read last from a few small stored files, each answer kept with
// the bytes it was read from. An answer is given again only for the very
// same bytes read again at the same place, so a changed file is always read
// afresh; the files and their bytes are bounded, so is the memory.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessmar::iceberg {

template <class Value>
class KeptReads {
 public:
  /// At most `max_files` answers, each of a file of at most `max_file_bytes`.
  constexpr KeptReads(std::size_t max_files, std::size_t max_file_bytes)
      : max_files_(max_files), max_file_bytes_(max_file_bytes) {}

  bool fits(std::string_view bytes) const { return bytes.size() <= max_file_bytes_; }

  /// The answer kept for these bytes at this place; null when there is none.
  std::shared_ptr<const Value> find(std::string_view place, std::string_view bytes) {
    if (!fits(bytes)) return nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Kept& kept : kept_) {
      if (kept.place == place && kept.bytes == bytes) return kept.value;
    }
    return nullptr;
  }

  /// Keeps the answer in place of any other at this place, the oldest
  /// answer leaving when the count is reached.
  void keep(std::string place, std::string_view bytes, std::shared_ptr<const Value> value) {
    if (!fits(bytes) || max_files_ == 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(kept_, [&](const Kept& kept) { return kept.place == place; });
    if (kept_.size() >= max_files_) kept_.pop_front();
    kept_.push_back(Kept{std::move(place), std::string(bytes), std::move(value)});
  }

 private:
  struct Kept {
    std::string place;
    std::string bytes;
    std::shared_ptr<const Value> value;
  };
  const std::size_t max_files_;
  const std::size_t max_file_bytes_;
  std::mutex mutex_;
  std::deque<Kept> kept_;
};

}  // namespace tessmar::iceberg
