// The plain-text member of `IOBase`: `read_text_lines`, the decoded lines
// of a resource read from a source of its own.
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coding/coded_handle.h"
#include "fs/fs_handles.h"
#include "holder/buffer.h"
#include "holder/buffered.h"
#include "iomedia/media_handles.h"
#include "iobase/stream.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "text/arrow/records.h"
#include "text/codec/text_options.h"
#include "text/lines.h"
#include "text/options.h"
#include "uri/uri.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using Settings = ::tessmar::text::TextOptions;

constexpr std::uint64_t kBatch = 65536;

// "(*, options=None, **properties)". False with `TypeError` set.
bool parse_text_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          RecordCall* out) {
  nargs = PyVectorcall_NARGS(nargs);
  if (nargs > 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes 0 positional arguments but %zd were given", function, nargs);
    return false;
  }
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    Py_ssize_t length = 0;
    const char* key = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, i), &length);
    if (key == nullptr) return false;
    PyObject* value = args[nargs + i];
    std::string name(key, static_cast<std::size_t>(length));
    if (name == "options") {
      out->options = value == Py_None ? nullptr : value;
    } else {
      out->properties.emplace_back(std::move(name), value);
    }
  }
  return true;
}

// The text settings of assembled options; null with `ValueError` set when
// they are another encoding's.
std::shared_ptr<const Settings> plain_text_settings(const std::optional<::tessmar::iobase::RecordOptions>& options) {
  if (!options || options->encoding != ::tessmar::iobase::RecordEncoding::Text) {
    PyErr_SetString(PyExc_ValueError, "read_text_lines expects plain-text record options");
    return nullptr;
  }
  return options->text != nullptr ? options->text : std::make_shared<const Settings>();
}

bool frames_without_header(const Settings& settings) {
  return settings.framing && !(settings.rowheader && settings.rowheader->compiled);
}

PyObject* refuse_framing() {
  return error_to_value_error(
      Error(err::InvalidRecord{"$.rowheader", "logical-record framing requires a rowheader expression"}));
}

// A handle reading the same bytes that belongs to the read alone: a new file
// of the same file system, the same name below the parent, else a copy in
// memory. Each carries the caller's media type.
Result<std::shared_ptr<CoreHandle>> detached_source(const CoreHandle& handle) {
  // A coded handle's binding and parent reach the stored bytes: the read's own
  // source is the inner handle's, decoded through the same coding.
  if (const auto* coded = handle.as<::tessmar::coding::CodedHandle>(); coded != nullptr && coded->coding() != ContentCoding::Identity) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<CoreHandle> inner, detached_source(coded->inner()));
    return std::make_shared<CoreHandle>(
        CoreHandle::with_coding(std::move(*inner), coded->requested_coding(), coded->level()));
  }
  if (const fs::FsBinding* binding = handle.fs_binding()) {
    return std::make_shared<CoreHandle>(std::make_unique<fs::FsFile>(*binding, handle.media_type()));
  }
  // A member of an archive is named by its location's fragment, which the
  // parent's join does not read: it is read from a copy in memory.
  std::optional<CoreHandle> parent = handle.uri().fragment() ? std::nullopt : handle.parent();
  if (parent) {
    if (std::optional<Url> url = handle.url()) {
      if (std::optional<std::string_view> name = ::tessmar::text::options::final_path_segment(*url)) {
        TM_ASSIGN_OR_RETURN(CoreHandle child, parent->joinpath(*name));
        child.set_media_type(handle.media_type());
        return std::make_shared<CoreHandle>(std::move(child));
      }
    }
  }
  auto copy = std::make_shared<CoreHandle>(holder::Buffer());
  TM_ASSIGN_OR_RETURN(std::string bytes, handle.read_bytes());
  TM_TRY(copy->write_bytes(bytes));
  copy->set_media_type(handle.media_type());
  return copy;
}

PyObject* read_text_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    RecordCall call;
    if (!parse_text_arguments("read_text_lines", args, nargs, kwnames, &call)) return nullptr;
    // Given options are assembled, and refused when not plain text, before a
    // consumed handle is reported.
    std::optional<::tessmar::iobase::RecordOptions> given;
    if (call.options != nullptr) {
      if (!resolve_record_options(nullptr, call, OptionsForm::Required, &given)) return nullptr;
      if (!plain_text_settings(given)) return nullptr;
    }
    return read_core(self, [&](const CoreHandle& handle) -> PyObject* {
      std::optional<::tessmar::iobase::RecordOptions> options = given;
      // A resource whose media type names no record encoding reads as plain text.
      if (!options && !resolve_record_options(&handle, call, OptionsForm::PlainText, &options)) return nullptr;
      std::shared_ptr<const Settings> settings = plain_text_settings(options);
      if (!settings) return nullptr;
      if (frames_without_header(*settings)) return refuse_framing();
      std::optional<::tessmar::text::LineSource> source;
      if (std::optional<Url> url = handle.url()) {
        source = ::tessmar::text::LineSource{std::make_shared<const Uri>(handle.uri()),
                                              std::make_shared<const Uri>(url->uri())};
      }
      const std::optional<std::int64_t> mtime =
          settings->parse_mtime ? handle.modified_time() : std::optional<std::int64_t>();
      Result<std::shared_ptr<CoreHandle>> detached = detached_source(handle);
      if (!detached.ok()) return error_to_python(detached.error());
      std::shared_ptr<CoreHandle> own = std::move(*detached);
      Result<::tessmar::iobase::ByteStream> bytes = own->pstream_bytes(0, kBatch);
      if (!bytes.ok()) return error_to_python(bytes.error());
      ::tessmar::text::records::TextLineStream stream = ::tessmar::text::records::open_text_records(
          std::make_unique<::tessmar::iobase::ByteStreamReader>(std::move(*bytes)), settings,
          ::tessmar::text::records::text_encoding(own->media_type()), std::move(source), mtime);
      // Every kind either reads without Python or attaches for each call into it.
      text::TextLinesState state{std::move(own), true};
      return text::lines::new_text_lines(std::move(state), std::move(stream));
    });
  });
}

PyMethodDef g_text_methods[] = {
    method_def("read_text_lines", read_text_lines,
               "read_text_lines($self, *, options=None, **properties)\n--\n\n"
               "The decoded lines of the resource, one `TextLine` at a time, read from a\n"
               "source of their own: the handle stays usable while they are read."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_text_line_members(PyObject* type) { return add_methods(type, g_text_methods); }

}  // namespace tessmar::py::iobase
