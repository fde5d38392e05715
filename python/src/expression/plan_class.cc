/*
 * Gives Python two immutable classes: one statement held as a plan, and one expression that is a
 * clause, a plan or a sequence of steps. Arguments are parsed into borrowed Python objects, turned
 * into native values by the coercions, handed to the native library, and the result is wrapped in
 * a new Python object. A builder copies the held value, changes the copy and wraps it, so an
 * existing object keeps its value. The Arrow and row calls of both classes run through one set of
 * helpers that take an expression, and they drop the GIL around the native work. The two type
 * pointers are shared state: register_plan fills them, and type checks and wrapping depend on
 * them.
 */
#include "expression/plan_class.h"

#include <nanobind/nanobind.h>

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <compare>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascii/ascii_case.h"
#include "error/error.h"
#include "expression/coercions.h"
#include "expression/explain.h"
#include "expression/filter.h"
#include "expression/filter_class.h"
#include "expression/plan.h"
#include "expression/pyarrow_io.h"
#include "expression/records.h"
#include "expression/records_class.h"
#include "expression/selector.h"
#include "expression/selector_class.h"
#include "expression/term_class.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/arrow_import.h"
#include "lib/binding.h"
#include "lib/c_array.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/instance.h"
#include "metadata/metadata.h"
#include "text/codec/expression_values.h"
#include "text/tree.h"
#include "xxhash/xxhash.h"

namespace nb = nanobind;

namespace tessmar::py::expression {
namespace plan_detail {

using ::tessmar::expression::Expression;
using ::tessmar::expression::Ordering;
using ::tessmar::expression::Plan;
using ::tessmar::expression::Selector;
using ::tessmar::expression::Target;
using ::tessmar::expression::Write;
using ::tessmar::expression::WriteVerb;
using ::tessmar::xxhash::xxh3_64;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;

// Both classes are immutable: an object holds its value and nothing else.
struct PyPlan {
  explicit PyPlan(Plan p) : plan(std::move(p)) {}
  // Not declared const, yet it must not change after construction: the code below reads it with
  // the GIL released, and hashes and comparisons are computed from it.
  Plan plan;
};
struct PyExpression {
  explicit PyExpression(Expression e) : expression(std::move(e)) {}
  Expression expression;
};

// Null until register_plan has run. These are borrowed pointers, set without taking a reference.
PyTypeObject* g_plan_type = nullptr;
PyTypeObject* g_expression_type = nullptr;

// The null test comes first because PyObject_TypeCheck needs a real type. Instances of Python
// subclasses pass too.
bool is_plan(PyObject* o) { return g_plan_type != nullptr && PyObject_TypeCheck(o, g_plan_type) != 0; }
bool is_expression(PyObject* o) {
  return g_expression_type != nullptr && PyObject_TypeCheck(o, g_expression_type) != 0;
}
// nb::inst_ptr casts without checking the type, so the caller must know that the object is a Plan.
// For self Python guarantees it; for another argument is_plan has to be asked first, as
// with_source does. The reference lives as long as the object.
const Plan& plan_of(PyObject* self) { return nb::inst_ptr<PyPlan>(nb::handle(self))->plan; }
const Expression& expression_of(PyObject* self) { return nb::inst_ptr<PyExpression>(nb::handle(self))->expression; }

// Ends a call whose native step may fail: an error becomes a ValueError and null, while a value is
// moved into wrap, which makes the Python object. Passing plan_object or expression_object as wrap
// also fixes T.
template <class T>
PyObject* answer(Result<T> result, PyObject* (*wrap)(T)) {
  if (!result.ok()) return error_to_value_error(result.error());
  return wrap(std::move(result).value());
}

PyObject* no_error(const Status& status) {
  if (!status.ok()) return error_to_value_error(status.error());
  Py_RETURN_NONE;
}

// Parses a call that takes exactly one required argument and returns it as a borrowed reference,
// valid while the caller's arguments live. Null means parsing failed and the exception is set, so
// callers just return null. The last number given to Params is how many arguments are required.
PyObject* one_argument(const char* function, const char* name, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  // Built anew on each call because the function and argument names vary; the functions with a
  // fixed signature keep theirs in a static.
  const Params params(function, {name}, 1);
  PyObject* slot[1] = {nullptr};
  if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
  return slot[0];
}

// Rejects a call that passes something to a method without parameters; false means the exception
// is set.
bool no_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Params params(function, {}, 0);
  // C++ has no arrays of length zero, so parse gets one slot that no parameter maps to.
  PyObject* none[1];
  return params.parse(args, nargs, kwnames, none);
}

// ---- The orders -------------------------------------------------------------------

template <class T, class F>
std::strong_ordering optional_order(const T* a, const T* b, F order) {
  // Reached when at least one side is absent. Comparing the two presence flags puts absent before
  // present, since false is less than true, and makes two absent values equal. With a null and b
  // set, false <=> true gives less.
  if (a == nullptr || b == nullptr) return (a != nullptr) <=> (b != nullptr);
  return order(*a, *b);
}

// Equality is asked of the targets themselves; their displayed text is built only for unequal
// ones, to decide which sorts first.
std::strong_ordering target_order(const Target& a, const Target& b) {
  if (a == b) return std::strong_ordering::equal;
  return a.display() <=> b.display();
}

std::strong_ordering plan_order(const Plan& a, const Plan& b);

// Compares target, then merge keys, then verb, so the verb matters only between writes that agree
// on both others. Verbs rank by their enum values, which means reordering WriteVerb changes how
// plans sort.
std::strong_ordering write_order(const Write& a, const Write& b) {
  if (auto c = optional_order(a.target.get(), b.target.get(), target_order); c != 0) return c;
  if (auto c = selector_order(a.merge_by, b.merge_by); c != 0) return c;
  return a.verb <=> b.verb;
}

// False sorts before true, so for the same term an ascending key comes before a descending one,
// and nulls last comes before nulls first.
std::strong_ordering ordering_order(const Ordering& a, const Ordering& b) {
  if (auto c = Term::cmp(a.term, b.term); c != 0) return c;
  if (auto c = a.descending <=> b.descending; c != 0) return c;
  return a.nulls_first <=> b.nulls_first;
}

// The sections in their declared order; an absent section first.
std::strong_ordering plan_order(const Plan& a, const Plan& b) {
  if (auto c = optional_order(a.create.get(), b.create.get(), target_order); c != 0) return c;
  // The schema is an optional value while the neighbouring sections are pointers; taking its
  // address lets optional_order treat both alike.
  const Selector* sa = a.schema ? &*a.schema : nullptr;
  const Selector* sb = b.schema ? &*b.schema : nullptr;
  if (auto c = optional_order(sa, sb, selector_order); c != 0) return c;
  // This compare answers with an int, so its sign is turned into an ordering by comparing it with
  // zero.
  if (int c = FieldMetadata::compare(a.root_metadata, b.root_metadata); c != 0) return c <=> 0;
  if (auto c = optional_order(a.write.get(), b.write.get(), write_order); c != 0) return c;
  if (auto c = selector_order(a.selector, b.selector); c != 0) return c;
  // Once the indexes agree, both plans hold the same kind of source. That is what makes it right
  // to dereference b's target or plan below after testing only a's. Plans with no source at all
  // match neither branch and go on to the filter.
  if (auto c = a.from.index() <=> b.from.index(); c != 0) return c;
  if (const Target* ta = a.from_target()) {
    if (auto c = target_order(*ta, *b.from_target()); c != 0) return c;
  } else if (const Plan* pa = a.from_plan()) {
    // Recurses into the nested plan, so the depth of the call stack follows the depth of nested
    // from sections.
    if (auto c = plan_order(*pa, *b.from_plan()); c != 0) return c;
  }
  if (auto c = Term::cmp(a.filter, b.filter); c != 0) return c;
  // Keys are compared pairwise up to the shorter list, and the lengths decide only if that whole
  // prefix is equal. Ordering by (a) therefore sorts before ordering by (a, b), while (b) sorts
  // after (a, c) because the first key already differs.
  const std::size_t keys = std::min(a.order_by.size(), b.order_by.size());
  for (std::size_t i = 0; i < keys; ++i) {
    if (auto c = ordering_order(a.order_by[i], b.order_by[i]); c != 0) return c;
  }
  if (auto c = a.order_by.size() <=> b.order_by.size(); c != 0) return c;
  // An empty optional is less than a filled one, so a plan without a limit sorts before a plan
  // with limit 0. The same holds for the offset.
  if (auto c = a.limit <=> b.limit; c != 0) return c;
  return a.offset <=> b.offset;
}

// Orders by kind first. Past that line both sides have the same kind, so the accessor that is
// non-null for a is non-null for b as well.
std::strong_ordering expression_order(const Expression& a, const Expression& b) {
  if (auto c = a.kind() <=> b.kind(); c != 0) return c;
  switch (a.kind()) {
    case Expression::Kind::Select: return selector_order(*a.selector(), *b.selector());
    case Expression::Kind::Where: return Term::cmp(a.filter()->predicate, b.filter()->predicate);
    case Expression::Kind::Plan: return plan_order(*a.plan(), *b.plan());
    case Expression::Kind::Sequence: break;
  }
  // Only sequences get here. They compare like words in a dictionary: the first differing step
  // decides, and when one sequence is a prefix of the other the shorter comes first.
  const auto sa = a.steps();
  const auto sb = b.steps();
  const std::size_t n = std::min(sa.size(), sb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = expression_order(sa[i], sb[i]); c != 0) return c;
  }
  return sa.size() <=> sb.size();
}

