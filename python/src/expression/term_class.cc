/*
 * Exposes an immutable expression tree to Python as the class `Term`. Static methods build a term
 * from text, JSON or Python values, while instance methods and operator slots wrap the receiver
 * and converted operands in a new node and return a fresh object. Arguments that stand for
 * operands go through `term_from_object`, which copies an existing term or turns another Python
 * value into one, and results that are terms leave through `term_object`. Core failures come back
 * as `Result` or `Status` and pass through `raise`, while `guard` surrounds the bodies of nearly
 * every entry point. `register_term` must run first, because it sets the type pointer that both
 * the type test and the creation of objects depend on.
 */
#include "expression/term_class.h"

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/convert.h"
#include "datatype/object.h"
#include "default/canonicalize.h"
#include "error/error.h"
#include "expression/bound.h"
#include "expression/bound_class.h"
#include "expression/coercions.h"
#include "expression/display.h"
#include "expression/field_path.h"
#include "expression/term.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "text/tree.h"
#include "xxhash/xxhash.h"

namespace nb = nanobind;

namespace tessmar::py::expression {
namespace {

using ::tessmar::expression::display::comparison_text;
using ::tessmar::xxhash::xxh3_64;
using datatype::datatype_from_python;
using datatype::new_datatype;
using field::extract_field;
using field::new_field;
using scalar::scalar_object;

// Immutable: a term object never changes, so it needs no borrow flag; its
// tree shares nodes with the trees it was built from, which never change either.
struct PyTerm {
  explicit PyTerm(Term t) : term(std::move(t)) {}
  Term term;
};

// Null until `register_term` stores the class here. The pointer is copied from the class handle
// without taking a reference of its own.
PyTypeObject* g_term_type = nullptr;

// Reads the storage without checking the type, so the caller must already know that `self` is a
// `Term`. The reference points into the Python object and is good only while that object lives.
const Term& term_of(PyObject* self) { return nb::inst_ptr<PyTerm>(nb::handle(self))->term; }

// The null test matters before registration: `PyObject_TypeCheck` would otherwise read through a
// null type. Until then every object counts as not a term.
bool is_term(PyObject* object) { return g_term_type != nullptr && PyObject_TypeCheck(object, g_term_type) != 0; }

// Sets the Python exception and returns null, so an object-returning function can write `return
// raise(...)`. Functions that return bool call it for the exception alone and then return false.
PyObject* raise(const Error& error) { return error_to_value_error(error); }

// Joins the core's error style to Python's: an error becomes the pending exception and a null
// return, a value becomes a new object.
PyObject* term_result(Result<Term> term) {
  if (!term.ok()) return raise(term.error());
  return term_object(std::move(term).value());
}

// ---- Construction -------------------------------------------------------------

PyObject* term_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The last number is how many leading arguments are required. The parser is static because the
  // names are fixed, so one instance serves every call.
  static const Params params("Term", {"text"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::string_view text;
  if (!arg_str(a[0], "text", &text)) return nullptr;
  Result<Term> term = Term::parse(text);
  if (!term.ok()) return raise(term.error());
  // Builds an instance of the type that was called, where `term_object` uses the registered
  // pointer instead.
  return new_instance<PyTerm>(type, std::move(term).value());
}

// Construction has two entries, this classic slot with a tuple and dict, and the vectorcall below
// with a flat array. Both end in `term_construct`, so a change to the arguments is made once.
PyObject* term_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(term_construct, type, args, kwargs); });
}

// CPython may set a flag in the top bit of `nargsf`, so the count has to be taken with
// `PyVectorcall_NARGS` and not read directly.
PyObject* term_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return term_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// A static method of one `str` argument answering a term.
template <Result<Term> (*Build)(std::string_view)>
PyObject* from_text(const char* function, const char* argument, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  // Built on each call, unlike the static parsers elsewhere, because the function and argument
  // names arrive as run-time parameters.
  const Params params(function, {argument}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::string_view text;
  if (!arg_str(a[0], argument, &text)) return nullptr;
  return term_result(Build(text));
}

// These four wrappers give the core factories one exact signature, so that each can be a template
// argument of `from_text`. A factory with another return type or further parameters would need
// such a wrapper too.
Result<Term> parse_text(std::string_view text) { return Term::parse(text); }
Result<Term> column_of(std::string_view name) { return Term::column(name); }
Result<Term> parameter_of(std::string_view name) { return Term::parameter(name); }
Result<Term> from_json_text(std::string_view text) { return Term::from_json(text); }

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return from_text<parse_text>("parse", "text", args, nargs, kwnames); });
}

PyObject* column(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return from_text<column_of>("column", "name", args, nargs, kwnames); });
}

PyObject* parameter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return from_text<parameter_of>("parameter", "name", args, nargs, kwnames); });
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return from_text<from_json_text>("from_json", "document", args, nargs, kwnames); });
}

// The datatype is inferred from the value. `typed_literal` is the form for a caller that wants to
// name the datatype.
PyObject* literal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("literal", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Scalar value;
    if (!value_from_python(a[0], &value)) return nullptr;
    return term_object(Term::literal_inferred(std::move(value)));
  });
}

