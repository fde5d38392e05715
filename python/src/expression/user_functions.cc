#include "expression/user_functions.h"

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/util/bit_util.h>
#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "ascii/ascii_case.h"
#include "cast/cast_options.h"
#include "datatype/convert.h"
#include "error/arrow_status.h"
#include "expression/arrow.h"
#include "expression/bound.h"
#include "expression/pyarrow_io.h"
#include "expression/user.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/arrow_import.h"
#include "lib/binding.h"
#include "lib/c_array.h"
#include "lib/errors.h"
#include "lib/exception_error.h"
#include "lib/gil.h"
#include "scalar/to_python.h"
#include "scalar/values.h"
#include "serie/arrays.h"
#include "serie/arrow/conversion.h"
#include "serie/serie.h"
#include "wire/literal.h"

namespace nb = nanobind;

namespace tessmar::py::expression {
namespace {

namespace user = ::tessmar::expression::user;

// Casts of arguments and answers fail on a value that does not convert, as
// the row calls do, rather than make it null.
constexpr CastOptions kStrict{false, CastNullability::Default, CastRepresentation::Value};

class PythonFunction;

// The functions alive, so that the exit hook can let go of their callables
// while the interpreter still runs: the registry outlives it, and a
// callable's globals often reach bound terms and other bound objects.
std::mutex g_live_mutex;
std::unordered_set<PythonFunction*>& live_functions() {
  static auto* live = new std::unordered_set<PythonFunction*>();
  return *live;
}

// Numbers, booleans and UTF-8 text: PyArrow's Python values of them are ours.
bool plain_type(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  return tag == DataTypeTag::Boolean || (tag >= DataTypeTag::Int8 && tag <= DataTypeTag::UInt64) ||
         tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64 || tag == DataTypeTag::Utf8String ||
         tag == DataTypeTag::LargeUtf8String;
}

// Whether an array holds one of the Arrow types `plain_value` reads.
bool plain_array(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      return true;
    default:
      return false;
  }
}

// The Python value of a valid row of a `plain_array`, read from its buffers
// as PyArrow's `to_pylist` makes it (text decoded strictly); a new reference,
// or null with the exception set.
PyObject* plain_value(const arrow::Array& array, std::int64_t row) {
  const arrow::ArrayData& data = *array.data();
  const std::int64_t at = data.offset + row;
  const auto value = [&]<class T>(T) { return data.GetValues<T>(1, 0)[at]; };
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      return PyBool_FromLong(arrow::bit_util::GetBit(data.buffers[1]->data(), at));
    case arrow::Type::INT8: return PyLong_FromLong(value(std::int8_t{}));
    case arrow::Type::INT16: return PyLong_FromLong(value(std::int16_t{}));
    case arrow::Type::INT32: return PyLong_FromLong(value(std::int32_t{}));
    case arrow::Type::INT64: return PyLong_FromLongLong(value(std::int64_t{}));
    case arrow::Type::UINT8: return PyLong_FromLong(value(std::uint8_t{}));
    case arrow::Type::UINT16: return PyLong_FromLong(value(std::uint16_t{}));
    case arrow::Type::UINT32: return PyLong_FromUnsignedLong(value(std::uint32_t{}));
    case arrow::Type::UINT64: return PyLong_FromUnsignedLongLong(value(std::uint64_t{}));
    case arrow::Type::FLOAT: return PyFloat_FromDouble(static_cast<double>(value(float{})));
    case arrow::Type::DOUBLE: return PyFloat_FromDouble(value(double{}));
    case arrow::Type::STRING: {
      const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    case arrow::Type::LARGE_STRING: {
      const std::string_view text = static_cast<const arrow::LargeStringArray&>(array).GetView(row);
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    default:
      PyErr_SetString(PyExc_TypeError, "expected a column of numbers, booleans or text");
      return nullptr;
  }
}

// Marks answer `k` of `count` null, making the validity bitmap, every bit
// set, on the first null. False when the bitmap cannot be made.
bool mark_null(std::shared_ptr<arrow::Buffer>& validity, Py_ssize_t count, Py_ssize_t k) {
  if (validity == nullptr) {
    auto bits = arrow::AllocateBitmap(count, memory_pool());
    if (!bits.ok()) return false;
    validity = std::move(*bits);
    arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, count, true);
  }
  arrow::bit_util::ClearBit(validity->mutable_data(), k);
  return true;
}

// A window of answers, each None or of the one exact class `exact_answer_of`
// names, read into an array of the output type as PyArrow would convert them;
// null where one does not fit, the exception cleared (PyArrow then refuses it
// in its own words).
template <class ArrowType>
std::shared_ptr<arrow::Array> whole_answers(PyObject* answers, Py_ssize_t count) {
  using C = typename ArrowType::c_type;
  auto values = arrow::AllocateBuffer(count * static_cast<std::int64_t>(sizeof(C)), memory_pool());
  if (!values.ok()) return nullptr;
  C* out = reinterpret_cast<C*>((*values)->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;
  std::int64_t nulls = 0;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* item = PyList_GET_ITEM(answers, k);
    if (item == Py_None) {
      if (!mark_null(validity, count, k)) return nullptr;
      out[k] = C{};
      ++nulls;
      continue;
    }
    if constexpr (std::is_floating_point_v<C>) {
      out[k] = static_cast<C>(PyFloat_AS_DOUBLE(item));
    } else if constexpr (std::is_signed_v<C>) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
      if (overflow != 0 || (v == -1 && PyErr_Occurred()) || v < std::numeric_limits<C>::min() ||
          v > std::numeric_limits<C>::max()) {
        PyErr_Clear();
        return nullptr;
      }
      out[k] = static_cast<C>(v);
    } else {
      const unsigned long long v = PyLong_AsUnsignedLongLong(item);
      if ((v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || v > std::numeric_limits<C>::max()) {
        PyErr_Clear();
        return nullptr;
      }
      out[k] = static_cast<C>(v);
    }
  }
  return std::make_shared<arrow::NumericArray<ArrowType>>(count, std::shared_ptr<arrow::Buffer>(std::move(*values)),
                                                          std::move(validity), nulls);
}

std::shared_ptr<arrow::Array> boolean_answers(PyObject* answers, Py_ssize_t count) {
  auto values = arrow::AllocateEmptyBitmap(count, memory_pool());
  if (!values.ok()) return nullptr;
  std::uint8_t* out = (*values)->mutable_data();
  std::shared_ptr<arrow::Buffer> validity;
  std::int64_t nulls = 0;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* item = PyList_GET_ITEM(answers, k);
    if (item == Py_None) {
      if (!mark_null(validity, count, k)) return nullptr;
      ++nulls;
    } else if (item == Py_True) {
      arrow::bit_util::SetBit(out, k);
    }
  }
  return std::make_shared<arrow::BooleanArray>(count, std::shared_ptr<arrow::Buffer>(std::move(*values)),
                                               std::move(validity), nulls);
}

