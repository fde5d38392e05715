// Allocations sized by a caller or a source: failures become error texts
// where they happen, never exceptions past the caller, and no single
// up-front allocation exceeds a fixed bound.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessmar::iobase {

/// The most bytes allocated up front from a length a caller passes or a
/// source reports; past it, reads grow as bytes arrive.
inline constexpr std::uint64_t kUpFrontLimit = std::uint64_t{64} << 20;

/// The largest byte count one allocation may ask for.
inline constexpr std::uint64_t kLargestAllocation = INT64_MAX;

/// No 64-bit platform maps more than 2^57 bytes of user address space: a
/// larger request is answered as the allocator's refusal without asking it
/// (instrumented allocators abort on such requests rather than fail).
inline constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{1} << 57;

inline constexpr const char* kCapacityExceeded =
    "memory allocation failed because the computed capacity exceeded the collection's maximum";
inline constexpr const char* kAllocatorRefused = "memory allocation failed because the memory allocator returned an error";

/// Resizes a byte container to `size` (new bytes zero); on failure the
/// container is unchanged and the reason is answered.
template <class Bytes>
std::optional<std::string> try_resize(Bytes& bytes, std::uint64_t size) {
  if (size > kLargestAllocation || size > bytes.max_size()) return std::string(kCapacityExceeded);
  if (size > kAddressSpaceLimit) return std::string(kAllocatorRefused);
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::length_error&) {
    return std::string(kCapacityExceeded);
  } catch (const std::bad_alloc&) {
    return std::string(kAllocatorRefused);
  }
  return std::nullopt;
}

/// Reserves room for `capacity` bytes; on failure the container is unchanged
/// and the reason is answered.
template <class Bytes>
std::optional<std::string> try_reserve(Bytes& bytes, std::uint64_t capacity) {
  if (capacity > kLargestAllocation || capacity > bytes.max_size()) return std::string(kCapacityExceeded);
  if (capacity > kAddressSpaceLimit) return std::string(kAllocatorRefused);
  try {
    bytes.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::length_error&) {
    return std::string(kCapacityExceeded);
  } catch (const std::bad_alloc&) {
    return std::string(kAllocatorRefused);
  }
  return std::nullopt;
}

}  // namespace tessmar::iobase
