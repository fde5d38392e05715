#include "serie/batch_iterator.h"

#include <arrow/array.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <nanobind/nanobind.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arrow/c_schema.h"
#include "arrow/root_schema.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/pyarrow_objects.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace serie {
namespace {

// The stream an iterator pulls (none once it ended), shared with the native
// readers that read the PyArrow reader over it back: every pull, by either,
// holds the borrow exclusively, and the exit hook finds it through the set
// of live streams.
struct StreamState {
  explicit StreamState(std::shared_ptr<arrow::RecordBatchReader> s) : stream(std::move(s)) {}
  std::shared_ptr<arrow::RecordBatchReader> stream;
  // Set when the exit hook let go of the stream before it ended.
  bool released_at_exit = false;
  BorrowFlag borrow;
};

// The streams alive, so that the exit hook can let go of them (and the
// files, sockets and threads behind them) while it still may.
std::mutex g_live_mutex;
std::unordered_set<StreamState*>& live_streams() {
  static auto* live = new std::unordered_set<StreamState*>();
  return *live;
}

// A state entered in the live set for as long as it lives.
std::shared_ptr<StreamState> live_state(std::shared_ptr<arrow::RecordBatchReader> stream) {
  std::shared_ptr<StreamState> state(new StreamState(std::move(stream)), [](StreamState* gone) {
    {
      std::lock_guard<std::mutex> lock(g_live_mutex);
      live_streams().erase(gone);
    }
    delete gone;
  });
  std::lock_guard<std::mutex> lock(g_live_mutex);
  live_streams().insert(state.get());
  return state;
}

// What an iterator holds: the PyArrow struct type every batch is imported
// with, the schema metadata put back on every batch, the callable that makes
// a record batch of one struct array, the stream's state, and,
// when PyArrow reads the exported schema as that very schema, the schema
// object it holds: a batch of that schema's fields is then handed over
// under it as is, with no crossing of the C interface and no Python call.
struct PyArrowBatchIterator {
  PyArrowBatchIterator(nb::object t, nb::object m, nb::object c, std::shared_ptr<arrow::RecordBatchReader> s,
                       std::shared_ptr<arrow::Schema> h)
      : type(std::move(t)), metadata(std::move(m)), converter(std::move(c)), state(live_state(std::move(s))),
        held(std::move(h)) {}
  nb::object type;
  nb::object metadata;
  nb::object converter;
  std::shared_ptr<StreamState> state;
  std::shared_ptr<arrow::Schema> held;
  BorrowFlag borrow;
};

// The iterator is a plain Python type, not a bound class: a PyArrow reader
// keeps the iterator it pulls from past the interpreter's teardown (PyArrow
// drops Python references only while the interpreter runs), and a bound class
// would be reported as leaked at every exit that left a reader unconsumed.
struct BatchIteratorObject {
  PyObject_HEAD
  PyArrowBatchIterator* body;
};

PyTypeObject* g_batch_iterator_type = nullptr;


PyArrowBatchIterator* batch_iterator_receiver(PyObject* self) {
  if (g_batch_iterator_type == nullptr || !PyObject_TypeCheck(self, g_batch_iterator_type)) {
    PyErr_SetString(PyExc_TypeError, "expected an _ArrowBatchIterator");
    return nullptr;
  }
  return reinterpret_cast<BatchIteratorObject*>(self)->body;
}

PyObject* new_batch_iterator(nb::object type, nb::object metadata, nb::object converter,
                             std::shared_ptr<arrow::RecordBatchReader> stream, std::shared_ptr<arrow::Schema> held) {
  PyObject* self = PyType_GenericAlloc(g_batch_iterator_type, 0);
  if (self == nullptr) return nullptr;
  auto* body = new (std::nothrow)
      PyArrowBatchIterator(std::move(type), std::move(metadata), std::move(converter), std::move(stream),
                           std::move(held));
  if (body == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  reinterpret_cast<BatchIteratorObject*>(self)->body = body;
  return self;
}

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<BatchIteratorObject*>(self)->body;
  type->tp_free(self);
  Py_DECREF(type);
}

// Run by `atexit`: the streams of the iterators still alive are let go, the
// interpreter released while they close. An iterator in the middle of a pull
// on another thread keeps its stream.
PyObject* release_streams_at_exit(PyObject*, PyObject*) {
  std::vector<std::shared_ptr<arrow::RecordBatchReader>> streams;
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    for (StreamState* state : live_streams()) {
      if (state->stream == nullptr || !state->borrow.try_exclusive()) continue;
      streams.push_back(std::move(state->stream));
      state->stream.reset();
      state->released_at_exit = true;
      state->borrow.release_exclusive();
    }
  }
  {
    Release unlocked;
    streams.clear();
  }
  Py_RETURN_NONE;
}

