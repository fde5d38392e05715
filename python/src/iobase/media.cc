// The record-media classes `Text`, `Media`, `Ipc`, `Parquet` and `Avro`, and the
// conversions `into_text` and `into_media` that move a handle into one. A
// conversion consumes the called object; the answered one owns the handle.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include <optional>

#include "iomedia/media_handles.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/gil.h"
#include "text/codec/text_options.h"
#include "text/options.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using ::tessmar::iobase::RecordEncoding;

// One C++ type per Python class; the storage is the base handle's.
struct TextObject : IOBase {};
// Parent of the three classes below, so in Python a `Parquet`, `Ipc` or `Avro` is also a `Media`,
// while a `Text` is not. It also serves directly for an encoding that has no class of its own.
struct MediaObject : IOBase {};
struct IpcObject : MediaObject {};
struct ParquetObject : MediaObject {};
struct AvroObject : MediaObject {};

// The core handle taken out of an object under its exclusive borrow, which
// is left consumed; none with the consumed `ValueError` set.
std::optional<CoreHandle> take(IOBase& object) {
  // Null when the object's state is anything but a core handle, as after an earlier conversion.
  auto* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) {
    PyErr_SetString(PyExc_ValueError, kConsumedMessage);
    return std::nullopt;
  }
  CoreHandle taken = std::move(*core);
  // Moving the handle out does not change which alternative the variant holds. Without this
  // assignment a later `get_if` would still succeed and hand out the moved-from handle.
  object.state = Consumed{};
  return taken;
}

// Everything that can be refused is checked before `take`, so a call with bad `options` leaves the
// object usable. Once the handle is taken the called object is spent.
PyObject* into_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_text", {"options"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    IOBase& object = handle_of(self);
    // Kept until the method returns, so no other borrower gets at the object between the check of
    // the options and the taking of its handle.
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::optional<::tessmar::text::TextOptions> options;
    // An omitted argument and an explicit `None` mean the same: `options` stays empty and the core
    // is told that none were given.
    if (a.given(0) && a[0] != Py_None) {
      std::shared_ptr<const ::tessmar::text::TextOptions> settings;
      // A three-way answer: negative means an exception is already set, zero that the object is of
      // another type, for which the `TypeError` is raised here, and positive that `settings` is
      // filled.
      const int found = text_options_settings(a[0], &settings);
      if (found < 0) return nullptr;
      if (found == 0) {
        PyErr_Format(PyExc_TypeError, "argument 'options': '%s' object cannot be converted to 'TextOptions'",
                     Py_TYPE(a[0])->tp_name);
        return nullptr;
      }
      // Copies the shared, read-only settings, so the handle gets options of its own and the
      // Python options object keeps its values.
      options = *settings;
    }
    std::optional<CoreHandle> taken = take(object);
    if (!taken) return nullptr;
    return wrap_handle(::tessmar::iomedia::into_text(std::move(*taken), std::move(options)));
  });
}

// Takes the handle first and converts it afterwards, with the interpreter released where the
// conversion may wait. The object is already marked consumed by then.
PyObject* into_media(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_media", {}, 0);
    // `parse` wants a slot array even with no parameters, and C++ has no zero-length arrays, so
    // one unused slot stands in.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    IOBase& object = handle_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::optional<CoreHandle> taken = take(object);
    if (!taken) return nullptr;
    // A location is asked what it holds, which may wait on storage or on a
    // page cache whose holder calls Python.
    std::optional<CoreHandle> media;
    // Either condition is enough: a buffered handle, or a kind that releases around its calls in
    // any case. Both are asked before the handle is moved from in the branches.
    if (taken->as_buffered() != nullptr || releases_interpreter(*taken)) {
      // Lasts only to the end of this block, so the interpreter is held again for `wrap_handle`.
      // `media` is declared outside so that the result outlives the release.
      Release release;
      media.emplace(::tessmar::iomedia::into_media(std::move(*taken)));
    } else {
      media.emplace(::tessmar::iomedia::into_media(std::move(*taken)));
    }
    return wrap_handle(std::move(*media));
  });
}

// Binds the same `into_handle_method` as the table below; the two are separate so that each class
// can document what its handle gives back.
PyMethodDef g_text_methods[] = {
    method_def("into_handle", into_handle_method,
               "into_handle($self)\n--\n\nThe byte handle these rows are read out of, as its own role.\n\n"
               "For a gzip text file it is the `Gzip` presenting the decoded bytes, whose own\n"
               "`into_handle` is the location underneath. This handle is spent, as for every wrapper."),
    {nullptr, nullptr, 0, nullptr},
};

