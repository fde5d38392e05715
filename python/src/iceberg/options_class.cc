/*
 * Wraps the core IcebergOptions value as a Python class that keeps "not set" apart from any set
 * value. The constructor, pickling and the property setters all convert Python input through
 * store_option, and the kOptions table, indexed by Index, gives them their names. Readers copy the
 * value under a shared borrow and work on the copy, while setters take an exclusive borrow and
 * refuse once the object has been hashed. Registration must come first, because it sets the type
 * pointer that copying, unpickling and comparison use.
 */
#include "iceberg/options_class.h"

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/record_options.h"
#include "iceberg/raisers.h"
#include "iobase/record_options.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "uri/classes.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

using ice::IcebergOptions;

// The instance body behind each Python object. Hashing sets `hashed` and nothing here clears it; a
// copy is built from `value` alone, so it starts unfrozen. Code that reads or writes `value` takes
// `flag` first.
struct PyIcebergOptions {
  explicit PyIcebergOptions(IcebergOptions v) : value(std::move(v)) {}
  IcebergOptions value;
  bool hashed = false;
  BorrowFlag flag;
};

// Null until register_iceberg_options fills it in.
PyTypeObject* g_options_type = nullptr;

// Does no type check of its own, so the caller must already know that the object is an
// IcebergOptions, either as the self of a slot or method or after a PyObject_TypeCheck.
PyIcebergOptions& self_of(PyObject* self) { return *nb::inst_ptr<PyIcebergOptions>(self); }

// The numbers are positions in kOptions and in the getter's kDefaults, so all three must change
// together. kMinBackoff to kWriteParallelism must also stay one unbroken run of 64-bit fields,
// because state_of loops over that range.
enum Index : std::uint8_t {
  kRetries,
  kMinBackoff,
  kMaxBackoff,
  kTotalTimeout,
  kTargetFileSize,
  kReadParallelism,
  kMinFiles,
  kMinFileSize,
  kWriteParallelism,
  kStaging,
  kCompact,
  kMime,
};

// One row per option in declared order: the name, and the parameter the
// setters' conversion notes name.
struct OptionRow {
  const char* name;
  const char* parameter;
};
constexpr std::array<OptionRow, 12> kOptions{{
    {"commit_retries", "retries"},
    {"commit_min_backoff_ms", "wait_ms"},
    {"commit_max_backoff_ms", "wait_ms"},
    {"commit_total_timeout_ms", "timeout_ms"},
    {"target_file_size", "bytes"},
    {"read_parallelism", "threads"},
    {"read_parallel_min_files", "files"},
    {"read_parallel_min_file_size", "bytes"},
    {"write_parallelism", "threads"},
    {"write_staging", "staging"},
    {"compact_after_commits", "commits"},
    {"data_mime_type", "mime_type"},
}};

// The 64-bit options other than the three that refuse 0, by index.
std::optional<std::uint64_t> IcebergOptions::* u64_field(Index i) {
  // The three fields that positive_of names are mapped here too, since the getter, the setter and
  // state_of reach them through this pointer. The 32-bit options, staging and the MIME type give
  // null, which must not be dereferenced, so callers handle those four before they get here.
  switch (i) {
    case kMinBackoff: return &IcebergOptions::commit_min_backoff_ms;
    case kMaxBackoff: return &IcebergOptions::commit_max_backoff_ms;
    case kTotalTimeout: return &IcebergOptions::commit_total_timeout_ms;
    case kTargetFileSize: return &IcebergOptions::target_file_size;
    case kReadParallelism: return &IcebergOptions::read_parallelism;
    case kMinFiles: return &IcebergOptions::read_parallel_min_files;
    case kMinFileSize: return &IcebergOptions::read_parallel_min_file_size;
    case kWriteParallelism: return &IcebergOptions::write_parallelism;
    default: return nullptr;
  }
}

// Names the fields that store_option must write through set_positive, which can refuse a value.
// For the other 64-bit options nullopt leads to a plain assignment, so a 0 for
// read_parallel_min_files is stored as it is.
std::optional<IcebergOptions::Positive> positive_of(Index i) {
  switch (i) {
    case kTargetFileSize: return IcebergOptions::Positive::TargetFileSize;
    case kReadParallelism: return IcebergOptions::Positive::ReadParallelism;
    case kWriteParallelism: return IcebergOptions::Positive::WriteParallelism;
    default: return std::nullopt;
  }
}

