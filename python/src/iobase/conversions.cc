/*
 * Rewraps core handles by value: each conversion consumes the handle it is given and returns
 * either that handle or a new one built around it. `into_declared_media` works out a media type,
 * has `into_coded` add the coding layer if one is declared, then puts the record medium on top, so
 * records are read from decoded bytes. `coded_inner` goes the other way and takes the coding layer
 * off.
 */
#include "iobase/conversions.h"

#include <utility>

#include "coding/coded_handle.h"
#include "fs/fs_handles.h"
#include "holder/buffered.h"
#include "iobase/kind_support.h"
#include "iomedia/media_handles.h"
#include "local/local_path.h"

namespace tessmar::py::iobase::handles {
namespace {

using ::tessmar::coding::CodedHandle;

constexpr std::uint8_t kDeclaredLevel = 6;

// Text comes in two forms: a `Text` handle, or a `Media` handle whose record encoding is text.
bool is_text(const CoreHandle& handle) {
  if (handle.as<::tessmar::iomedia::Text>() != nullptr) return true;
  const auto* media = handle.as<::tessmar::iomedia::Media>();
  return media != nullptr && media->encoding() == ::tessmar::iobase::RecordEncoding::Text;
}

// What the last name of a path declares; a path ending in "/" names no file.
MediaType declared_by_path(std::string_view path) {
  if (path.empty() || path.ends_with('/')) return ::tessmar::iobase::media_type_of_path("");
  return ::tessmar::iobase::media_type_of_path(path);
}

// An unresolved location answers its media type from its path text, never
// by asking its storage what it holds.
MediaType declared_media_type(const CoreHandle& handle) {
  if (const auto* path = handle.as<::tessmar::local::LocalPath>()) return declared_by_path(path->location().uri().path());
  if (const auto* path = handle.as<::tessmar::fs::FsPath>()) return declared_by_path(path->binding().location.path());
  return handle.media_type();
}

// `Deflate` and `Identity` give false, so a name declaring either gets no coding layer.
bool is_coding(ContentCoding coding) {
  return coding == ContentCoding::Gzip || coding == ContentCoding::Zlib || coding == ContentCoding::Zstd;
}

}  // namespace

CoreHandle into_coded(CoreHandle handle, ContentCoding coding, std::uint8_t level) {
  if (handle.as_buffered() != nullptr) {
    // Recurses on the handle beneath, so the cache ends up holding decoded bytes.
    return CoreHandle::under_cache(std::move(handle),
                                   [&](CoreHandle inner) { return into_coded(std::move(inner), coding, level); });
  }
  if (handle.as<CodedHandle>() != nullptr) return handle;
  if (is_text(handle)) {
    ::tessmar::iobase::RecordOptions options = *handle.record_options();
    // `options` is copied out first because this move gives up the handle that owns them.
    CoreHandle coded = into_coded(::tessmar::iomedia::media_inner(std::move(handle)), coding, level);
    return CoreHandle(std::make_unique<::tessmar::iomedia::Text>(std::move(coded), std::move(options)));
  }
  return CoreHandle::with_coding(std::move(handle), coding, level);
}

CoreHandle into_declared_media(CoreHandle handle) {
  if (::tessmar::iomedia::is_record_medium(handle)) return handle;
  // Taken before any wrapping, since the base type is still needed once `handle` has been moved
  // into a coding.
  const MediaType media_type = declared_media_type(handle);
  const ContentCoding outermost = media_type.outermost_encoding();
  if (is_coding(outermost)) {
    // Returns before the record medium step too, so the handle comes back unchanged.
    if (media_type.base().known() == KnownMime::Parquet) return handle;
    handle = into_coded(std::move(handle), outermost, kDeclaredLevel);
  }
  return ::tessmar::iomedia::into_media_by_type(std::move(handle), media_type);
}

Result<CoreHandle> coded_inner(CoreHandle& coded) {
  auto* coder = coded.as<CodedHandle>();
  // A failure returns here, before `take_inner` moves anything out of `coded`.
  TM_TRY(coder->publish());
  return std::move(*coder).take_inner();
}

}  // namespace tessmar::py::iobase::handles
