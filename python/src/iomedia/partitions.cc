/*
 * Adds partition columns to Arrow rows or takes them away, and renders one partition value as
 * text, with the column work itself handed to `media::partition`. The two Python entry points for
 * rows follow the same path: parse the arguments, copy the partitions into owned strings, try the
 * rows as a single batch, and otherwise import them as a stream. The batch route answers with a
 * batch and the stream route with a reader. The stream route goes through the two reader functions
 * that are also open to other C++ code. Registration puts the functions and three constants on the
 * module.
 */
#include "iomedia/partitions.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <algorithm>
#include <utility>

#include "avro/schema.h"
#include "expression/pyarrow_io.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/arrow_import.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/held.h"
#include "media/partition/columns.h"
#include "media/partition/text.h"
#include "scalar/values.h"

namespace tessmar::py::iomedia {

using media::partition::PartitionPair;

// Returns the very same reader when no name matches a top-level column, which includes an empty
// `names`, so such a stream gains no wrapper. Names absent from the schema are no error here. The
// check reads the schema alone and pulls no batch.
Result<std::shared_ptr<arrow::RecordBatchReader>> without_partition_columns(
    std::shared_ptr<arrow::RecordBatchReader> stream, std::vector<std::string> names) {
  const std::shared_ptr<arrow::Schema> schema = stream->schema();
  const bool drops = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    // `GetFieldIndex` gives -1 for a name held by several columns as well as for a missing one.
    // Asking for all indices keeps a duplicated column from being taken as absent.
    return !schema->GetAllFieldIndices(name).empty();
  });
  if (!drops) return stream;
  return media::partition::narrowing_reader(std::move(stream), std::move(names));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> with_partition_columns(
    std::shared_ptr<arrow::RecordBatchReader> stream, std::vector<PartitionPair> partitions,
    std::optional<Field> field) {
  return media::partition::widening_reader(std::move(stream), std::move(partitions), std::move(field));
}

namespace {

// The `partitions` argument: any iterable of (column, value) tuples of two
// `str`, kept in iteration order, duplicates and all.
bool partitions_from_python(PyObject* partitions, std::vector<PartitionPair>* out) {
  // A dict iterates over its keys, so `{"year": "2024"}` yields the str "year" and ends in the
  // `TypeError` below; its `items()` would be accepted. On failure `out` keeps the pairs appended
  // so far, so callers drop it.
  Held iterator{PyObject_GetIter(partitions)};
  if (!iterator) return false;
  while (true) {
    Held item{PyIter_Next(iterator.get())};
    // A null item means either the end of the iterator or an exception raised by it; the return
    // after the loop tells the two apart.
    if (!item) break;
    if (!PyTuple_Check(item.get())) {
      PyErr_Format(PyExc_TypeError, "a partition must be a (column, value) tuple, got %s",
                   Py_TYPE(item.get())->tp_name);
      return false;
    }
    const Py_ssize_t size = PyTuple_GET_SIZE(item.get());
    if (size != 2) {
      PyErr_Format(PyExc_ValueError, "a partition must be a (column, value) pair, got a tuple of %zd items", size);
      return false;
    }
    // These views point into UTF-8 buffers owned by the str objects, which `item` keeps alive.
    // They are copied into strings before `item` is released at the end of the pass.
    std::string_view texts[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
      PyObject* text = PyTuple_GET_ITEM(item.get(), i);
      if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "a partition's column and value must be str, got %s", Py_TYPE(text)->tp_name);
        return false;
      }
      Py_ssize_t length = 0;
      const char* data = PyUnicode_AsUTF8AndSize(text, &length);
      if (data == nullptr) return false;
      // The explicit length keeps text with an embedded null character whole.
      texts[i] = std::string_view(data, static_cast<std::size_t>(length));
    }
    out->emplace_back(std::string(texts[0]), std::string(texts[1]));
  }
  return PyErr_Occurred() == nullptr;
}

// The values are dropped and order and duplicates kept: ("year", "2024"), ("month", "01") gives
// "year", "month".
std::vector<std::string> partition_names(const std::vector<PartitionPair>& pairs) {
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& pair : pairs) names.push_back(pair.first);
  return names;
}

// One record batch through the Arrow C data interface, or none (nothing
// raised) when the rows are not one: they are then read as a stream.
std::shared_ptr<arrow::RecordBatch> one_batch(PyObject* rows) {
  std::shared_ptr<arrow::RecordBatch> batch;
  if (!arrow_batch_from_python(rows, &batch)) {
    // The failed attempt must leave no exception pending, since the caller goes on to call Python
    // again. Rows that are neither form therefore report the error of the stream import.
    PyErr_Clear();
    return nullptr;
  }
  return batch;
}