// The answers of the numeric and boolean output types read here; null for
// the others (the text types), and where one does not fit.
std::shared_ptr<arrow::Array> direct_answers(PyObject* answers, Py_ssize_t count, DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Int8: return whole_answers<arrow::Int8Type>(answers, count);
    case DataTypeTag::Int16: return whole_answers<arrow::Int16Type>(answers, count);
    case DataTypeTag::Int32: return whole_answers<arrow::Int32Type>(answers, count);
    case DataTypeTag::Int64: return whole_answers<arrow::Int64Type>(answers, count);
    case DataTypeTag::UInt8: return whole_answers<arrow::UInt8Type>(answers, count);
    case DataTypeTag::UInt16: return whole_answers<arrow::UInt16Type>(answers, count);
    case DataTypeTag::UInt32: return whole_answers<arrow::UInt32Type>(answers, count);
    case DataTypeTag::UInt64: return whole_answers<arrow::UInt64Type>(answers, count);
    case DataTypeTag::Float64: return whole_answers<arrow::DoubleType>(answers, count);
    case DataTypeTag::Boolean: return boolean_answers(answers, count);
    default: return nullptr;
  }
}

// The Python type of answers PyArrow converts to an output type exactly as
// the row calls do, and the PyArrow factory of that type; none for the
// output types whose answers always take the row calls' reading (a float32
// rounds in PyArrow where a row call refuses an inexact value).
struct ExactAnswer {
  bool (*check)(PyObject*) = nullptr;
  const char* pyarrow_type = nullptr;
};
ExactAnswer exact_answer_of(DataTypeTag tag) {
  constexpr auto whole = [](PyObject* o) { return PyLong_CheckExact(o) != 0; };
  switch (tag) {
    case DataTypeTag::Int8: return {whole, "int8"};
    case DataTypeTag::Int16: return {whole, "int16"};
    case DataTypeTag::Int32: return {whole, "int32"};
    case DataTypeTag::Int64: return {whole, "int64"};
    case DataTypeTag::UInt8: return {whole, "uint8"};
    case DataTypeTag::UInt16: return {whole, "uint16"};
    case DataTypeTag::UInt32: return {whole, "uint32"};
    case DataTypeTag::UInt64: return {whole, "uint64"};
    case DataTypeTag::Float64: return {[](PyObject* o) { return PyFloat_CheckExact(o) != 0; }, "float64"};
    case DataTypeTag::Boolean: return {[](PyObject* o) { return PyBool_Check(o) != 0; }, "bool_"};
    case DataTypeTag::Utf8String: return {[](PyObject* o) { return PyUnicode_CheckExact(o) != 0; }, "string"};
    case DataTypeTag::LargeUtf8String:
      return {[](PyObject* o) { return PyUnicode_CheckExact(o) != 0; }, "large_string"};
    default: return {};
  }
}