// ---- Shared coercions ---------------------------------------------------------------

bool target_from_python(PyObject* value, std::shared_ptr<const Target>* out) {
  // A value that is not a string is refused here with a ValueError whose message says what a
  // target looks like. On false the exception is set and out is left as it was.
  if (!PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_ValueError,
                    "expected the text of a target - a quoted URL or a catalog path - got another object");
    return false;
  }
  std::string_view text;
  if (!arg_str(value, "target", &text)) return false;
  Result<Target> target = Target::parse(text);
  if (!target.ok()) {
    error_to_value_error(target.error());
    return false;
  }
  *out = std::make_shared<const Target>(std::move(target).value());
  return true;
}

// ---- Applying a plan or an expression ---------------------------------------------

Result<Batches> applied(const Expression& expression, Batches source) {
  // Holds the GIL off until the return. Raising the error or building the pyarrow object needs the
  // GIL, so both happen in reader_answer, after this scope has closed.
  Release unlocked;
  return expression.apply_reader(std::move(source));
}

// Shared last step for reader input and table input: applies the expression and wraps the
// resulting native reader as a pyarrow one.
PyObject* reader_answer(const Expression& expression, Batches source) {
  Result<Batches> reader = applied(expression, std::move(source));
  if (!reader.ok()) return error_to_value_error(reader.error());
  return reader_into_pyarrow(std::move(reader).value());
}

// A table takes the same path as a stream. It is read as a batch reader, the expression is applied
// to that reader, and read_all then collects the result into a table again.
PyObject* table_answer(const Expression& expression, PyObject* value) {
  Batches source = table_from_pyarrow(value);
  if (source == nullptr) return nullptr;
  // Stealing a null gives an empty object, so the test below catches a failed reader_answer. The
  // wrapper also releases the reader once read_all has returned, whether or not that call
  // succeeded.
  nb::object reader = nb::steal(reader_answer(expression, std::move(source)));
  if (!reader) return nullptr;
  return PyObject_CallMethod(reader.ptr(), "read_all", nullptr);
}

PyObject* batch_answer(const Expression& expression, PyObject* value) {
  std::shared_ptr<arrow::RecordBatch> batch;
  if (!batch_from_pyarrow(value, &batch)) return nullptr;
  // The lambda limits the unlocked part to the native call. Its return restores the GIL before the
  // error or the batch is turned into a Python object.
  Result<std::shared_ptr<arrow::RecordBatch>> shaped = [&] {
    Release unlocked;
    return expression.apply_batch(std::move(batch));
  }();
  if (!shaped.ok()) return error_to_value_error(shaped.error());
  return batch_into_pyarrow(*shaped);
}

PyObject* arrow_answer(const Expression& expression, PyObject* value) {
  // The answer has three states: negative for a failed check with an exception set, zero for no,
  // positive for yes. Treating it as a plain bool would take a failure for a match.
  const int is_batch = is_pyarrow_instance(value, "RecordBatch");
  if (is_batch < 0) return nullptr;
  if (is_batch > 0) return batch_answer(expression, value);
  const int is_table = is_pyarrow_instance(value, "Table");
  if (is_table < 0) return nullptr;
  if (is_table > 0) return table_answer(expression, value);
  // Whatever is neither a batch nor a table must be readable as a stream. The result is then a
  // reader, so the kind of the answer follows the kind of the input.
  Batches source = reader_from_python(value);
  if (source == nullptr) return nullptr;
  return reader_answer(expression, std::move(source));
}

// Applies the expression to rows given as Python objects. The optional schema is converted before
// the rows, so a bad schema is reported without touching the rows.
PyObject* records_answer(const Expression& expression, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("apply_records", {"rows", "schema"}, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::optional<Field> schema;
  if (a.given(1)) {
    schema = field::extract_field(a[1]);
    if (!schema) return nullptr;
  }
  ScalarList records;
  if (!records_from_python(a[0], &records)) return nullptr;
  // Schema and rows are native values by now and are moved in, so the work below can run without
  // the GIL.
  Result<::tessmar::expression::RecordRows> rows = [&] {
    Release unlocked;
    return expression.apply_records(std::move(schema), ::tessmar::expression::records_of(std::move(records)));
  }();
  if (!rows.ok()) return error_to_value_error(rows.error());
  return records_object(std::move(rows).value());
}

// The Arrow family, shared by both classes through the expression each holds.
template <Expression (*Of)(PyObject*)>
struct Apply {
  // Of(self) returns an expression by value. The temporary lives until the end of the return
  // statement, which covers the whole call that borrows it. The other methods of this struct rely
  // on the same rule.
  static PyObject* batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      PyObject* value = one_argument("apply_arrow_batch", "batch", args, nargs, kwnames);
      return value == nullptr ? nullptr : batch_answer(Of(self), value);
    });
  }
  static PyObject* reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      PyObject* value = one_argument("apply_arrow_reader", "reader", args, nargs, kwnames);
      if (value == nullptr) return nullptr;
      // The source is converted before Of(self) runs, so a value that cannot be read as a stream
      // costs no copy of the expression.
      Batches source = reader_from_python(value);
      return source == nullptr ? nullptr : reader_answer(Of(self), std::move(source));
    });
  }
  static PyObject* table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      PyObject* value = one_argument("apply_arrow_table", "table", args, nargs, kwnames);
      return value == nullptr ? nullptr : table_answer(Of(self), value);
    });
  }
  static PyObject* any(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      PyObject* value = one_argument("apply_arrow", "value", args, nargs, kwnames);
      return value == nullptr ? nullptr : arrow_answer(Of(self), value);
    });
  }
  // Hands the raw arguments on unparsed, because records_answer has two parameters and parses them
  // itself.
  static PyObject* records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* { return records_answer(Of(self), args, nargs, kwnames); });
  }
};

// Wraps a copy of the plan as an expression, which is what lets plans share the Arrow and row
// code. Both functions have the signature that the Of parameter of Apply asks for.
Expression plan_expression(PyObject* self) { return Expression::plan(plan_of(self)); }
Expression own_expression(PyObject* self) { return expression_of(self); }
using PlanApply = Apply<plan_expression>;
using ExpressionApply = Apply<own_expression>;

// ---- Plan: construction --------------------------------------------------------------

PyObject* plan_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("Plan", {"value"}, 0);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  Plan plan;
  if (a.given(0) && !text::codec::plan_from_python(a[0], &plan)) return nullptr;
  return new_instance<PyPlan>(type, std::move(plan));
}

