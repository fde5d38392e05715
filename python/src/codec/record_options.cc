#include "codec/record_options.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "expression/pyarrow_io.h"
#include "field/object.h"
#include "iceberg/schema_field.h"
#include "iceberg/string_pairs.h"
#include "iobase/record_options.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "lib/records.h"
#include "mime_type/mime_type.h"
#include "text/codec/text_options.h"
#include "text/options.h"
#include "timezone/timezone.h"
#include "uri/classes.h"

namespace nb = nanobind;

namespace tessmar::py::codec {
namespace {

using Options = ::tessmar::iobase::RecordOptions;
using ::tessmar::iobase::RecordEncoding;

constexpr const char* kFrozen = "hashed RecordOptions are frozen; copy them before mutation";

// One object: the options (replaced whole by every setter, so a reader never
// sees a half-set value; the heavy parts are shared with every copy) and the
// lock the first hash sets.
struct PyRecordOptions {
  explicit PyRecordOptions(Options o) : options(std::move(o)) {}
  Options options;
  bool hashed = false;
  BorrowFlag borrow;
};

PyTypeObject* g_type = nullptr;

PyRecordOptions& object_of(PyObject* self) { return *nb::inst_ptr<PyRecordOptions>(nb::handle(self)); }

// A copy of the options to read, for the scope of a getter; none with
// `RuntimeError` set while the object is being changed.
std::optional<Options> read(PyObject* self) {
  SharedBorrow borrow(object_of(self).borrow);
  if (!borrow) return std::nullopt;
  return object_of(self).options;
}

// Runs a setter's change on a copy under the exclusive borrow, the lock
// checked first, and stores the copy when `change` answers true; false
// comes with a Python exception set. With `keep_on_failure` the copy is
// stored even then (the merge keys stay after a failed uniqueness check).
template <class F>
int update(PyObject* self, F&& change, bool keep_on_failure = false) {
  PyRecordOptions& object = object_of(self);
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return -1;
  if (object.hashed) {
    PyErr_SetString(PyExc_TypeError, kFrozen);
    return -1;
  }
  Options next = object.options;
  const bool changed = change(next);
  if (changed || keep_on_failure) object.options = std::move(next);
  return changed ? 0 : -1;
}

bool core(const Status& status) {
  if (status.ok()) return true;
  error_to_python(status.error());
  return false;
}

int refuse_delete(PyObject* value, const char* name) { return py::refuse_delete(value, "RecordOptions", name); }

// ---- construction, copy, hash ----------------------------------------------

PyObject* options_object(PyTypeObject* type, Options options) {
  return new_instance<PyRecordOptions>(type, std::move(options));
}

PyObject* from_media_type(PyTypeObject* type, PyObject* media_type) {
  std::optional<MediaType> media = uri::extract_media_type(media_type);
  if (!media) return nullptr;
  Result<Options> options = Options::for_media_type(media->base());
  if (!options.ok()) return error_to_python(options.error());
  return options_object(type, std::move(options).value());
}

PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("RecordOptions", {"media_type"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return from_media_type(type, a[0]);
}

PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

PyObject* options_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

PyObject* for_media_type(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("for_media_type", {"media_type"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return from_media_type(g_type, a[0]);
  });
}

PyObject* copy_of(PyObject* self) {
  std::optional<Options> options = read(self);
  if (!options) return nullptr;
  return options_object(g_type, std::move(*options));
}

Py_hash_t options_hash(PyObject* self) {
  PyRecordOptions& object = object_of(self);
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return -1;
  object.hashed = true;
  return python_hash(object.options.stable_hash());
}

PyObject* stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    return PyLong_FromUnsignedLongLong(options->stable_hash());
  });
}

PyObject* remove_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_field", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Field> removed;
    if (update(self, [&](Options& o) {
          removed = o.remove_field();
          return true;
        }) < 0) {
      return nullptr;
    }
    if (!removed) Py_RETURN_NONE;
    return field::new_field(std::move(*removed));
  });
}