// A staging value as text: a `str` as it is, else what `__fspath__` answers.
std::optional<std::string> staging_text(PyObject* value) {
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!host::text(value, &text)) return std::nullopt;
    return std::string(text);
  }
  nb::object path = nb::steal(PyObject_CallMethod(value, "__fspath__", nullptr));
  if (!path.is_valid()) {
    // Whatever went wrong in the call, a missing method or an exception raised inside it, is
    // replaced by the one TypeError that lists the accepted forms.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "expected 'off', a folder URL, or a path for write_staging, got %s",
                 Py_TYPE(value)->tp_name);
    return std::nullopt;
  }
  std::string_view text;
  if (!host::text(path.ptr(), &text)) return std::nullopt;
  // Copied into a string because `path` gives up its reference on return, and the view must not
  // outlast the object it came from.
  return std::string(text);
}

// Converts `value` and stores it as option `i`; false with the exception set
// and the options unchanged.
bool store_option(IcebergOptions& options, Index i, PyObject* value) {
  switch (i) {
    // These two are the 32-bit fields, so they convert to a narrower integer than the default
    // branch does.
    case kRetries:
    case kCompact: {
      std::uint32_t v = 0;
      if (!host::integer(value, &v)) return false;
      (i == kRetries ? options.commit_retries : options.compact_after_commits) = v;
      return true;
    }
    case kStaging: {
      std::optional<std::string> text = staging_text(value);
      if (!text) return false;
      Result<ice::WriteStaging> staging = ice::options::parse_staging(*text);
      if (!staging.ok()) return raise_by_kind(staging.error()), false;
      // Parsing the text and accepting the result are separate steps, and either can refuse; the
      // option is set only by the second.
      if (Status s = options.parse_write_staging(std::move(staging).value()); !s.ok()) {
        return raise_by_kind(s.error()), false;
      }
      return true;
    }
    case kMime: {
      std::optional<MimeType> mime = uri::extract_mime_type(value);
      if (!mime) return false;
      if (Status s = options.parse_data_mime_type(*mime); !s.ok()) return raise_by_kind(s.error()), false;
      return true;
    }
    default: {
      std::uint64_t v = 0;
      if (!host::integer(value, &v)) return false;
      if (std::optional<IcebergOptions::Positive> positive = positive_of(i)) {
        if (Status s = options.set_positive(*positive, v); !s.ok()) return raise_by_kind(s.error()), false;
        return true;
      }
      options.*u64_field(i) = v;
      return true;
    }
  }
}

// The keyword pass runs before any value is looked at, so an unknown name is
// reported even beside a bad value.
bool apply_option_fields(const char* name, PyObject* mapping, IcebergOptions* out) {
  // Everything is collected in a local value, so `out` is written only when the whole mapping has
  // been accepted.
  IcebergOptions options;
  // Python passes null rather than an empty dict when a constructor call has no keywords; the
  // result is then a value with nothing set.
  if (mapping == nullptr) {
    *out = options;
    return true;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    std::string_view text;
    if (!host::text(key, &text)) return false;
    bool known = false;
    for (const OptionRow& row : kOptions) known = known || text == row.name;
    if (!known) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %s", name, quoted_form(text).c_str());
      return false;
    }
  }
  // Values are converted in the order of kOptions, not of the mapping. If both data_mime_type and
  // commit_retries are bad, the error is about commit_retries, whichever was written first.
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    PyObject* item = PyDict_GetItemString(mapping, kOptions[i].name);
    // A missing key leaves the option unset. A key given as None is not missing: the None goes to
    // store_option like any other value.
    if (item == nullptr) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    if (!store_option(options, static_cast<Index>(i), item)) return false;
  }
  *out = std::move(options);
  return true;
}

PyObject* new_options(PyTypeObject* type, IcebergOptions value) {
  return new_instance<PyIcebergOptions>(type, std::move(value));
}