// The tp_new entry, which receives a tuple and a dict; construct_from_tuple adapts them to the
// array form plan_construct takes.
PyObject* plan_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(plan_construct, type, args, kwargs); });
}

// The direct call entry, with arguments as an array. The callable passed first is the type itself,
// hence the cast. PyVectorcall_NARGS is needed because nargsf can carry a flag bit beside the
// count.
PyObject* plan_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return plan_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

PyObject* plan_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("parse", "text", args, nargs, kwnames);
    std::string_view text;
    // The null test must stay first: it keeps arg_str from being handed the null that stands for a
    // failed parse.
    if (value == nullptr || !arg_str(value, "text", &text)) return nullptr;
    return answer(Plan::parse(text), plan_object);
  });
}

PyObject* plan_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("from_json", "document", args, nargs, kwnames);
    std::string_view text;
    if (value == nullptr || !arg_str(value, "document", &text)) return nullptr;
    return answer(Plan::from_json(text), plan_object);
  });
}

// Reads a field object and builds the plan from it. Plan::from_field returns a plain value, so the
// one failure handled here is an argument that is not a field.
PyObject* plan_from_field(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("from_field", "field", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    std::optional<Field> root = field::extract_field(value);
    return root ? plan_object(Plan::from_field(*root)) : nullptr;
  });
}

// ---- Plan: builders --------------------------------------------------------------------

// One entry of the verb table: the normalised text and the verb it names.
struct VerbAlias {
  // Has to be in normalised form, lower case with single blanks between words. An entry written
  // otherwise would not match, because the input is normalised and the table is not.
  std::string_view text;
  WriteVerb verb;
};
// Several words share a verb: append means insert, replace means overwrite, and merge means
// upsert. The lookup compares whole texts, so each accepted phrase needs its own row.
constexpr VerbAlias kVerbAliases[] = {
    {"insert", WriteVerb::InsertInto},
    {"insert into", WriteVerb::InsertInto},
    {"append", WriteVerb::InsertInto},
    {"append to", WriteVerb::InsertInto},
    {"append into", WriteVerb::InsertInto},
    {"replace", WriteVerb::InsertOverwrite},
    {"replace into", WriteVerb::InsertOverwrite},
    {"overwrite", WriteVerb::InsertOverwrite},
    {"overwrite into", WriteVerb::InsertOverwrite},
    {"insert overwrite", WriteVerb::InsertOverwrite},
    {"insert overwrite into", WriteVerb::InsertOverwrite},
    {"merge", WriteVerb::UpsertInto},
    {"merge into", WriteVerb::UpsertInto},
    {"upsert", WriteVerb::UpsertInto},
    {"upsert into", WriteVerb::UpsertInto},
    {"delete", WriteVerb::DeleteFrom},
    {"delete from", WriteVerb::DeleteFrom},
};
// Adding or removing an alias stops the build until this count is changed along with it.
static_assert(std::size(kVerbAliases) == 17);

// The verb a text names: words split at runs of Unicode white space, ASCII
// letters lowered, joined by one blank, looked up in the table.
bool verb_from_python(PyObject* value, WriteVerb* out) {
  // Keeps the text as the caller wrote it, for the error message; the lookup uses the normalised
  // copy.
  std::string_view given;
  if (!arg_str(value, "verb", &given)) return false;
  // A null separator splits at runs of white space and drops leading and trailing blanks, and -1
  // sets no limit on the splits. For example "  Insert \n INTO " gives the words "Insert" and
  // "INTO", which are joined below as "insert into" and found in the table.
  nb::object words = nb::steal(PyUnicode_Split(value, nullptr, -1));
  if (!words) return false;
  std::string normal;
  const Py_ssize_t count = PyList_GET_SIZE(words.ptr());
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_ssize_t size = 0;
    // The bytes belong to the word object inside the list, which stays alive through the loop; the
    // lowered text is copied into normal at once.
    const char* word = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(words.ptr(), i), &size);
    if (word == nullptr) return false;
    if (i > 0) normal += ' ';
    normal += ascii::lower(std::string_view(word, static_cast<std::size_t>(size)));
  }
  for (const VerbAlias& alias : kVerbAliases) {
    if (alias.text == normal) {
      *out = alias.verb;
      return true;
    }
  }
  // Also reached for blank text, which yields no words and matches no alias.
  const std::string message = "unknown write verb " + quoted_form(given) +
                              "; expected \"insert into\", \"insert overwrite\", \"upsert into\", \"delete from\", "
                              "or one of their aliases";
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

// An omitted argument and None both succeed and leave out untouched, so the value the caller put
// there stands as the default.
bool optional_selector(PyObject* value, Selector* out) {
  if (value == nullptr || value == Py_None) return true;
  return selector_from_python(value, out);
}

// The create section is spread over several members of Plan, so the change is left to
// Plan::with_create instead of setting one member as the other builders do. The target is
// converted before the schema, so with two bad arguments the error is about the target.
PyObject* with_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("with_create", {"schema", "target"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::shared_ptr<const Target> target;
    if (a.given(1) && !target_from_python(a[1], &target)) return nullptr;
    Selector schema;
    if (!selector_from_python(a[0], &schema)) return nullptr;
    return plan_object(plan_of(self).with_create(std::move(target), std::move(schema)));
  });
}

PyObject* with_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("with_write", {"verb", "target", "merge_by"}, 1);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Starts from a fresh write section, not from the one the plan has. Calling this with a verb
    // alone therefore drops an earlier target and earlier merge keys.
    Write write;
    if (!verb_from_python(a[0], &write.verb)) return nullptr;
    if (a.given(1) && !target_from_python(a[1], &write.target)) return nullptr;
    if (!optional_selector(a[2], &write.merge_by)) return nullptr;
    Plan plan = plan_of(self);
    plan.write = std::make_shared<const Write>(std::move(write));
    return plan_object(std::move(plan));
  });
}

// Replaces the whole selector; the new one is not merged with the columns chosen before.
PyObject* with_select(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("with_select", "selector", args, nargs, kwnames);
    Selector selector;
    if (value == nullptr || !selector_from_python(value, &selector)) return nullptr;
    Plan plan = plan_of(self);
    plan.selector = std::move(selector);
    return plan_object(std::move(plan));
  });
}

PyObject* with_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("with_source", "source", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    Plan plan = plan_of(self);
    // A Plan object becomes a nested source, held as a shared copy of its value, so the new plan
    // does not keep the Python object alive. A value of another type has to be target text. Text
    // is read as a target here even if it happens to look like a statement.
    if (is_plan(value)) {
      plan.from = std::make_shared<const Plan>(plan_of(value));
    } else {
      std::shared_ptr<const Target> target;
      if (!target_from_python(value, &target)) return nullptr;
      plan.from = std::move(target);
    }
    return plan_object(std::move(plan));
  });
}

PyObject* with_filter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("with_filter", "filter", args, nargs, kwnames);
    // Only a start value for the conversion to overwrite. The predicate that comes out replaces
    // the old filter and is not combined with it, so a caller who wants both conditions must join
    // them first.
    Term predicate = Term::literal_bool(true);
    if (value == nullptr || !text::codec::filter_from_python(value, &predicate)) return nullptr;
    Plan plan = plan_of(self);
    plan.filter = std::move(predicate);
    return plan_object(std::move(plan));
  });
}

