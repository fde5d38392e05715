"""Python callables registered as functions of the expression language.

Each test registers under its own names and removes them afterwards: the
registry is process-wide.
"""

import subprocess
import sys
import textwrap

import pyarrow as pa
import pyarrow.compute as pc
import pytest

from tessmar._native import (
    Field,
    Term,
    register_user_function,
    unregister_user_function,
    user_function_signature,
    user_functions,
)

SCHEMA = pa.schema([pa.field("a", pa.int64()), pa.field("s", pa.utf8())])
ROOT = pa.field("row", pa.struct(list(SCHEMA)), nullable=False)


def bound(text, root=ROOT):
    return Term(text).bind(root)


def batch_of(a, s=None):
    s = s if s is not None else [None] * len(a)
    return pa.record_batch([pa.array(a, pa.int64()), pa.array(s, pa.utf8())], schema=SCHEMA)


@pytest.fixture
def registered():
    names = []

    def register(*args, **kwargs):
        field = register_user_function(*args, **kwargs)
        names.append(field.name)
        return field

    yield register
    for name in names:
        unregister_user_function(name)


class Exported:
    """An Arrow array behind the PyCapsule protocol alone."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


def test_names_are_lower_cased_listed_sorted_and_replaced(registered):
    signature = registered("Math", "Twice", ["x: int64"], "int64", lambda x: 2 * x)
    registered("math", "a_b", ["x: int64"], "int64", lambda x: x)
    assert signature.name == "math.twice"
    listed = user_functions()
    assert listed == sorted(listed) and listed.count("math.twice") == 1
    assert listed.index("math.a_b") < listed.index("math.twice")
    for text in ("math.twice(a)", "MATH.TWICE(a)", "Math.Twice(a)"):
        assert bound(text).eval({"a": 2}) == 4
    assert user_function_signature("MATH.Twice") == signature

    # Bound before the second registration, answered by the second callable.
    b = bound("math.twice(a)")
    registered("math", "twice", ["x: int64"], "int64", lambda x: 3 * x)
    assert user_functions().count("math.twice") == 1
    assert b.eval({"a": 2}) == 6

    assert unregister_user_function("Math.Twice") is True
    assert unregister_user_function("math.twice") is False
    assert user_function_signature("math.twice") is None
    with pytest.raises(ValueError) as info:
        b.eval({"a": 2})
    assert str(info.value) == (
        "invalid record value at $: expected a registered function for math.twice, got none; "
        "register it before binding")


def identity(*values):
    return values[0]


@pytest.mark.parametrize("args, kwargs, error, text", [
    (("my-ns", "f", [], "int64"), {}, ValueError,
     'invalid record value at $.function: expected an identifier as the function namespace, got "my-ns"'),
    (("ns", "2f", [], "int64"), {}, ValueError,
     'invalid record value at $.function: expected an identifier as the function name, got "2f"'),
    (("ns", "f", ["x: int64"], "int64"), {"defaults": {"y": 1}}, ValueError,
     'expected a default for one of the parameters, got "y"'),
    (("ns", "f", ["a: int64", "b: int64"], "int64"), {"defaults": {"a": 1}}, ValueError,
     "invalid record value at $.ns.f.b: expected every parameter after a defaulted one to carry a default too"),
    (("ns", "f", ["x: int64", "X: int64"], "int64"), {}, ValueError,
     'invalid record value at $.ns.f: expected each parameter once, got "X" twice'),
    (("ns", "f", ["x: int8"], "int64"), {"defaults": {"x": 300}}, ValueError,
     "invalid record value at $: expected a whole number the declared width can hold, got i64"),
    ((1, "f", [], "int64"), {}, TypeError, "argument 'namespace'"),
    (("ns", b"f", [], "int64"), {}, TypeError, "argument 'name'"),
    (("ns", "f", [], "int64"), {"defaults": [("x", 1)]}, TypeError, "argument 'defaults'"),
    (("ns", "f", ["x: int64"], "int64"), {"defaults": {1: 1}}, TypeError, "argument 'defaults'"),
    (("ns", "f", [], "int64"), {"vectorized": 1}, TypeError, "argument 'vectorized'"),
    (("ns", "f", 5, "int64"), {}, TypeError, "not iterable"),
    (("ns", "f", [5], "int64"), {}, TypeError, "expected a tessmar.Field"),
])
def test_refusals_register_nothing(args, kwargs, error, text):
    namespace, name, parameters, returns = args
    with pytest.raises(error) as info:
        register_user_function(namespace, name, parameters, returns, identity, **kwargs)
    if error is ValueError:
        assert str(info.value) == text
    else:
        assert text in str(info.value)
    assert "ns.f" not in user_functions()


def test_names_to_look_up_must_be_spelled_with_a_dot():
    for function in (unregister_user_function, user_function_signature):
        with pytest.raises(ValueError) as info:
            function("nodot")
        assert str(info.value) == (
            'invalid record value at $.function: expected a function spelled `namespace.name`, got "nodot"')
        with pytest.raises(ValueError, match='got "b.c"'):
            function("a.b.c")
        with pytest.raises(TypeError, match="argument 'name'"):
            function(1)
    assert unregister_user_function("ns.never") is False
    assert user_function_signature("ns.never") is None


def test_signature_field(registered):
    parameters = Field("p", pa.struct([pa.field("a", pa.int64(), nullable=False), pa.field("b", pa.utf8())]))
    signature = registered("ns", "f", parameters, Field("r", "float64", False), identity, defaults={"B": "x"})
    assert signature.name == "ns.f" and signature.nullable is False
    assert [child.name for child in signature] == ["a", "b"]
    assert signature.metadata["FUNCTION:returns"] == "float64 not null"
    assert signature["b"].metadata["FUNCTION:default"] == "'x'"
    assert "FUNCTION:default" not in signature["a"].metadata
    assert user_function_signature("ns.f") == signature

    # A return given as a data type is nullable; a field of no struct declares no parameter.
    other = registered("ns", "g", Field("p", "int64"), "int32", lambda: 1)
    assert other.metadata["FUNCTION:returns"] == "int32 null"
    assert len(other) == 0
    assert bound("ns.g()").eval({"a": None}) == 1


def test_defaults_arity_and_null_arguments(registered):
    seen = []

    def f(a, b):
        seen.append((a, b))
        return a + len(b)

    registered("ns", "f", [Field("a", "int64", False), "b: utf8"], "int64", f, defaults={"b": "xy"})
    assert bound("ns.f(a)").eval({"a": 1}) == 3
    assert bound("ns.f(a, 'abc')").eval({"a": 1}) == 4
    assert bound("ns.f(1, s)").eval({"s": "q"}) == 2
    assert seen == [(1, "xy"), (1, "abc"), (1, "q")]
    for text, count in (("ns.f()", 0), ("ns.f(a, s, a)", 3)):
        with pytest.raises(ValueError) as info:
            bound(text)
        assert str(info.value) == f"invalid record value at $: expected ns.f to take 1 to 2, got {count} argument(s)"

    # A null for the non-nullable a answers null without a call, in both tiers.
    seen.clear()
    b = bound("ns.f(a)")
    assert b.field.nullable is True
    assert b.eval({"a": None}) is None
    assert b.evaluate_arrow_batch(batch_of([None, 2])).to_pylist() == [None, 4]
    assert seen == [(2, "xy")]
    # A nullable parameter receives the null.
    registered("ns", "n", ["x: int64"], "bool", lambda x: x is None)
    assert bound("ns.n(a)").evaluate_arrow_batch(batch_of([None, 2])).to_pylist() == [True, False]


def bound_error(text, row):
    """The text the row tier fails with for one row."""
    with pytest.raises(ValueError) as info:
        bound(text).eval(row)
    return str(info.value)


def test_batches_of_every_road_answer_alike(registered):
    import datetime

    # Plain columns longer than one window of rows.
    registered("ns", "inc", ["x: int64"], "int64", lambda x: x + 1)
    many = bound("ns.inc(a)").evaluate_arrow_batch(batch_of(list(range(70_000))))
    assert many.to_pylist() == list(range(1, 70_001))
    # Answers of the return type's own Python class, of another class, and mixed.
    registered("ns", "up", [Field("s", "utf8", False)], "utf8", lambda s: s.upper())
    registered("ns", "half", ["x: int64"], "float64", lambda x: x / 2 if x % 2 else x // 2)
    registered("ns", "wide", ["x: int64"], "int8", lambda x: x * 100)
    texts = batch_of([1, 2, 3], ["a", None, "bc"])
    assert bound("ns.up(s)").evaluate_arrow_batch(texts).to_pylist() == ["A", None, "BC"]
    assert bound("ns.half(a)").evaluate_arrow_batch(texts).to_pylist() == [0.5, 1.0, 1.5]
    assert bound("ns.wide(a)").evaluate_arrow_batch(batch_of([1])).to_pylist() == [100]
    with pytest.raises(ValueError) as info:
        bound("ns.wide(a)").evaluate_arrow_batch(batch_of([1, 2]))
    assert str(info.value) == bound_error("ns.wide(a)", {"a": 2})
    # A date parameter goes row by row, its values as the row tier gives them.
    registered("ns", "year", [Field("d", "date32", False)], "int32", lambda d: d.year)
    dates = pa.record_batch([pa.array([datetime.date(2024, 5, 1), None], pa.date32())], names=["d"])
    root = pa.field("row", pa.struct(list(dates.schema)), nullable=False)
    assert bound("ns.year(d)", root).evaluate_arrow_batch(dates).to_pylist() == [2024, None]
    # A column that does not fit its parameter fails at the value that does not.
    registered("ns", "small", ["x: int8"], "int64", lambda x: x)
    assert bound("ns.small(a)").evaluate_arrow_batch(batch_of([1, None, 2])).to_pylist() == [1, None, 2]
    with pytest.raises(ValueError) as info:
        bound("ns.small(a)").evaluate_arrow_batch(batch_of([1, 300]))
    assert str(info.value) == (
        "invalid record value at $.ns.small.x: expected a whole number the declared width can hold, got i64")


@pytest.mark.parametrize(
    "name, dtype, values",
    [
        ("bool", pa.bool_(), [True, None, False]),
        ("int8", pa.int8(), [-128, None, 127]),
        ("uint32", pa.uint32(), [2**32 - 1, None, 0]),
        ("uint64", pa.uint64(), [2**64 - 1, None, 2**63]),
        ("float32", pa.float32(), [0.1, None, -1.5]),
        ("float64", pa.float64(), [1e300, None, -0.0]),
        ("utf8", pa.utf8(), ["ä€😀", None, ""]),
        ("large_utf8", pa.large_utf8(), ["x" * 40, None, "yz"]),
    ],
)
def test_row_calls_receive_the_values_pyarrow_gives(registered, name, dtype, values):
    # Longer than one window of rows, and read from an offset.
    array = pa.array(values * 22_000, dtype).slice(1)
    data = pa.record_batch([array], names=["x"])
    root = pa.field("row", pa.struct(list(data.schema)), nullable=False)
    seen = []
    registered("ns", "see", [f"x: {name}"], "int64", lambda x: seen.append(x) or len(seen))
    out = bound("ns.see(x)", root).evaluate_arrow_batch(data)
    assert [repr(x) for x in seen] == [repr(x) for x in array.to_pylist()]
    assert out.to_pylist() == list(range(1, len(array) + 1))


@pytest.mark.parametrize(
    "returns, answer",
    [
        ("int8", lambda x: x * 40),
        ("int8", lambda x: x * 100),
        ("uint8", lambda x: x * 10),
        ("uint64", lambda x: 2**63 + x * x),
        ("uint64", lambda x: 2**64 - x),
        ("int64", lambda x: 2**63 - 1 + (x > 2)),
        ("float64", lambda x: x / 3),
        ("bool", lambda x: x > 1),
        ("int16", lambda x: None if x == 3 else x),
    ],
)
def test_row_answers_of_each_output_type_read_as_the_row_tier_reads_them(registered, returns, answer):
    registered("ns", "out", ["x: int64"], returns, lambda x: None if x is None else answer(x))
    b = bound("ns.out(a)")
    values = [1, None, 3, -2]
    try:
        batch = b.evaluate_arrow_batch(batch_of(values)).to_pylist()
    except ValueError as error:
        batch = str(error)
    try:
        rows = [b.eval({"a": v}) for v in values]
    except ValueError as error:
        rows = str(error)
    assert batch == rows


def test_a_row_function_may_evaluate_its_own_term(registered):
    # The inner evaluations read rows of their own: the outer row keeps its values.
    def depth(x):
        return 0 if x == 0 else b.eval({"a": x - 1, "s": "t" * x})

    registered("ns", "depth", ["x: int64"], "int64", depth)
    b = bound("ns.depth(a) + a + length(s)")
    assert b.eval({"a": 3, "s": "abc"}) == (3 + 3) + (2 + 3) + (1 + 2) + (0 + 1)


def test_exceptions_fail_the_evaluation_with_their_text(registered):
    def boom(x):
        raise ZeroDivisionError("no room")

    registered("ns", "boom", ["x: int64"], "int64", boom)
    registered("ns", "late", ["x: int64"], "int64", lambda x: "early" if x == 1 else 1 // 0)
    registered("ns", "text", ["x: int64"], "int64", lambda x: "many")
    registered("ns", "nc", ["x: int64"], "int64", 5)
    b = bound("ns.boom(a)")
    for run in (lambda: b.eval({"a": 1}), lambda: b.evaluate_arrow_batch(batch_of([1]))):
        with pytest.raises(ValueError) as info:
            run()
        assert str(info.value) == "invalid record value at $.ns.boom: ZeroDivisionError: no room"
    # The first failure in row order: the answer of row 0 before the exception of row 1.
    with pytest.raises(ValueError) as info:
        bound("ns.late(a)").evaluate_arrow_batch(batch_of([1, 2]))
    assert str(info.value) == bound_error("ns.late(a)", {"a": 1})
    with pytest.raises(ValueError, match="TypeError: 'int' object is not callable"):
        bound("ns.nc(a)").eval({"a": 1})
    # An answer the return type cannot hold.
    with pytest.raises(ValueError) as info:
        bound("ns.text(a)").eval({"a": 1})
    assert str(info.value) == "invalid record value at $: expected a whole number, got string"


def test_vectorised_calls(registered):
    calls = []

    def twice(*arrays):
        calls.append([type(array) for array in arrays])
        return Exported(pc.multiply(arrays[0], 2))

    registered("ns", "twice", ["x: int32", "y: int64"], "int64", twice, vectorized=True, defaults={"y": 0})
    out = bound("ns.twice(a)").evaluate_arrow_batch(batch_of([1, None, 3]))
    assert out.type == pa.int64() and out.to_pylist() == [2, None, 6]
    # Once per batch, each argument cast to its parameter; defaults are not passed.
    assert calls == [[pa.Int32Array]]
    kept = bound("ns.twice(a) > 2").filter_arrow_batch(batch_of([1, 2, 3]))
    assert kept.column(0).to_pylist() == [2, 3]

    # A value that does not fit its parameter, or an answer that does not fit the return type, fails the call.
    registered("ns", "same", ["x: int8"], "int64", lambda x: x, vectorized=True)
    registered("ns", "words", ["x: int64"], "int64", lambda x: pa.array(["a"] * len(x)), vectorized=True)
    for text, values, message in (("ns.same(a)", [1, 300], "300 not in range"),
                                  ("ns.words(a)", [1], "Failed to parse string: 'a'")):
        with pytest.raises(ValueError, match=message):
            bound(text).evaluate_arrow_batch(batch_of(values))
    assert bound("ns.same(a)").evaluate_arrow_batch(batch_of([1, None])).to_pylist() == [1, None]

    registered("ns", "short", ["x: int64"], "int64", lambda x: pa.array([1]), vectorized=True)
    registered("ns", "scalar", ["x: int64"], "int64", lambda x: 5, vectorized=True)
    with pytest.raises(ValueError) as info:
        bound("ns.short(a)").evaluate_arrow_batch(batch_of([1, 2, 3]))
    assert str(info.value) == "incompatible Arrow record schema: user function ns.short answered 1 rows for a batch of 3"
    with pytest.raises(ValueError) as info:
        bound("ns.scalar(a)").evaluate_arrow_batch(batch_of([1, 2, 3]))
    assert str(info.value).startswith("invalid record value at $.ns.scalar: TypeError: expected a pyarrow.Array")


NO_DEADLOCK = textwrap.dedent("""
    import threading
    import pyarrow as pa
    from tessmar._native import Term, register_user_function

    register_user_function("ns", "pos", ["x: int64"], "bool", lambda x: x > 0)
    schema = pa.schema([pa.field("a", pa.int64())])
    root = pa.field("row", pa.struct(list(schema)), nullable=False)
    batches = [pa.record_batch([pa.array(range(-50, 50))], schema=schema) for _ in range(20)]
    predicate = Term("ns.pos(a)").bind(root)

    def drain(out):
        reader = predicate.filter_arrow_reader(pa.RecordBatchReader.from_batches(schema, batches))
        out.append(reader.read_all().num_rows)

    rows = []
    # Made here, iterated on a second thread while this one waits.
    reader = predicate.filter_arrow_reader(pa.RecordBatchReader.from_batches(schema, batches))
    worker = threading.Thread(target=lambda: rows.append(reader.read_all().num_rows))
    worker.start()
    worker.join()
    # Several threads calling the function at once.
    workers = [threading.Thread(target=drain, args=(rows,)) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print(rows)
""")


def test_row_functions_on_other_threads_do_not_deadlock():
    done = subprocess.run([sys.executable, "-c", NO_DEADLOCK], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str([49 * 20] * 5)
    # The callables are let go at exit, and the bound term their globals reach with them.
    assert "leaked" not in done.stderr


def test_functions_over_large_batches_run_once_per_row_in_order(registered):
    # Batches this large are otherwise answered in row slices side by side:
    # a registered function still sees one call per row, in row order, and
    # a vectorised one the whole batch at once.
    rows = 300_000
    seen, lengths = [], []

    def row(x):
        seen.append(x)
        return x % 3

    def whole(x):
        lengths.append(len(x))
        return pc.bit_wise_and(x, 1)

    registered("ns", "row", ["x: int64"], "int64", row)
    registered("ns", "whole", ["x: int64"], "int64", whole, vectorized=True)
    data = batch_of(list(range(rows)))
    kept = bound("ns.row(a) = 1 and a > 10").filter_arrow_batch(data)
    assert seen == list(range(rows))
    assert kept.column(0).to_pylist() == [x for x in range(11, rows) if x % 3 == 1]
    kept = bound("ns.whole(a) = 1").filter_arrow_batch(data)
    assert lengths == [rows]
    assert kept.num_rows == rows // 2
