// The Python class `FixMessages` and the line doors of `FixCodec` that
// answer it: one captured line, an iterable of them, one text line, an
// iterable of those. The iterables are pulled on the thread that reads the
// stream; lines are decoded without the interpreter, on the codec's
// workers when it has more than one.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fix/codec/lines.h"
#include "fix/conversions.h"
#include "fix/message_wrap.h"
#include "fix/messages.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "text/lines.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

namespace line_core = tessmar::fix::codec;

struct PyFixMessages {
  PyFixMessages(std::unique_ptr<line_core::MessageItems> held, std::shared_ptr<StreamError> slot)
      : stream(std::move(held)), error(std::move(slot)) {}
  // Pulled with the interpreter released: the lock keeps the stream to
  // one puller even then.
  std::mutex mutex;
  std::unique_ptr<line_core::MessageItems> stream;
  std::shared_ptr<StreamError> error;
  BorrowFlag borrow;
  // Items taken from the stream in one release of the interpreter, handed
  // out from `head` on with the interpreter held.
  std::vector<line_core::LineItem> run;
  std::size_t head = 0;
};

// The most items one release of the interpreter takes from the stream: the
// lines of one job of the workers.
constexpr std::size_t kItemsPerRun = line_core::kLinesPerJob;

PyTypeObject* g_messages_type = nullptr;

PyFixMessages& messages_self(PyObject* self) { return *nb::inst_ptr<PyFixMessages>(nb::handle(self)); }

PyObject* self_ref(PyObject* self) { return Py_NewRef(self); }

PyObject* messages_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyFixMessages& it = messages_self(self);
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    if (it.head == it.run.size()) {
      it.run.clear();
      it.head = 0;
      if (it.stream) {
        Release released;
        std::lock_guard<std::mutex> lock(it.mutex);
        if (std::optional<line_core::LineItem> item = it.stream->next()) {
          it.run.push_back(std::move(*item));
          it.stream->take_ready(it.run, kItemsPerRun - 1);
        }
      }
    }
    if (it.head < it.run.size()) {
      line_core::LineItem& item = it.run[it.head++];
      if (!item.ok()) return error_to_value_error(item.error());
      return wrap_fix_message(std::move(item).value());
    }
    // The end: the stream and what it holds go now, then a Python failure
    // that ended the iterable behind it is raised once.
    it.stream.reset();
    if (it.error && it.error->raise()) return nullptr;
    return nullptr;
  });
}

PyType_Slot g_messages_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(self_ref)},
    {Py_tp_iternext, reinterpret_cast<void*>(messages_next)},
    {0, nullptr},
};

// Pullers of the two stream doors.
class CapturedRows final : public line_core::CapturedRowSource {
 public:
  explicit CapturedRows(PythonItems<line_core::CapturedRow> items) : items_(std::move(items)) {}
  std::optional<line_core::CapturedRow> next() override { return next_python_item(items_); }
  // The rows of one pull share one page: a row's page is let go on the
  // worker that decoded it, and one allocation here stands for many.
  std::size_t next_into(std::vector<line_core::CapturedRow>& out, std::size_t count) override;

 private:
  PythonItems<line_core::CapturedRow> items_;
};

line_core::CapturedRow row_of(std::string_view bytes);

// A row this long keeps a page of its own rather than share one, as does a
// row that would take a shared page past its bound.
constexpr std::size_t kSharedRowBytes = std::size_t{1} << 16;
constexpr std::size_t kSharedPageBytes = std::size_t{1} << 22;

std::size_t CapturedRows::next_into(std::vector<line_core::CapturedRow>& out, std::size_t count) {
  // Each row is either made at once (its own page, or its error) or waits
  // for the shared page as a span of it.
  struct Pending {
    std::optional<line_core::CapturedRow> made;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Pending> pending;
  pending.reserve(count);
  std::string shared;
  const auto place = [&](std::string_view bytes) {
    Pending row;
    if (bytes.empty() || bytes.size() >= kSharedRowBytes || shared.size() + bytes.size() > kSharedPageBytes) {
      row.made = row_of(bytes);
    } else {
      row.start = shared.size();
      shared.append(bytes);
      row.end = shared.size();
    }
    pending.push_back(std::move(row));
  };
  const std::size_t pulled = items_.pull_objects(count, [&](PyObject* object) {
    if (PyBytes_Check(object)) {
      if (pending.empty()) {
        // Room for rows about as long as the first one.
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(object));
        shared.reserve(std::min(kSharedPageBytes, size < kSharedRowBytes ? (size + size / 4) * count : 0));
      }
      place(std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
      return true;
    }
    std::optional<std::string> copied = extract_captured_line(object);
    if (!copied) return false;
    place(*copied);
    return true;
  });
  tessmar::text::TextPageRef page;
  if (!shared.empty()) page = tessmar::text::TextPage::make(std::move(shared));
  for (Pending& row : pending) {
    if (row.made) {
      out.push_back(std::move(*row.made));
    } else {
      // The page stays under its bound: every span is addressable.
      out.push_back(tessmar::text::TextRange::in_page(page, row.start, row.end));
    }
  }
  return pulled;
}

class TextLines final : public line_core::TextLineSource {
 public:
  explicit TextLines(PythonItems<tessmar::text::TextLine> items) : items_(std::move(items)) {}
  std::optional<tessmar::text::TextLine> next() override { return next_python_item(items_); }
  std::size_t next_into(std::vector<tessmar::text::TextLine>& out, std::size_t count) override {
    return next_python_items(items_, out, count);
  }

 private:
  PythonItems<tessmar::text::TextLine> items_;
};

line_core::CapturedRow row_of(std::string_view bytes) {
  if (bytes.empty()) return line_core::empty_row_error();
  return tessmar::text::bytes::shared_line(bytes);
}

PyObject* messages_of_line(line_core::LineMessages messages) {
  return new_fix_messages(line_core::line_messages(std::move(messages)), nullptr);
}

}  // namespace