// A registered Python callable. Immutable once made, but for the callable
// let go at exit; any thread may call it, each call attaching to the
// interpreter for its own length only.
class PythonFunction final : public UserFunction {
 public:
  // Made with the interpreter lock held.
  PythonFunction(UserFunctionSignature signature, PyObject* callable, bool vectorized)
      : signature_(std::move(signature)), callable_(Py_NewRef(callable)), vectorized_(vectorized) {
    const std::lock_guard<std::mutex> lock(g_live_mutex);
    live_functions().insert(this);
  }

  ~PythonFunction() override {
    {
      const std::lock_guard<std::mutex> lock(g_live_mutex);
      live_functions().erase(this);
    }
    // The last handle may go on any thread; once the interpreter finalises
    // the callable is left to it.
    const Attach attached;
    if (attached) Py_CLEAR(callable_);
  }

  // Run by the exit hook, the interpreter lock held: the callable handed
  // over, later calls fail as calls during finalisation do.
  nb::object take_callable() { return nb::steal(std::exchange(callable_, nullptr)); }

  PythonFunction(const PythonFunction&) = delete;
  PythonFunction& operator=(const PythonFunction&) = delete;

  const UserFunctionSignature& signature() const override { return signature_; }

  Result<Scalar> call(std::span<const Scalar> arguments) const override {
    const Attach attached;
    if (!attached) return failure(Attach::kFinalizingMessage);
    const std::vector<Field>& parameters = signature_.parameters;
    const std::size_t count = std::min(parameters.size(), arguments.size());
    // Called once per row: a few arguments stay off the heap.
    Values values(count);
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = scalar::typed_scalar_to_python(arguments[i], parameters[i]);
      if (values[i] == nullptr) return python_failure();
    }
    nb::object answer = invoke(values.data(), count);
    if (!answer) return python_failure();
    Scalar out;
    if (!value_from_python(answer.ptr(), &out)) return python_failure();
    return out;
  }

  Result<Serie> call_batch(std::span<const Serie> arguments, std::uint64_t rows,
                           const BoundNode& node) const override {
    if (!vectorized_) {
      TM_ASSIGN_OR_RETURN(std::optional<Serie> plain, call_plain_rows(arguments, rows, node));
      if (plain) return std::move(*plain);
      return user::call_by_rows(*this, arguments, rows, node);
    }
    // Arguments are cast, and the answer read, without the interpreter: only
    // the exports, the call and the import hold it.
    const std::vector<Field>& parameters = signature_.parameters;
    const std::size_t count = std::min(parameters.size(), arguments.size());
    std::vector<Field> fields;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    fields.reserve(count);
    arrays.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      fields.push_back(Field(parameters[i]).with_nullable(true));
      RecordResult<Serie> cast = Serie::cast_to_field(arguments[i], fields.back(), kStrict);
      if (!cast.ok()) return cast.error().into_error();
      TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> array, serie::serie_into_arrow_array(std::move(cast).value()));
      arrays.push_back(std::move(array));
    }
    std::shared_ptr<arrow::Array> answer;
    {
      const Attach attached;
      if (!attached) return failure(Attach::kFinalizingMessage);
      Values values(count);
      for (std::size_t i = 0; i < count; ++i) {
        values[i] = array_into_pyarrow(arrays[i], &fields[i]);
        if (values[i] == nullptr) return python_failure();
      }
      nb::object returned = invoke(values.data(), count);
      if (!returned || !require_arrow_array(returned.ptr(), &answer)) return python_failure();
    }
    RecordResult<Serie> own = serie::own_column(answer, kStrict);
    if (!own.ok()) return own.error().into_error();
    RecordResult<Serie> read = Serie::cast_to_field(*own, Field(node.field).with_nullable(true), kStrict);
    if (!read.ok()) return read.error().into_error();
    return std::move(read).value();
  }

 private:
  // Python objects let go with the interpreter lock taken, or left to the
  // interpreter once it finalises.
  struct Held {
    std::vector<nb::object> objects;
    ~Held() {
      const Attach attached;
      if (!attached) {
        for (nb::object& object : objects) object.release();
      }
      objects.clear();
    }
  };

  // The row calls over columns of plain types (numbers, booleans, UTF-8
  // text, whose Python values PyArrow makes exactly as ours): each argument
  // column cast to its parameter at once, the defaults read once, then a
  // window of calls under one attach, each argument made straight from the
  // column's buffers. None where a column, a default or a cast does not take
  // that road: the calls then go row by row through the values, whose errors
  // name the row.
  Result<std::optional<Serie>> call_plain_rows(std::span<const Serie> arguments, std::uint64_t rows,
                                               const BoundNode& node) const {
    const std::vector<Field>& parameters = signature_.parameters;
    const std::size_t passed = std::min(arguments.size(), parameters.size());
    if (!plain_type(node.field.dtype())) return std::optional<Serie>();
    for (const Field& parameter : parameters) {
      if (!plain_type(parameter.dtype())) return std::optional<Serie>();
    }
    std::vector<Scalar> fallbacks;
    for (std::size_t i = passed; i < parameters.size(); ++i) {
      Result<std::optional<Scalar>> fallback = user::parse_default(parameters[i]);
      if (!fallback.ok() || !fallback->has_value()) return std::optional<Serie>();
      if ((*fallback)->is_null() && !parameters[i].nullable()) return std::optional<Serie>();
      fallbacks.push_back(std::move(**fallback));
    }
    std::vector<Field> fields;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (std::size_t i = 0; i < passed; ++i) {
      fields.push_back(Field(parameters[i]).with_nullable(true));
      RecordResult<Serie> cast = Serie::cast_to_field(arguments[i], fields.back(), kStrict);
      if (!cast.ok()) return std::optional<Serie>();
      arrays.push_back(cast->to_array());
      if (arrays.back() == nullptr || static_cast<std::uint64_t>(arrays.back()->length()) < rows) {
        return std::optional<Serie>();
      }
    }
    for (const std::shared_ptr<arrow::Array>& array : arrays) {
      if (!plain_array(*array)) return std::optional<Serie>();
    }
    Held constants;
    {
      const Attach attached;
      if (!attached) return failure(Attach::kFinalizingMessage);
      for (std::size_t j = 0; j < fallbacks.size(); ++j) {
        constants.objects.push_back(nb::steal(scalar::typed_scalar_to_python(fallbacks[j], parameters[passed + j])));
        if (!constants.objects.back()) return python_failure();
      }
    }
    const auto output_field = std::make_shared<const Field>(node.field);
    const ExactAnswer exact_answer = exact_answer_of(node.field.dtype().tag());
    std::vector<std::shared_ptr<arrow::Array>> pieces;
    std::uint64_t start = 0;
    do {
      const std::uint64_t end =
          std::min(rows, start + static_cast<std::uint64_t>(::tessmar::expression::arrow::kRowWindow));
      const auto count = static_cast<Py_ssize_t>(end - start);
      Held window;
      bool exact = exact_answer.check != nullptr;
      {
        // One attach for the window's calls: attaching per row costs about
        // as much as a short function's call.
        const Attach attached;
        if (!attached) return failure(Attach::kFinalizingMessage);
        window.objects.push_back(nb::steal(PyList_New(count)));
        if (!window.objects.back()) return python_failure();
        PyObject* answers = window.objects.back().ptr();
        for (Py_ssize_t k = 0; k < count; ++k) {
          const auto row = static_cast<std::int64_t>(start) + k;
          Values values(parameters.size());
          bool call = true;
          for (std::size_t i = 0; i < passed && call; ++i) {
            const std::uint8_t* validity = arrays[i]->null_bitmap_data();
            if (validity != nullptr && !arrow::bit_util::GetBit(validity, arrays[i]->offset() + row)) {
              call = parameters[i].nullable();
              values[i] = Py_NewRef(Py_None);
              continue;
            }
            values[i] = plain_value(*arrays[i], row);
            if (values[i] == nullptr) return python_failure();
          }
          for (std::size_t j = 0; j < constants.objects.size(); ++j) {
            values[passed + j] = Py_NewRef(constants.objects[j].ptr());
          }
          PyObject* answer = Py_None;
          if (call) {
            answer = invoke(values.data(), parameters.size()).release().ptr();
            // The answers before it may fail to convert: the first failure in
            // row order is the batch's.
            if (answer == nullptr) return first_failure(answers, k, *output_field, python_failure());
            exact = exact && (answer == Py_None || exact_answer.check(answer));
          } else {
            Py_INCREF(answer);
          }
          PyList_SET_ITEM(answers, k, answer);
        }
      }
      PyObject* answers = window.objects.back().ptr();
      TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> piece,
                          answers_array(answers, count, output_field, exact ? exact_answer.pyarrow_type : nullptr));
      pieces.push_back(std::move(piece));
      start = end;
    } while (start < rows);
    std::shared_ptr<arrow::Array> joined = pieces.front();
    if (pieces.size() > 1) {
      auto concatenated = ::arrow::Concatenate(pieces, memory_pool());
      if (!concatenated.ok()) return arrow_status_error(concatenated.status());
      joined = std::move(concatenated).ValueUnsafe();
    }
    RecordResult<Serie> serie = Serie::from_array(output_field, joined, std::nullopt,
                                                  ::tessmar::serie::arrow::ConversionContext::as_is());
    if (!serie.ok()) return serie.error().into_error();
    return std::optional<Serie>(std::move(serie).value());
  }

  // The answers of one window of rows as an array of the output field: by
  // PyArrow when every answer is of the one Python type whose conversion is
  // ours (`pyarrow_type` names it), else, and when PyArrow refuses one, each
  // answer read as the row calls read it, the first that does not convert
  // failing the batch.
  Result<std::shared_ptr<arrow::Array>> answers_array(PyObject* answers, Py_ssize_t count,
                                                      const std::shared_ptr<const Field>& output,
                                                      const char* pyarrow_type) const {
    ScalarList scalars;
    {
      const Attach attached;
      if (!attached) return failure(Attach::kFinalizingMessage);
      if (pyarrow_type != nullptr) {
        if (std::shared_ptr<arrow::Array> direct = direct_answers(answers, count, output->dtype().tag())) return direct;
        nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
        nb::object type = nb::steal(pyarrow ? PyObject_CallMethod(pyarrow.ptr(), pyarrow_type, nullptr) : nullptr);
        nb::object array =
            nb::steal(type ? PyObject_CallMethod(pyarrow.ptr(), "array", "OO", answers, type.ptr()) : nullptr);
        std::shared_ptr<arrow::Array> imported;
        if (array && require_arrow_array(array.ptr(), &imported)) return imported;
        PyErr_Clear();
      }
      scalars.resize(static_cast<std::size_t>(count));
      for (Py_ssize_t k = 0; k < count; ++k) {
        if (!value_from_python(PyList_GET_ITEM(answers, k), &scalars[static_cast<std::size_t>(k)])) {
          return python_failure();
        }
      }
    }
    for (Scalar& scalar : scalars) {
      if (!scalar.is_null()) {
        TM_ASSIGN_OR_RETURN(scalar, wire::scalar_for_datatype(output->dtype(), scalar, false));
      }
    }
    // Every answer is canonical for the output now: converted, or null.
    TM_ASSIGN_OR_RETURN(auto column, Serie::from_scalars(output, scalars));
    return std::move(column.second);
  }

  // `failed`, unless one of the `count` answers before it does not convert.
  Error first_failure(PyObject* answers, Py_ssize_t count, const Field& output, Error failed) const {
    const Attach attached;
    for (Py_ssize_t k = 0; attached && k < count; ++k) {
      Scalar answer;
      if (!value_from_python(PyList_GET_ITEM(answers, k), &answer)) return python_failure();
      if (answer.is_null()) continue;
      if (Result<Scalar> converted = wire::scalar_for_datatype(output.dtype(), answer, false); !converted.ok()) {
        return converted.error();
      }
    }
    return failed;
  }

  // The positional arguments of one call, owned; a few sit inline.
  class Values {
   public:
    explicit Values(std::size_t count) {
      if (count > kInline) heap_.resize(count, nullptr);
    }
    ~Values() {
      for (PyObject* value : inline_) Py_XDECREF(value);
      for (PyObject* value : heap_) Py_XDECREF(value);
    }
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    PyObject*& operator[](std::size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
    PyObject* const* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }

   private:
    static constexpr std::size_t kInline = 6;
    std::array<PyObject*, kInline> inline_{};
    std::vector<PyObject*> heap_;
  };

  // The callable over the values as positional arguments; null with the
  // exception set.
  nb::object invoke(PyObject* const* values, std::size_t count) const {
    // Held for the call: the exit hook may let go of the member meanwhile.
    const nb::object callable = nb::borrow(callable_);
    if (!callable) {
      PyErr_SetString(PyExc_RuntimeError, Attach::kFinalizingMessage);
      return {};
    }
    return nb::steal(PyObject_Vectorcall(callable.ptr(), values, count, nullptr));
  }

  Error failure(std::string reason) const { return Error(err::InvalidRecord{"$." + signature_.name, std::move(reason)}); }
  // The pending exception, taken, as the function's failure.
  Error python_failure() const { return failure(take_exception_display()); }

  UserFunctionSignature signature_;
  PyObject* callable_;  // read and changed only with the interpreter lock held
  bool vectorized_;
};

