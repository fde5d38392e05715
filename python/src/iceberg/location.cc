/*
 * Builds an owned folder handle from a URL or from another handle; a failure sets a Python
 * exception and returns nullopt. The URL route picks the backend by scheme. The handle route falls
 * back on it only after the catalog library has failed to give a folder for the handle itself.
 */
#include "iceberg/location.h"

#include <memory>
#include <string>
#include <utility>

#include "iceberg/catalog/catalog.h"
#include "iceberg/raisers.h"
#include "local/local_folder.h"
#include "s3/file/location.h"
#include "s3/folder/s3_folder.h"

namespace tessmar::py::iceberg {
namespace {

bool holds_object_store_folders(const UriScheme& scheme) {
  // s3tables names catalogs, not byte storage.
  return scheme.is_object_store() && !scheme.is(KnownScheme::S3Tables);
}

}  // namespace

std::optional<::tessmar::iobase::IOBase> handle_from_location(const Url& location) {
  const UriScheme& scheme = location.uri().scheme();
  if (holds_object_store_folders(scheme)) {
    // The options come from the environment inside the client; the query of
    // the location is the only other source, and it is the caller's text.
    Result<s3::StoreOptions> options = s3::location_options(location, {});
    if (!options.ok()) {
      raise_by_kind(options.error());
      return std::nullopt;
    }
    Result<std::unique_ptr<s3::S3Folder>> folder = s3::handle_at<s3::S3Folder>(location, std::move(options).value());
    if (!folder.ok()) {
      raise_by_kind(folder.error());
      return std::nullopt;
    }
    return ::tessmar::iobase::IOBase(std::move(folder).value());
  }
  if (scheme.is(KnownScheme::File)) {
    // The URL is turned into a platform path and back, so one that has no such path fails here,
    // before any folder is built.
    Result<std::string> path = location.uri().into_path();
    if (!path.ok()) {
      raise_as_value_error(path.error());
      return std::nullopt;
    }
    Result<Url> url = Url::from_path(*path);
    if (!url.ok()) {
      raise_as_value_error(url.error());
      return std::nullopt;
    }
    return ::tessmar::iobase::IOBase(std::make_unique<local::LocalFolder>(std::move(url).value()));
  }
  raise_as_value_error(Error(err::Unsupported{"holding a location of this scheme", std::string(scheme.name())}));
  return std::nullopt;
}

std::optional<::tessmar::iobase::IOBase> folder_from_handle(const ::tessmar::iobase::IOBase& handle) {
  // The error of a failed attempt is dropped rather than raised, because the URL route below may
  // still succeed and otherwise reports its own failure.
  if (Result<::tessmar::iobase::IOBase> folder = ::tessmar::iceberg::catalog::folder_at(handle); folder.ok()) {
    return std::move(folder).value();
  }
  if (std::optional<Url> url = handle.url()) return handle_from_location(*url);
  PyErr_SetString(PyExc_ValueError, "an in-memory resource is not a container");
  return std::nullopt;
}

}  // namespace tessmar::py::iceberg
