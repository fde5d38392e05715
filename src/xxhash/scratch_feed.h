// The buffer one row or cell builds its canonical feed in before it is
// digested one-shot.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "digest/digest.h"
#include "xxhash/xxhash.h"

namespace tessmar::xxhash::arrow {

/// The canonical bytes of one feed, collected in a buffer that the caller
/// reuses row after row and digests one-shot. A feed that outgrows the
/// buffer's bound goes on in a streaming copy of the prototype instead.
class ScratchFeed {
 public:
  /// Feeds digested as cleared copies of `prototype` would digest them.
  explicit ScratchFeed(const Digester& prototype) : prototype_(prototype) {}
  void write(const void* data, std::size_t size) {
    if (size == 0) return;  // an empty piece may come with a null pointer
    if (size <= capacity_ - size_) {
      std::memcpy(bytes_.get() + size_, data, size);
      size_ += size;
      return;
    }
    write_slow(data, size);
  }
  /// Empties the buffer for the next feed.
  void restart() {
    size_ = 0;
    if (stream_) {
      stream_.reset();
      capacity_ = allocated_;
    }
  }
  /// The digest of everything written since the last restart.
  Digest finish() const;
  /// The state every feed is digested as a cleared copy of.
  const Digester& prototype() const { return prototype_; }

 private:
  static constexpr std::size_t kBound = 1 << 20;
  void write_slow(const void* data, std::size_t size);
  const Digester& prototype_;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;   // 0 while streaming, so every write takes the slow path
  std::size_t allocated_ = 0;
  std::optional<Digester> stream_;
};

/// A feed that keeps every byte it is given: the canonical form of cells
/// compared as bytes (equal exactly when the cells are), never digested.
struct CellBytes {
  std::string bytes;
  void write(const void* data, std::size_t size) {
    if (size != 0) bytes.append(static_cast<const char*>(data), size);
  }
};

}  // namespace tessmar::xxhash::arrow
