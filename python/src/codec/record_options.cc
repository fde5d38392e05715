/*
 * Binds the native options of a record read or write to Python as a mutable class that can be
 * pickled and hashed. Getters work on a copy taken under a shared borrow, while setters convert
 * the Python value and hand a change to `update`. One table of settings drives both directions of
 * the state: `state_of` writes it for pickling and for the repr, and `options_from_state` rebuilds
 * options from it by assigning attributes, so restored values meet the setters' checks. Hashing an
 * object locks it against later changes, and a copy starts unlocked. Most members are shared with
 * `TextOptions`, and `register_record_options` has to run before anything here can create an
 * object.
 */
#include "codec/record_options.h"
#include "codec/options_object.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expression/filter.h"
#include "expression/filter_class.h"
#include "expression/plan.h"
#include "expression/plan_class.h"
#include "expression/selector_class.h"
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
#include "text/codec/expression_values.h"
#include "text/codec/options_apply.h"
#include "text/codec/text_options.h"
#include "text/options.h"
#include "timezone/timezone.h"
#include "uri/classes.h"

namespace nb = nanobind;

namespace tessmar::py::codec {
namespace {

using Options = ::tessmar::iobase::RecordOptions;
using ::tessmar::iobase::RecordEncoding;

// One object: the options (replaced whole by every setter, so a reader never
// sees a half-set value; the heavy parts are shared with every copy) and the
// lock the first hash sets.
struct PyRecordOptions : OptionsObject {
  using OptionsObject::OptionsObject;
};

// Null until `register_record_options` creates the class. The factories here pass it on as it is,
// and `record_options_from_python` tests it for null first because `PyObject_TypeCheck` would
// dereference it.
PyTypeObject* g_type = nullptr;

OptionsObject& object_of(PyObject* self) { return options_of(self); }

// Gives a copy, so the caller can work on it without holding a borrow. An empty result means that
// the borrow failed and a Python error is set; callers then return null straight away.
std::optional<Options> read(PyObject* self) { return read_options(self); }

// Runs `change` on the options and answers like a setter slot, negative on failure. `change`
// returns false once it has set a Python error. `keep_on_failure` is for the `merge_by` and `plan`
// setters, where what was read stays visible although the assignment raises.
template <class F>
int update(PyObject* self, F&& change, bool keep_on_failure = false) {
  return update_options(self, std::forward<F>(change), keep_on_failure);
}

// The class an object's messages name.
const char* class_name(PyObject* self) { return is_text_options(self) ? "TextOptions" : "RecordOptions"; }

// Turns a native status into the bool that an `update` callback returns, with the Python error
// already set when it is false.
bool core(const Status& status) {
  if (status.ok()) return true;
  error_to_python(status.error());
  return false;
}

// Python calls a setter with a null value for `del options.name`. The setters that use this call
// it first, since the conversions after it expect a real object; `set_field` is the exception and
// takes deletion as None.
int refuse_delete(PyObject* self, PyObject* value, const char* name) {
  return py::refuse_delete(value, class_name(self), name);
}

// ---- construction, copy, hash ----------------------------------------------

PyObject* options_object(PyTypeObject* type, Options options) {
  return new_instance<PyRecordOptions>(type, std::move(options));
}

// Only `base()` of the media type selects the options, so two media types with the same base give
// the same result. The object is made in the class passed in, which lets the constructor serve
// subclasses.
PyObject* from_media_type(PyTypeObject* type, PyObject* media_type) {
  std::optional<MediaType> media = uri::extract_media_type(media_type);
  if (!media) return nullptr;
  Result<Options> options = Options::for_media_type(media->base());
  if (!options.ok()) return error_to_python(options.error());
  return options_object(type, std::move(options).value());
}

// The one body behind both ways of calling the class: `options_new` unpacks a tuple and a dict
// into this form, and `options_vectorcall` passes its array on unchanged.
PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("RecordOptions", {"media_type"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return from_media_type(type, a[0]);
}

PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

// `nargsf` can carry a flag bit beside the count, so `PyVectorcall_NARGS` has to extract the
// number before it is used as a length.
PyObject* options_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// The class argument is ignored and `g_type` is used, so calling this on a subclass still gives a
// plain `RecordOptions`, unlike calling the subclass itself.
PyObject* for_media_type(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("for_media_type", {"media_type"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return from_media_type(g_type, a[0]);
  });
}

// A copy is of the class of its source: a `TextOptions` or a `RecordOptions`
// (a subclass copies into the base class).
PyObject* copy_of(PyObject* self) {
  // Only the options value is copied, not the lock that hashing sets. That makes a copy the way to
  // go on editing options that have been hashed.
  std::optional<Options> options = read(self);
  if (!options) return nullptr;
  if (is_text_options(self)) return text_options_object(std::move(*options));
  return options_object(g_type, std::move(*options));
}

// Reads the value and leaves the object editable, in contrast to `options_hash`, which serves
// Python's `hash()` and freezes the object.
PyObject* stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    // The method takes no arguments, but C++ has no zero-length array, so `parse` gets one slot
    // that is never read.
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
    // Declared outside the callback so that the field outlives the update. The callback returns
    // true even when there was nothing to remove, so that case ends as None and not as an error.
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

PyObject* require_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("require_field", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    Result<Field> field = options->require_field();
    if (!field.ok()) return error_to_python(field.error());
    return field::new_field(std::move(field).value());
  });
}

// The partition equalities the where clause pins, as partition paths spell them.
PyObject* partition_pairs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("partition_pairs", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    // Without a filter the constant true stands in, the same default that `get_filter` and
    // `get_plan` use. The raw field pointer is null when no field is declared; otherwise the
    // temporary shared pointer keeps the field alive until the call returns.
    return text::codec::partition_pairs_object(options->filter_term().value_or(Term::literal_bool(true)),
                                               options->field().get());
  });
}