PyObject* release_functions_at_exit(PyObject*, PyObject*) {
  std::vector<nb::object> callables;
  {
    const std::lock_guard<std::mutex> lock(g_live_mutex);
    for (PythonFunction* function : live_functions()) callables.push_back(function->take_callable());
  }
  // Let go outside the lock: a callable's last reference may run any code.
  callables.clear();
  Py_RETURN_NONE;
}

PyMethodDef g_release_at_exit_def = {"_release_user_functions", release_functions_at_exit, METH_NOARGS, nullptr};

// `parameters` as fields: the children of a struct `Field` (a field of any
// other type declares none), else one field per item of an iterable.
bool parameter_fields(PyObject* parameters, std::vector<Field>* out) {
  if (field::field_object(parameters) != nullptr) {
    std::optional<Field> root = field::field_from_python(parameters);
    if (!root) return false;
    if (root->dtype().tag() == DataTypeTag::Struct) {
      const std::span<const Field> children = root->dtype().children();
      out->assign(children.begin(), children.end());
    }
    return true;
  }
  nb::object items = nb::steal(PyObject_GetIter(parameters));
  if (!items) return false;
  while (nb::object item = nb::steal(PyIter_Next(items.ptr()))) {
    std::optional<Field> parameter = field::extract_field(item.ptr());
    if (!parameter) return false;
    out->push_back(std::move(*parameter));
  }
  return PyErr_Occurred() == nullptr;
}

