/*
 * Turns a Python iterable of messages into a stream of order-book batches. The call's arguments
 * and the codec's batch sizes become the reader options, the iterable becomes a market message
 * source, and the native book reader built over both leaves through `export_fix_reader`. The
 * source and the exported reader share one `StreamError`, which lets an exception from the
 * iterable reach the caller as itself. The method table is installed on `FixCodec`, whose instance
 * the door needs as `self`.
 */
#include "fix/codec_books.h"

#include <arrow/api.h>

#include <memory>
#include <utility>

#include "expression/pyarrow_io.h"
#include "fix/codec_arrow.h"
#include "fix/market_source.h"
#include "fix/python_items.h"
#include "graph/book/book_reader.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/python_status.h"

namespace tessmar::py::fix {
namespace book_door {
namespace {

namespace core_book = tessmar::graph::book;


// CPython takes the text up to `--` as `__text_signature__`, where `$self` marks the bound
// parameter.
constexpr const char* kBookArrowReaderDoc =
    "book_arrow_reader($self, messages, snapshot_millis=0, global_=False)\n--\n\n"
    "Streams sorted FIX messages through native market operations and the\n"
    "stateful book iterator into a nested `pyarrow.RecordBatchReader`.\n"
    "\n"
    "Admits ORDR/QUOT, actual EXEC, BOOK W/X and TRAD AE; other records\n"
    "are ignored. Source errors and invalid admitted messages still fail,\n"
    "including unsupported AE corrections, cancellations and status reports.\n"
    "\n"
    "`snapshot_millis` enables epoch-aligned book snapshots; `global_`\n"
    "consolidates symbols into the `GLOBAL` book. Lifecycle enrichment is\n"
    "explicit: pass `codec.lifecycle(messages)` when it is wanted.";

PyObject* book_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("book_arrow_reader", {"messages", "snapshot_millis", "global_"}, 1);
    PyObject* slot[3] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    core_book::BookReaderOptions options;
    // An omitted argument keeps the default in `options`; an explicit None is converted like any
    // other value.
    if (slot[1] != nullptr && !arg_u64(slot[1], "snapshot_millis", &options.snapshot_millis)) return nullptr;
    if (slot[2] != nullptr && !arg_bool(slot[2], "global_", &options.global_mode)) return nullptr;
    auto error = std::make_shared<StreamError>();
    std::unique_ptr<tessmar::fix::market::MessageSource> messages = python_market_messages(slot[0], error);
    if (!messages) return nullptr;
    const auto& codec = codec_of(self);
    // Batch sizes are not arguments of this call; they come from the codec.
    options.batch_row_size = codec.batch_row_size;
    options.batch_byte_size = codec.batch_byte_size;
    Result<std::shared_ptr<arrow::RecordBatchReader>> built =
        core_book::book_arrow_reader(std::move(messages), options);
    return export_fix_reader(std::move(built), std::move(error));
  });
}

PyMethodDef g_book_methods[] = {
    method_def("book_arrow_reader", book_arrow_reader, kBookArrowReaderDoc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace book_door

PyMethodDef* codec_book_methods() { return book_door::g_book_methods; }

}  // namespace tessmar::py::fix