// ---- state ---------------------------------------------------------------------

// Which options a setting belongs to.
enum class Scope : std::uint8_t { Every, Text, Avro, Parquet };

// `name` is both the Python attribute and the key in the state dict. It goes to C API calls as it
// is, so it must be a null-terminated string.
struct Setting {
  const char* name;
  Scope scope;
};

// The one table of settings: the attributes, the keyword properties and the
// keys of the state, in the order the state holds them after "media_type".
// Every encoding's entries are required in a state, the plain-text ones of
// plain-text options too; the others are read when present.
constexpr std::array<Setting, 28> kSettings = {{
    {"name", Scope::Every},
    {"field", Scope::Every},
    {"safe", Scope::Every},
    {"batch_row_size", Scope::Every},
    {"commit_row_size", Scope::Every},
    {"max_row_size", Scope::Every},
    {"max_byte_size", Scope::Every},
    {"level", Scope::Every},
    {"merge_by", Scope::Every},
    {"select", Scope::Every},
    {"filter", Scope::Every},
    {"framing", Scope::Text},
    {"leading_fragment", Scope::Text},
    {"max_record_byte_size", Scope::Text},
    {"start_rownum", Scope::Text},
    {"parse_mtime", Scope::Text},
    {"rowheader", Scope::Text},
    {"lstrip", Scope::Text},
    {"rstrip", Scope::Text},
    {"linesep", Scope::Text},
    {"autotype", Scope::Text},
    {"timezone", Scope::Text},
    {"block_codec", Scope::Avro},
    {"sync_marker", Scope::Avro},
    {"compression", Scope::Parquet},
    {"max_row_group_size", Scope::Parquet},
    {"key_value_metadata", Scope::Parquet},
    {"media_type", Scope::Every},
}};
// "media_type" ends the table: it is written first and read first, and it
// names no attribute.
constexpr std::size_t kAttributeSettings = kSettings.size() - 1;

// Decides what `state_of` writes. `options_from_state` makes its own choice, because it also has
// to tell required entries from optional ones.
bool in_scope(Scope scope, RecordEncoding encoding) {
  switch (scope) {
    case Scope::Every: return true;
    case Scope::Text: return encoding == RecordEncoding::Text;
    case Scope::Avro: return encoding == RecordEncoding::Avro;
    case Scope::Parquet: return encoding == RecordEncoding::Parquet;
  }
  // Reached only by a value outside the enumerators, as the switch returns for each of them.
  return false;
}

// Takes over the caller's reference to `value`, whether or not the insert works;
// `PyDict_SetItemString` adds its own, so ours must be dropped. A null `value` counts as a failed
// conversion whose error is already set, which lets callers nest the conversion inside the call.
bool put(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return false;
  const int set = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return set == 0;
}