PyMethodDef g_release_at_exit_def = {"_release_batch_streams", release_streams_at_exit, METH_NOARGS, nullptr};

// A failed pull as PyArrow's own exception of its kind, carrying the text
// of the record error it stands for.
PyObject* raise_pull_error(const arrow::Status& status) {
  const std::string text = ArrowRecordError::from_arrow_error(status).display();
  const char* name = status.IsNotImplemented() ? "ArrowNotImplementedError"
                     : status.IsOutOfMemory()  ? "ArrowMemoryError"
                     : status.IsIOError()      ? "ArrowIOError"
                                               : "ArrowInvalid";
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return nullptr;
  nb::object cls = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), name));
  if (!cls) return nullptr;
  nb::object message = nb::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  nb::object error = nb::steal(PyObject_CallOneArg(cls.ptr(), message.ptr()));
  if (!error) return nullptr;
  PyErr_SetObject(cls.ptr(), error.ptr());
  return nullptr;
}

// The batch as one struct array imported by PyArrow with the stored type,
// made a record batch by the converter, the stored metadata put back; or,
// when its fields are those of the schema PyArrow holds, that very batch
// under the held schema, which answers the same.
PyObject* batch_to_python(PyArrowBatchIterator& object, const arrow::RecordBatch& batch) {
  if (object.held != nullptr && batch.schema()->Equals(*object.held, /*check_metadata=*/false)) {
    std::shared_ptr<arrow::RecordBatch> same =
        arrow::RecordBatch::Make(object.held, batch.num_rows(), batch.column_data());
    if (PyObject* wrapped = pyarrow_objects::wrap_batch(same); wrapped != nullptr || PyErr_Occurred() != nullptr) {
      return wrapped;
    }
  }
  auto array = batch.ToStructArray();
  if (!array.ok()) return error_to_value_error(arrow_status_error(array.status()));
  ArrowArray c_array{};
  if (auto status = arrow::ExportArray(**array, &c_array); !status.ok()) {
    return error_to_value_error(arrow_status_error(status));
  }
  nb::object imported;
  {
    nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
    nb::object cls = nb::steal(pyarrow ? PyObject_GetAttrString(pyarrow.ptr(), "Array") : nullptr);
    nb::object address = nb::steal(cls ? PyLong_FromVoidPtr(&c_array) : nullptr);
    if (address) {
      imported = nb::steal(PyObject_CallMethod(cls.ptr(), "_import_from_c", "OO", address.ptr(), object.type.ptr()));
    }
  }
  // PyArrow moves the structure out when it takes it; anything left is ours.
  if (c_array.release != nullptr) c_array.release(&c_array);
  if (!imported) return nullptr;
  nb::object converted = nb::steal(PyObject_CallOneArg(object.converter.ptr(), imported.ptr()));
  if (!converted) return nullptr;
  return PyObject_CallMethod(converted.ptr(), "replace_schema_metadata", "O", object.metadata.ptr());
}