// Each (key, value) of `defaults`, in the dict's order, written on the
// parameter the key names (ignoring ASCII case).
bool attach_defaults(PyObject* defaults, std::vector<Field>* parameters) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(defaults, &position, &key, &value)) {
    std::string_view name;
    if (!arg_str(key, "defaults", &name)) return false;
    auto target = std::find_if(parameters->begin(), parameters->end(),
                               [&](const Field& p) { return ascii::equal_ignore_case(p.name(), name); });
    if (target == parameters->end()) {
      PyErr_Format(PyExc_ValueError, "expected a default for one of the parameters, got %s",
                   quoted_form(name).c_str());
      return false;
    }
    Scalar fallback;
    if (!value_from_python(value, &fallback)) return false;
    Result<Field> with = user::with_default(*target, fallback);
    if (!with.ok()) {
      error_to_value_error(with.error());
      return false;
    }
    *target = std::move(with).value();
  }
  return true;
}

// Distinct names, defaults that read back, and defaults on trailing
// parameters only.
Status check_parameters(const std::string& qualified, const std::vector<Field>& parameters) {
  bool defaulted = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string_view name = parameters[i].name();
    for (std::size_t j = 0; j < i; ++j) {
      if (ascii::equal_ignore_case(parameters[j].name(), name)) {
        return Error(err::InvalidRecord{"$." + qualified,
                                        "expected each parameter once, got " + quoted_form(name) + " twice"});
      }
    }
    TM_ASSIGN_OR_RETURN(std::optional<Scalar> fallback, user::parse_default(parameters[i]));
    if (fallback) {
      defaulted = true;
    } else if (defaulted) {
      return Error(err::InvalidRecord{"$." + qualified + "." + std::string(name),
                                      "expected every parameter after a defaulted one to carry a default too"});
    }
  }
  return ok_status();
}