// The state of options: each setting of their encoding as its attribute
// answers it, the selectors and the filter as their texts, the Avro marker
// only when one is set.
PyObject* state_of(const Options& o) {
  nb::object state = nb::steal(PyDict_New());
  if (!state || !put(state.ptr(), "media_type", to_str(o.mime_name()))) return nullptr;
  // Resolved before the loop because it can fail; the partly filled dict is then released by its
  // `nb::object`.
  Result<::tessmar::expression::Selector> select = o.select_clause();
  if (!select.ok()) return error_to_python(select.error());
  // Read through an object of the class that has every attribute of the
  // encoding, so each value takes the form its getter gives.
  nb::object object = nb::steal(o.encoding == RecordEncoding::Text ? text_options_object(o) : options_object(g_type, o));
  if (!object) return nullptr;
  for (std::size_t i = 0; i < kAttributeSettings; ++i) {
    const Setting& setting = kSettings[i];
    // Parquet options pass 14 settings here, 11 common ones and 3 of their own, which makes 15
    // entries with "media_type". Plain text passes 11 and 11, so its state has 23.
    if (!in_scope(setting.scope, o.encoding)) continue;
    const std::string_view name = setting.name;
    PyObject* value = nullptr;
    if (name == "merge_by") {
      // Selectors and the filter are stored as text so that the state holds plain strings and not
      // further extension objects. On the way back the setters parse these strings again.
      value = to_str(o.merge_by->display());
    } else if (name == "select") {
      value = to_str(select->display());
    } else if (name == "filter") {
      // An absent filter is written as "true" and not left out, because `options_from_state`
      // requires this entry.
      value = to_str(o.filter_text().value_or("true"));
    } else if (name == "sync_marker" && !o.sync_marker) {
      // Leaving the key out is allowed because Avro entries are optional when a state is read.
      continue;
    } else {
      value = PyObject_GetAttrString(object.ptr(), setting.name);
    }
    // The one place where a failed conversion or a failed getter from the branches above is
    // noticed, since `put` answers false for null.
    if (!put(state.ptr(), setting.name, value)) return nullptr;
  }
  return state.release().ptr();
}

// The entry `key` of a state, borrowed; null with `ValueError` when missing.
PyObject* required_entry(PyObject* state, const char* key) {
  PyObject* value = PyDict_GetItemString(state, key);
  // An error raised by the lookup itself is kept; `ValueError` is set only when the key is simply
  // not there.
  if (value == nullptr && !PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "native pickle state is missing \"%s\"", key);
  return value;
}

PyObject* options_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    // `PyTuple_Pack` takes its own reference to the state, so the one from `state_of` is dropped
    // right after it. `Py_XDECREF` accepts the null left by a failed `state_of`.
    PyObject* state = state_of(*options);
    PyObject* args_tuple = state != nullptr ? PyTuple_Pack(1, state) : nullptr;
    Py_XDECREF(state);
    return reduce_with_from_pickle(self, args_tuple);
  });
}

// The result is a `RecordOptions` whatever media type the state names, plain text included. The
// object is built only after the whole state has been accepted.
PyObject* from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"state"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Options options;
    if (!options_from_state(a[0], &options)) return nullptr;
    return options_object(g_type, std::move(options));
  });
}
// ---- getters and setters ----------------------------------------------------

PyObject* get_mime_type(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    // The options hold no `MimeType` object; their MIME name is parsed afresh on each access.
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
  if (refuse_delete(self, value, "name") < 0) return -1;
  // The view points into the Python string, which the caller keeps alive during the call. The
  // options outlive it, so the callback stores a copy.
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

// Both `del` and None clear the declared field, so there is no `refuse_delete` here.
int set_field(PyObject* self, PyObject* value, void*) {
  return update(self, [&](Options& o) {
    if (value == nullptr || value == Py_None) {
      o.set_declared_field(std::nullopt);
      return true;
    }
    // The conversion is given the current root name, so it matters that `name` comes before
    // `field` in `kSettings`: a restored state has its name in place when the field is read.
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
  if (refuse_delete(self, value, "safe") < 0) return -1;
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
  if (refuse_delete(self, value, "level") < 0) return -1;
  std::uint8_t level = 0;
  if (!arg_integer(value, "level", &level)) return -1;
  return update(self, [&](Options& o) {
    // Levels above 9 are lowered to 9 without an error, so assigning 12 reads back as 9.
    o.level = std::min<std::uint8_t>(level, 9);
    return true;
  });
}

// The row settings: `batch_row_size` is never 0 (it would build no batch);
// the others take 0 as a value.
template <std::optional<std::uint64_t> Options::*Member, const char* Name, bool ConvertFirst>
int set_row_setting(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, Name) < 0) return -1;
  std::optional<std::uint64_t> count;
  // With `ConvertFirst` a bad value is reported before `update` is entered. `commit_row_size`
  // converts inside the callback instead, because its bool test has to come before the conversion.
  if (ConvertFirst && !arg_optional_integer(value, Name, &count)) return -1;
  return update(self, [&](Options& o) {
    // In Python `bool` is a subclass of `int`, so True could otherwise pass for a count of 1. None
    // is not a bool and goes on to the conversion.
    if (Member == &Options::commit_row_size && PyBool_Check(value)) {
      PyErr_SetString(PyExc_TypeError, "commit_row_size must be an integer or None, not bool");
      return false;
    }
    if (!ConvertFirst && !arg_optional_integer(value, Name, &count)) return false;
    // An empty optional never equals 0, so None passes this test and is stored as no bound; only
    // an explicit 0 is refused.
    if (Member == &Options::batch_row_size && count == std::uint64_t{0}) {
      PyErr_SetString(PyExc_ValueError,
                      "expected a positive row count for batch_row_size, got 0; pass None for no bound");
      return false;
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

// Named arrays because a string literal cannot be a template argument, while an object with static
// storage can. `set_row_setting` uses them as the names in its messages.
constexpr char kBatchRowSize[] = "batch_row_size";
constexpr char kCommitRowSize[] = "commit_row_size";
constexpr char kMaxRowSize[] = "max_row_size";
constexpr char kMaxByteSize[] = "max_byte_size";

PyObject* get_merge_by(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    // `merge_by` is dereferenced without a test here, in `get_plan` and in `state_of`, so the
    // options must hold a selector at all times, also when no keys were given.
    return o ? expression::selector_object(*o->merge_by) : nullptr;
  });
}

int set_merge_by(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "merge_by") < 0) return -1;
  // Keys that were read stay even when they repeat, so the object shows what
  // was given; a value that does not read changes nothing.
  return update(
      self,
      [&](Options& o) {
        ::tessmar::expression::Selector keys;
        // Returning here leaves `o` untouched, so `keep_on_failure` has nothing to keep. Once the
        // keys are stored below, a failure of `parse_merge_by` raises but the new keys remain.
        if (!text::codec::selection_from_python(value, &keys)) return false;
        o.set_merge_by(std::move(keys));
        return core(::tessmar::iobase::parse_merge_by(o));
      },
      /*keep_on_failure=*/true);
}

PyObject* get_select(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    // Resolving the clause can fail, so reading this attribute can raise. Pickling and the repr
    // can raise for the same reason, since `state_of` resolves it too.
    Result<::tessmar::expression::Selector> select = o->select_clause();
    if (!select.ok()) return error_to_python(select.error());
    return expression::selector_object(*select);
  });
}