PyObject* iterator_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyArrowBatchIterator* object = batch_iterator_receiver(self);
    if (object == nullptr) return nullptr;
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    return Py_NewRef(self);
  });
}

PyObject* iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyArrowBatchIterator* object = batch_iterator_receiver(self);
    if (object == nullptr) return nullptr;
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    StreamState& state = *object->state;
    ExclusiveBorrow pull(state.borrow);
    if (!pull) return nullptr;
    if (state.stream == nullptr) {
      if (state.released_at_exit) {
        PyErr_SetString(PyExc_RuntimeError, "the batch stream was released at interpreter exit");
      }
      return nullptr;
    }
    std::shared_ptr<arrow::RecordBatch> batch;
    arrow::Status status;
    {
      // Only the pull runs unlocked: storage reads, decoding and casts.
      Release unlocked;
      status = state.stream->ReadNext(&batch);
    }
    if (!status.ok()) return raise_pull_error(status);
    if (batch == nullptr) {
      // Ended for good: the stream is let go and is never pulled again.
      state.stream.reset();
      return nullptr;
    }
    return batch_to_python(*object, *batch);
  });
}

// `pyarrow.{class_name}._import_from_c(address)`.
nb::object import_from_c(const char* class_name, void* address) {
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  nb::object cls = nb::steal(pyarrow ? PyObject_GetAttrString(pyarrow.ptr(), class_name) : nullptr);
  nb::object pointer = nb::steal(cls ? PyLong_FromVoidPtr(address) : nullptr);
  if (!pointer) return {};
  return nb::steal(PyObject_CallMethod(cls.ptr(), "_import_from_c", "O", pointer.ptr()));
}

// The PyArrow schema of `schema`; a null object with the exception set.
nb::object schema_to_python(const arrow::Schema& schema) {
  ArrowSchema c_schema{};
  if (auto status = arrow::ExportSchema(schema, &c_schema); !status.ok()) {
    error_to_value_error(arrow_status_error(status));
    return {};
  }
  nb::object answer = import_from_c("Schema", &c_schema);
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  return answer;
}

// The PyArrow data type of `type`; a null object with the exception set.
nb::object type_to_python(const arrow::DataType& type) {
  ArrowSchema c_schema{};
  if (auto status = arrow::ExportType(type, &c_schema); !status.ok()) {
    error_to_value_error(arrow_status_error(status));
    return {};
  }
  nb::object answer = import_from_c("DataType", &c_schema);
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  return answer;
}

// A native stream read back from the PyArrow reader over it: the pulls go to
// the stream itself, under its borrow as the iterator's do, so no batch
// crosses into Python and out again, and none is imported and checked anew.
// Every batch carries the exported schema, as the C stream's import gives it.
class SharedStreamBatches final : public arrow::RecordBatchReader {
 public:
  SharedStreamBatches(std::shared_ptr<StreamState> state, std::shared_ptr<arrow::Schema> schema)
      : state_(std::move(state)), schema_(std::move(schema)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    batch->reset();
    if (!state_->borrow.try_exclusive()) return arrow::Status::Invalid("Already borrowed");
    const arrow::Status status = pull(batch);
    state_->borrow.release_exclusive();
    return status;
  }

 private:
  arrow::Status pull(std::shared_ptr<arrow::RecordBatch>* batch) {
    if (state_->stream == nullptr) {
      if (state_->released_at_exit) return arrow::Status::Invalid("the batch stream was released at interpreter exit");
      return arrow::Status::OK();
    }
    std::shared_ptr<arrow::RecordBatch> next;
    ARROW_RETURN_NOT_OK(state_->stream->ReadNext(&next));
    if (next == nullptr) {
      state_->stream.reset();
      return arrow::Status::OK();
    }
    if (next->schema() == schema_) {
      *batch = std::move(next);
      return arrow::Status::OK();
    }
    // The columns must be of the exported types, as the import would read them.
    if (next->num_columns() != schema_->num_fields()) {
      return arrow::Status::Invalid("a batch of ", next->num_columns(), " columns in a stream of ",
                                    schema_->num_fields());
    }
    for (int i = 0; i < next->num_columns(); ++i) {
      if (!next->column_data(i)->type->Equals(*schema_->field(i)->type())) {
        return arrow::Status::Invalid("a batch column of type ", next->column_data(i)->type->ToString(),
                                      " in a stream field of type ", schema_->field(i)->type()->ToString());
      }
    }
    *batch = arrow::RecordBatch::Make(schema_, next->num_rows(), next->column_data());
    return arrow::Status::OK();
  }