PyObject* apply_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("apply_arrow_reader", {"reader", "existing"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    std::optional<Field> existing;
    if (a[1] != nullptr && a[1] != Py_None) {
      existing = iceberg::extract_schema_field(a[1], options->root_name);
      if (!existing) return nullptr;
    }
    std::shared_ptr<arrow::RecordBatchReader> reader = lib::record_batch_reader_from_python(a[0]);
    if (reader == nullptr) return nullptr;
    Result<std::shared_ptr<arrow::RecordBatchReader>> shaped =
        options->apply_reader(std::move(reader), existing ? &*existing : nullptr);
    if (!shaped.ok()) return error_to_python(shaped.error());
    return expression::reader_into_pyarrow(std::move(shaped).value());
  });
}

// ---- getters and setters ----------------------------------------------------

PyObject* get_mime_type(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    Result<MimeType> mime = MimeType::parse(o->mime_name());
    if (!mime.ok()) return error_to_python(mime.error());
    return uri::new_mime_type(std::move(mime).value());
  });
}

PyObject* get_name(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    return o ? to_str(o->root_name) : nullptr;
  });
}

int set_name(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "name") < 0) return -1;
  std::string_view text;
  if (!arg_str(value, "name", &text)) return -1;
  return update(self, [&](Options& o) {
    o.set_field_name(std::string(text));
    return true;
  });
}

PyObject* get_field(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    if (o->declared_field == nullptr) Py_RETURN_NONE;
    return field::new_field(*o->declared_field);
  });
}

int set_field(PyObject* self, PyObject* value, void*) {
  return update(self, [&](Options& o) {
    if (value == nullptr || value == Py_None) {
      o.set_declared_field(std::nullopt);
      return true;
    }
    std::optional<Field> root = iceberg::extract_schema_field(value, o.root_name);
    if (!root) return false;
    o.set_declared_field(std::move(root));
    return true;
  });
}

PyObject* get_safe(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  return o ? PyBool_FromLong(o->safe) : nullptr;
}

int set_safe(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "safe") < 0) return -1;
  bool flag = false;
  if (!arg_bool(value, "safe", &flag)) return -1;
  return update(self, [&](Options& o) {
    o.safe = flag;
    return true;
  });
}

PyObject* get_level(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  return o ? PyLong_FromLong(o->level) : nullptr;
}

int set_level(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "level") < 0) return -1;
  std::uint8_t level = 0;
  if (!arg_integer(value, "level", &level)) return -1;
  return update(self, [&](Options& o) {
    o.level = std::min<std::uint8_t>(level, 9);
    return true;
  });
}

// The row settings: `batch_row_size` is never 0 (it would build no batch);
// the others take 0 as a value.
template <std::optional<std::uint64_t> Options::*Member, const char* Name, bool ConvertFirst>
int set_row_setting(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, Name) < 0) return -1;
  std::optional<std::uint64_t> count;
  if (ConvertFirst && !arg_optional_integer(value, Name, &count)) return -1;
  return update(self, [&](Options& o) {
    if (!ConvertFirst && !arg_optional_integer(value, Name, &count)) return false;
    if (Member == &Options::batch_row_size && count == std::uint64_t{0}) {
      return core(Error(err::InvalidRecord{"$.batch_row_size", "expected batch_row_size to be a non-zero row count, got 0"}));
    }
    o.*Member = count;
    return true;
  });
}

template <std::optional<std::uint64_t> Options::*Member>
PyObject* get_row_setting(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  return o ? optional_u64_object((*o).*Member) : nullptr;
}

constexpr char kBatchRowSize[] = "batch_row_size";
constexpr char kCommitRowSize[] = "commit_row_size";
constexpr char kMaxRowSize[] = "max_row_size";
constexpr char kMaxByteSize[] = "max_byte_size";

PyObject* get_merge_by(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    std::vector<std::string_view> names;
    for (const ::tessmar::expression::Projection& key : o->merge_by.projections()) names.push_back(key.to_text());
    return to_str_list(names);
  });
}