int set_select(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "select") < 0) return -1;
  return update(self, [&](Options& o) {
    ::tessmar::expression::Selector select;
    if (!text::codec::selection_from_python(value, &select)) return false;
    o.set_select(select);
    return true;
  });
}

// The `where` section as a `Filter`; always true when every row is kept.
PyObject* get_filter(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    return expression::filter_object(Filter{o->filter_term().value_or(Term::literal_bool(true))});
  });
}

int set_filter(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "filter") < 0) return -1;
  return update(self, [&](Options& o) {
    // Starts as the constant true only to have a valid term to fill; `set_filter` is not reached
    // unless the conversion succeeds.
    Term filter = Term::literal_bool(true);
    if (!text::codec::filter_from_python(value, &filter)) return false;
    o.set_filter(std::move(filter));
    return true;
  });
}

// The plan the settings assemble: the plan of the declared field (or the
// empty one), with the where, the select, the merge keys as an upsert and
// the row bound as its limit.
PyObject* get_plan(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    // Holds a reference while the plan is built from the field. Null means that no field is
    // declared, and the plan then starts empty.
    const std::shared_ptr<const Field> declared = o->field();
    ::tessmar::expression::Plan plan =
        declared != nullptr ? ::tessmar::expression::Plan::from_field(*declared) : ::tessmar::expression::Plan();
    plan.filter = o->filter_term().value_or(Term::literal_bool(true));
    Result<::tessmar::expression::Selector> select = o->select_clause();
    if (!select.ok()) return error_to_python(select.error());
    plan.selector = std::move(select).value();
    // `with_merge_by` returns a plan instead of changing this one, so its result is assigned back
    // before the limit is set on it.
    plan = plan.with_merge_by(*o->merge_by);
    // Both sides are optional: without `max_row_size` the plan has no limit.
    plan.limit = o->max_row_size;
    return expression::plan_object(std::move(plan));
  });
}

// Takes a plan apart into the settings; merge keys that repeat stay, as the
// `merge_by` setter leaves them.
int set_plan(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "plan") < 0) return -1;
  return update(
      self,
      [&](Options& o) {
        ::tessmar::expression::Plan plan;
        // A value that does not read as a plan leaves the options as they were. From `set_plan`
        // on, the settings already taken over stay even when the call reports an error.
        if (!text::codec::plan_from_python(value, &plan)) return false;
        return core(o.set_plan(std::move(plan)));
      },
      /*keep_on_failure=*/true);
}

// Computed from other settings, so it has no setter and no entry in `kSettings`; restoring those
// settings restores it.
PyObject* get_write_batch_row_size(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  return o ? optional_u64_object(o->write_batch_row_size()) : nullptr;
}

// The settings one encoding has alone answer None on the others.
PyObject* get_compression(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::optional<Options> o = read(self);
    if (!o) return nullptr;
    // Tells a setting that does not apply from one that does by the encoding alone, before any
    // Parquet value is read.
    if (o->encoding != RecordEncoding::Parquet) Py_RETURN_NONE;
    return to_str(::tessmar::text::parquet_codec_text(*o));
  });
}

