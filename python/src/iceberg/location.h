// Folder handles for the locations tables, warehouses and created
// directories are named by.
#pragma once

#include <Python.h>

#include <optional>

#include "holder/io_base.h"
#include "uri/uri.h"

namespace tessmar::py::iceberg {

/// The folder handle of a location: a `LocalFolder` for a file URL (nothing
/// on disk is touched), an `S3Folder` for an object-store URL (its options
/// read from the environment once, inside the client, never shown). Every
/// other scheme raises `ValueError` "filesystem {scheme} does not support
/// holding a location of this scheme"; a file URL without a platform path
/// `ValueError`; object-store failures by their kind. None with the
/// exception set.
std::optional<::tessmar::iobase::IOBase> handle_from_location(const Url& location);

/// A fresh folder handle at the location of `handle` on the backend the
/// handle reaches: the same file-system binding, a local folder, or an
/// object-store folder sharing the handle's client (so the endpoint, the
/// credentials and the options the caller built it with stay). Any other
/// handle with a URL goes through `handle_from_location`. None with the
/// exception set; the caller answers a handle without URL first.
std::optional<::tessmar::iobase::IOBase> folder_from_handle(const ::tessmar::iobase::IOBase& handle);

}  // namespace tessmar::py::iceberg
