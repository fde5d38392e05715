// The coding-handle classes `Coded`, `Identity`, `Gzip`, `Zlib` and `Zstd`.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "coding/content_coding.h"

namespace tessmar::py::coding {

/// Adds `Coded`, `Identity`, `Gzip`, `Zlib`, `Zstd` in that order (after
/// `IOBase`); stops at the first failure, false with its exception set.
bool register_coding_handles(PyObject* module);

/// A new handle object of the coding's class holding a coded stream whose
/// writes are encoded at `level` (zlib and raw DEFLATE both present as `Zlib`).
PyObject* new_coded_handle(ContentCoding coding, std::optional<std::uint8_t> level);

}  // namespace tessmar::py::coding