// A direction or null placement, ASCII letters lowered; false with
// `ValueError` for a word outside `words`.
bool ordering_word(PyObject* value, const char* what, std::string_view first, std::string_view second,
                   std::initializer_list<std::pair<std::string_view, bool>> words, bool* out) {
  // The parameter what names the argument in error messages, and first and second are the two
  // spellings the message suggests. The words list may accept more: for a direction it also takes
  // "ascending" and "descending", which the message leaves out.
  std::string_view text;
  if (!arg_str(value, what, &text)) return false;
  const std::string lowered = ascii::lower(text);
  for (const auto& [word, set] : words) {
    if (word == lowered) {
      *out = set;
      return true;
    }
  }
  // Quotes the lowered word, so "DOWN" is reported as "down".
  const std::string message = std::string("unknown ") + what + " " + quoted_form(lowered) + "; expected " +
                              quoted_form(first) + " or " + quoted_form(second);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

// Reads one sort key: a bare term, a pair of term and direction, or a triple that adds the
// placement of nulls. The caller fills out with defaults, and parts that are absent leave those
// defaults in place.
bool ordering_from_python(PyObject* key, Ordering* out) {
  PyObject* term = key;
  PyObject* direction = nullptr;
  PyObject* nulls = nullptr;
  if (PyTuple_Check(key)) {
    const Py_ssize_t size = PyTuple_GET_SIZE(key);
    // A tuple counts as a decorated key only if the items after the first are strings. ("a",
    // "desc") is term a, descending, and ("a", "desc", "first") also puts nulls first. A tuple of
    // another shape, such as ("a", 1), is passed on whole as the term.
    if (size == 3 && PyUnicode_Check(PyTuple_GET_ITEM(key, 1)) && PyUnicode_Check(PyTuple_GET_ITEM(key, 2))) {
      term = PyTuple_GET_ITEM(key, 0);
      direction = PyTuple_GET_ITEM(key, 1);
      nulls = PyTuple_GET_ITEM(key, 2);
    } else if (size == 2 && PyUnicode_Check(PyTuple_GET_ITEM(key, 1))) {
      term = PyTuple_GET_ITEM(key, 0);
      direction = PyTuple_GET_ITEM(key, 1);
    }
  }
  // The term is converted first, so a bad term is reported before a bad direction or null
  // placement.
  if (!term_from_object(term, &out->term)) return false;
  if (direction != nullptr &&
      !ordering_word(direction, "sort direction", "asc", "desc",
                     {{"asc", false}, {"ascending", false}, {"desc", true}, {"descending", true}}, &out->descending)) {
    return false;
  }
  // Without a third item the placement keeps the caller's default, whatever the direction is: a
  // descending key does not move nulls to the front by itself.
  return nulls == nullptr ||
         ordering_word(nulls, "null placement", "first", "last", {{"first", true}, {"last", false}}, &out->nulls_first);
}

PyObject* with_ordering(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("with_ordering", "keys", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    // Takes whatever Python can iterate. A plain string is iterable too and gives one key per
    // character, so a single column name has to be wrapped in a list.
    nb::object iterator = nb::steal(PyObject_GetIter(value));
    if (!iterator) return nullptr;
    std::vector<Ordering> keys;
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
      nb::object item = nb::steal(raw);
      // The defaults of a key: ascending, nulls last. The literal term is a start value that
      // ordering_from_python overwrites.
      Ordering key{Term::literal_bool(true), false, false};
      if (!ordering_from_python(item.ptr(), &key)) return nullptr;
      keys.push_back(std::move(key));
    }
    // PyIter_Next returns null both at the end and on an error, so this test is what tells them
    // apart. Without it a failing iterator would give a plan ordered by the keys read so far.
    if (PyErr_Occurred()) return nullptr;
    Plan plan = plan_of(self);
    plan.order_by = std::move(keys);
    return plan_object(std::move(plan));
  });
}

// One body for with_limit and with_offset. The template argument picks the names and the member,
// and each instantiation has its own static Params.
template <bool Limit>
PyObject* with_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    const char* name = Limit ? "limit" : "offset";
    static const Params params(Limit ? "with_limit" : "with_offset", {Limit ? "limit" : "offset"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Stays empty when no argument is given, which clears the limit or offset. A given 0 is stored
    // as a value: limit 0 keeps no rows, while an empty limit keeps them all.
    std::optional<std::uint64_t> count;
    if (a.given(0)) {
      std::uint64_t value = 0;
      if (!arg_u64(a[0], name, &value)) return nullptr;
      count = value;
    }
    Plan plan = plan_of(self);
    (Limit ? plan.limit : plan.offset) = count;
    return plan_object(std::move(plan));
  });
}

PyObject* with_merge_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("with_merge_by", "merge_by", args, nargs, kwnames);
    Selector keys;
    if (value == nullptr || !selector_from_python(value, &keys)) return nullptr;
    // Only the projections of the selector are carried over as keys, into a new Selector built
    // from them. What an empty key list means is decided by Plan::with_merge_by.
    std::vector<::tessmar::expression::Projection> projections(keys.projections().begin(), keys.projections().end());
    return plan_object(plan_of(self).with_merge_by(Selector(std::move(projections))));
  });
}

// ---- Plan: getters ------------------------------------------------------------------

PyObject* target_text(const Target* target) {
  // A null target stands for a section that is absent or names no target, and Python sees None for
  // both.
  if (target == nullptr) Py_RETURN_NONE;
  return to_str(target->display());
}

// True when no section would change rows or write them. The source, schema and root metadata are
// not looked at, so a plan with nothing but a from target is an identity; is_empty adds those
// three tests and answers false for it. Limit and offset are tested for presence, not value, so a
// stored offset of 0 already makes this false.
bool plan_is_identity(const Plan& p) {
  return p.write == nullptr && p.create == nullptr && p.selector.is_all() && p.filter_is_always_true() &&
         p.order_by.empty() && !p.limit && !p.offset;
}

// Shapes each getter: a guarded body that sees the held value as plan. The body runs inside a
// lambda, so its return statements, and those hidden in Py_RETURN_NONE, leave the lambda.
#define TM_PLAN_GETTER(name, body)                        \
  PyObject* name(PyObject* self, void*) {                 \
    return guard([&]() -> PyObject* {                     \
      const Plan& plan = plan_of(self);                   \
      body                                                \
    });                                                   \
  }