int set_compression(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "compression") < 0) return -1;
  std::string_view text;
  if (!arg_str(value, "compression", &text)) return -1;
  // The getter answers None for other encodings, but the setter makes no such test itself: the
  // native function sees the whole options, and its status becomes the Python exception. The other
  // Parquet and Avro setters work the same way.
  return update(self, [&](Options& o) { return core(::tessmar::iobase::set_page_compression(o, text)); });
}

PyObject* get_max_row_group_size(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  if (o->encoding != RecordEncoding::Parquet) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(o->max_row_group_size);
}

int set_max_row_group_size(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "max_row_group_size") < 0) return -1;
  std::uint64_t rows = 0;
  if (!arg_u64(value, "rows", &rows)) return -1;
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
      // When the key could not be converted, the value is not tried, so no further call runs with
      // an error pending. One test of `v` then covers both conversions.
      nb::object v = nb::steal(k.is_valid() ? to_str(value) : nullptr);
      if (!v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
    }
    return dict.release().ptr();
  });
}

int set_key_value_metadata(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "key_value_metadata") < 0) return -1;
  return update(self, [&](Options& o) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Collected into a local list first, so a bad item halfway through does not leave the options
    // with half of the pairs.
    if (!iceberg::string_pairs_from_object(value, &pairs)) return false;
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
  if (refuse_delete(self, value, "block_codec") < 0) return -1;
  std::string_view name;
  if (!arg_str(value, "block_codec", &name)) return -1;
  return update(self, [&](Options& o) { return core(::tessmar::iobase::set_block_codec(o, name)); });
}

PyObject* get_sync_marker(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  // None covers two cases, another encoding and Avro without a fixed marker. The encoding tells
  // them apart.
  if (o->encoding != RecordEncoding::Avro || !o->sync_marker) Py_RETURN_NONE;
  // The length is passed explicitly because a marker is raw bytes and may contain zeros.
  return to_bytes(std::string_view(o->sync_marker->data(), o->sync_marker->size()));
}

int set_sync_marker(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "sync_marker") < 0) return -1;
  return update(self, [&](Options& o) {
    // Stays empty for None, which clears the marker. Otherwise it views `data`, so `data` is
    // declared at this level to live until the native call below has finished.
    std::optional<std::string_view> bytes;
    std::string data;
    if (value != Py_None) {
      nb::object copied;
      PyObject* source = value;
      // A memoryview may be strided or not contiguous, so `tobytes` first lays its content out as
      // one bytes object. `copied` owns that object while `source` borrows it.
      if (Py_IS_TYPE(value, &PyMemoryView_Type)) {
        copied = nb::steal(PyObject_CallMethod(value, "tobytes", nullptr));
        if (!copied) return false;
        source = copied.ptr();
      } else if (!PyBytes_Check(value) && !PyByteArray_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "sync_marker must be bytes, bytearray, memoryview, or None");
        return false;
      }
      if (!host::byte_string(source, &data)) return false;
      bytes = data;
    }
    return core(::tessmar::iobase::set_sync_marker(o, bytes));
  });
}

PyObject* get_timezone(PyObject* self, void*) {
  std::optional<Options> o = read(self);
  if (!o) return nullptr;
  // The tests run from left to right: `text` may be null even for plain text, so it is checked
  // before the zone is looked up through it.
  if (o->encoding != RecordEncoding::Text || o->text == nullptr || !o->text->timezone) Py_RETURN_NONE;
  return timezone::timezone_object(*o->text->timezone);
}