// The value is complete before the object exists, so a bad keyword never leaves a half-built
// instance. The requested `type` is passed on, whereas copies and unpickled values are made with
// g_options_type.
PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    if (args != nullptr && PyTuple_GET_SIZE(args) != 0) {
      PyErr_Format(PyExc_TypeError, "IcebergOptions() takes no positional arguments (%zd given)",
                   PyTuple_GET_SIZE(args));
      return nullptr;
    }
    IcebergOptions value;
    if (!apply_option_fields("IcebergOptions", kwargs, &value)) return nullptr;
    return new_options(type, std::move(value));
  });
}

// Takes the dict that state_of produces and runs it through the same checks as the constructor's
// keywords, so an unknown key or a refused value fails here too, with this function's name in the
// unknown-key message.
PyObject* from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"state"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    if (!PyDict_Check(a[0])) {
      PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(a[0])->tp_name);
      return host::note_processing("state"), nullptr;
    }
    IcebergOptions value;
    if (!apply_option_fields("IcebergOptions._from_pickle", a[0], &value)) return nullptr;
    return new_options(g_options_type, std::move(value));
  });
}

// A shared copy of the value; none with "Already mutably borrowed" set.
std::optional<IcebergOptions> shared_copy(PyObject* self) {
  // The borrow ends on return, so callers can run Python code with the copy in hand and hold no
  // lock on the object. The borrow fails while a setter holds the object, for instance when the
  // `__fspath__` of a value being assigned to write_staging reads the same options.
  PyIcebergOptions& o = self_of(self);
  SharedBorrow borrow(o.flag);
  if (!borrow) return std::nullopt;
  return o.value;
}

// A staging value without a folder means "off". That is the spelling the setter's error message
// offers, and the text goes back through parse_staging when a pickled state is loaded.
std::string staging_text_of(const ice::WriteStaging& staging) {
  return staging.folder ? staging.folder->text() : std::string("off");
}

// Writes only the fields that were set, so a reloaded value still takes the defaults for the rest.
// Keys go in by Index order, which is also the order that the repr shows.
PyObject* state_of(const IcebergOptions& v) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Takes over the reference to `item`: the dict adds its own, so this one is dropped whether or
  // not the insert worked. A null item means that creating it failed, and the exception is already
  // set.
  const auto put = [&](const char* key, PyObject* item) {
    if (item == nullptr) return false;
    const int rc = PyDict_SetItemString(dict.ptr(), key, item);
    Py_DECREF(item);
    return rc == 0;
  };
  if (v.commit_retries && !put(kOptions[kRetries].name, PyLong_FromUnsignedLong(*v.commit_retries))) return nullptr;
  for (std::size_t i = kMinBackoff; i <= kWriteParallelism; ++i) {
    const auto& field = v.*u64_field(static_cast<Index>(i));
    if (field && !put(kOptions[i].name, PyLong_FromUnsignedLongLong(*field))) return nullptr;
  }
  // Set to "off" and not set are different states: the first writes the key, the second leaves it
  // out.
  if (v.write_staging && !put(kOptions[kStaging].name, to_str(staging_text_of(*v.write_staging)))) return nullptr;
  // A configured 0 is kept here although the getter shows it as None, so pickling does not turn it
  // into an unset field.
  if (v.compact_after_commits &&
      !put(kOptions[kCompact].name, PyLong_FromUnsignedLong(*v.compact_after_commits))) {
    return nullptr;
  }
  if (v.data_mime_type && !put(kOptions[kMime].name, to_str(v.data_mime_type->as_str()))) return nullptr;
  return dict.release().ptr();
}

PyObject* options_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    // There are no parameters to receive, but C++ has no zero-length arrays, so one unused slot is
    // passed.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<IcebergOptions> value = shared_copy(self);
    if (!value) return nullptr;
    nb::object state = nb::steal(state_of(*value));
    if (!state.is_valid()) return nullptr;
    nb::object ctor = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(g_options_type), "_from_pickle"));
    if (!ctor.is_valid()) return nullptr;
    // Builds the pair of a callable and its argument tuple that pickle expects. With only
    // commit_retries set to 7, loading calls _from_pickle({'commit_retries': 7}).
    return Py_BuildValue("(O(O))", ctor.ptr(), state.ptr());
  });
}