TM_PLAN_GETTER(get_create_target, { return target_text(plan.create.get()); })
TM_PLAN_GETTER(get_schema, {
  if (!plan.schema) Py_RETURN_NONE;
  return selector_object(*plan.schema);
})
TM_PLAN_GETTER(get_root_name, { return to_str(plan.root_name()); })
TM_PLAN_GETTER(get_root_metadata, {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : plan.root_metadata.entries()) {
    // PyDict_SetItem takes its own references, so these wrappers must drop theirs. Both
    // conversions are tested before the insert, because the dictionary call must not see a null.
    // The dictionary is new on each access, so editing it leaves the plan unchanged.
    nb::object k = nb::steal(to_str(key));
    nb::object v = nb::steal(to_str(value));
    if (!k || !v || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
})
TM_PLAN_GETTER(get_verb, {
  if (plan.write == nullptr) Py_RETURN_NONE;
  return to_str(::tessmar::expression::write_verb_text(plan.write->verb));
})
TM_PLAN_GETTER(get_write_target, { return target_text(plan.write != nullptr ? plan.write->target.get() : nullptr); })
TM_PLAN_GETTER(get_merge_by, { return selector_object(plan.write != nullptr ? plan.write->merge_by : Selector()); })
TM_PLAN_GETTER(get_selector, { return selector_object(plan.selector); })
TM_PLAN_GETTER(get_source, {
  if (const Target* target = plan.from_target()) return to_str(target->display());
  if (const Plan* nested = plan.from_plan()) return to_str("(" + nested->display() + ")");
  Py_RETURN_NONE;
})
TM_PLAN_GETTER(get_source_plan, {
  if (const Plan* nested = plan.from_plan()) return plan_object(*nested);
  Py_RETURN_NONE;
})
TM_PLAN_GETTER(get_filter, { return filter_object(Filter{plan.filter}); })
TM_PLAN_GETTER(get_ordering, {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(plan.order_by.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < plan.order_by.size(); ++i) {
    const Ordering& key = plan.order_by[i];
    // Py_BuildValue with O adds a reference for the tuple, and this wrapper releases the one made
    // here. The words match those ordering_from_python accepts, so a returned tuple can be given
    // back to with_ordering.
    nb::object term = nb::steal(term_object(key.term));
    if (!term) return nullptr;
    PyObject* item = Py_BuildValue("(Oss)", term.ptr(), key.descending ? "desc" : "asc",
                                   key.nulls_first ? "first" : "last");
    if (item == nullptr) return nullptr;
    // Gives the reference of item to the list without a check, which is right for a fresh list
    // whose slots are still null. On an earlier return the partly filled list is freed as it is,
    // since null slots are allowed there.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
})
TM_PLAN_GETTER(get_limit, { return optional_u64_object(plan.limit); })
TM_PLAN_GETTER(get_offset, { return optional_u64_object(plan.offset); })
TM_PLAN_GETTER(get_is_empty, {
  const bool empty = plan_is_identity(plan) && !plan.schema && plan.root_metadata.empty_map() &&
                     std::holds_alternative<std::monostate>(plan.from);
  return PyBool_FromLong(empty);
})
TM_PLAN_GETTER(get_is_identity, { return PyBool_FromLong(plan_is_identity(plan)); })

#undef TM_PLAN_GETTER

// ---- Plan: methods ---------------------------------------------------------------------

#define TM_PLAN_READER(name, body)                                                               \
  PyObject* plan_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return guard([&]() -> PyObject* {                                                            \
      if (!no_arguments(#name, args, nargs, kwnames)) return nullptr;                            \
      const Plan& plan = plan_of(self);                                                          \
      body                                                                                       \
    });                                                                                          \
  }

TM_PLAN_READER(field, {
  Result<std::optional<Field>> root = plan.declared_root();
  if (!root.ok()) return error_to_value_error(root.error());
  if (!*root) Py_RETURN_NONE;
  return field::new_field(std::move(**root));
})
TM_PLAN_READER(columns, { return to_str_list(plan.columns()); })
TM_PLAN_READER(read_columns, {
  if (plan.selector.is_all()) Py_RETURN_NONE;
  return to_str_list(plan.columns());
})
TM_PLAN_READER(parameters, { return to_str_list(plan.parameters()); })
TM_PLAN_READER(read_sections, { return plan_object(plan.read_sections()); })
TM_PLAN_READER(execute, {
  Result<Batches> rows = [&] {
    // Drops the GIL for the native call alone; the lambda's end takes it back before the result is
    // converted. The plan stays valid meanwhile because the caller holds self. An error goes
    // through error_to_python here, where the other methods of this group use
    // error_to_value_error.
    Release unlocked;
    return plan.execute();
  }();
  if (!rows.ok()) return error_to_python(rows.error());
  return reader_into_pyarrow(std::move(rows).value());
})
TM_PLAN_READER(simplify, {
  if (Status status = plan.check_terms(); !status.ok()) return error_to_value_error(status.error());
  return plan_object(plan.simplify());
})
TM_PLAN_READER(check_budget, { return no_error(plan.check_terms()); })
TM_PLAN_READER(into_expression, { return expression_object(Plan(plan).into_expression()); })
TM_PLAN_READER(explain, {
  if (Status status = plan.check_terms(); !status.ok()) return error_to_value_error(status.error());
  return to_str(::tessmar::text::display::tree_text(::tessmar::expression::explain_tree(plan)));
})
TM_PLAN_READER(into_json, {
  Result<std::string> json = plan.to_json();
  if (!json.ok()) return error_to_value_error(json.error());
  return to_str(*json);
})
TM_PLAN_READER(stable_hash, { return PyLong_FromUnsignedLongLong(xxh3_64(plan.display())); })
TM_PLAN_READER(__reduce__, {
  nb::object text = nb::steal(to_str(plan.display()));
  return reduce_with_constructor(self, text ? PyTuple_Pack(1, text.ptr()) : nullptr);
})

#undef TM_PLAN_READER

PyObject* plan_field_from(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("field_from", "root", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    std::optional<Field> root = field::extract_field(value);
    if (!root) return nullptr;
    // Works on fields alone and reads no rows: the answer is the root that the plan would publish
    // for this input root. It goes through the plan itself, without wrapping it as an expression
    // first.
    Result<Field> published = plan_of(self).apply_field(*root);
    if (!published.ok()) return error_to_value_error(published.error());
    return field::new_field(std::move(published).value());
  });
}

PyObject* plan_copy(PyObject* self) { return plan_object(plan_of(self)); }

PyObject* plan_str(PyObject* self) {
  return guard([&] { return to_str(plan_of(self).display()); });
}
PyObject* plan_repr(PyObject* self) {
  // Prints the canonical text as a quoted argument, in the form of a constructor call.
  return guard([&] { return to_str("Plan(" + quoted_form(plan_of(self).display()) + ")"); });
}
Py_hash_t plan_hash(PyObject* self) {
  // A hash slot returns a number and signals failure with -1 and an exception set, so running out
  // of memory is caught here by hand.
  try {
    // Hashes the canonical text, like stable_hash, but passes the digest through python_hash to
    // get a Py_hash_t. The text is built again on each call; nothing is cached in the object.
    return python_hash(xxh3_64(plan_of(self).display()));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}
// One three-way comparison answers all six operators. For other types NotImplemented lets Python
// try the other operand, after which == falls back to identity and < raises TypeError. The range
// test on op keeps order_holds to the six known codes.
PyObject* plan_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if (!is_plan(self) || !is_plan(other) || op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(order_holds(op, plan_order(plan_of(self), plan_of(other))));
  });
}

// CPython takes the text before the "--" line as the signature shown to help and inspect, so it
// has to start with the method's own name and follow its Params. The readers without arguments are
// generated by the macro above, which adds the plan_ prefix. The null entry ends the table.
PyMethodDef g_plan_methods[] = {
    method_def("parse", plan_parse, "parse(text)\n--\n\nRead one statement as a plan.", METH_STATIC),
    method_def("from_json", plan_from_json,
               "from_json(document)\n--\n\nRead a plan from its structural JSON document.", METH_STATIC),
    method_def("from_field", plan_from_field,
               "from_field(field)\n--\n\nThe plan a struct root is: a `create` section declaring it.", METH_STATIC),
    method_def("with_create", with_create,
               "with_create($self, schema, target=None)\n--\n\nThis plan with its `create` section replaced."),
    method_def("with_write", with_write,
               "with_write($self, verb, target=None, merge_by=None)\n--\n\nThis plan with its write section "
               "replaced."),
    method_def("with_select", with_select, "with_select($self, selector)\n--\n\nThis plan with another `select`."),
    method_def("with_source", with_source,
               "with_source($self, source)\n--\n\nThis plan reading from a target or a nested plan."),
    method_def("with_filter", with_filter, "with_filter($self, filter)\n--\n\nThis plan with another `where`."),
    method_def("with_ordering", with_ordering,
               "with_ordering($self, keys)\n--\n\nThis plan ordered by terms, (term, direction) or (term, "
               "direction, nulls) keys."),
    method_def("with_limit", with_count<true>,
               "with_limit($self, limit=None)\n--\n\nThis plan keeping at most `limit` rows; None for every row."),
    method_def("with_offset", with_count<false>,
               "with_offset($self, offset=None)\n--\n\nThis plan skipping its first `offset` rows."),
    method_def("with_merge_by", with_merge_by,
               "with_merge_by($self, merge_by)\n--\n\nThis plan matching stored rows on these keys (an upsert); no "
               "key removes an upsert."),
    method_def("field", plan_field, "field($self)\n--\n\nThe struct root the `create` section declares, or None."),
    method_def("field_from", plan_field_from,
               "field_from($self, root)\n--\n\nThe struct root this plan publishes from `root`."),
    method_def("columns", plan_columns, "columns($self)\n--\n\nEvery top-level column the plan reads, first seen first."),
    method_def("read_columns", plan_read_columns,
               "read_columns($self)\n--\n\nThe columns a read needs; None when it selects every column."),
    method_def("parameters", plan_parameters,
               "parameters($self)\n--\n\nEvery parameter the plan names, first seen first."),
    method_def("read_sections", plan_read_sections,
               "read_sections($self)\n--\n\nThe plan of the select, where, order by, limit and offset alone."),
    method_def("execute", plan_execute,
               "execute($self)\n--\n\nRun this plan from its own `from` source, as a `pyarrow.RecordBatchReader`."),
    method_def("simplify", plan_simplify, "simplify($self)\n--\n\nThis plan with every section simplified."),
    method_def("check_budget", plan_check_budget,
               "check_budget($self)\n--\n\nRaise `ValueError` when a term is past the depth or node limit."),
    method_def("into_expression", plan_into_expression,
               "into_expression($self)\n--\n\nThe simplest expression saying the same."),
    method_def("explain", plan_explain, "explain($self)\n--\n\nThe plan drawn as a tree, one section per branch."),
    method_def("into_json", plan_into_json, "into_json($self)\n--\n\nThe structural JSON document of the plan."),
    method_def("stable_hash", plan_stable_hash,
               "stable_hash($self)\n--\n\nThe XXH3-64 digest of the canonical text, the same in every process."),
    method_def("apply_arrow_batch", PlanApply::batch,
               "apply_arrow_batch($self, batch)\n--\n\nApply this plan to one batch; always a new batch."),
    method_def("apply_arrow_reader", PlanApply::reader,
               "apply_arrow_reader($self, reader)\n--\n\nApply this plan to every batch a "
               "`pyarrow.RecordBatchReader` yields."),
    method_def("apply_arrow_table", PlanApply::table,
               "apply_arrow_table($self, table)\n--\n\nApply this plan to a table."),
    method_def("apply_arrow", PlanApply::any,
               "apply_arrow($self, value)\n--\n\nA batch, table or stream with this plan applied, as the same kind."),
    method_def("apply_records", PlanApply::records,
               "apply_records($self, rows, schema=None)\n--\n\nThe native rows this plan publishes from `rows`."),
    method_def("__reduce__", plan___reduce__, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<plan_copy>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<plan_copy>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The setter column is null throughout, which makes these attributes read-only. Getters that wrap
// a native value build a new Python object on each access, so two reads give equal but distinct
// objects.
PyGetSetDef g_plan_getsets[] = {
    {"create_target", get_create_target, nullptr, "The `create` target's text, or None.", nullptr},
    {"schema", get_schema, nullptr, "The columns the `create` section declares, or None.", nullptr},
    {"root_name", get_root_name, nullptr, "The name of the struct root the plan declares or reads.", nullptr},
    {"root_metadata", get_root_metadata, nullptr, "The metadata the `create` section declares on the root.", nullptr},
    {"verb", get_verb, nullptr, "The write verb, or None for a read.", nullptr},
    {"write_target", get_write_target, nullptr, "The write target's text, or None.", nullptr},
    {"merge_by", get_merge_by, nullptr, "The keys an upsert matches stored rows on.", nullptr},
    {"selector", get_selector, nullptr, "The `select` section.", nullptr},
    {"source", get_source, nullptr, "The `from` section's text, or None.", nullptr},
    {"source_plan", get_source_plan, nullptr, "The nested plan the `from` section reads, or None.", nullptr},
    {"filter", get_filter, nullptr, "The `where` section, as a `Filter`.", nullptr},
    {"ordering", get_ordering, nullptr, "The `order by` keys as (term, \"asc\"|\"desc\", \"first\"|\"last\").",
     nullptr},
    {"limit", get_limit, nullptr, "The row limit, or None.", nullptr},
    {"offset", get_offset, nullptr, "The rows skipped first, or None.", nullptr},
    {"is_empty", get_is_empty, nullptr, "Whether the plan has no section at all.", nullptr},
    {"is_identity", get_is_identity, nullptr, "Whether applying the plan changes nothing.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The hash and the comparison belong together: a type that defines comparison without a hash
// becomes unhashable in Python. Both construction slots end in plan_construct, so a change there
// reaches both.
PyType_Slot g_plan_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(plan_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(plan_vectorcall)},
    {Py_tp_str, reinterpret_cast<void*>(plan_str)},
    {Py_tp_repr, reinterpret_cast<void*>(plan_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(plan_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(plan_richcompare)},
    {0, nullptr},
};

constexpr const char* kPlanDoc =
    "Plan(value=None)\n--\n\n"
    "The sections of one statement: create, write, select, from, where, order by, limit, offset.";

// ---- Expression ---------------------------------------------------------------------

Expression empty_expression() { return Expression::select(Selector()); }

PyObject* expression_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The value is required here, while Plan can be built without one.
  static const Params params("Expression", {"value"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // A start value for the conversion to overwrite; it is discarded if the conversion fails.
  Expression expression = empty_expression();
  if (!text::codec::expression_from_python(a[0], &expression)) return nullptr;
  return new_instance<PyExpression>(type, std::move(expression));
}

PyObject* expression_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(expression_construct, type, args, kwargs); });
}

PyObject* expression_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return expression_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// Same steps as plan_parse, but the text may hold several statements, so the result can be a
// clause, a plan or a sequence.
PyObject* expression_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("parse", "text", args, nargs, kwnames);
    std::string_view text;
    if (value == nullptr || !arg_str(value, "text", &text)) return nullptr;
    return answer(Expression::parse(text), expression_object);
  });
}

PyObject* expression_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("from_json", "document", args, nargs, kwnames);
    std::string_view text;
    if (value == nullptr || !arg_str(value, "document", &text)) return nullptr;
    return answer(Expression::from_json(text), expression_object);
  });
}