int set_timezone(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(self, value, "timezone") < 0) return -1;
  return update(self, [&](Options& o) {
    // Left empty for None, which takes the zone away; a failed conversion returns before the
    // options are touched.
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

// The members of both classes.
PyMethodDef g_shared_methods[] = {
    method_def("remove_field", remove_field,
               "remove_field($self)\n--\n\nTake the declared field out and return it (None without one); the root "
               "name stays."),
    method_def("stable_hash", stable_hash,
               "stable_hash($self)\n--\n\nReturn the deterministic hash of the complete native configuration."),
    method_def("require_field", require_field,
               "require_field($self)\n--\n\nReturn the declared field; without one a write cannot start."),
    method_def("partition_pairs", partition_pairs,
               "partition_pairs($self)\n--\n\nThe partition equalities the filter pins, as (column, value) pairs."),
    method_def("__reduce__", options_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// For `RecordOptions` alone. `for_media_type` and `_from_pickle` make objects of `g_type`, so they
// are kept out of the table that `TextOptions` also receives.
PyMethodDef g_methods[] = {
    method_def("for_media_type", for_media_type,
               "for_media_type($cls, media_type)\n--\n\nDerive the options for the encoding a media type names.",
               METH_CLASS),
    method_def("_from_pickle", from_pickle,
               "_from_pickle(state)\n--\n\nRebuild the complete configuration without carrying a transient hash "
               "lock.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read-only and also makes `settable` answer false, so
// `set_record_option` refuses `mime_type` and `write_batch_row_size`. The entry of nulls at the
// end stops the loops over the table and must stay last.
PyGetSetDef g_shared_getsets[] = {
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
    {"merge_by", get_merge_by, set_merge_by,
     "The keys a write matches stored rows on, as a `Selector`; `*` means overwrite or append.", nullptr},
    {"select", get_select, set_select, "The `select` section, as a `Selector`; `*` keeps every column.", nullptr},
    {"filter", get_filter, set_filter, "The `where` section, as a `Filter`; always true keeps every row.", nullptr},
    {"plan", get_plan, set_plan,
     "The plan the settings assemble: the declared field's `create`, the `where`, the `select`, the merge keys "
     "as an upsert and `max_row_size` as the limit.",
     nullptr},
    {"write_batch_row_size", get_write_batch_row_size, nullptr,
     "The rows a write materialises in one batch: at most `commit_row_size`, else `batch_row_size`.", nullptr},
    {"timezone", get_timezone, set_timezone, "The plain-text autotyping time zone, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Attributes that only `RecordOptions` has. `record_option_settable` looks here after the shared
// table.
PyGetSetDef g_getsets[] = {
    {"compression", get_compression, set_compression, "The Parquet page codec; None for other encodings.", nullptr},
    {"max_row_group_size", get_max_row_group_size, set_max_row_group_size,
     "The rows of one Parquet row group; None for other encodings.", nullptr},
    {"key_value_metadata", get_key_value_metadata, set_key_value_metadata,
     "The Parquet footer pairs; None for other encodings.", nullptr},
    {"block_codec", get_block_codec, set_block_codec, "The Avro block codec; None for other encodings. An append rewrites every stored block in it.", nullptr},
    {"sync_marker", get_sync_marker, set_sync_marker, "The 16-byte Avro synchronization marker, or None: each container written then gets 16 fresh random bytes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python calls `__init__` after `__new__`, but the options are complete once `options_new`
// returns, so the init slot has no settings to take. Hash, comparison and repr are functions
// outside the anonymous namespace that also handle `TextOptions`.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(options_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(options_vectorcall)},
    {Py_tp_hash, reinterpret_cast<void*>(options_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(options_richcompare)},
    {Py_tp_repr, reinterpret_cast<void*>(options_repr)},
    {0, nullptr},
};

constexpr const char* kDoc = "RecordOptions(media_type)\n--\n\nThe settings one record read or write takes.";

bool settable(const PyGetSetDef* defs, const char* name) {
  for (const PyGetSetDef* def = defs; def->name != nullptr; ++def) {
    if (def->set != nullptr && std::strcmp(def->name, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Makes no type check: `inst_ptr` trusts that `self` is an instance of a bound class whose C++
// object is an `OptionsObject`. Callers with an arbitrary object must test its type first, as
// `options_richcompare` does.
OptionsObject& options_of(PyObject* self) { return *nb::inst_ptr<OptionsObject>(nb::handle(self)); }

std::optional<Options> read_options(PyObject* self) {
  OptionsObject& object = options_of(self);
  // Held until the copy below has been made, so a change cannot run in the middle of it. If the
  // borrow fails, its error is left set for the caller.
  SharedBorrow borrow(object.borrow);
  if (!borrow) return std::nullopt;
  return object.options;
}

void raise_frozen(PyObject* self) {
  // Changing a hashed object would change its hash, and a dict or set that holds it as a key could
  // no longer find it. The message names the way out: `copy_of` gives an unlocked object.
  PyErr_SetString(PyExc_TypeError, is_text_options(self) ? "hashed TextOptions are frozen; copy them before mutation"
                                                         : "hashed RecordOptions are frozen; copy them before mutation");
}

// `TextOptions` documents only what its settings add to the plain words of
// their names: the same members, without the texts below.
template <class Def, std::size_t N>
Def* undocumented(Def (&defs)[N], std::initializer_list<std::string_view> names,
                  std::array<Def, N>& copy, std::array<std::string, N>& docs) {
  // Copies all N entries, the closing one of nulls included, so the new table ends as the old one
  // does. Entries not listed in `names` keep their texts.
  for (std::size_t i = 0; i < N; ++i) {
    copy[i] = defs[i];
    const char* name = nullptr;
    if constexpr (std::is_same_v<Def, PyMethodDef>) {
      name = defs[i].ml_name;
    } else {
      name = defs[i].name;
    }
    // The closing entry has no name, and a `string_view` must not be built from null.
    if (name == nullptr) continue;
    if (std::find(names.begin(), names.end(), std::string_view(name)) == names.end()) continue;
    if constexpr (std::is_same_v<Def, PyMethodDef>) {
      // A method keeps its signature line.
      const std::string_view doc = defs[i].ml_doc != nullptr ? defs[i].ml_doc : "";
      // CPython reads the part of a method doc up to this separator as the call signature. For
      // "stable_hash($self)" the separator is found at 18, and adding its 5 characters keeps 23. A
      // doc without it becomes empty.
      const std::size_t end = doc.find("\n--\n\n");
      docs[i] = std::string(doc.substr(0, end == std::string_view::npos ? 0 : end + 5));
      copy[i].ml_doc = docs[i].c_str();
    } else {
      copy[i].doc = nullptr;
    }
  }
  return copy.data();
}

bool add_shared_option_members(PyObject* type, bool plain_text) {
  if (!plain_text) return add_methods(type, g_shared_methods) && add_getsets(type, g_shared_getsets);
  // Static because the type's descriptors go on pointing at these entries, and the shortened docs
  // point into the strings. Locals would leave both dangling after the return.
  static std::array<PyMethodDef, std::size(g_shared_methods)> methods;
  static std::array<std::string, std::size(g_shared_methods)> method_docs;
  static std::array<PyGetSetDef, std::size(g_shared_getsets)> getsets;
  static std::array<std::string, std::size(g_shared_getsets)> getset_docs;
  return add_methods(type, undocumented(g_shared_methods, {"stable_hash", "__reduce__", "__copy__", "__deepcopy__"},
                                        methods, method_docs)) &&
         add_getsets(type, undocumented(g_shared_getsets,
                                        {"mime_type", "name", "field", "safe", "level", "batch_row_size",
                                         "commit_row_size", "max_row_size", "max_byte_size", "timezone"},
                                        getsets, getset_docs));
}

// Needs the exclusive borrow because it writes `hashed`, although the options themselves do not
// change. A failed borrow returns -1, which is how a hash slot reports an error.
Py_hash_t options_hash(PyObject* self) {
  OptionsObject& object = options_of(self);
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return -1;
  object.hashed = true;
  return python_hash(object.options.stable_hash());
}

PyObject* options_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    const bool text = is_text_options(self);
    // Plain-text options compare only with plain-text options; other options compare with any
    // instance of `g_type`, subclasses included. Anything else gives NotImplemented, so `==` with
    // a foreign object is False and not an error.
    const bool comparable = text ? is_text_options(other) : PyObject_TypeCheck(other, g_type) != 0;
    if (!comparable || op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    OptionsObject& mine = options_of(self);
    SharedBorrow held(mine.borrow);
    // If our own side cannot be borrowed the comparison raises, whereas a failure on the other
    // side only gives NotImplemented.
    if (!held) return nullptr;
    OptionsObject& theirs = options_of(other);
    SharedBorrow borrow(theirs.borrow);
    if (!borrow) {
      // The other side is being changed: let Python try the reflected form.
      PyErr_Clear();
      // CPython raises `SystemError` when a function returns a value with an exception still set,
      // which is why the error is cleared before this return.
      Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(order_holds(op, Options::compare(mine.options, theirs.options)));
  });
}

PyObject* options_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    std::optional<Options> options = read(self);
    if (!options) return nullptr;
    nb::object state = nb::steal(state_of(*options));
    if (!state) return nullptr;
    // The text is a call that rebuilds the object from the same state that pickling uses. A state
    // that cannot be built therefore makes the repr fail as well.
    return PyUnicode_FromFormat("%s._from_pickle(%R)", class_name(self), state.ptr());
  });
}

// Rebuilds options from a dict made by `state_of`. `out` is written only at the end, so a failure
// at any entry leaves the caller's value alone.
bool options_from_state(PyObject* state, Options* out) {
  if (!PyDict_Check(state)) {
    PyErr_Format(PyExc_TypeError, "_from_pickle() argument 'state' must be dict, not %s", Py_TYPE(state)->tp_name);
    return false;
  }
  PyObject* media_type = required_entry(state, "media_type");
  if (media_type == nullptr) return false;
  // The media type comes first because it fixes the encoding, which decides the entries to read.
  // The settings are then laid over the defaults it gives.
  nb::object made = nb::steal(from_media_type(g_type, media_type));
  if (!made) return false;
  OptionsObject& object = options_of(made.ptr());
  // The entries of plain text are set through a `TextOptions` over the same
  // value; every entry goes through its attribute's setter, so the state is
  // held to the same checks as an assignment.
  nb::object text;
  for (std::size_t i = 0; i < kAttributeSettings; ++i) {
    const Setting& setting = kSettings[i];
    const std::string_view key = setting.name;
    // Only text entries are skipped by encoding. An Avro or Parquet entry that is present in a
    // state of another encoding still goes to its setter, which decides on it.
    if (setting.scope == Scope::Text && object.options.encoding != RecordEncoding::Text) continue;
    const bool required = setting.scope == Scope::Every || setting.scope == Scope::Text;
    PyObject* value = required ? required_entry(state, setting.name) : PyDict_GetItemString(state, setting.name);
    if (value == nullptr) {
      // A missing optional entry keeps the default from the media type. A missing required one has
      // its error set by `required_entry`.
      if (required || PyErr_Occurred()) return false;
      continue;
    }
    if (key == "field" && value == Py_None) continue;
    if (key == "commit_row_size") {
      // Stored as given: the state takes any integer (a bool reads as 0 or 1).
      std::optional<std::uint64_t> rows;
      if (value != Py_None) {
        std::uint64_t n = 0;
        if (!host::integer(value, &n, host::Overflow::Interpreter)) return false;
        rows = n;
      }
      // Written directly, because the setter would refuse a bool. This relies on `commit_row_size`
      // standing before the text entries in `kSettings`: were `text` already open, copying it back
      // would overwrite this value.
      object.options.commit_row_size = rows;
      continue;
    }
    if (setting.scope == Scope::Text) {
      if (!text) {
        // Made at the first text entry from everything set so far, then reused for the rest of the
        // run, so the common settings applied before it are carried along.
        text = nb::steal(text_options_object(object.options));
        if (!text) return false;
      }
      if (PyObject_SetAttrString(text.ptr(), setting.name, value) != 0) return false;
      continue;
    }
    if (text) {
      // The text entries are over, so their result goes back into `made` before a later setter
      // works on it. Without this, that setter would act on old options and the copy at the end
      // would be missing them.
      object.options = options_of(text.ptr()).options;
      text = nb::object();
    }
    if (PyObject_SetAttrString(made.ptr(), setting.name, value) != 0) return false;
  }
  // The usual way back for plain text: its state has no Avro or Parquet entries, so the loop ends
  // with `text` still open.
  if (text) object.options = options_of(text.ptr()).options;
  *out = std::move(object.options);
  return true;
}

PyObject* record_options_into_python(Options options) {
  if (options.encoding == RecordEncoding::Text) {
    // Options can arrive marked as plain text without text settings. Defaults are filled in before
    // `sync_text_settings` runs, so that it has settings to work with.
    if (options.text == nullptr) options.text = std::make_shared<const ::tessmar::text::TextOptions>();
    options.sync_text_settings();
    return text_options_object(std::move(options));
  }
  return options_object(g_type, std::move(options));
}

// Answers 1 with `out` filled, 0 with no error when the object is of another class, so that the
// caller can try other readings, and -1 with an error set when the object could not be read.
int record_options_from_python(PyObject* object, Options* out) {
  if (g_type == nullptr || PyObject_TypeCheck(object, g_type) == 0) return 0;
  std::optional<Options> options = read(object);
  if (!options) return -1;
  *out = std::move(*options);
  return 1;
}

bool shared_option_settable(const char* name) { return settable(g_shared_getsets, name); }

// Settings such as `linesep` stand in neither table, so they are not settable here even though
// `kSettings` lists them.
bool record_option_settable(const char* name) { return settable(g_shared_getsets, name) || settable(g_getsets, name); }

bool set_record_option(Options* options, const char* name, PyObject* value) {
  if (!record_option_settable(name)) {
    PyErr_Format(PyExc_AttributeError, "'RecordOptions' object has no attribute '%s'", name);
    return false;
  }
  // Sets the value on a temporary object so that the attribute's setter does the checks. The
  // result is moved back only on success, so here even repeated merge keys that raise leave
  // `options` as it was.
  nb::object object = nb::steal(options_object(g_type, *options));
  if (!object || PyObject_SetAttrString(object.ptr(), name, value) != 0) return false;
  *options = std::move(object_of(object.ptr()).options);
  return true;
}

bool register_record_options(PyObject* module) {
  // A nonzero answer ends the registration: positive counts as success, negative as failure.
  // `g_type` is not assigned on this path.
  if (int added = add_existing_class<PyRecordOptions>(module, "RecordOptions")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyRecordOptions> cls(nb::handle(module), "RecordOptions", nb::type_slots(g_slots), kDoc);
    // Kept without taking a reference of its own, so the class must stay alive through its other
    // owners, such as the module.
    g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The steps stop at the first one that fails, and its false is the result of the registration.
    return add_shared_option_members(cls.ptr(), false) && add_methods(cls.ptr(), g_methods) &&
           text::codec::bind_record_options_apply(cls) &&
           add_getsets(cls.ptr(), g_getsets);
  });
}

}  // namespace tessmar::py::codec