// The qualified name of a `name` argument spelled `namespace.name`; none with
// the exception set.
std::optional<std::string> qualified_argument(PyObject* value) {
  std::string_view text;
  if (!arg_str(value, "name", &text)) return std::nullopt;
  Result<std::string> qualified = user::parse_qualified_name(text);
  if (!qualified.ok()) {
    error_to_value_error(qualified.error());
    return std::nullopt;
  }
  return std::move(qualified).value();
}

PyObject* register_user_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("register_user_function",
                               {"namespace", "name", "parameters", "returns", "callable", "defaults", "vectorized"},
                               5, 5);
    Args<7> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view space;
    std::string_view name;
    if (!arg_str(a[0], "namespace", &space) || !arg_str(a[1], "name", &name)) return nullptr;
    PyObject* defaults = a.given(5) ? a[5] : nullptr;
    if (defaults != nullptr && !PyDict_Check(defaults)) {
      argument_error("defaults", std::string("expected a dict or None, got ") + Py_TYPE(defaults)->tp_name);
      return nullptr;
    }
    bool vectorized = false;
    if (a[6] != nullptr && !arg_bool(a[6], "vectorized", &vectorized)) return nullptr;

    Result<std::string> qualified = user::parse_function_name(space, name);
    if (!qualified.ok()) return error_to_value_error(qualified.error());
    std::vector<Field> parameters;
    if (!parameter_fields(a[2], &parameters)) return nullptr;
    if (defaults != nullptr && !attach_defaults(defaults, &parameters)) return nullptr;

    std::optional<Field> returns;
    if (field::field_object(a[3]) != nullptr) {
      returns = field::field_from_python(a[3]);
      if (!returns) return nullptr;
      returns->set_name(SmallString("returns"));
    } else {
      DataType dtype;
      if (!datatype::datatype_from_python(a[3], &dtype)) return nullptr;
      returns.emplace(SmallString("returns"), std::move(dtype), true);
    }

    if (Status checked = check_parameters(*qualified, parameters); !checked.ok()) {
      return error_to_value_error(checked.error());
    }
    UserFunctionSignature signature{std::move(*returns), std::move(parameters), std::move(qualified).value()};
    Result<Field> described = user::signature_field(signature);
    if (!described.ok()) return error_to_value_error(described.error());
    auto function = std::make_shared<const PythonFunction>(std::move(signature), a[4], vectorized);
    if (Status inserted = UserFunctionRegistry::insert(std::move(function)); !inserted.ok()) {
      return error_to_value_error(inserted.error());
    }
    return field::new_field(std::move(described).value());
  });
}