PyObject* typed_literal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("typed_literal", {"dtype", "value"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    DataType dtype;
    if (!datatype_from_python(a[0], &dtype)) return nullptr;
    Scalar value;
    if (!value_from_python(a[1], &value)) return nullptr;
    // The value is brought into the declared datatype's canonical form before the node exists, so
    // a value the datatype refuses raises here. `dtype` is still needed for this call and is moved
    // only afterwards, into the literal.
    Result<Scalar> canonical = defaults::canonicalize_value(dtype, std::move(value));
    if (!canonical.ok()) return raise(canonical.error());
    return term_object(Term::literal(TypedLiteral{std::move(canonical).value(), std::move(dtype)}));
  });
}

// One body serves both constants. Each instantiation has its own static parser, so the name in
// error messages matches the method that was called.
template <bool Value>
PyObject* constant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(Value ? "always_true" : "always_false", {}, 0);
    // The parser wants a slot array even for a method with no arguments, and C++ has no
    // zero-length arrays, hence one unused element.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return term_object(Term::literal_bool(Value));
  });
}

// Builds `all` or `any` from an iterable of operands. An empty iterable is not refused here: it
// goes to the core as an empty operand list, the case that `get_is_always_true` and
// `get_is_always_false` also look for at the top of a tree.
template <bool Conjunction>
PyObject* connective(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(Conjunction ? "all" : "any", {"operands"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<Term> operands;
    if (!terms_from_python(a[0], &operands)) return nullptr;
    return term_object(Conjunction ? Term::all(std::move(operands)) : Term::any(std::move(operands)));
  });
}

PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("call", {"function", "arguments"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!arg_str(a[0], "function", &name)) return nullptr;
    // The name is resolved before the arguments are read, so a refused name raises without
    // consuming the caller's iterator.
    Result<FunctionName> function = FunctionName::parse(name);
    if (!function.ok()) return raise(function.error());
    std::vector<Term> arguments;
    if (!terms_from_python(a[1], &arguments)) return nullptr;
    return term_object(Term::function_call(std::move(function).value(), std::move(arguments)));
  });
}

// Reads `(when, then)` pairs from any iterable, in order, and then the optional fallback. The
// trailing underscore is needed because `case` is a C++ keyword.
PyObject* case_(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("case", {"branches", "otherwise"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    if (!iterator) return nullptr;
    std::vector<TermPair> branches;
    // `PyIter_Next` hands over a new reference, which `item` takes at once so that each early
    // return below releases it.
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
      nb::object item = nb::steal(raw);
      // The `PyTuple_GET_ITEM` calls below check neither type nor length, so this test must stay
      // ahead of them.
      if (!host::tuple_of_length(item.ptr(), 2)) return nullptr;
      // Placeholders that `term_from_object` overwrites. If either conversion fails, the whole
      // call fails and they are dropped.
      Term when = Term::literal_bool(false);
      Term then = Term::literal_bool(false);
      if (!term_from_object(PyTuple_GET_ITEM(item.ptr(), 0), &when) ||
          !term_from_object(PyTuple_GET_ITEM(item.ptr(), 1), &then)) {
        return nullptr;
      }
      branches.push_back(TermPair{std::move(when), std::move(then)});
    }
    // `PyIter_Next` returns null both at the end and when the iterator raised. Without this check
    // a failing generator would yield a case built from the branches read so far, with an
    // exception still pending.
    if (PyErr_Occurred()) return nullptr;
    // Stays empty when no fallback is given, so the node itself records the absence and no literal
    // is put in its place.
    std::optional<Term> otherwise;
    if (a.given(1)) {
      Term term = Term::literal_bool(false);
      if (!term_from_object(a[1], &term)) return nullptr;
      otherwise = std::move(term);
    }
    return term_object(Term::make(Term::Case{SharedArray<TermPair>(std::move(branches)), std::move(otherwise)}));
  });
}

// ---- Building operators ----------------------------------------------------------

