// Copies and moves between handles bound to file systems: the file system's
// own copy or move within one, a stream into a temporary file beside the
// target and one final move across two.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::fs {
struct FsBinding;
}  // namespace tessmar::fs

namespace tessmar::iobase {

/// SipHash with `c` compression and `d` finalisation rounds over the bytes,
/// keyed by `k0` and `k1` (little-endian words, as in the reference code).
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const unsigned char> bytes);

/// The temporary name a cross-filesystem copy writes beside `target`:
/// "{target}.tessmar-transfer-" and 32 lower-case hexadecimal digits, two
/// SipHash-1-3 tags under per-thread random keys over the target, the
/// process, a sequence number, the time and the thread.
std::string transfer_path(std::string_view target);

/// Copies the file of the source binding to the target binding; the bytes
/// copied. Across file systems the target path is written only by the final
/// move of a temporary file; every failure deletes the temporary (best effort).
Result<std::uint64_t> copy_between_handles(const fs::FsBinding& source, const fs::FsBinding& target);

/// Moves the file of the source binding to the target binding; the bytes
/// moved. Two bindings that reach one file on the local disk are refused
/// ("source and target are the same file") before anything moves.
Result<std::uint64_t> move_between_handles(const fs::FsBinding& source, const fs::FsBinding& target);

}  // namespace tessmar::iobase