  std::shared_ptr<StreamState> state_;
  std::shared_ptr<arrow::Schema> schema_;
};

// The PyArrow readers made over native streams, by address, each with a weak
// reference telling that the reader at the address is still the one made
// (and alive), the stream's state and the schema the reader holds. Read and
// changed under the interpreter lock and the map's own mutex (a build
// without the lock has only the mutex); dead entries are swept as it grows.
struct ExportedReader {
  nb::object alive;
  std::weak_ptr<StreamState> state;
  std::shared_ptr<arrow::Schema> schema;
};

std::mutex g_exported_mutex;
std::unordered_map<PyObject*, ExportedReader>& exported_readers() {
  static auto* readers = new std::unordered_map<PyObject*, ExportedReader>();
  return *readers;
}

bool dead(PyObject* key, const ExportedReader& entry) {
  if (entry.state.expired()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* referent = nullptr;
  if (PyWeakref_GetRef(entry.alive.ptr(), &referent) < 0) PyErr_Clear();
  const bool same = referent == key;
  Py_XDECREF(referent);
  return !same;
#else
  return PyWeakref_GetObject(entry.alive.ptr()) != key;
#endif
}

// Enters a reader; nothing is raised when it cannot be (it is then read
// back through its C stream, as any other reader).
void enter_exported(PyObject* reader, const std::shared_ptr<StreamState>& state,
                    std::shared_ptr<arrow::Schema> schema) {
  nb::object alive = nb::steal(PyWeakref_NewRef(reader, nullptr));
  if (!alive) {
    PyErr_Clear();
    return;
  }
  std::lock_guard<std::mutex> lock(g_exported_mutex);
  static std::size_t sweep_at = 64;
  auto& readers = exported_readers();
  if (readers.size() >= sweep_at) {
    std::erase_if(readers, [](const auto& item) { return dead(item.first, item.second); });
    sweep_at = std::max<std::size_t>(64, 2 * readers.size());
  }
  readers.insert_or_assign(reader, ExportedReader{std::move(alive), state, std::move(schema)});
}

// Whether the bounded reader reads the export of `schema` as that very
// schema, metadata included: the C stream's import then types the batches
// exactly as the stream holds them.
bool reads_as_itself(const arrow::Schema& schema) {
  ArrowSchema c_schema{};
  if (!arrow::ExportSchema(schema, &c_schema).ok()) return false;
  auto read = ::tessmar::c_schema::read_schema(&c_schema);
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  return read.ok() && (*read)->Equals(schema, /*check_metadata=*/true);
}

PyType_Slot g_batch_iterator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(iterator_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_doc, const_cast<char*>("The batches of a native stream, handed to PyArrow one at a time.")},
    {0, nullptr},
};

PyType_Spec g_batch_iterator_spec = {
    "tessmar._native._ArrowBatchIterator",
    sizeof(BatchIteratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_batch_iterator_slots,
};

}  // namespace