PyObject* reader_answer(Result<std::shared_ptr<arrow::RecordBatchReader>> reader) {
  if (!reader.ok()) return error_to_value_error(reader.error());
  return expression::reader_into_pyarrow(std::move(reader).value());
}

PyObject* batch_answer(Result<std::shared_ptr<arrow::RecordBatch>> batch) {
  if (!batch.ok()) return error_to_value_error(batch.error());
  return expression::batch_into_pyarrow(*batch);
}

PyObject* partition_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("partition_text", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Scalar value;
    if (!value_from_python(a[0], &value)) return nullptr;
    Result<SmallString> text = media::partition::partition_text(value);
    if (!text.ok()) return error_to_value_error(text.error());
    // The view borrows from `text`, so the Python string is built while that local is still alive.
    return to_str(text->view());
  });
}

PyObject* with_partitions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("with_partitions", {"rows", "partitions", "field"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<PartitionPair> pairs;
    // Partitions and field are checked before the rows are touched, so a bad argument does not
    // start importing a stream.
    if (!partitions_from_python(a[1], &pairs)) return nullptr;
    std::optional<Field> field;
    // An omitted `field` leaves a null slot and an explicit `None` leaves `Py_None`; both mean
    // that no field is given.
    if (a[2] != nullptr && a[2] != Py_None) {
      field = field::extract_field(a[2]);
      if (!field) return nullptr;
    }
    // The batch attempt comes first because it decides the type of the answer. It borrows `pairs`
    // and `field`, which are moved away further down, once this branch has not been taken.
    if (std::shared_ptr<arrow::RecordBatch> batch = one_batch(a[0])) {
      return batch_answer(media::partition::with_partitions(batch, pairs, field));
    }
    std::shared_ptr<arrow::RecordBatchReader> stream = arrow_reader_from_python(a[0]);
    if (stream == nullptr) return nullptr;
    return reader_answer(with_partition_columns(std::move(stream), std::move(pairs), std::move(field)));
  });
}

PyObject* without_partitions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("without_partitions", {"rows", "partitions"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<PartitionPair> pairs;
    if (!partitions_from_python(a[1], &pairs)) return nullptr;
    // The values play no part in the removal, yet they must still be str, because the same parser
    // reads both functions' partitions.
    const std::vector<std::string> names = partition_names(pairs);
    if (std::shared_ptr<arrow::RecordBatch> batch = one_batch(a[0])) {
      return batch_answer(media::partition::without_partitions(batch, names));
    }
    std::shared_ptr<arrow::RecordBatchReader> stream = arrow_reader_from_python(a[0]);
    if (stream == nullptr) return nullptr;
    return reader_answer(without_partition_columns(std::move(stream), names));
  });
}

PyMethodDef g_functions[] = {
    method_def("partition_text", partition_text,
               "partition_text(value)\n--\n\n"
               "The directory text of one partition value: the only partition renderer. A date is its ISO day, a\n"
               "decimal is restated at its scale, and a null is the reserved NULL_PARTITION literal; a path\n"
               "written any other way is not the path a read finds."),
    method_def("with_partitions", with_partitions,
               "with_partitions(rows, partitions, field=None)\n--\n\n"
               "The rows widened with the (column, value) partitions a path spells: each text value is cast to the\n"
               "type `field` gives that column, and stays text when no schema declares it. One batch gives a\n"
               "pyarrow.RecordBatch; a stream gives a pyarrow.RecordBatchReader widened lazily, which reports its\n"
               "widened schema before the first batch is pulled."),
    method_def("without_partitions", without_partitions,
               "without_partitions(rows, partitions)\n--\n\n"
               "The write-side mirror of with_partitions: the rows without the partition columns, so a\n"
               "partitioned value is not stored again in every row; rows carrying none of the named columns\n"
               "pass through unchanged."),
};

}  // namespace

bool register_partition_functions(PyObject* module) {
  // The table is walked by its own length, so it needs no null entry at its end. The first failure
  // stops registration, leaving the functions added before it on the module.
  for (PyMethodDef& def : g_functions) {
    if (!add_function(module, &def)) return false;
  }
  // `PyModule_AddStringConstant` reads up to a null terminator, which the owned string's `c_str()`
  // guarantees.
  const std::string null_text(media::partition::kNullPartition);
  return PyModule_AddStringConstant(module, "NULL_PARTITION", null_text.c_str()) == 0 &&
         PyModule_AddIntConstant(module, "DEFAULT_RECORD_BATCH_ROW_SIZE", 65536) == 0 &&
         PyModule_AddIntConstant(module, "AVRO_MAX_SCHEMA_DEPTH", static_cast<long>(avro::AVRO_MAX_SCHEMA_DEPTH)) == 0;
}

}  // namespace tessmar::py::iomedia