// A method of one operand building a node over the receiver and that operand.
template <Term (*Build)(Term, Term)>
PyObject* binary_method(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, const char* argument = "other") {
  // The names are parameters of this function, so the parser is built per call, as in `from_text`.
  const Params params(function, {argument}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  Term other = Term::literal_bool(false);
  if (!term_from_object(a[0], &other)) return nullptr;
  // `Build` takes its operands by value: the receiver's term is copied and only the freshly
  // converted operand is moved. The Python object therefore stays as it was.
  return term_object(Build(term_of(self), std::move(other)));
}

// Fixes the operator at compile time, which turns the three-argument factory into the `Term(Term,
// Term)` shape that `binary_method` accepts. `arithmetic_with` does the same for arithmetic.
template <Comparison Op>
Term compare_with(Term left, Term right) {
  return Term::compare(std::move(left), Op, std::move(right));
}

template <ArithmeticOp Op>
Term arithmetic_with(Term left, Term right) {
  return Term::arithmetic(std::move(left), Op, std::move(right));
}

// NAME becomes both the C++ function and, as a string, the name in argument errors, so the two
// cannot drift apart. BUILD must have no comma outside parentheses, since the preprocessor would
// split it into two arguments.
#define TM_BINARY(NAME, BUILD, ARGUMENT)                                                           \
  PyObject* NAME(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {     \
    return guard([&] { return binary_method<BUILD>(#NAME, self, args, nargs, kwnames, ARGUMENT); }); \
  }

TM_BINARY(eq, compare_with<Comparison::Eq>, "other")
TM_BINARY(ne, compare_with<Comparison::NotEq>, "other")
TM_BINARY(lt, compare_with<Comparison::Lt>, "other")
TM_BINARY(le, compare_with<Comparison::LtEq>, "other")
TM_BINARY(gt, compare_with<Comparison::Gt>, "other")
TM_BINARY(ge, compare_with<Comparison::GtEq>, "other")
TM_BINARY(add, arithmetic_with<ArithmeticOp::Addition>, "other")
TM_BINARY(subtract, arithmetic_with<ArithmeticOp::Subtraction>, "other")
TM_BINARY(multiply, arithmetic_with<ArithmeticOp::Multiplication>, "other")
TM_BINARY(divide, arithmetic_with<ArithmeticOp::Division>, "other")
TM_BINARY(remainder, arithmetic_with<ArithmeticOp::Remainder>, "other")
TM_BINARY(like, Term::like, "pattern")
TM_BINARY(ilike, Term::ilike, "pattern")
TM_BINARY(glob, Term::glob, "pattern")

#undef TM_BINARY

// The comparisons in the core's operator order, the order their spellings are listed in.
constexpr std::array<Comparison, 8> kComparisons = {
    Comparison::Eq, Comparison::NotEq, Comparison::Lt, Comparison::LtEq,
    Comparison::Gt, Comparison::GtEq, Comparison::IsDistinctFrom, Comparison::IsNotDistinctFrom,
};

// Folds only the letters A to Z and compares other bytes exactly, with no use of the locale. For
// example 'B' is 66, and 66 - 65 + 97 gives 98, which is 'b', so "B" and "b" match.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Chooses the comparison at run time from its spelling. It also reaches the two distinct-from
// comparisons, which have no method of their own among the named ones above.
PyObject* compare(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("compare", {"comparison", "other"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view spelling;
    if (!arg_str(a[0], "comparison", &spelling)) return nullptr;
    std::optional<Comparison> op;
    for (Comparison code : kComparisons) {
      if (ascii_iequal(spelling, comparison_text(code))) op = code;
    }
    if (!op) {
      // The list of accepted spellings is built from the same table the search uses, so a
      // comparison added to `kComparisons` is both recognised and listed.
      std::string message = "unknown comparison " + quoted_form(spelling) + "; expected one of ";
      for (std::size_t i = 0; i < kComparisons.size(); ++i) {
        if (i > 0) message += ", ";
        message += comparison_text(kComparisons[i]);
      }
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    // Converted only after the spelling is known to be good, so when both arguments are wrong the
    // error is about the comparison.
    Term other = Term::literal_bool(false);
    if (!term_from_object(a[1], &other)) return nullptr;
    return term_object(Term::compare(term_of(self), *op, std::move(other)));
  });
}

// Each candidate may be a term or a plain value, since `terms_from_python` converts them one by
// one. An empty iterable gives an empty candidate list and is left for the core to interpret.
PyObject* is_in(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("is_in", {"values"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<Term> candidates;
    if (!terms_from_python(a[0], &candidates)) return nullptr;
    return term_object(Term::in_list(term_of(self), std::move(candidates)));
  });
}

PyObject* between(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("between", {"low", "high"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Term low = Term::literal_bool(false);
    Term high = Term::literal_bool(false);
    // The bounds are converted from left to right and the first failure stops the call, so `high`
    // is not looked at when `low` is refused.
    if (!term_from_object(a[0], &low) || !term_from_object(a[1], &high)) return nullptr;
    return term_object(Term::between(term_of(self), std::move(low), std::move(high)));
  });
}

// The counterpart of `binary_method` for nodes over the receiver alone. The receiver's term is
// copied into `Build`, which returns the new root.
template <Term (*Build)(Term)>
PyObject* unary_method(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  const Params params(function, {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return term_object(Build(term_of(self)));
}

PyObject* is_null(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return unary_method<Term::is_null>("is_null", self, args, nargs, kwnames); });
}

PyObject* is_not_null(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return unary_method<Term::is_not_null>("is_not_null", self, args, nargs, kwnames); });
}

PyObject* negate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return unary_method<Term::negate>("negate", self, args, nargs, kwnames); });
}

// `cast` and `try_cast` differ only in the mode stored in the node. Nothing is converted here: the
// call records the target datatype and the mode.
template <CastMode Mode>
PyObject* cast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(Mode == CastMode::Strict ? "cast" : "try_cast", {"dtype"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    DataType dtype;
    if (!datatype_from_python(a[0], &dtype)) return nullptr;
    return term_object(Term::make(Term::Cast{term_of(self), std::move(dtype), Mode}));
  });
}