PyObject* expression_select(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("select", "selector", args, nargs, kwnames);
    Selector selector;
    if (value == nullptr || !selector_from_python(value, &selector)) return nullptr;
    // Wraps the selector directly as a select expression, without building a plan around it.
    return expression_object(Expression::select(std::move(selector)));
  });
}

PyObject* expression_filter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("filter", "filter", args, nargs, kwnames);
    // Placeholder until filter_from_python stores the real predicate, which is then wrapped in a
    // Filter.
    Term predicate = Term::literal_bool(true);
    if (value == nullptr || !text::codec::filter_from_python(value, &predicate)) return nullptr;
    return expression_object(Expression::where(Filter{std::move(predicate)}));
  });
}

PyObject* expression_plan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("plan", "plan", args, nargs, kwnames);
    Plan plan;
    if (value == nullptr || !text::codec::plan_from_python(value, &plan)) return nullptr;
    // The plan is moved in, since this local copy is not used again. The result need not be a plan
    // expression: one that says no more than a single clause can come back as that clause, so
    // callers should look at kind before using as_plan.
    return expression_object(std::move(plan).into_expression());
  });
}

// Builds a sequence from an iterable whose items may be whatever the Expression constructor
// accepts. Conversion stops at the first bad item, and the steps read before it are dropped.
PyObject* expression_sequence(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("sequence", "steps", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    nb::object iterator = nb::steal(PyObject_GetIter(value));
    if (!iterator) return nullptr;
    std::vector<Expression> steps;
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
      nb::object item = nb::steal(raw);
      Expression step = empty_expression();
      if (!text::codec::expression_from_python(item.ptr(), &step)) return nullptr;
      steps.push_back(std::move(step));
    }
    // Separates an iterator that failed from one that ended, as in with_ordering; otherwise an
    // error would pass for a shorter sequence.
    if (PyErr_Occurred()) return nullptr;
    // A single step is returned as itself, so its kind is kept: one filter gives a where
    // expression. An empty iterable goes on to the line below and gives a sequence without steps.
    if (steps.size() == 1) return expression_object(std::move(steps.front()));
    return expression_object(Expression::sequence(std::move(steps)));
  });
}

