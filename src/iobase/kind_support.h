// What the storage kinds on disk and on caller-supplied file systems share:
// the two process-wide media types of folders and plain files, the media type
// a leaf infers from its location, the refusals of leaves and folders, and
// the conversion of operating-system failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"
#include "media_type/media_type.h"

namespace tessmar::iobase {

/// "inode/directory": what every folder answers.
const MediaType& directory_media_type();
/// "inode/file": what a leaf whose name has no extension infers.
const MediaType& file_media_type();
/// The media type a leaf infers from its location's path: what the
/// extensions of the last segment name, else the file media type.
MediaType media_type_of_path(std::string_view path);

/// An `Io` error of a kind with a message.
Error message_error(IoKind kind, std::string message);
/// The `Io` error of an operating-system error number.
Error errno_error(int os_errno);

/// Fills the bytes from the operating system's random source (left as they
/// were where it fails).
void random_bytes(unsigned char* bytes, std::size_t size);

/// The name a whole replacement of `target` is written under before it is
/// moved over it: a private sibling, ".{name}.tessmar-write-{32 random hex
/// digits}" in the target's folder.
std::string replacement_name(std::string_view target);

/// The most bytes one name of the local disk takes (its file systems' limit).
inline constexpr std::size_t kLocalNameBytes = 255;

/// How a leaf words its refusal to join: the joined text quoted or as it
/// stands, and its own location named plainly or as "the file".
enum class JoinQuote : std::uint8_t { Plain, Quoted };
enum class JoinTarget : std::uint8_t { Location, File };
/// "expected a container to resolve {path} against, got {location}": the
/// `Io` error of kind `NotADirectory` every leaf answers `joinpath` with.
Error join_refusal(std::string_view path, std::string_view location, JoinQuote quote, JoinTarget target);

/// "expected a file to write {n} bytes into, got the directory {location}".
Error folder_write_refusal(std::uint64_t count, std::string_view location);
/// "expected a truncation to 0 for the directory {location}, got {size}".
Error folder_truncate_refusal(std::uint64_t size, std::string_view location);

}  // namespace tessmar::iobase