PyObject* one_argument(const char* door, const char* name, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  const Params params(door, {name}, 1);
  PyObject* slot[1] = {};
  if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
  return slot[0];
}


PyObject* new_fix_messages(std::unique_ptr<line_core::MessageItems> stream, std::shared_ptr<StreamError> error) {
  return new_instance<PyFixMessages>(g_messages_type, std::move(stream), std::move(error));
}

std::optional<line_core::CapturedRow> captured_row_from_python(PyObject* object) {
  if (PyBytes_Check(object)) {
    return row_of(std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
  }
  std::optional<std::string> copied = extract_captured_line(object);
  if (!copied) return std::nullopt;
  return row_of(*copied);
}

std::optional<tessmar::text::TextLine> textline_from_python(PyObject* object) {
  std::optional<Result<tessmar::text::TextLine>> copied;
  const int read = text::lines::with_text_line(
      object, [&](const tessmar::text::TextLine& line) { copied.emplace(line_core::copy_text_line(line)); });
  if (read == 0) {
    host::cannot_convert(object, "TextLine");
    return std::nullopt;
  }
  if (read < 0) return std::nullopt;
  if (!copied->ok()) {
    error_to_value_error(copied->error());
    return std::nullopt;
  }
  return std::move(*copied).value();
}

PyObject* parse_line_door(const line_core::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* row = one_argument("parse_line", "row", args, nargs, kwnames);
  if (row == nullptr) return nullptr;
  std::string_view bytes;
  if (!arg_bytes(row, "row", &bytes)) return nullptr;
  std::optional<line_core::DecodedLine> decoded;
  {
    ReleaseIf released(bytes.size() > (std::size_t{1} << 16));
    decoded.emplace(line_core::parse_line(codec, bytes));
  }
  if (decoded->is_failed()) return error_to_value_error(std::get<Error>(decoded->value));
  return messages_of_line(line_core::LineMessages::from(std::move(*decoded)));
}

PyObject* parse_lines_door(const line_core::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* lines = one_argument("parse_lines", "lines", args, nargs, kwnames);
  if (lines == nullptr) return nullptr;
  PyObject* iterator = PyObject_GetIter(lines);
  if (iterator == nullptr) return nullptr;
  auto error = std::make_shared<StreamError>();
  auto source = std::make_unique<CapturedRows>(
      PythonItems<line_core::CapturedRow>(iterator, captured_row_from_python, error, false));
  return new_fix_messages(line_core::captured_line_messages(codec, std::move(source)), std::move(error));
}

PyObject* parse_text_line_door(const line_core::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* line = one_argument("parse_text_line", "line", args, nargs, kwnames);
  if (line == nullptr) return nullptr;
  std::optional<Result<line_core::LineMessages>> parsed;
  const int read = text::lines::with_text_line(
      line, [&](const tessmar::text::TextLine& held) { parsed.emplace(line_core::parse_text_line(codec, held)); });
  if (read == 0) return host::cannot_convert_argument(line, "TextLine", "line") ? nullptr : nullptr;
  if (read < 0) return nullptr;
  if (!parsed->ok()) return error_to_value_error(parsed->error());
  return messages_of_line(std::move(*parsed).value());
}

PyObject* parse_text_lines_door(const line_core::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* lines = one_argument("parse_text_lines", "lines", args, nargs, kwnames);
  if (lines == nullptr) return nullptr;
  PyObject* iterator = PyObject_GetIter(lines);
  if (iterator == nullptr) return nullptr;
  auto error = std::make_shared<StreamError>();
  auto source = std::make_unique<TextLines>(
      PythonItems<tessmar::text::TextLine>(iterator, textline_from_python, error, true));
  return new_fix_messages(line_core::text_line_messages(codec, std::move(source)), std::move(error));
}

bool register_fix_messages(PyObject* module) {
  if (int added = add_existing_class<PyFixMessages>(module, "FixMessages")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyFixMessages> cls(nb::handle(module), "FixMessages", nb::type_slots(g_messages_slots),
                                  nb::is_final(), "A lazy stream of FIX messages.");
    g_messages_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::fix