// None, the text of a select clause, or a sequence of key texts.
bool keys_from_python(PyObject* value, ::tessmar::expression::Selector* out) {
  if (value == Py_None) {
    *out = ::tessmar::expression::Selector();
    return true;
  }
  Result<::tessmar::expression::Selector> keys = ::tessmar::expression::Selector();
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!host::text(value, &text)) return false;
    keys = ::tessmar::expression::Selector::from_value(text);
  } else {
    std::vector<std::string> texts;
    if (!host::prefixed_argument("merge_by", [&] { return host::extract_string_list(value, &texts, "merge_by"); })) {
      return false;
    }
    keys = ::tessmar::expression::Selector::from_value(texts);
  }
  if (!keys.ok()) return core(keys.error());
  *out = std::move(keys).value();
  return true;
}

int set_merge_by(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "merge_by") < 0) return -1;
  // Keys that were read stay even when they repeat, so the object shows what
  // was given; a value that does not read changes nothing.
  return update(
      self,
      [&](Options& o) {
        ::tessmar::expression::Selector keys;
        if (!keys_from_python(value, &keys)) return false;
        o.set_merge_by(std::move(keys));
        return core(::tessmar::iobase::parse_merge_by(o));
      },
      /*keep_on_failure=*/true);
}

// The settings one encoding has alone answer None on the others.
PyObject* get_compression(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    if (o->encoding != RecordEncoding::Parquet) Py_RETURN_NONE;
    return to_str(::tessmar::text::parquet_codec_text(*o));
  });
}

int set_compression(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "compression") < 0) return -1;
  std::string_view text;
  if (!arg_str(value, "compression", &text)) return -1;
  return update(self, [&](Options& o) { return core(::tessmar::iobase::set_page_compression(o, text)); });
}

PyObject* get_max_row_group_size(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  if (o->encoding != RecordEncoding::Parquet) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(o->max_row_group_size);
}

int set_max_row_group_size(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "max_row_group_size") < 0) return -1;
  std::uint64_t rows = 0;
  if (!arg_u64(value, "max_row_group_size", &rows)) return -1;
  return update(self, [&](Options& o) { return core(::tessmar::iobase::set_max_row_group_size(o, rows)); });
}

PyObject* get_key_value_metadata(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    if (o->encoding != RecordEncoding::Parquet) Py_RETURN_NONE;
    nb::object dict = nb::steal(PyDict_New());
    if (!dict.is_valid()) return nullptr;
    for (const auto& [key, value] : o->key_value_metadata) {
      nb::object k = nb::steal(to_str(key));
      nb::object v = nb::steal(k.is_valid() ? to_str(value) : nullptr);
      if (!v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
    }
    return dict.release().ptr();
  });
}

int set_key_value_metadata(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "key_value_metadata") < 0) return -1;
  return update(self, [&](Options& o) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (value != Py_None && !iceberg::string_pairs_from_object(value, &pairs)) return false;
    return core(::tessmar::iobase::set_key_value_metadata(o, std::move(pairs)));
  });
}

PyObject* get_block_codec(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  if (o->encoding != RecordEncoding::Avro) Py_RETURN_NONE;
  return to_str(o->block_codec);
}

int set_block_codec(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "block_codec") < 0) return -1;
  std::string_view name;
  if (!arg_str(value, "block_codec", &name)) return -1;
  return update(self, [&](Options& o) { return core(::tessmar::iobase::set_block_codec(o, name)); });
}

PyObject* get_sync_marker(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  if (o->encoding != RecordEncoding::Avro || !o->sync_marker) Py_RETURN_NONE;
  return to_bytes(std::string_view(o->sync_marker->data(), o->sync_marker->size()));
}

int set_sync_marker(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "sync_marker") < 0) return -1;
  return update(self, [&](Options& o) {
    std::optional<std::string_view> bytes;
    if (value != Py_None) {
      std::string_view data;
      if (!arg_bytes(value, "sync_marker", &data)) return false;
      bytes = data;
    }
    return core(::tessmar::iobase::set_sync_marker(o, bytes));
  });
}

PyObject* get_timezone(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  if (o->encoding != RecordEncoding::Text || o->text == nullptr || !o->text->timezone) Py_RETURN_NONE;
  return timezone::timezone_object(*o->text->timezone);
}

int set_timezone(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value, "timezone") < 0) return -1;
  return update(self, [&](Options& o) {
    std::optional<Timezone> zone;
    if (value != Py_None) {
      Timezone z;
      if (!timezone::timezone_from_python(value, &z)) return false;
      zone = z;
    }
    return core(::tessmar::iobase::set_text_timezone(o, zone));
  });
}