// ---- Operator slots ---------------------------------------------------------------

// `t op x` builds over the receiver; `x op t` keeps the order of the Python
// expression, the coerced left object becoming the left operand.
template <ArithmeticOp Op>
PyObject* number_slot(PyObject* left, PyObject* right) {
  return guard([&]() -> PyObject* {
    Term a = Term::literal_bool(false);
    Term b = Term::literal_bool(false);
    // Python calls this slot for `t op x` and also for `x op t`, always with the operands in
    // source order. For `10 - t` the left operand is the int, so the second branch makes 10 the
    // term `a` and `t` the term `b`, giving `10 - t` and not `t - 10`.
    if (is_term(left)) {
      a = term_of(left);
      // A value that cannot become a term raises its conversion error here. It does not answer
      // `NotImplemented`, so Python does not go on to try the other operand's method.
      if (!term_from_object(right, &b)) return nullptr;
    } else if (is_term(right)) {
      if (!term_from_object(left, &a)) return nullptr;
      b = term_of(right);
    } else {
      Py_RETURN_NOTIMPLEMENTED;
    }
    return term_object(Term::arithmetic(std::move(a), Op, std::move(b)));
  });
}

// No reflected form: a non-term on the left of `&` or `|` is not a term's to answer.
template <bool Conjunction>
PyObject* logic_slot(PyObject* left, PyObject* right) {
  return guard([&]() -> PyObject* {
    // The slot is also called when only the right operand is a term, so the left one must be
    // tested before `term_of` reads it.
    if (!is_term(left)) Py_RETURN_NOTIMPLEMENTED;
    Term other = Term::literal_bool(false);
    if (!term_from_object(right, &other)) return nullptr;
    std::vector<Term> sides{term_of(left), std::move(other)};
    return term_object(Conjunction ? Term::all(std::move(sides)) : Term::any(std::move(sides)));
  });
}

// Python's `-` is arithmetic negation and `~`, just below, is logical not. The two build different
// nodes and cannot stand in for each other.
PyObject* negative_slot(PyObject* self) {
  return guard([&]() -> PyObject* { return term_object(Term::negate(term_of(self))); });
}

PyObject* invert_slot(PyObject* self) {
  return guard([&]() -> PyObject* { return term_object(Term::logical_not(term_of(self))); });
}

// ---- Path steps ---------------------------------------------------------------------

PyObject* child(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("child", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!arg_str(a[0], "name", &name)) return nullptr;
    return term_object(Term::child(term_of(self), name));
  });
}

PyObject* at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("at", {"index"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Any 64-bit value is accepted, and a negative one goes into the node unchanged. The length is
    // not known while the tree is being built, so it cannot be resolved to a position here.
    std::int64_t index = 0;
    if (!arg_i64(a[0], "index", &index)) return nullptr;
    return term_object(Term::at(term_of(self), index));
  });
}

PyObject* slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("slice", {"start", "end"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    // A null slot means the argument was left out, and its bound then stays unset. The null test
    // comes first so that the converter sees only real objects.
    if ((a[0] != nullptr && !arg_optional_integer(a[0], "start", &start)) ||
        (a[1] != nullptr && !arg_optional_integer(a[1], "end", &end))) {
      return nullptr;
    }
    return term_object(Term::slice(term_of(self), start, end));
  });
}

// One item of `path`: a name, a position, or a map key of any value with text.
bool path_step(PyObject* item, FieldSegment* out) {
  // Text is tested first, so the string "0" is a field named 0 while the integer 0 is a position.
  // With the list `["items", 0]` the result is a field step followed by an index step.
  if (PyUnicode_Check(item)) {
    std::string_view name;
    if (!host::text(item, &name)) return false;
    *out = FieldSegment::field(name);
    return true;
  }
  // The order of the attempts decides the meaning: whatever fits a 64-bit integer is a position,
  // so an integer becomes a map key only when it is too large for that.
  std::int64_t position = 0;
  if (host::i64(item, &position)) {
    *out = FieldSegment::index(position);
    return true;
  }
  // Not an integer, or one past 64 bits: the item is a key.
  PyErr_Clear();
  // The failed integer attempt left an exception pending, which has to be cleared before more
  // Python conversions run.
  Scalar key;
  if (!value_from_python(item, &key)) return false;
  Result<FieldSegment> step = FieldPath::key_segment(key);
  if (!step.ok()) {
    // Called for the exception it sets; its null result has no use in a function that returns
    // bool.
    raise(step.error());
    return false;
  }
  *out = std::move(step).value();
  return true;
}