// Asks the one clause or plan, or for a sequence requires that each step is an identity. A
// sequence without steps is one, because no step objects. Two steps that would cancel each other
// still answer false, as steps are judged alone.
bool expression_is_identity(const Expression& e) {
  switch (e.kind()) {
    case Expression::Kind::Select: return e.selector()->is_all();
    case Expression::Kind::Where: return e.filter()->is_always_true();
    case Expression::Kind::Plan: return plan_is_identity(*e.plan());
    case Expression::Kind::Sequence: break;
  }
  for (const Expression& step : e.steps()) {
    if (!expression_is_identity(step)) return false;
  }
  return true;
}

// A sequence reads what its first step reads, down through nested sequences.
std::vector<std::string> expression_columns(const Expression& e) {
  // Later steps see the output of the first one, not the input, so their columns do not count. For
  // a sequence that selects a and then filters on b, the answer comes from the select alone.
  const Expression* first = &e;
  while (first->kind() == Expression::Kind::Sequence) {
    // A sequence without steps reads nothing; the test also keeps front from being called on an
    // empty range.
    if (first->steps().empty()) return {};
    first = &first->steps().front();
  }
  switch (first->kind()) {
    case Expression::Kind::Select: return first->selector()->columns();
    case Expression::Kind::Where: return first->filter()->predicate.columns();
    // Only a plan can get here, because the loop above has already left sequences behind.
    default: return first->plan()->columns();
  }
}

// Adds the parameters of the expression to names, skipping those already there. The one list is
// passed down through all steps, which removes repeats across the whole tree and keeps the order
// of first use: steps naming (a, b) and (b, c) leave (a, b, c).
void expression_parameters(const Expression& e, std::vector<std::string>* names) {
  std::vector<std::string> own;
  switch (e.kind()) {
    case Expression::Kind::Select: own = e.selector()->parameters(); break;
    case Expression::Kind::Where: own = e.filter()->predicate.parameters(); break;
    case Expression::Kind::Plan: own = e.plan()->parameters(); break;
    case Expression::Kind::Sequence:
      for (const Expression& step : e.steps()) expression_parameters(step, names);
      // Steps have added their names themselves, so the merge loop below, which handles own, is
      // skipped.
      return;
  }
  for (std::string& name : own) {
    // The search is linear and runs over the names collected so far, including those just added,
    // so repeats within own are dropped as well.
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(std::move(name));
  }
}

// Counterpart of the plan getter macro, with the held value visible to the body as expression.
#define TM_EXPRESSION_GETTER(name, body)           \
  PyObject* name(PyObject* self, void*) {          \
    return guard([&]() -> PyObject* {              \
      const Expression& expression = expression_of(self); \
      body                                         \
    });                                            \
  }

// In the bodies that follow, the kind decides what is exposed: as_selector, as_filter and as_plan
// return None for another kind, and steps wraps a lone expression in a list of one. The N format
// there hands over the new reference, so nothing has to be released afterwards.
TM_EXPRESSION_GETTER(get_kind, { return to_str(expression.kind_name()); })
TM_EXPRESSION_GETTER(get_is_selector, { return PyBool_FromLong(expression.kind() == Expression::Kind::Select); })
TM_EXPRESSION_GETTER(get_is_filter, { return PyBool_FromLong(expression.kind() == Expression::Kind::Where); })
TM_EXPRESSION_GETTER(get_is_plan, { return PyBool_FromLong(expression.kind() == Expression::Kind::Plan); })
TM_EXPRESSION_GETTER(get_is_sequence, { return PyBool_FromLong(expression.kind() == Expression::Kind::Sequence); })
TM_EXPRESSION_GETTER(get_expression_is_identity, { return PyBool_FromLong(expression_is_identity(expression)); })
TM_EXPRESSION_GETTER(get_steps, {
  if (expression.kind() != Expression::Kind::Sequence) return Py_BuildValue("[N]", expression_object(expression));
  const auto steps = expression.steps();
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(steps.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Each step is copied into its own Python object, so it outlives the sequence it came from.
    PyObject* item = expression_object(steps[i]);
    if (item == nullptr) return nullptr;
    // The list takes over the reference, so item must not be released here.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
})

#undef TM_EXPRESSION_GETTER

#define TM_EXPRESSION_READER(name, body)                                                               \
  PyObject* expression_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return guard([&]() -> PyObject* {                                                                  \
      if (!no_arguments(#name, args, nargs, kwnames)) return nullptr;                                  \
      const Expression& expression = expression_of(self);                                              \
      body                                                                                             \
    });                                                                                                \
  }

TM_EXPRESSION_READER(as_selector, {
  if (const Selector* selector = expression.selector()) return selector_object(*selector);
  Py_RETURN_NONE;
})
TM_EXPRESSION_READER(as_filter, {
  if (const Filter* filter = expression.filter()) return filter_object(*filter);
  Py_RETURN_NONE;
})
TM_EXPRESSION_READER(as_plan, {
  if (const Plan* plan = expression.plan()) return plan_object(*plan);
  Py_RETURN_NONE;
})
TM_EXPRESSION_READER(columns, { return to_str_list(expression_columns(expression)); })
TM_EXPRESSION_READER(parameters, {
  std::vector<std::string> names;
  expression_parameters(expression, &names);
  return to_str_list(names);
})
TM_EXPRESSION_READER(simplify, {
  if (Status status = expression.check_budget(); !status.ok()) return error_to_value_error(status.error());
  return expression_object(expression.simplify());
})
TM_EXPRESSION_READER(check_budget, { return no_error(expression.check_budget()); })
TM_EXPRESSION_READER(explain, {
  if (Status status = expression.check_budget(); !status.ok()) return error_to_value_error(status.error());
  return to_str(::tessmar::text::display::tree_text(::tessmar::expression::explain_tree(expression)));
})
TM_EXPRESSION_READER(into_json, {
  Result<std::string> json = expression.to_json();
  if (!json.ok()) return error_to_value_error(json.error());
  return to_str(*json);
})
TM_EXPRESSION_READER(stable_hash, { return PyLong_FromUnsignedLongLong(xxh3_64(expression.display())); })
TM_EXPRESSION_READER(__reduce__, {
  nb::object text = nb::steal(to_str(expression.display()));
  return reduce_with_constructor(self, text ? PyTuple_Pack(1, text.ptr()) : nullptr);
})

#undef TM_EXPRESSION_READER

PyObject* expression_apply_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("apply_field", "root", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    // Gives an empty optional with the exception set when the argument cannot be read as a field.
    std::optional<Field> root = field::extract_field(value);
    if (!root) return nullptr;
    // Computes the published root from the input root alone, without data. Failures of the native
    // call arrive as a ValueError.
    Result<Field> published = expression_of(self).apply_field(*root);
    if (!published.ok()) return error_to_value_error(published.error());
    return field::new_field(std::move(published).value());
  });
}

// The array form exists for expressions only; the plan's method table has no counterpart, and this
// function is therefore written out instead of being part of Apply.
PyObject* expression_apply_arrow_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = one_argument("apply_arrow_array", "array", args, nargs, kwnames);
    if (value == nullptr) return nullptr;
    std::shared_ptr<arrow::Array> array;
    // Turns the Python value into a native array while the GIL is still held; the native call
    // below then works without Python objects.
    if (!require_arrow_array(value, &array)) return nullptr;
    Result<std::shared_ptr<arrow::Array>> shaped = [&] {
      Release unlocked;
      // Reads the expression inside self without the GIL. The caller's reference keeps self alive
      // and the value does not change, so no copy is needed.
      return expression_of(self).apply_array(array);
    }();
    if (!shaped.ok()) return error_to_value_error(shaped.error());
    return array_into_pyarrow(*shaped);
  });
}

PyObject* expression_copy(PyObject* self) { return expression_object(expression_of(self)); }

PyObject* expression_str(PyObject* self) {
  return guard([&] { return to_str(expression_of(self).display()); });
}
PyObject* expression_repr(PyObject* self) {
  return guard([&] { return to_str("Expression(" + quoted_form(expression_of(self).display()) + ")"); });
}
// Same scheme as plan_hash: the canonical text is hashed, and a failed allocation is reported as
// -1 with MemoryError set.
Py_hash_t expression_hash(PyObject* self) {
  try {
    return python_hash(xxh3_64(expression_of(self).display()));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}
PyObject* expression_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    // A Plan on the other side is not converted, so an Expression does not compare with a Plan
    // even if both say the same.
    if (!is_expression(self) || !is_expression(other) || op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(order_holds(op, expression_order(expression_of(self), expression_of(other))));
  });
}