// ---- tables -------------------------------------------------------------------

PyMethodDef g_methods[] = {
    method_def("for_media_type", for_media_type,
               "for_media_type($cls, media_type)\n--\n\nDerive the options for the encoding a media type names.",
               METH_CLASS),
    method_def("remove_field", remove_field,
               "remove_field($self)\n--\n\nTake the declared field out and return it (None without one); the root "
               "name stays."),
    method_def("stable_hash", stable_hash,
               "stable_hash($self)\n--\n\nReturn the deterministic hash of the complete native configuration."),
    method_def("apply_arrow_reader", apply_arrow_reader,
               "apply_arrow_reader($self, reader, existing=None)\n--\n\n"
               "Shape an Arrow stream by the options: cast to the declared field, then, with `existing`,\n"
               "a safe cast to that stored root. Nothing is pulled until the answer is read."),
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getsets[] = {
    {"mime_type", get_mime_type, nullptr, "The MIME type of the encoding.", nullptr},
    {"name", get_name, set_name, "The root field name.", nullptr},
    {"field", get_field, set_field, "The declared root field, or None.", nullptr},
    {"safe", get_safe, set_safe, "Whether a cast may null a value it cannot convert.", nullptr},
    {"batch_row_size", get_row_setting<&Options::batch_row_size>,
     set_row_setting<&Options::batch_row_size, kBatchRowSize, true>, nullptr, nullptr},
    {"commit_row_size", get_row_setting<&Options::commit_row_size>,
     set_row_setting<&Options::commit_row_size, kCommitRowSize, false>, nullptr, nullptr},
    {"max_row_size", get_row_setting<&Options::max_row_size>,
     set_row_setting<&Options::max_row_size, kMaxRowSize, true>, nullptr, nullptr},
    {"max_byte_size", get_row_setting<&Options::max_byte_size>,
     set_row_setting<&Options::max_byte_size, kMaxByteSize, true>, nullptr, nullptr},
    {"level", get_level, set_level, "The compression level of a content coding, 0 to 9.", nullptr},
    {"merge_by", get_merge_by, set_merge_by, "The key columns of a merge, by name.", nullptr},
    {"compression", get_compression, set_compression, "The Parquet page codec; None for other encodings.", nullptr},
    {"max_row_group_size", get_max_row_group_size, set_max_row_group_size,
     "The rows of one Parquet row group; None for other encodings.", nullptr},
    {"key_value_metadata", get_key_value_metadata, set_key_value_metadata,
     "The Parquet footer pairs; None for other encodings.", nullptr},
    {"block_codec", get_block_codec, set_block_codec, "The Avro block codec; None for other encodings.", nullptr},
    {"sync_marker", get_sync_marker, set_sync_marker, "The 16-byte Avro synchronization marker, or None.", nullptr},
    {"timezone", get_timezone, set_timezone, "The plain-text autotyping time zone, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(options_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(options_vectorcall)},
    {Py_tp_hash, reinterpret_cast<void*>(options_hash)},
    {0, nullptr},
};

constexpr const char* kDoc = "RecordOptions(media_type)\n--\n\nThe settings one record read or write takes.";

}  // namespace

PyObject* record_options_into_python(Options options) {
  if (options.encoding == RecordEncoding::Text) {
    return text_options_object(options.text != nullptr ? options.text
                                                       : std::make_shared<const ::tessmar::text::TextOptions>());
  }
  return options_object(g_type, std::move(options));
}

int record_options_from_python(PyObject* object, Options* out) {
  if (g_type == nullptr || PyObject_TypeCheck(object, g_type) == 0) return 0;
  std::optional<Options> options = read(object);
  if (!options) return -1;
  *out = std::move(*options);
  return 1;
}

bool register_record_options(PyObject* module) {
  if (int added = add_existing_class<PyRecordOptions>(module, "RecordOptions")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyRecordOptions> cls(nb::handle(module), "RecordOptions", nb::type_slots(g_slots), kDoc);
    g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_methods) && add_getsets(cls.ptr(), g_getsets);
  });
}

}  // namespace tessmar::py::codec