PyObject* unregister_user_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("unregister_user_function", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> qualified = qualified_argument(a[0]);
    if (!qualified) return nullptr;
    return PyBool_FromLong(UserFunctionRegistry::remove(*qualified));
  });
}

PyObject* user_functions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("user_functions", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return to_str_list(UserFunctionRegistry::names());
  });
}

PyObject* user_function_signature(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("user_function_signature", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> qualified = qualified_argument(a[0]);
    if (!qualified) return nullptr;
    Result<std::shared_ptr<const UserFunction>> function = UserFunctionRegistry::lookup(*qualified);
    if (!function.ok()) Py_RETURN_NONE;
    Result<Field> described = user::signature_field((*function)->signature());
    if (!described.ok()) return error_to_value_error(described.error());
    return field::new_field(std::move(described).value());
  });
}

PyMethodDef g_register = method_def(
    "register_user_function", register_user_function,
    "register_user_function(namespace, name, parameters, returns, callable, *, defaults=None, vectorized=False)\n"
    "--\n\n"
    "Register a callable as the function `namespace.name` of expressions; answers its signature field.\n"
    "A name registered before is replaced. With `vectorized` the callable takes one `pyarrow` array per "
    "argument and answers one array per batch.");
PyMethodDef g_unregister = method_def(
    "unregister_user_function", unregister_user_function,
    "unregister_user_function(name)\n--\n\nRemove the function `namespace.name`; whether one was registered.");
PyMethodDef g_names = method_def("user_functions", user_functions,
                                 "user_functions()\n--\n\nEvery registered function, by qualified name.");
PyMethodDef g_signature = method_def(
    "user_function_signature", user_function_signature,
    "user_function_signature(name)\n--\n\nThe signature of the function `namespace.name` as a struct `Field`, or "
    "None when none is registered.");

}  // namespace

bool register_user_functions(PyObject* module) {
  // The callables are let go at exit once per process, whichever module
  // object registered them.
  static bool hooked = false;
  if (!hooked) {
    nb::object hook = nb::steal(PyCFunction_New(&g_release_at_exit_def, nullptr));
    nb::object atexit = nb::steal(hook ? PyImport_ImportModule("atexit") : nullptr);
    nb::object done = nb::steal(atexit ? PyObject_CallMethod(atexit.ptr(), "register", "O", hook.ptr()) : nullptr);
    if (!done) return false;
    hooked = true;
  }
  return add_function(module, &g_register) && add_function(module, &g_unregister) &&
         add_function(module, &g_names) && add_function(module, &g_signature);
}

}  // namespace tessmar::py::expression