// The names expression_columns and expression_parameters each stand for two functions: the helper
// taking a native expression and the method made by the macro. The function type that method_def
// expects selects the method here, so a changed signature shows up as a failed overload match. The
// Arrow and row entries share their code with Plan through ExpressionApply.
PyMethodDef g_expression_methods[] = {
    method_def("parse", expression_parse,
               "parse(text)\n--\n\nRead one statement or several separated by `;`.", METH_STATIC),
    method_def("from_json", expression_from_json,
               "from_json(document)\n--\n\nRead an expression from its structural JSON document.", METH_STATIC),
    method_def("select", expression_select, "select(selector)\n--\n\nThe expression of a select clause.",
               METH_STATIC),
    method_def("filter", expression_filter, "filter(filter)\n--\n\nThe expression of a where clause.", METH_STATIC),
    method_def("plan", expression_plan, "plan(plan)\n--\n\nThe simplest expression a plan is.", METH_STATIC),
    method_def("sequence", expression_sequence,
               "sequence(steps)\n--\n\nSteps applied one after another; one step is that step itself.", METH_STATIC),
    method_def("as_selector", expression_as_selector,
               "as_selector($self)\n--\n\nThe selector of a select expression, else None."),
    method_def("as_filter", expression_as_filter,
               "as_filter($self)\n--\n\nThe filter of a where expression, else None."),
    method_def("as_plan", expression_as_plan, "as_plan($self)\n--\n\nThe plan of a plan expression, else None."),
    method_def("columns", expression_columns,
               "columns($self)\n--\n\nEvery top-level column the expression reads from its input."),
    method_def("parameters", expression_parameters,
               "parameters($self)\n--\n\nEvery parameter the expression names, first seen first."),
    method_def("simplify", expression_simplify,
               "simplify($self)\n--\n\nThe same kind of expression with every clause simplified."),
    method_def("check_budget", expression_check_budget,
               "check_budget($self)\n--\n\nRaise `ValueError` when a term is past the depth or node limit."),
    method_def("explain", expression_explain, "explain($self)\n--\n\nThe expression drawn as a tree."),
    method_def("into_json", expression_into_json,
               "into_json($self)\n--\n\nThe structural JSON document of the expression."),
    method_def("stable_hash", expression_stable_hash,
               "stable_hash($self)\n--\n\nThe XXH3-64 digest of the canonical text, the same in every process."),
    method_def("apply_field", expression_apply_field,
               "apply_field($self, root)\n--\n\nThe struct root the expression publishes from `root`."),
    method_def("apply_records", ExpressionApply::records,
               "apply_records($self, rows, schema=None)\n--\n\nThe native rows the expression publishes."),
    method_def("apply_arrow_batch", ExpressionApply::batch,
               "apply_arrow_batch($self, batch)\n--\n\nThe expression applied to one batch; always a new batch."),
    method_def("apply_arrow_reader", ExpressionApply::reader,
               "apply_arrow_reader($self, reader)\n--\n\nThe expression applied to every batch of a stream, lazily."),
    method_def("apply_arrow_table", ExpressionApply::table,
               "apply_arrow_table($self, table)\n--\n\nThe expression applied to one table."),
    method_def("apply_arrow_array", expression_apply_arrow_array,
               "apply_arrow_array($self, array)\n--\n\nThe expression applied to one struct array."),
    method_def("apply_arrow", ExpressionApply::any,
               "apply_arrow($self, value)\n--\n\nA batch, table or stream with the expression applied, as the same "
               "kind."),
    method_def("__reduce__", expression___reduce__, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<expression_copy>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<expression_copy>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The kind tests and steps answer from the held value without applying it. The getter for
// is_identity has a longer C++ name because get_is_identity is already taken by the plan's getter
// in this namespace.
PyGetSetDef g_expression_getsets[] = {
    {"kind", get_kind, nullptr, "\"select\", \"where\", \"plan\" or \"sequence\".", nullptr},
    {"is_selector", get_is_selector, nullptr, "Whether this is a select expression.", nullptr},
    {"is_filter", get_is_filter, nullptr, "Whether this is a where expression.", nullptr},
    {"is_plan", get_is_plan, nullptr, "Whether this is a plan expression.", nullptr},
    {"is_sequence", get_is_sequence, nullptr, "Whether this is a sequence.", nullptr},
    {"is_identity", get_expression_is_identity, nullptr, "Whether applying the expression changes nothing.",
     nullptr},
    {"steps", get_steps, nullptr, "A sequence's steps; any other expression as its one step.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Mirrors the plan's slots: both constructors lead to expression_construct, and the hash is
// defined next to the comparison so that instances can be dictionary keys.
PyType_Slot g_expression_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(expression_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(expression_vectorcall)},
    {Py_tp_str, reinterpret_cast<void*>(expression_str)},
    {Py_tp_repr, reinterpret_cast<void*>(expression_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(expression_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(expression_richcompare)},
    {0, nullptr},
};

constexpr const char* kExpressionDoc =
    "Expression(value)\n--\n\n"
    "A clause, a plan, or a sequence of plans: whatever one piece of expression text is.";

}  // namespace plan_detail

using namespace plan_detail;

// Makes an instance of the registered Plan class itself. The builders end here, so calling one on
// an instance of a Python subclass returns a base Plan. It needs g_plan_type, so register_plan
// must have run before.
PyObject* plan_object(Plan plan) { return new_instance<PyPlan>(g_plan_type, std::move(plan)); }
// The pointer refers to the value inside the object and is borrowed: it is valid only while the
// object is alive. Null simply means another type, and no exception is set for it.
const Plan* plan_value(PyObject* object) { return is_plan(object) ? &plan_of(object) : nullptr; }
// Counterpart of plan_object with the same precondition: the Expression type has to be registered
// first.
PyObject* expression_object(Expression expression) {
  return new_instance<PyExpression>(g_expression_type, std::move(expression));
}
// Borrowed like the result of plan_value. A Plan object gives null here, as the two classes are
// unrelated types.
const Expression* expression_value(PyObject* object) {
  return is_expression(object) ? &expression_of(object) : nullptr;
}

// Registers Plan and then Expression, and stops at the first failure with false. A class that is
// already known is added to the module again instead of being created twice.
bool register_plan(PyObject* module) {
  const auto plan_step = [](PyObject* module) {
    nb::class_<PyPlan> cls(nb::handle(module), "Plan", nb::type_slots(g_plan_slots), kPlanDoc);
    // Stored before the methods are added, so the type checks work from this point on. The pointer
    // takes no reference of its own.
    g_plan_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_plan_methods) && add_getsets(cls.ptr(), g_plan_getsets);
  };
  const auto expression_step = [](PyObject* module) {
    nb::class_<PyExpression> cls(nb::handle(module), "Expression", nb::type_slots(g_expression_slots), kExpressionDoc);
    g_expression_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_expression_methods) && add_getsets(cls.ptr(), g_expression_getsets);
  };
  // Zero means the class does not exist yet and has to be created, a positive number means the
  // existing one was added, and a negative one means failure. With an existing class the step is
  // skipped, so g_plan_type keeps the value from the first registration.
  if (int added = add_existing_class<PyPlan>(module, "Plan"); added == 0) {
    if (!run_register_step(module, plan_step)) return false;
  } else if (added < 0) {
    return false;
  }
  if (int added = add_existing_class<PyExpression>(module, "Expression"); added == 0) {
    return run_register_step(module, expression_step);
  } else {
    // A positive answer is success and a negative one is failure; zero was handled by the branch
    // above.
    return added > 0;
  }
}

}  // namespace tessmar::py::expression
