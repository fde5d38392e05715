// What the digest bindings read from Python: byte content, through the
// public C API only.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

#include "xxhash/xxhash.h"

namespace tessmar::py::xxhash {

/// Feeds `data` into the state: a `str` as UTF-8 and a `bytes` in place;
/// any other buffer of single unsigned bytes (format absent, "B" or "c",
/// after at most one byte-order mark), C-contiguous, copied through one
/// 64 KiB window because another holder may change it meanwhile (a
/// `memoryview` of `bytes` is fed in place: nothing can change it). False
/// with an exception set; nothing is fed then.
bool feed_content(PyObject* data, Digester& state);

/// The bytes of a `str` (UTF-8) or `bytes` in place; false with the
/// encoding error set.
bool content_in_place(PyObject* data, std::string_view* out);

}  // namespace tessmar::py::xxhash
