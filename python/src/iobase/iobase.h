// The Python handle class `IOBase`: what every handle object holds, and the
// message of a handle that a conversion consumed.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "coding/content_coding.h"
#include "holder/io_base.h"
#include "lib/binding.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::coding {
class CodedHandle;
}  // namespace tessmar::coding

namespace tessmar::py::iobase {

/// The message of a handle object whose value a conversion moved to another.
inline constexpr const char* kConsumedMessage =
    "this handle was consumed by a conversion; use the handle it returned instead";

/// The state of a handle that a conversion has consumed.
struct Consumed {};

/// The core handle a handle object owns.
using CoreHandle = ::tessmar::iobase::IOBase;

/// What a handle object holds: the core handle, or nothing once consumed.
using HandleState = std::variant<Consumed, CoreHandle>;

/// The instance storage of `IOBase` and every handle class below it. Read
/// under a shared borrow, changed under an exclusive one.
struct IOBase {
  BorrowFlag borrow;
  HandleState state;
  /// An object-store handle publishes what it staged when released: that
  /// upload runs with the interpreter released.
  ~IOBase();
};

/// The handle storage of a Python handle object (an instance of `IOBase`).
IOBase& handle_of(PyObject* object);

/// The path text of a `str` (as it is) or of an object whose `__fspath__`
/// answers a `str`: `TypeError` "path-like __fspath__ must return str, not
/// bytes" for a bytes path, "expected str or os.PathLike[str]" for an object
/// without `__fspath__`; what `__fspath__` raises passes on. None with the
/// exception set.
std::optional<std::string> extract_path(PyObject* object);

/// Adds the class `IOBase`; false with an exception set.
bool register_iobase(PyObject* module);

/// A new handle object of the class of the handle's kind (`Buffer`,
/// `Buffered`); null with the exception set.
PyObject* wrap_handle(CoreHandle handle);

/// A new object of `type` (a handle class or a subclass) holding the handle.
PyObject* new_handle_object(PyTypeObject* type, CoreHandle handle);

/// Adds the storage-handle class `Buffer`; false with an exception set.
bool register_handles(PyObject* module);
/// Adds the page-cache class `Buffered`; false with an exception set.
bool register_buffered(PyObject* module);
/// Adds `ByteIterator`; false with an exception set.
bool register_byte_iterator(PyObject* module);
/// Adds `IOCursor`; false with an exception set.
bool register_cursor(PyObject* module);
/// Adds `cursor` and the PyArrow streams (`open_input_file`,
/// `open_input_stream`, `open_output_stream`, `open_append_stream`); false
/// with an exception set.
bool add_cursor_members(PyObject* type);
/// Adds the members of a bound file system (`info`, `create_dir`,
/// `delete_dir`, `delete_file`, `delete_dir_contents`); false with an
/// exception set.
bool add_fs_members(PyObject* type);
/// One block of at most `n` bytes read at an `IOCursor`'s position, which
/// moves on by what was read: empty `bytes` at the end; null with the
/// exception set.
PyObject* cursor_read_block(PyObject* cursor, std::uint64_t n);
/// A `ByteIterator` reading blocks of `batch_size` bytes through a cursor.
PyObject* cursor_byte_iterator(PyObject* cursor, std::uint64_t batch_size);

/// `body` over the core handle of a handle object under a shared borrow;
/// null with the exception set when the object holds none.
PyObject* read_core(PyObject* self, const std::function<PyObject*(const CoreHandle&)>& body);
/// The same under the exclusive borrow.
PyObject* change_core(PyObject* self, const std::function<PyObject*(CoreHandle&)>& body);

/// The Python class of the local and file-system kinds; null for any other.
PyObject* storage_kind_type(const CoreHandle& handle);
/// The class name repr shows for those kinds; null for any other.
const char* storage_kind_name(const CoreHandle& handle);
/// Whether the handle's operations may wait on storage (a disk, a Python
/// file system reached by attaching per call): the interpreter is released.
bool releases_interpreter(const CoreHandle& handle);
/// Whether the handle presents bytes held in memory: a buffer, or a page
/// cache, coding or record layer over one. Asks no storage (an object's
/// role costs a request).
bool in_memory(const CoreHandle& handle);
/// `IOBase(value, path=None)` and the members of locations on disk and on
/// file systems; false with an exception set.
PyObject* iobase_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
bool add_location_members(PyObject* type);
/// A fresh, unresolved handle object at the location of a handle: a path on
/// the same file system for a bound one, else the handle of its URL; null
/// with `ValueError` for a handle without a location.
PyObject* handle_at_location(const CoreHandle& handle);
/// Adds the copy, move and coding members (`copy_into`, `move_into`,
/// `compress_into`, `decompress_into`, `into_coded`); false with an
/// exception set.
bool add_copy_members(PyObject* type);
/// Adds `into_text` and `into_media`; false with an exception set.
bool add_media_members(PyObject* type);
/// Adds `Text`, `Media`, `Ipc` and `Parquet`; false with an exception set.
bool register_record_media(PyObject* module);
/// The class of a record-media handle (`Text`, `Ipc`, `Parquet`, else
/// `Media`); null for any other kind.
PyObject* record_media_type(const CoreHandle& handle);
/// The class name repr shows for a record-media handle; null for any other.
const char* record_media_name(const CoreHandle& handle);
/// The handle a record-media handle wraps; null for any other kind.
const CoreHandle* record_media_inner(const CoreHandle& handle);
/// The handle below the views in front of `handle`: page caches and record
/// media, and coded layers too when `through_codings`.
const CoreHandle& below_views(const CoreHandle& handle, bool through_codings);
/// Adds the classes of the local and file-system kinds; false with an exception set.
bool register_storage_kinds(PyObject* module);
/// Adds `S3File`, `S3Folder` and `S3Path`; false with an exception set.
bool register_object_store_kinds(PyObject* module);
/// An `S3Path` at an object-store location: its options from the
/// environment and, untrusted, the location's query.
Result<CoreHandle> object_store_path(const Url& location);
/// The class of an object-store handle; null for any other kind.
PyObject* object_store_type(const CoreHandle& handle);
/// The display text of an object-store handle: no credentials, secrets masked.
std::optional<std::string> object_store_display(const CoreHandle& handle);
/// The folder at an object-store handle's location, sharing its client;
/// none for a handle of any other kind.
std::optional<Result<CoreHandle>> object_store_folder(const CoreHandle& handle);

/// Runs the opening of a read or a count: the interpreter is released
/// around a page cache, since the call may wait on the cache lock while its
/// holder calls Python, and around the kinds that wait on storage, whose
/// server may run in this same process.
template <class F>
auto open_released(const CoreHandle& handle, F&& call) {
  if (handle.as_buffered() != nullptr || releases_interpreter(handle)) {
    Release release;
    return call();
  }
  return call();
}

/// Iteration over a handle: its immediate children, private names skipped.
PyObject* iobase_iter(PyObject* self);
/// Adds the listing members (`iterdir`, `ls`, `glob`, `rglob`, `children_where`).
bool add_listing_members(PyObject* type);
/// Adds the record reads (`read_arrow_reader`, `read_arrow`,
/// `read_arrow_field`, `read_records`, the frame reads and scans) and the
/// counts `row_size` and `column_size`; false with an exception set.
bool add_record_members(PyObject* type);
/// What a record read or write was called with: `options` (null for None
/// or absent) and the other keywords, the properties, in call order.
struct RecordCall {
  PyObject* options = nullptr;
  std::vector<std::pair<std::string, PyObject*>> properties;
};
/// What a call without `options` starts from when the handle has no record
/// options of its own.
enum class OptionsForm : std::uint8_t {
  Required,   ///< nothing: the handle's failure is raised as `ValueError`
  Optional,   ///< the Arrow IPC stream defaults; a bare call answers no options
  PlainText,  ///< the plain-text defaults (a resource read as text lines)
};
/// The record options of a call: from `options` (a `RecordOptions`, a
/// `TextOptions` or a media type), else from the handle. Properties are set
/// in call order as attributes of an object of the call's own (the given
/// object's `__copy__`, else a new one), so its class's setters check them;
/// `...` leaves a setting as it is and the caller's object never changes.
/// An options object another call is changing is refused with its borrow
/// error. `handle` may be null when `options` is given. False with the
/// exception set.
bool resolve_record_options(const CoreHandle* handle, const RecordCall& call, OptionsForm form,
                            std::optional<::tessmar::iobase::RecordOptions>* out);
/// Adds the record writes (`write_arrow` and the `write_`, `overwrite_`,
/// `append_` and `merge_` methods of every input kind); false with an
/// exception set.
bool add_record_write_members(PyObject* type);
/// The records door of the `*_records` writes: mappings, sequences or
/// dataclass instances built under the options' declared field; no record
/// is an empty stream of that field. Null with the exception set.
std::shared_ptr<arrow::RecordBatchReader> records_reader_from_python(PyObject* value,
                                                                     ::tessmar::iobase::RecordOptions& options);
/// A `RecordIterator` over the reader's rows, each converted under
/// `row_field` and, with `factory` (a `(from_dict, cls)` tuple), built as an
/// instance of the class. Null with the exception set.
PyObject* new_record_iterator(std::shared_ptr<arrow::RecordBatchReader> reader, Field row_field, PyObject* factory);
/// Adds `RecordIterator`; false with an exception set.
bool register_record_iterator(PyObject* module);
/// Adds `Listing`; false with an exception set.
bool register_listing(PyObject* module);

/// `into_handle`: the handle a wrapper wraps, as an object of its own class;
/// the wrapper object is left consumed. A coding publishes its pending
/// writes first (a failure leaves it whole); a handle wrapping none refuses.
PyObject* into_handle_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// The type slots and members every handle class takes from `IOBase`.
extern PyType_Slot g_iobase_slots[];
bool add_iobase_members(PyObject* type);
/// Adds `read_text_lines`; false with an exception set.
bool add_text_line_members(PyObject* type);
/// Adds `read_parquet_statistics`, `read_parquet_null_count` and
/// `read_parquet_split_offsets`; false with an exception set.
bool add_parquet_footer_members(PyObject* type);

}  // namespace tessmar::py::iobase
