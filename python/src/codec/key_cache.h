// The dict keys of one document decode: keys repeat from record to record,
// so the last string made for a short key text is kept and handed out again.
#pragma once

#include <Python.h>
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tessmar::py::codec {

/// A slot per hash of the key text; a text whose slot holds another is made
/// anew and takes the slot. The texts must outlive the cache (views into the
/// input or a tree that lives for the decode).
class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    if (!keys_) return;
    for (std::size_t i = 0; i < kSlots; ++i) Py_XDECREF(keys_[i].key);
  }

  /// A new reference to the string of `bytes`, made by `make(bytes)` (a new
  /// reference or null with an exception set) unless cached.
  template <class Make>
  PyObject* key(std::string_view bytes, Make&& make) {
    if (bytes.size() > kCachedBytes) return make(bytes);
    if (!keys_) keys_ = std::make_unique<Cached[]>(kSlots);
    const std::uint64_t hash = XXH3_64bits(bytes.data(), bytes.size());
    Cached& slot = keys_[hash & (kSlots - 1)];
    if (slot.key != nullptr && slot.hash == hash && slot.bytes == bytes) return Py_NewRef(slot.key);
    PyObject* key = make(bytes);
    if (key == nullptr) return nullptr;
    Py_XDECREF(slot.key);
    slot = Cached{hash, bytes, Py_NewRef(key)};
    return key;
  }

 private:
  struct Cached {
    std::uint64_t hash = 0;
    std::string_view bytes;
    PyObject* key = nullptr;
  };
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::size_t kCachedBytes = 64;

  std::unique_ptr<Cached[]> keys_;
};

}  // namespace tessmar::py::codec