PyObject* batches_into_pyarrow(std::shared_ptr<arrow::RecordBatchReader> stream) {
  if (g_batch_iterator_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the _ArrowBatchIterator class is not registered");
    return nullptr;
  }
  const std::shared_ptr<arrow::Schema> schema = stream->schema();
  // The metadata every batch keeps is the root's, sidecar included, so a
  // stream whose metadata does not read as a root is refused here.
  auto root = arrow_records::root_field_from_schema("row", *schema);
  if (!root.ok()) return error_to_value_error(root.error());
  auto root_schema = arrow_records::root_field_to_schema(*root);
  if (!root_schema.ok()) return record_error_to_value_error(root_schema.error());
  const std::shared_ptr<arrow::Schema> exported = schema->WithMetadata((*root_schema)->metadata());

  nb::object py_schema = schema_to_python(*exported);
  if (!py_schema) return nullptr;
  nb::object type = type_to_python(*arrow::struct_(schema->fields()));
  if (!type) return nullptr;
  nb::object metadata = nb::steal(PyObject_GetAttrString(py_schema.ptr(), "metadata"));
  if (!metadata) return nullptr;
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  nb::object batch_class = nb::steal(pyarrow ? PyObject_GetAttrString(pyarrow.ptr(), "RecordBatch") : nullptr);
  nb::object converter =
      nb::steal(batch_class ? PyObject_GetAttrString(batch_class.ptr(), "from_struct_array") : nullptr);
  if (!converter) return nullptr;
  nb::object reader_class = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), "RecordBatchReader"));
  if (!reader_class) return nullptr;
  // The field metadata counts: a batch handed over under the held schema
  // must read exactly as one imported under the exported type would.
  std::shared_ptr<arrow::Schema> held = pyarrow_objects::unwrap_schema(py_schema.ptr());
  if (held != nullptr && !held->Equals(*exported, /*check_metadata=*/true)) held.reset();
  const bool readable_back = held != nullptr && reads_as_itself(*held);
  nb::object iterator = nb::steal(new_batch_iterator(std::move(type), std::move(metadata), std::move(converter),
                                                     std::move(stream), held));
  if (!iterator) return nullptr;
  PyObject* reader = PyObject_CallMethod(reader_class.ptr(), "from_batches", "OO", py_schema.ptr(), iterator.ptr());
  if (reader != nullptr && readable_back && Py_TYPE(reader) == reinterpret_cast<PyTypeObject*>(reader_class.ptr())) {
    enter_exported(reader, reinterpret_cast<BatchIteratorObject*>(iterator.ptr())->body->state, std::move(held));
  }
  return reader;
}

std::shared_ptr<arrow::RecordBatchReader> native_batches(PyObject* reader) {
  std::lock_guard<std::mutex> lock(g_exported_mutex);
  auto& readers = exported_readers();
  const auto found = readers.find(reader);
  if (found == readers.end()) return nullptr;
  std::shared_ptr<StreamState> state = found->second.state.lock();
  if (state == nullptr || dead(reader, found->second)) {
    readers.erase(found);
    return nullptr;
  }
  return std::make_shared<SharedStreamBatches>(std::move(state), found->second.schema);
}

}  // namespace serie

bool register_arrow_batch_iterator(PyObject* module) {
  if (serie::g_batch_iterator_type == nullptr) {
    PyObject* type = PyType_FromSpec(&serie::g_batch_iterator_spec);
    if (type == nullptr) return false;
    // The streams are let go at exit once per process, whichever module
    // object made the class.
    nb::object hook = nb::steal(PyCFunction_New(&serie::g_release_at_exit_def, nullptr));
    nb::object atexit = nb::steal(hook ? PyImport_ImportModule("atexit") : nullptr);
    nb::object done = nb::steal(atexit ? PyObject_CallMethod(atexit.ptr(), "register", "O", hook.ptr()) : nullptr);
    if (!done) {
      Py_DECREF(type);
      return false;
    }
    serie::g_batch_iterator_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return PyModule_AddObjectRef(module, "_ArrowBatchIterator",
                               reinterpret_cast<PyObject*>(serie::g_batch_iterator_type)) == 0;
}

}  // namespace tessmar::py