// Shows the explicit fields as a call that rebuilds them, such as
// IcebergOptions._from_pickle({'commit_retries': 7}); with nothing set the dict is empty.
PyObject* options_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    std::optional<IcebergOptions> value = shared_copy(self);
    if (!value) return nullptr;
    nb::object state = nb::steal(state_of(*value));
    if (!state.is_valid()) return nullptr;
    return PyUnicode_FromFormat("IcebergOptions._from_pickle(%R)", state.ptr());
  });
}

// Serves both `__copy__` and `__deepcopy__`. The new object is not marked as hashed, which is why
// copying is the way to change frozen options.
PyObject* options_copy_of(PyObject* self) {
  std::optional<IcebergOptions> value = shared_copy(self);
  if (!value) return nullptr;
  return new_options(g_options_type, std::move(*value));
}

// Unlike hash(), this only reads a copy and does not freeze the object.
PyObject* options_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<IcebergOptions> value = shared_copy(self);
    if (!value) return nullptr;
    return PyLong_FromUnsignedLongLong(value->stable_hash());
  });
}

// Freezes the object, because a dict or set that holds it would no longer find it if its fields,
// and so its hash, changed. Writing the mark needs the exclusive borrow; -1 is how a hash slot
// reports an exception.
Py_hash_t options_hash(PyObject* self) {
  PyIcebergOptions& o = self_of(self);
  ExclusiveBorrow borrow(o.flag);
  if (!borrow) return -1;
  o.hashed = true;
  return python_hash(o.value.stable_hash());
}

// An operand of another type yields NotImplemented, so Python can try the other side. The two
// copies are taken one after the other, so comparing an object with itself never needs two borrows
// at once. The frozen mark plays no part.
PyObject* options_richcompare(PyObject* self, PyObject* other, int op) {
  if (op < Py_LT || op > Py_GE || !PyObject_TypeCheck(other, g_options_type)) Py_RETURN_NOTIMPLEMENTED;
  std::optional<IcebergOptions> a = shared_copy(self);
  if (!a) return nullptr;
  std::optional<IcebergOptions> b = shared_copy(other);
  if (!b) return nullptr;
  return PyBool_FromLong(order_holds(op, IcebergOptions::compare(*a, *b)));
}

// Answers the explicit value or else the default, and never stores that default, so reading an
// option does not make it count as set for pickling or the stable hash.
template <Index I>
PyObject* get_option(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<IcebergOptions> v = shared_copy(self);
    if (!v) return nullptr;
    if constexpr (I == kRetries) {
      return PyLong_FromUnsignedLong(v->commit_retries.value_or(4));
    } else if constexpr (I == kCompact) {
      if (!v->compact_after_commits || *v->compact_after_commits == 0) Py_RETURN_NONE;
      return PyLong_FromUnsignedLong(*v->compact_after_commits);
    } else if constexpr (I == kStaging) {
      if (!v->write_staging) Py_RETURN_NONE;
      return to_str(staging_text_of(*v->write_staging));
    } else if constexpr (I == kMime) {
      return uri::new_mime_type(v->data_mime_type.value_or(MimeType(KnownMime::Parquet)));
    } else {
      // Indexed by Index. The zeros for retries, staging, compaction and MIME type are never read,
      // since the branches above answer those, and the zeros for the two parallelism options are
      // replaced below when the field is unset.
      constexpr std::array<std::uint64_t, 12> kDefaults{0, 100, 60000, 1800000, 536870912, 0, 2, 65536, 0, 0, 0, 0};
      const std::optional<std::uint64_t>& field = (*v).*u64_field(I);
      std::uint64_t answer = kDefaults[I];
      if (field) {
        answer = *field;
      } else if (I == kReadParallelism) {
        answer = ice::options::host_parallelism();
      } else if (I == kWriteParallelism) {
        // Write parallelism follows an explicit read parallelism: with read_parallelism set to 6
        // and this unset, the answer is 6. With neither set it is the host's figure, worked out at
        // each read and so free to differ after unpickling on another machine.
        answer = v->read_parallelism.value_or(ice::options::host_parallelism());
      }
      return PyLong_FromUnsignedLongLong(answer);
    }
  });
}

