// The partition view of a field ("PARTITION:transform" and the term it
// builds over "PARTITION:sources"), and applying a transform, partition or
// digest view of a root to one Arrow batch.
#include <Python.h>

#include <arrow/record_batch.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expression/grammar_function.h"
#include "expression/pyarrow_io.h"
#include "expression/term.h"
#include "expression/term_class.h"
#include "expression/transform.h"
#include "expression/transform_level.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/views.h"
#include "lib/arrow_import.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "metadata/metadata.h"
#include "metadata/validation/value_rules.h"
#include "protocol/protocol_field.h"
#include "txhash/hasher.h"

namespace tessmar::py::field {
namespace partition_view {
namespace {

// The full key names serve only to label errors. Lookups go through the namespace and the short
// name, as in `stored_transform`, so the two spellings have to stay in step.
constexpr std::string_view kTransformKey = "PARTITION:transform";
constexpr std::string_view kSourcesKey = "PARTITION:sources";

// Built on first use rather than at load time, which keeps it independent of the order in which
// other files' globals are initialised.
const MetadataNamespace& partition_space() {
  static const MetadataNamespace space(KnownScheme::Partition);
  return space;
}

// The stored transform read by the rule validation applies: a grammar
// function of one argument.
Result<std::optional<GrammarFunction>> stored_transform(const Field& field) {
  // The view borrows the stored text, so it is parsed at once, while the caller still holds the
  // field.
  const std::optional<std::string_view> text = field.metadata().get_property(partition_space(), "transform");
  if (!text) return std::optional<GrammarFunction>();
  // A stored text that breaks the rule returns an error from here, which keeps it distinct from
  // the empty optional of a field without a transform.
  TM_ASSIGN_OR_RETURN(GrammarFunction function, metadata::parse_single_argument_transform(kTransformKey, *text));
  return std::optional<GrammarFunction>(function);
}

PyObject* get_transform(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    // The same view type serves several schemes, so the scheme is tested on each access; on
    // refusal the exception is already set.
    if (!require_partition_view(view.space, "transform")) return nullptr;
    // The view reads the field object it refers to at the time of the access, so a transform
    // changed through the field shows up here.
    return read_field(view.field.ptr(), [](const PyField& f) -> PyObject* {
      Result<std::optional<GrammarFunction>> function = stored_transform(f.field);
      if (!function.ok()) return error_to_value_error(function.error());
      if (!*function) Py_RETURN_NONE;
      return to_str(grammar_function::name(**function));
    });
  });
}

int set_transform(PyObject* self, PyObject* value, void*) {
  // CPython calls a setter with a null value for `del view.transform`; this must be caught before
  // the value is used as an object.
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "property has no deleter");
    return -1;
  }
  // `guard` works with object results while a setter returns an int, so `None` serves as the
  // success token: it is released below and turned into 0, and null becomes -1.
  PyObject* done = guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_partition_view(view.space, "transform")) return nullptr;
    std::string_view text;
    if (!host::text_argument(value, "value", &text)) return nullptr;
    // Matching the name comes before the field is taken for mutation, so an unknown name is
    // reported as such even where the field would refuse the change. A known function that does
    // not take one argument passes here and is refused by the store below.
    const std::optional<GrammarFunction> function = grammar_function::from_name(text);
    if (!function) {
      const std::string message =
          "expected one of " + std::string(grammar_function::names_text()) + ", got " + quoted_form(text);
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // The one-argument rule is the metadata rule of the key.
      Status stored = tessmar::expression::transform::set_transform_property(object.field, partition_space(),
                                                                            FunctionRef::of(*function));
      if (!stored.ok()) return error_to_value_error(stored.error());
      Py_RETURN_NONE;
    });
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// The term the declaration builds: its one source path, through the
// transform when one is stored.
Result<std::optional<Term>> declared_term(const Field& field) {
  // Both keys are read before either is judged, so a malformed transform is reported even when the
  // sources are absent.
  TM_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> sources,
                      tessmar::expression::transform::transform_sources(ProtocolField(partition_space(), field)));
  TM_ASSIGN_OR_RETURN(std::optional<GrammarFunction> function, stored_transform(field));
  // Without sources there are two cases: no transform either means no declaration and an empty
  // result, while a transform alone is an error because it has nothing to apply to.
  if (!sources) {
    if (!function) return std::optional<Term>();
    return metadata::invalid_value_error(kSourcesKey, "expected a PARTITION:sources beside PARTITION:transform, "
                                                      "got none");
  }
  // This also rejects an empty list, so `front()` below always has an element.
  if (sources->size() != 1) {
    return metadata::invalid_value_error(kSourcesKey,
                                         "expected exactly one source, the only shape a transform reads today, got " +
                                             std::to_string(sources->size()) + " of them");
  }
  const std::string& path = sources->front();
  // Splits the path at its dots: "a.b.c" gives "a" (start 0, dot 1), "b" (start 2, dot 3) and then
  // "c", where no dot is left and the loop ends. The push comes before the exit test, so there is
  // always at least one segment, even for an empty path. The segments are views into `sources`,
  // which must outlive them.
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    segments.push_back(std::string_view(path).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The first segment names the column and the rest descend into its children. A path without dots
  // leaves an empty span, which `subspan(1)` permits because one segment is guaranteed.
  Term column = Term::child_chain(Term::column(segments.front()),
                                  std::span<const std::string_view>(segments).subspan(1));
  // Sources without a transform mean the bare column. With one, the column becomes the single
  // argument of the call, so the path "a.b" under a function f builds f applied to a.b.
  if (!function) return std::optional<Term>(std::move(column));
  std::vector<Term> arguments;
  arguments.push_back(std::move(column));
  return std::optional<Term>(Term::function_call(FunctionRef::of(*function), std::move(arguments)));
}