// Works in two passes: all items are converted to steps first, then the steps are applied to a
// copy of the receiver. A bad item therefore raises before any node is built. A plain string is
// itself iterable, so `path("ab")` means the two steps `a` and `b`.
PyObject* path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("path", {"segments"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    if (!iterator) return nullptr;
    std::vector<FieldSegment> steps;
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
      nb::object item = nb::steal(raw);
      // A placeholder that `path_step` replaces on success.
      FieldSegment step = FieldSegment::index(0);
      if (!path_step(item.ptr(), &step)) return nullptr;
      steps.push_back(std::move(step));
    }
    // Tells an iterator that raised from one that ended, since `PyIter_Next` returns null for
    // both.
    if (PyErr_Occurred()) return nullptr;
    Term term = term_of(self);
    for (FieldSegment& step : steps) {
      // `term` is moved from here and gets its value back two lines later. On an error the
      // function returns in between, so the emptied term is not read again. An empty list of
      // segments skips the loop and gives a copy of the receiver.
      Result<Term> next = Term::path(std::move(term), std::move(step));
      if (!next.ok()) return raise(next.error());
      term = std::move(next).value();
    }
    return term_object(std::move(term));
  });
}

// ---- Inspection ------------------------------------------------------------------------

const TypedLiteral* literal_of(const Term& term) {
  // `get` answers null when the node is of another kind. The returned pointer leads into the term,
  // so it must not outlive it.
  const auto* literal = term.get<Term::Literal>();
  return literal != nullptr ? &literal->value : nullptr;
}

bool is_boolean_literal(const Term& term, bool value) {
  const TypedLiteral* literal = literal_of(term);
  // The kind is checked before the values are compared, so a literal of another kind, such as the
  // integer 1, does not count as true.
  if (literal == nullptr || literal->value.kind() != ScalarKind::Boolean) return false;
  return literal->value == Scalar::boolean(value);
}

PyObject* get_is_literal(PyObject* self, void*) { return PyBool_FromLong(literal_of(term_of(self)) != nullptr); }

// Looks only at the top node: a boolean literal true, or an `and` without operands, which is true
// because nothing in it can fail. An `and` over two true literals answers False here, as nothing
// is simplified first.
PyObject* get_is_always_true(PyObject* self, void*) {
  const Term& term = term_of(self);
  const auto* all = term.get<Term::And>();
  return PyBool_FromLong(is_boolean_literal(term, true) || (all != nullptr && all->operands.empty()));
}

// The mirror case: a literal false, or an `or` without operands, which has nothing that could make
// it true.
PyObject* get_is_always_false(PyObject* self, void*) {
  const Term& term = term_of(self);
  const auto* any = term.get<Term::Or>();
  return PyBool_FromLong(is_boolean_literal(term, false) || (any != nullptr && any->operands.empty()));
}

