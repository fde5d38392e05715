// Growable output memory for whole-payload conversions.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessmar::coding {

/// The output of one conversion. It may start in memory the caller owns
/// (such as the object that will carry the result), and moves to the C heap
/// only when it outgrows that memory. Growth is checked and fails with
/// `std::bad_alloc`; nothing wraps.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  /// Starts in `capacity` bytes at `external`, which must outlive the buffer's use.
  ByteBuffer(char* external, std::size_t capacity) : data_(external), capacity_(capacity) {}
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  /// Whether the bytes still live in the caller's memory.
  bool is_external() const { return !owned_ && data_ != nullptr; }

  /// Free room after the written bytes.
  char* tail() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  /// Marks `n` bytes of the room as written.
  void commit(std::size_t n) { size_ += n; }

  /// Room for at least `n` more bytes.
  void reserve_more(std::size_t n);
  /// Room for at least one more byte, at least doubling the capacity.
  void grow();
  /// Appends bytes.
  void append(std::string_view bytes);

 private:
  void move_to(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool owned_ = false;
};

}  // namespace tessmar::coding
