// The lifecycle doors of `FixCodec`. `lifecycle` collects its iterable on
// the calling thread, then each pull of its answer is one step of the walk,
// run with the interpreter released; `lifecycle_arrow_reader` walks one
// source batch at a time as the reader is pulled.
#include "fix/lifecycle_doors.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "expression/pyarrow_io.h"
#include "fix/message_wrap.h"
#include "fix/messages.h"
#include "fix/msgtype/admit.h"
#include "graph/iterator/lifecycle_input.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/records.h"

namespace tessmar::py::fix {
namespace {

namespace walk = tessmar::graph::iterator;

// The walk as the message stream `FixMessages` pulls.
class WalkedMessages final : public tessmar::fix::codec::MessageItems {
 public:
  explicit WalkedMessages(walk::LifecycleWalk held) : walk_(std::move(held)) {}
  std::optional<tessmar::fix::codec::LineItem> next() override { return walk_.next(); }

 private:
  walk::LifecycleWalk walk_;
};

}  // namespace

PyObject* lifecycle_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  PyObject* messages = one_argument("lifecycle", "messages", args, nargs, kwnames);
  if (messages == nullptr) return nullptr;
  PyObject* iterator = PyObject_GetIter(messages);
  if (iterator == nullptr) return nullptr;
  // A failure of the iterable or a wrong item ends the collection, the rest
  // of the iterable unread; the stream raises it after the walk.
  auto error = std::make_shared<StreamError>();
  tessmar::fix::lifecycle::Collection collection(codec);
  for (;;) {
    std::optional<tessmar::fix::FixMsg> pulled;
    if (PyObject* item = PyIter_Next(iterator); item != nullptr) {
      pulled = extract_message_copy(item);
      Py_DECREF(item);
      if (!pulled) error->store_pending();
    } else if (PyErr_Occurred() != nullptr) {
      error->store_pending();
    }
    if (!collection.offer(std::move(pulled))) break;
  }
  Py_DECREF(iterator);
  std::optional<walk::LifecycleWalk> prepared;
  {
    Release released;
    prepared.emplace(walk::prepare_walk(codec, std::move(collection).into_arrival_order(), {}));
  }
  return new_fix_messages(std::make_unique<WalkedMessages>(std::move(*prepared)), std::move(error));
}

PyObject* lifecycle_arrow_reader_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* source = one_argument("lifecycle_arrow_reader", "source", args, nargs, kwnames);
  if (source == nullptr) return nullptr;
  std::shared_ptr<arrow::RecordBatchReader> batches = lib::record_batch_reader_from_python(source);
  if (batches == nullptr) return nullptr;
  auto reader = walk::lifecycle_batches(codec, std::move(batches));
  if (!reader.ok()) return error_to_value_error(reader.error());
  return expression::reader_into_pyarrow(std::move(reader).value());
}

}  // namespace tessmar::py::fix