// A method without arguments answering `Answer(term)`.
template <class F>
PyObject* reader(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, F&& answer) {
  // Stray arguments are refused before `answer` runs, so a wrong call does none of the work.
  const Params params(function, {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return answer();
}

// BODY becomes the body of a lambda that can use `term` and `self`, and a `return` in it leaves
// that lambda with the method's result, null meaning an exception is set. Braces do not shield
// commas from the preprocessor, so each comma in BODY must stand inside parentheses.
#define TM_READER(NAME, BODY)                                                                        \
  PyObject* NAME(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {     \
    return guard([&]() -> PyObject* {                                                                \
      const Term& term = term_of(self);                                                              \
      return reader(#NAME, args, nargs, kwnames, [&]() -> PyObject* BODY);                           \
    });                                                                                              \
  }

// The two owners release their references on return, which is right because `PyTuple_Pack` takes
// references of its own. If the second object cannot be made, the first is released in the same
// way.
TM_READER(as_literal, {
  const TypedLiteral* literal = literal_of(term);
  if (literal == nullptr) Py_RETURN_NONE;
  nb::object value = nb::steal(scalar_object(literal->value));
  if (!value) return nullptr;
  nb::object dtype = nb::steal(new_datatype(literal->dtype));
  if (!dtype) return nullptr;
  return PyTuple_Pack(2, value.ptr(), dtype.ptr());
})

TM_READER(as_column, {
  const auto* path = term.get<Term::Path>();
  if (path == nullptr || path->segments.size() != 1 || path->segments[0].kind != FieldSegment::Kind::Field) {
    // Only a path of exactly one field step is a bare column. A longer path, a step by position
    // and any other node all give None.
    Py_RETURN_NONE;
  }
  return to_str(path->segments[0].name.view());
})

TM_READER(columns, { return to_str_list(term.columns()); })
TM_READER(parameters, { return to_str_list(term.parameters()); })
TM_READER(depth, { return PyLong_FromUnsignedLongLong(term.depth()); })
TM_READER(node_count, { return PyLong_FromUnsignedLongLong(term.node_count()); })

TM_READER(conjuncts, {
  const std::vector<Term> parts = term.check_budget().ok() ? term.conjuncts() : std::vector<Term>{term};
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(parts.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A term past the budget is not walked: `parts` then holds just the term itself, and the list
    // has one item. On a failure here the list is released with some slots still null, which list
    // deallocation allows.
    PyObject* item = term_object(parts[i]);
    if (item == nullptr) return nullptr;
    // Takes over the reference to `item`, so it must not be released afterwards. The macro does
    // not release an old entry, which is fine for a list just created.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
})

TM_READER(check_budget, {
  if (Status status = term.check_budget(); !status.ok()) return raise(status.error());
  Py_RETURN_NONE;
})

// Terms built with Python operators can pass the budget; the recursive walks
// below run only on terms within it.
TM_READER(simplify, {
  if (Status status = term.check_budget(); !status.ok()) return raise(status.error());
  return term_object(term.simplify());
})

TM_READER(explain, {
  if (Status status = term.check_budget(); !status.ok()) return raise(status.error());
  return to_str(text::display::tree_text(term.explain_tree()));
})

TM_READER(into_json, {
  Result<std::string> json = term.to_json();
  if (!json.ok()) return raise(json.error());
  return to_str(*json);
})

TM_READER(stable_hash, { return PyLong_FromUnsignedLongLong(xxh3_64(term.display())); })

TM_READER(__reduce__, {
  nb::object text = nb::steal(to_str(term.display()));
  return reduce_with_constructor(self, text ? PyTuple_Pack(1, text.ptr()) : nullptr);
})

#undef TM_READER

PyObject* bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("bind", {"schema", "parameters"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Checked before the schema is read, so a wrong `parameters` is reported first. The exception
    // has to exist before `prefix_argument` can add the argument's name to it.
    if (a.given(1) && !PyDict_Check(a[1])) {
      host::cannot_convert(a[1], "dict");
      host::prefix_argument("parameters");
      return nullptr;
    }
    std::optional<Field> schema = extract_field(a[0]);
    if (!schema) return nullptr;
    std::vector<Term::ParameterValue> values;
    // A missing `parameters` is passed as null, so the helper handles both cases and `values` is
    // filled in one place.
    if (!parameters_from_python(a.given(1) ? a[1] : nullptr, &values)) return nullptr;
    // Binding yields a separate `Bound`, which is then moved into its own Python object. The
    // receiver is not changed, so one term can be bound against several schemas.
    Result<Bound> bound = term_of(self).bind(*schema, values);
    if (!bound.ok()) return raise(bound.error());
    return bound_into_python(std::move(bound).value());
  });
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("field", {"schema"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> schema = extract_field(a[0]);
    if (!schema) return nullptr;
    const Term& term = term_of(self);
    // Python operators put no limit on nesting, so the budget is tested before the output field is
    // worked out over the tree.
    if (Status status = term.check_budget(); !status.ok()) return raise(status.error());
    Result<Field> output = term.output_field(*schema);
    if (!output.ok()) return raise(output.error());
    return new_field(std::move(output).value());
  });
}

// Serves both `__copy__` and `__deepcopy__`. The result is a new Python object, and because trees
// never change there is nothing that a deep copy would have to separate.
PyObject* copy_of(PyObject* self) { return term_object(term_of(self)); }

// ---- Identity slots ---------------------------------------------------------------------

PyObject* term_str(PyObject* self) {
  return guard([&]() -> PyObject* { return to_str(term_of(self).display()); });
}

PyObject* term_repr(PyObject* self) {
  return guard([&]() -> PyObject* { return to_str("Term(" + quoted_form(term_of(self).display()) + ")"); });
}

// The slot returns a number and not an object, so it handles running out of memory itself. Hashing
// starts from the canonical text while `==` uses `Term::cmp`: terms that compare equal must keep
// giving equal text, or dict and set lookups would miss them.
Py_hash_t term_hash(PyObject* self) {
  try {
    return python_hash(xxh3_64(term_of(self).display()));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    // CPython reads -1 from a hash slot as a failure with an exception set.
    return -1;
  }
}

// Python's `==` and `<` compare the trees themselves and answer a bool. To build a comparison
// node, use `eq`, `lt` and the other named methods: `t.eq(5)` is a term, while `t == 5` is simply
// False.
PyObject* term_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    // With a non-term, Python falls back to its defaults: `==` comes down to identity, while `<`
    // raises `TypeError`.
    if (!is_term(self) || !is_term(other)) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(order_holds(op, Term::cmp(term_of(self), term_of(other))));
  });
}

// In each docstring, CPython takes the first line up to `--` as the signature for `inspect` and
// shows only the rest as documentation, so the `--` and the blank line must stay. Entries marked
// `METH_STATIC` get no receiver, which is why their functions leave the first parameter unnamed.
// The null entry ends the table.
PyMethodDef g_term_methods[] = {
    method_def("parse", parse, "parse(text)\n--\n\nParse one term from its canonical text.", METH_STATIC),
    method_def("column", column, "column(name)\n--\n\nName one top-level column.", METH_STATIC),
    method_def("parameter", parameter, "parameter(name)\n--\n\nName one late-bound value.", METH_STATIC),
    method_def("literal", literal, "literal(value)\n--\n\nHold one constant.", METH_STATIC),
    method_def("typed_literal", typed_literal,
               "typed_literal(dtype, value)\n--\n\nHold one constant of a declared datatype, the value checked "
               "against it.",
               METH_STATIC),
    method_def("always_true", constant<true>, "always_true()\n--\n\nThe term that is true for every row.",
               METH_STATIC),
    method_def("always_false", constant<false>, "always_false()\n--\n\nThe term that is true for no row.",
               METH_STATIC),
    method_def("all", connective<true>,
               "all(operands)\n--\n\nThe conjunction of the operands, flattened; none is true.", METH_STATIC),
    method_def("any", connective<false>,
               "any(operands)\n--\n\nThe disjunction of the operands, flattened; none is false.", METH_STATIC),
    method_def("call", call,
               "call(function, arguments)\n--\n\n"
               "Call a grammar function by name, or a user function by its `namespace.name`.",
               METH_STATIC),
    method_def("case", case_,
               "case(branches, otherwise=None)\n--\n\n"
               "A searched conditional over `(when, then)` pairs tried in order; no `otherwise` means null.",
               METH_STATIC),
    method_def("from_json", from_json,
               "from_json(document)\n--\n\nRead a term from its structural JSON document.", METH_STATIC),
    method_def("compare", compare,
               "compare($self, comparison, other)\n--\n\nCompare with `other` under a comparison's spelling."),
    method_def("eq", eq, "eq($self, other)\n--\n\nThis term `=` other."),
    method_def("ne", ne, "ne($self, other)\n--\n\nThis term `<>` other."),
    method_def("lt", lt, "lt($self, other)\n--\n\nThis term `<` other."),
    method_def("le", le, "le($self, other)\n--\n\nThis term `<=` other."),
    method_def("gt", gt, "gt($self, other)\n--\n\nThis term `>` other."),
    method_def("ge", ge, "ge($self, other)\n--\n\nThis term `>=` other."),
    method_def("is_in", is_in, "is_in($self, values)\n--\n\nWhether this term equals one of the values."),
    method_def("between", between,
               "between($self, low, high)\n--\n\nWhether this term lies between low and high, both included."),
    method_def("is_null", is_null, "is_null($self)\n--\n\nWhether this term is null; never unknown."),
    method_def("is_not_null", is_not_null, "is_not_null($self)\n--\n\nWhether this term is not null."),
    method_def("like", like, "like($self, pattern)\n--\n\nA SQL pattern match with `%` and `_`, case kept."),
    method_def("ilike", ilike, "ilike($self, pattern)\n--\n\nA SQL pattern match folding ASCII case."),
    method_def("glob", glob, "glob($self, pattern)\n--\n\nA path pattern match under the `.gitignore` rule."),
    method_def("cast", cast<CastMode::Strict>,
               "cast($self, dtype)\n--\n\nA cast that refuses what the datatype cannot hold."),
    method_def("try_cast", cast<CastMode::Safe>,
               "try_cast($self, dtype)\n--\n\nA cast that makes null what the datatype cannot hold."),
    method_def("add", add, "add($self, other)\n--\n\nThis term `+` other."),
    method_def("subtract", subtract, "subtract($self, other)\n--\n\nThis term `-` other."),
    method_def("multiply", multiply, "multiply($self, other)\n--\n\nThis term `*` other."),
    method_def("divide", divide, "divide($self, other)\n--\n\nThis term `/` other."),
    method_def("remainder", remainder, "remainder($self, other)\n--\n\nThis term `%` other."),
    method_def("negate", negate, "negate($self)\n--\n\nThe negation, folding a numeric literal."),
    method_def("child", child, "child($self, name)\n--\n\nRead a struct child by name, resolved case-insensitively."),
    method_def("at", at, "at($self, index)\n--\n\nA serie element by position, counting back from the end when "
                         "negative."),
    method_def("slice", slice,
               "slice($self, start=None, end=None)\n--\n\n"
               "A run of serie elements, start included and end excluded; negative bounds count back from the end."),
    method_def("path", path, "path($self, segments)\n--\n\nAppend a whole path of steps at once."),
    method_def("as_literal", as_literal,
               "as_literal($self)\n--\n\n`(value, dtype)` when this term is a constant, else None."),
    method_def("as_column", as_column,
               "as_column($self)\n--\n\nThe column name when this term reads one column directly, else None."),
    method_def("columns", columns, "columns($self)\n--\n\nEvery top-level column the term reads, first seen first."),
    method_def("parameters", parameters,
               "parameters($self)\n--\n\nEvery parameter the term names, first seen first."),
    method_def("conjuncts", conjuncts, "conjuncts($self)\n--\n\nThe top-level `and` operands, flattened."),
    method_def("depth", depth, "depth($self)\n--\n\nHow deep the term nests, itself counting one level."),
    method_def("node_count", node_count, "node_count($self)\n--\n\nThe number of nodes."),
    method_def("check_budget", check_budget,
               "check_budget($self)\n--\n\nRaise `ValueError` when the term is past the depth or node limit."),
    method_def("simplify", simplify, "simplify($self)\n--\n\nA term with the same answer and fewer nodes."),
    method_def("explain", explain, "explain($self)\n--\n\nThe tree of the term, one node per line."),
    method_def("bind", bind,
               "bind($self, schema, parameters=None)\n--\n\nResolve the term against a struct root schema."),
    method_def("field", field, "field($self, schema)\n--\n\nThe output field the term produces against a schema."),
    method_def("into_json", into_json, "into_json($self)\n--\n\nThe structural JSON document of the term."),
    method_def("stable_hash", stable_hash,
               "stable_hash($self)\n--\n\nThe XXH3-64 digest of the canonical text, the same in every process."),
    method_def("__reduce__", __reduce__, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The null second function is the setter, and leaving it out makes the attribute read-only.
PyGetSetDef g_term_getsets[] = {
    {"is_literal", get_is_literal, nullptr, "Whether this term is a constant.", nullptr},
    {"is_always_true", get_is_always_true, nullptr, "Whether this term is the constant true.", nullptr},
    {"is_always_false", get_is_always_false, nullptr, "Whether this term is the constant false.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash and rich comparison belong together: a type that defines the comparison without a hash
// becomes unhashable in Python. Operators without an entry, such as `//` and `**`, are not
// supported by the class. The zero entry ends the table.
PyType_Slot g_term_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(term_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(term_vectorcall)},
    {Py_tp_str, reinterpret_cast<void*>(term_str)},
    {Py_tp_repr, reinterpret_cast<void*>(term_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(term_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(term_richcompare)},
    {Py_nb_add, reinterpret_cast<void*>(number_slot<ArithmeticOp::Addition>)},
    {Py_nb_subtract, reinterpret_cast<void*>(number_slot<ArithmeticOp::Subtraction>)},
    {Py_nb_multiply, reinterpret_cast<void*>(number_slot<ArithmeticOp::Multiplication>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(number_slot<ArithmeticOp::Division>)},
    {Py_nb_remainder, reinterpret_cast<void*>(number_slot<ArithmeticOp::Remainder>)},
    {Py_nb_negative, reinterpret_cast<void*>(negative_slot)},
    {Py_nb_invert, reinterpret_cast<void*>(invert_slot)},
    {Py_nb_and, reinterpret_cast<void*>(logic_slot<true>)},
    {Py_nb_or, reinterpret_cast<void*>(logic_slot<false>)},
    {0, nullptr},
};

constexpr const char* kTermDoc =
    "Term(text)\n--\n\n"
    "A recursive, typed tree: a column, a constant, a comparison, a function.";

}  // namespace

// Takes the term by value and moves it into the new object. It needs the registered type, so it
// must not be called before `register_term` has succeeded.
PyObject* term_object(Term term) { return new_instance<PyTerm>(g_term_type, std::move(term)); }

// The pointer is borrowed from the object, so the caller must keep the object alive while using
// it.
const Term* term_value(PyObject* object) { return is_term(object) ? &term_of(object) : nullptr; }

// The one conversion that operators and methods share for operands. A term is copied as it is;
// another value first becomes a native scalar and is then read by `Term::from_value`. `out` is
// written only on success, so after a false return it still has its earlier content.
bool term_from_object(PyObject* object, Term* out) {
  if (is_term(object)) {
    *out = term_of(object);
    return true;
  }
  Scalar value;
  if (!value_from_python(object, &value)) return false;
  Result<Term> term = Term::from_value(value);
  if (!term.ok()) {
    raise(term.error());
    return false;
  }
  *out = std::move(term).value();
  return true;
}

// Accepts any iterable, generators included, and consumes it once. `out` is emptied at the start
// and filled only when every item has been converted, so after a failure it is empty and not half
// filled.
bool terms_from_python(PyObject* iterable, std::vector<Term>* out) {
  out->clear();
  nb::object iterator = nb::steal(PyObject_GetIter(iterable));
  if (!iterator) return false;
  std::vector<Term> terms;
  while (PyObject* raw = PyIter_Next(iterator.ptr())) {
    nb::object item = nb::steal(raw);
    Term term = Term::literal_bool(false);
    if (!term_from_object(item.ptr(), &term)) return false;
    terms.push_back(std::move(term));
  }
  // A null from `PyIter_Next` may mean that the iterator raised, and then the terms read so far
  // must not be taken for the full list.
  if (PyErr_Occurred()) return false;
  *out = std::move(terms);
  return true;
}

bool register_term(PyObject* module) {
  // A nonzero answer settles the matter: positive means the class was added and gives true,
  // negative means failure and gives false. Zero goes on to create the class.
  if (int added = add_existing_class<PyTerm>(module, "Term")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyTerm> cls(nb::handle(module), "Term", nb::type_slots(g_term_slots), nb::is_final(), kTermDoc);
    // Stored as soon as the class exists, since `is_term` and `term_object` read it. The class is
    // final, so no Python subclass can add state that copying through `term_object` would lose.
    g_term_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_term_methods) && add_getsets(cls.ptr(), g_term_getsets);
  });
}

}  // namespace tessmar::py::expression