// Added to `Media` alone; `Ipc`, `Parquet` and `Avro` get it by inheritance.
PyMethodDef g_record_media_methods[] = {
    method_def("into_handle", into_handle_method,
               "into_handle($self)\n--\n\nThe byte handle this encoding reads and writes through.\n\n"
               "This handle is spent: a record implementation owns the handle it reads."),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_media_methods[] = {
    method_def("into_text", into_text,
               "into_text($self, options=None)\n--\n\n"
               "This handle read and written as plain-text records, which it takes over.\n\n"
               "A handle that is plain text already gets `options` in place of its own."),
    method_def("into_media", into_media,
               "into_media($self)\n--\n\n"
               "This handle read and written as the record encoding its media type names, which it\n"
               "takes over: a `Parquet`, `Ipc`, `Avro` or `Text`; any other handle comes back as it is."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_media_members(PyObject* type) { return add_methods(type, g_media_methods); }

bool register_record_media(PyObject* module) {
  // `Media` stands for the whole group. If it is absent, all five classes are made below; if it
  // exists, the other four must exist as well, and a zero from any of them counts as failure
  // rather than as a cue to create it.
  if (int added = add_existing_class<MediaObject>(module, "Media")) {
    return added > 0 && add_existing_class<IpcObject>(module, "Ipc") > 0 &&
           add_existing_class<ParquetObject>(module, "Parquet") > 0 &&
           add_existing_class<AvroObject>(module, "Avro") > 0 && add_existing_class<TextObject>(module, "Text") > 0;
  }
  return run_register_step(module, [](PyObject* module) {
    // Has to come first, because the next three classes name `MediaObject` as their base and
    // nanobind needs a base registered before its subclasses.
    nb::handle media = add_made_class<MediaObject, IOBase>(
        module, "Media", "A handle read and written as the records of one stored encoding.");
    if (!add_methods(media.ptr(), g_record_media_methods)) return false;
    add_made_class<IpcObject, MediaObject>(module, "Ipc", "Records stored as an Arrow IPC stream or file.");
    add_made_class<ParquetObject, MediaObject>(module, "Parquet", "Records stored as one Parquet file.");
    add_made_class<AvroObject, MediaObject>(module, "Avro", "Records stored as one Avro object container file.");
    nb::handle text = add_made_class<TextObject, IOBase>(
        module, "Text", "A handle read and written as plain-text records under its text options.");
    if (!add_methods(text.ptr(), g_text_methods)) return false;
    return true;
  });
}

namespace {
// The encoding of a record-media handle; none for any other kind.
std::optional<RecordEncoding> media_encoding(const CoreHandle& handle) {
  // Plain text is a core type of its own, so its encoding follows from the type, while a `Media`
  // has to be asked for the one it carries.
  if (handle.as<::tessmar::iomedia::Text>() != nullptr) return RecordEncoding::Text;
  if (const auto* media = handle.as<::tessmar::iomedia::Media>()) return media->encoding();
  return std::nullopt;
}
}  // namespace

// Picks the Python class for a record-media handle. Null means either that the handle is of
// another kind or that the class is not registered, and no exception is set here. The type comes
// back as a borrowed reference.
PyObject* record_media_type(const CoreHandle& handle) {
  const std::optional<RecordEncoding> encoding = media_encoding(handle);
  if (!encoding) return nullptr;
  nb::handle type;
  switch (*encoding) {
    case RecordEncoding::Text: type = nb::type<TextObject>(); break;
    case RecordEncoding::Ipc: type = nb::type<IpcObject>(); break;
    case RecordEncoding::Parquet: type = nb::type<ParquetObject>(); break;
    case RecordEncoding::Avro: type = nb::type<AvroObject>(); break;
    // An encoding without its own class is still presented, as the general `Media`.
    default: type = nb::type<MediaObject>(); break;
  }
  return type.is_valid() ? type.ptr() : nullptr;
}

// The names must stay equal to those given in `register_record_media`, and the cases in step with
// `record_media_type`. They are string literals, so the caller frees nothing, and the answer does
// not depend on the classes being registered.
const char* record_media_name(const CoreHandle& handle) {
  const std::optional<RecordEncoding> encoding = media_encoding(handle);
  if (!encoding) return nullptr;
  switch (*encoding) {
    case RecordEncoding::Text: return "Text";
    case RecordEncoding::Ipc: return "Ipc";
    case RecordEncoding::Parquet: return "Parquet";
    case RecordEncoding::Avro: return "Avro";
    default: return "Media";
  }
}

// Answers a pointer to the wrapped handle itself, not a copy, so it must not be used after
// `handle` is moved from or destroyed. Null for a handle that is not record media.
const CoreHandle* record_media_inner(const CoreHandle& handle) {
  if (const auto* text = handle.as<::tessmar::iomedia::Text>()) return &text->inner();
  if (const auto* media = handle.as<::tessmar::iomedia::Media>()) return &media->inner();
  return nullptr;
}

}  // namespace tessmar::py::iobase