PyObject* get_term(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_partition_view(view.space, "term")) return nullptr;
    return read_field(view.field.ptr(), [](const PyField& f) -> PyObject* {
      Result<std::optional<Term>> term = declared_term(f.field);
      if (!term.ok()) return error_to_value_error(term.error());
      if (!*term) Py_RETURN_NONE;
      return tessmar::py::expression::term_object(std::move(**term));
    });
  });
}

// Compares the type's own name, so no pyarrow import is needed. A Python subclass carries a
// different name and does not match.
bool is_pyarrow_batch(PyObject* object) { return std::strcmp(Py_TYPE(object)->tp_name, "pyarrow.lib.RecordBatch") == 0; }

PyObject* apply_arrow_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("apply_arrow_batch", {"batch"}, 1, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const PyProtocolField& view = view_self(self);
    // The batch is imported before the scheme is looked at.
    std::shared_ptr<::arrow::RecordBatch> batch;
    if (!arrow_batch_from_python(a[0], &batch)) return nullptr;
    // Decides twice: whether the scheme is accepted at all, and below, which of the two
    // computations runs.
    const bool transforms = view.space.is(KnownScheme::Partition) || view.space.is(KnownScheme::Transform);
    if (!transforms && !view.space.is(KnownScheme::Digest)) {
      std::string message = "apply_arrow_batch is a transform, partition or digest operation, and this is a ";
      message += view.space.name();
      message += " view";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return nullptr;
    }
    return read_field(view.field.ptr(), [&](const PyField& f) -> PyObject* {
      // Declared outside the inner block because the result is needed after the interpreter lock
      // is taken back; the optional lets it start empty and be filled inside.
      std::optional<Result<std::shared_ptr<::arrow::RecordBatch>>> applied;
      {
        // Gives up the interpreter lock for the computation, so nothing in this block may touch
        // Python objects. The field stays borrowed for reading by `read_field` meanwhile. Errors
        // are turned into exceptions only after the block, once the lock is held again.
        Release unlocked;
        // The partition keys are the partition's own: only TRANSFORM:
        // declarations are computed from the rows.
        applied.emplace(transforms ? tessmar::expression::transform::apply_to_batch(
                                         f.field, batch, tessmar::expression::TransformDeclarations::TransformOnly)
                                   : TxHasher::apply_default_batch(f.field, batch));
      }
      if (!applied->ok()) return error_to_value_error(applied->error());
      // The pointers are compared, not the contents: getting the same batch back means that
      // nothing was written, and the caller then receives the very object passed in. Input of
      // another type is still converted to a pyarrow batch, even when unchanged.
      if (**applied == batch && is_pyarrow_batch(a[0])) return Py_NewRef(a[0]);
      return tessmar::py::expression::batch_into_pyarrow(**applied);
    });
  });
}

PyGetSetDef g_getsets[] = {
    {"transform", get_transform, set_transform,
     "The grammar function of one argument the partition applies to its source (\"PARTITION:transform\").",
     nullptr},
    {"term", get_term, nullptr,
     "The term the partition declaration builds: its one source, through its transform; None without one.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The method is added to the view type as a whole, so views of other schemes have it too and are
// refused at call time by the scheme test.
PyMethodDef g_methods[] = {
    method_def("apply_arrow_batch", apply_arrow_batch,
               "apply_arrow_batch($self, batch)\n--\n\n"
               "Completes a `RecordBatch` by the declarations of this root: a transform or\n"
               "partition view computes the TRANSFORM: columns, a digest view fills the digest\n"
               "holders. Only cells holding their column's default are written, so applying\n"
               "twice writes nothing new; a batch with nothing to fill comes back as it was."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace partition_view

// Called with the view type. On false an exception is pending and some of the members may already
// have been added.
bool add_partition_view_members(PyObject* type) {
  return add_methods(type, partition_view::g_methods) && add_getsets(type, partition_view::g_getsets);
}

}  // namespace tessmar::py::field