// Returns null so that a setter can raise and leave in one statement.
PyObject* frozen_error() {
  PyErr_SetString(PyExc_TypeError, "hashed IcebergOptions are frozen; copy them before mutation");
  return nullptr;
}

// Python calls a setter with a null value for `del`, which is refused. The body answers None for
// success or null for an exception, as the guard deals in objects, and the end turns that into the
// 0 or -1 that a setter must return.
template <Index I>
int set_option(PyObject* self, PyObject* value, void*) {
  PyObject* done = guard([&]() -> PyObject* {
    if (value == nullptr) {
      PyErr_Format(PyExc_TypeError, "cannot delete the %s option", kOptions[I].name);
      return nullptr;
    }
    PyIcebergOptions& o = self_of(self);
    // These two take the object before converting, so a frozen object is reported ahead of a bad
    // value. The conversion works on a copy, and a failure leaves the stored value as it was.
    if constexpr (I == kStaging || I == kMime) {
      ExclusiveBorrow borrow(o.flag);
      if (!borrow) return nullptr;
      if (o.hashed) return frozen_error();
      IcebergOptions changed = o.value;
      if (!store_option(changed, I, value)) return nullptr;
      o.value = std::move(changed);
    } else {
      // The value is converted first, then the object taken.
      IcebergOptions converted;
      // Converts into an empty scratch value, with no borrow held. A value of the wrong type is
      // therefore reported even on a frozen object, the reverse of the order above.
      if (!store_option(converted, I, value)) {
        // A zero refusal is the table property's error, with no note.
        if (PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
        return host::note_processing(kOptions[I].parameter), nullptr;
      }
      ExclusiveBorrow borrow(o.flag);
      if (!borrow) return nullptr;
      // Checked after the conversion and under the borrow, so a hash taken in the meantime still
      // blocks the write.
      if (o.hashed) return frozen_error();
      // Only the one field is copied over. Assigning all of `converted` would unset every other
      // option, since the scratch value started empty.
      if constexpr (I == kRetries) {
        o.value.commit_retries = converted.commit_retries;
      } else if constexpr (I == kCompact) {
        o.value.compact_after_commits = converted.compact_after_commits;
      } else {
        o.value.*u64_field(I) = converted.*u64_field(I);
      }
    }
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// Takes the name, the getter and the setter from one index, so a property cannot pair one option's
// name with another's accessors.
#define TM_OPTION(I, DOC) \
  {kOptions[I].name, get_option<I>, set_option<I>, DOC, nullptr}

// The defaults in these texts are written by hand and must be kept in step with get_option, which
// holds the real ones. The row of nulls ends the table.
PyGetSetDef g_getsets[] = {
    TM_OPTION(kRetries, "How many beaten commit attempts are retried. Default: 4."),
    TM_OPTION(kMinBackoff, "The first commit retry wait in milliseconds. Default: 100."),
    TM_OPTION(kMaxBackoff, "The largest commit retry wait in milliseconds. Default: 60000."),
    TM_OPTION(kTotalTimeout, "The total commit retry-delay budget in milliseconds. Default: 1800000."),
    TM_OPTION(kTargetFileSize, "The size a data file aims for, in bytes. Default: 512 MiB."),
    TM_OPTION(kReadParallelism,
              "How many data files a scan decodes at once. Default: the host's available parallelism, from 1 to "
              "8."),
    TM_OPTION(kMinFiles, "How many large-enough files justify a parallel scan. Default: 2."),
    TM_OPTION(kMinFileSize,
              "The recorded size below which a file does not count toward a parallel scan, in bytes. Default: "
              "64 KiB."),
    TM_OPTION(kWriteParallelism,
              "How many partition groups a commit writes at once. Default: the configured read_parallelism, "
              "else the host default.\n\n1 writes the partition groups one after another; the manifest lists a "
              "commit's files in partition-group order whatever the value."),
    TM_OPTION(kStaging,
              "Where a commit stages its files before uploading them: 'off' or a local folder URL. Default: None, "
              "leaving the choice to the table (the temporary folder for a remote root, off for a local one)."),
    TM_OPTION(kCompact,
              "After how many data commits an automatic compaction runs. Default: None; a configured 0 also "
              "reads as None."),
    TM_OPTION(kMime,
              "The MIME type of new data files. Default: MimeType.PARQUET.\n\nOnly what a write produces is "
              "decided here: a scan decodes each data file as the format its manifest entry records, so one "
              "table can mix formats. The table property is the spec's own write.format.default."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef TM_OPTION

// _from_pickle is static so that options_reduce can fetch it from the type and have pickle call it
// with the state alone.
PyMethodDef g_methods[] = {
    method_def("_from_pickle", from_pickle,
               "_from_pickle(state)\n--\n\nRebuild exactly the options that were explicitly configured.",
               METH_STATIC),
    method_def("stable_hash", options_stable_hash,
               "stable_hash($self)\n--\n\nReturn a deterministic hash of every explicitly configured option."),
    method_def("__reduce__", options_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<options_copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<options_copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The hash slot has to stand beside the comparison slot: Python makes a type that defines
// comparison without a hash unhashable.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(options_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_repr, reinterpret_cast<void*>(options_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(options_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(options_richcompare)},
    {0, nullptr},
};

}  // namespace

std::optional<ice::IcebergOptions> options_from_python(PyObject* object) {
  // Subclasses are accepted too. An empty answer here means that the object is mutably borrowed,
  // with that exception already set.
  if (g_options_type != nullptr && PyObject_TypeCheck(object, g_options_type)) return shared_copy(object);
  ::tessmar::iobase::RecordOptions record_options;
  const int record = codec::record_options_from_python(object, &record_options);
  // Any nonzero answer ends in the same TypeError, and an exception the call may have left is
  // cleared first.
  if (record != 0) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError,
                    "expected IcebergOptions, got RecordOptions; Iceberg is configured by IcebergOptions alone - "
                    "the record options belong to the plain record surface");
    return std::nullopt;
  }
  nb::object qualified = nb::steal(PyType_GetQualName(Py_TYPE(object)));
  nb::object module = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__"));
  if (!qualified.is_valid()) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "expected IcebergOptions, got an unnameable value");
    return std::nullopt;
  }
  // Built-in types, and types without a usable module name, are shown by name alone: 5 gives "got
  // int", while a Decimal gives "got decimal.Decimal".
  if (!module.is_valid() || !PyUnicode_Check(module.ptr()) ||
      PyUnicode_CompareWithASCIIString(module.ptr(), "builtins") == 0) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "expected IcebergOptions, got %U", qualified.ptr());
  } else {
    PyErr_Format(PyExc_TypeError, "expected IcebergOptions, got %U.%U", module.ptr(), qualified.ptr());
  }
  return std::nullopt;
}

// The Python object gets its own copy, so later changes on either side do not reach the other.
PyObject* options_into_python(const ice::IcebergOptions& options) {
  if (g_options_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the IcebergOptions class is not registered");
    return nullptr;
  }
  return new_options(g_options_type, options);
}

bool register_iceberg_options(PyObject* module) {
  // Nonzero means there is nothing left to build: positive if the existing class was added,
  // negative if that failed. Only 0 goes on to create the class.
  if (int added = add_existing_class<PyIcebergOptions>(module, "IcebergOptions")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyIcebergOptions> cls(
        nb::handle(module), "IcebergOptions", nb::type_slots(g_slots),
        "IcebergOptions(**kwargs)\n--\n\nConfiguration for one table's commits, writes, and reads.\n\n"
        "A Python view of the core IcebergOptions: the value records only what was set on it, every getter "
        "answers the field's documented default when nothing was, and a table resolves each field as the "
        "explicit option, then the table property, then that default.");
    // Set before the methods are added; the pointer owns no reference of its own and relies on the
    // module keeping the class alive.
    g_options_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_methods) && add_getsets(cls.ptr(), g_getsets);
  });
}

}  // namespace tessmar::py::iceberg
