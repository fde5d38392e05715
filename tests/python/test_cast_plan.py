"""ArrowCastPlan: casts compiled once from a source layout and applied to many columns."""
import inspect
from decimal import Context, Decimal
import threading

import pyarrow as pa
import pytest
from arrow_strategies import exact_decimal

import tessmar


@pytest.fixture(scope="module")
def Plan(native):
    return native.ArrowCastPlan


def test_class_facts(native, Plan):
    assert tessmar.ArrowCastPlan is Plan
    assert str(inspect.signature(Plan)) == (
        "(source, target, *, safe=True, nullability='default', representation='value')"
    )
    assert str(inspect.signature(Plan.apply)) == "(self, /, serie)"
    assert str(inspect.signature(Plan.preflight)) == "(self, /)"
    with pytest.raises(TypeError):
        type("Sub", (Plan,), {})
    plan = Plan("v: utf8", "v: int64")
    for name in ["source", "target", "safe", "nullability", "representation", "is_identity"]:
        with pytest.raises(AttributeError):
            setattr(plan, name, None)


def test_doc_texts(Plan):
    assert Plan.__doc__.split("\n\n")[0] == "One Arrow cast compiled from a source field and a target field."
    docs = {name: getattr(Plan, name).__doc__ for name in
            ["source", "target", "safe", "nullability", "representation", "is_identity", "preflight"]}
    assert docs == {
        "source": "The Arrow field an input must lay out as",
        "target": "The field every cast lands under",
        "safe": "Whether a present value that does not convert becomes null.",
        "nullability": "The policy for a declared value the source cannot fill.",
        "representation": "What a same-width pair carries.",
        "is_identity": "Whether the plan hands every input of its source layout straight back.",
        "preflight": "Run the plan over no rows, so a failure surfaces before any exist.",
    }


def test_defaults_and_getters(native, Plan):
    plan = Plan("v: utf8", "w: int64")
    assert (plan.safe, plan.nullability, plan.representation, plan.is_identity) == (True, "default", "value", False)
    assert isinstance(plan.source, pa.Field)
    assert plan.source.name == "v" and plan.source.type == pa.utf8()
    target = plan.target
    assert isinstance(target, native.Field) and target.name == "w"
    assert target is not plan.target
    assert repr(plan) == 'ArrowCastPlan(target="w", safe=True, nullability="default", representation="value")'
    quoted = Plan('"a\\"b": utf8', '"a\\"b": int64', safe=False, representation="bits")
    assert repr(quoted) == (
        'ArrowCastPlan(target="a\\"b", safe=False, nullability="default", representation="bits")'
    )


@pytest.mark.parametrize(
    "keyword, token, expected",
    [
        ("nullability", " STRICT\n", "strict"),
        ("nullability", "Default", "default"),
        ("representation", "VALUE", "value"),
        ("representation", "Bits", "bits"),
    ],
)
def test_option_tokens(Plan, keyword, token, expected):
    plan = Plan("v: int32", "v: int64", **{keyword: token})
    assert getattr(plan, keyword) == expected


@pytest.mark.parametrize(
    "keyword, token, message",
    [
        ("nullability", " Bogus", 'invalid nullability expression at byte 0: expected one of default, strict, got " Bogus"'),
        ("nullability", "", 'invalid nullability expression at byte 0: expected one of default, strict, got ""'),
        ("nullability", "\u017ftrict", "expected one of default, strict, got"),
        ("representation", "bit", 'invalid representation expression at byte 0: expected one of value, bits, got "bit"'),
        ("representation", "va\tlue", 'got "va\\tlue"'),
    ],
)
def test_option_refusals(Plan, keyword, token, message):
    with pytest.raises(ValueError) as caught:
        Plan("v: int32", "v: int64", **{keyword: token})
    assert message in str(caught.value)


def test_argument_refusals(Plan):
    with pytest.raises(TypeError, match="expected a tessmar.Field, dataclass, field string, or PyArrow Field") as caught:
        Plan(3, "v: int64")
    assert caught.value.__notes__ == ["while processing 'source'"]
    with pytest.raises(TypeError) as caught:
        Plan("v: int64", object())
    assert caught.value.__notes__ == ["while processing 'target'"]
    with pytest.raises(TypeError) as caught:
        Plan("v: int64", "v: int64", safe=1)
    assert caught.value.__notes__ == ["while processing 'safe'"]
    with pytest.raises(TypeError) as caught:
        Plan("v: int64", "v: int64", nullability=1)
    assert caught.value.__notes__ == ["while processing 'nullability'"]
    with pytest.raises(TypeError):
        Plan("v: int64", "v: int64", True)
    # None stands for a left-out option.
    plan = Plan("v: int64", "v: int64", safe=None, nullability=None, representation=None)
    assert (plan.safe, plan.nullability, plan.representation) == (True, "default", "value")


def test_sources_of_every_kind(native, Plan):
    field = native.Field.from_str("field(\"v\",int32,nullable=true,metadata={})")
    for source in [field, "v: int32", pa.field("v", pa.int32())]:
        plan = Plan(source, "v: int64")
        assert plan.source == pa.field("v", pa.int32())
        assert plan.apply(pa.array([1, None], pa.int32())).as_py() == [1, None]


def test_text_into_integers_safe_and_unsafe(Plan):
    assert Plan("v: utf8", "v: int64").apply(pa.array(["1", "", "x"])).as_py() == [1, None, None]
    with pytest.raises(ValueError, match="x"):
        Plan("v: utf8", "v: int64", safe=False).apply(pa.array(["1", "2", "x"]))


def test_safe_nulls_exactly_the_refused_rows_when_most_are(Plan):
    # Nine rows in ten refused, nulls among them, and a slice that starts past the array's first row.
    values = [None if i % 7 == 0 else (i % 100 if i % 10 == 0 else (1000 + i) * (-1) ** i) for i in range(3000)]
    ints = pa.array(values, pa.int64()).slice(3)
    assert Plan("v: int64", "v: int8").apply(ints).as_py() == [
        v if v is not None and -128 <= v <= 127 else None for v in values[3:]]
    texts = pa.array([None if v is None else str(v) if i % 10 == 0 else f"{v}x" for i, v in enumerate(values)])
    assert Plan("v: utf8", "v: int64").apply(texts.slice(3)).as_py() == [
        v if i % 10 == 0 else None for i, v in enumerate(values) if i >= 3]
    for plan, column in [(Plan("v: int64", "v: int8", safe=False), ints), (Plan("v: utf8", "v: int64", safe=False),
                                                                         texts)]:
        with pytest.raises(ValueError):
            plan.apply(column)


# Dictionaries of views decoded into plain layouts: keys of every width, null
# keys, a key naming a null value, values past a view's inline bytes, and
# windows of both the keys and the values.
_LONG = "past twelve inline bytes"


@pytest.mark.parametrize("keys", [pa.int8(), pa.uint32(), pa.int64()])
@pytest.mark.parametrize("values, targets", [
    (pa.array(["a", None, _LONG, "z"], pa.string_view()), [pa.string_view(), pa.string(), pa.large_string()]),
    (pa.array([b"a", None, _LONG.encode(), b"z"], pa.binary_view()), [pa.binary_view(), pa.binary()]),
])
def test_dictionaries_of_views_decode_into_plain_layouts(Plan, keys, values, targets):
    for dictionary in (values, values.slice(1)):
        indices = pa.array([0, None, 2, 1, 0, 2], keys)
        for column in (pa.DictionaryArray.from_arrays(indices, dictionary),
                       pa.DictionaryArray.from_arrays(indices, dictionary).slice(2)):
            want = [None if k is None else dictionary[k].as_py() for k in column.indices.to_pylist()]
            for target in targets:
                got = Plan(pa.field("v", column.type), pa.field("v", target)).apply(column).into_arrow_array()
                got.validate(full=True)
                assert got.type == target and got.to_pylist() == want


@pytest.mark.parametrize("source", [pa.string_view(), pa.string(), pa.large_string()])
@pytest.mark.parametrize("keys", [pa.int8(), pa.uint32()])
def test_plain_texts_encode_into_dictionaries_of_views(Plan, source, keys):
    # A polars categorical stored, the rows written again: the library encodes no views.
    rows = ["a", None, _LONG, "a"]
    target = pa.dictionary(keys, pa.string_view())
    got = Plan(pa.field("v", source), pa.field("v", target)).apply(pa.array(rows).cast(source)).into_arrow_array()
    got.validate(full=True)
    assert got.type == target and got.to_pylist() == rows


def test_ordered_dictionaries_apply_and_stay_ordered(native, Plan):
    # polars' enums cross as ordered dictionaries.
    ordered = pa.DictionaryArray.from_arrays(pa.array([0, 1, None], pa.int8()), pa.array(["a", "b"]), ordered=True)
    assert native.Serie.from_arrow_array(ordered).into_arrow_array().type == ordered.type
    assert Plan(pa.field("v", ordered.type), "v: utf8").apply(ordered).as_py() == ["a", "b", None]
    same = Plan(pa.field("v", ordered.type), pa.field("v", ordered.type)).apply(ordered).into_arrow_array()
    assert same.type == ordered.type and same.to_pylist() == ["a", "b", None]


@pytest.mark.parametrize("target, default", [
    (pa.string_view(), ""), (pa.binary_view(), b""), (pa.list_(pa.string_view()), []),
    (pa.struct([("k", pa.string_view())]), {"k": None}), (pa.dictionary(pa.int32(), pa.string_view()), ""),
])
def test_absent_columns_of_views_take_their_default(native, Plan, target, default):
    # The default row is repeated over the rows; the library takes no views.
    wanted = pa.schema([("a", pa.int64()), pa.field("s", target, nullable=False)])
    out = Plan(pa.schema([("a", pa.int64())]), native.Field.from_arrow_schema(wanted)).apply(
        pa.record_batch({"a": [1, 2]})).into_arrow_batch()
    out.validate(full=True)
    assert out.column(1).type == target and out.column(1).to_pylist() == [default, default]


def test_apply_reads_each_column_kind(native, Plan):
    plan = Plan("v: utf8", "n: int64")
    serie = plan.apply(pa.array(["1", "2"]))
    assert type(serie) is native.Serie and serie.field.name == "n" and serie.as_py() == [1, 2]
    # A Serie of the source layout under another name is cast under the target.
    again = plan.apply(Plan("x: utf8", "x: utf8").apply(pa.array(["7"])))
    assert again.field.name == "n" and again.as_py() == [7]
    chunked = plan.apply(pa.chunked_array([["1"], ["2", "y"]]))
    assert type(chunked) is native.ChunkedSerie
    assert chunked.num_chunks == 2 and chunked.as_py() == [1, 2, None] and chunked.field.name == "n"
    cs = native.ChunkedSerie.from_arrow_chunked_array(pa.chunked_array([["3"], ["4"]]))
    assert plan.apply(cs).as_py() == [3, 4]
    none = plan.apply(native.ChunkedSerie.empty("v: utf8"))
    assert none.num_chunks == 0 and none.field.name == "n"


def test_schema_sources_and_batches(native, Plan):
    schema = pa.schema([("a", pa.int32()), ("b", pa.utf8())])
    plan = Plan(schema, "row: struct<a: int64, b: utf8>")
    assert plan.source.name == "row" and not plan.source.nullable
    assert plan.source.type == pa.struct([("a", pa.int32()), ("b", pa.utf8())])
    batch = pa.record_batch([pa.array([1, 2], pa.int32()), pa.array(["x", None])], schema=schema)
    serie = plan.apply(batch)
    assert type(serie) is not native.ChunkedSerie
    assert serie.as_py() == [{"a": 1, "b": "x"}, {"a": 2, "b": None}]
    table = pa.Table.from_batches([batch, batch.slice(0, 1)])
    chunked = plan.apply(table)
    assert type(chunked) is native.ChunkedSerie
    assert chunked.num_chunks == native.ChunkedSerie.from_(table).num_chunks
    assert chunked.as_py() == serie.as_py() + serie.as_py()[:1]


def test_incompatible_layouts(native, Plan):
    plan = Plan("v: utf8", "v: int64")
    with pytest.raises(ValueError) as caught:
        plan.apply(pa.array([1, 2]))
    assert str(caught.value) == (
        'incompatible Arrow record schema: column "item" lays out as int64, '
        "and this cast plan was compiled for string"
    )
    with pytest.raises(ValueError, match="lays out as int64"):
        plan.apply(pa.chunked_array([[1]]))
    with pytest.raises(ValueError, match="lays out as struct"):
        plan.apply(pa.record_batch([pa.array([1])], names=["a"]))
    with pytest.raises(TypeError, match="got object"):
        plan.apply(object())
    # Like every refusal of the planner, the text names the target's keyword alone.
    with pytest.raises(ValueError) as caught:
        Plan(pa.field("a", pa.binary(4)), native.Field("b", "fixed_binary(8)"))
    assert str(caught.value) == (
        "unsupported Arrow record datatype fixed_binary: a fixed binary of 4 bytes holds a different payload "
        "than fixed_binary, so it is a value change rather than a framing change"
    )


def test_identity_plans(native, Plan):
    same = Plan("v: int64", "v: int64")
    assert same.is_identity
    column = same.apply(pa.array([1, 2]))
    assert same.apply(column).field == column.field and same.apply(column).as_py() == [1, 2]
    renamed = Plan("v: int64", "w: int64")
    assert renamed.is_identity and renamed.apply(column).field.name == "w"
    # Identity ignores the target's nullability: a column under another
    # field still runs the cast, so a required target fills its nulls (or,
    # strict, refuses them).
    required = Plan("v: int64", "v: int64 not null")
    assert required.is_identity
    filled = required.apply(pa.array([1, None]))
    assert filled.as_py() == [1, 0] and not filled.field.nullable
    with pytest.raises(ValueError, match="holds 1 null values"):
        Plan("v: int64", "v: int64 not null", nullability="strict").apply(pa.array([1, None]))
    for token in ["strict", "STRICT"]:
        assert not Plan("v: int64", "v: int64", nullability=token).is_identity


def test_preflight(Plan):
    assert Plan("v: utf8", "v: int64").preflight() is None
    # Values never reach preflight: a plan that refuses them later passes.
    assert Plan("v: utf8", "v: int64", safe=False).preflight() is None


def test_failed_apply_leaves_plan_usable(Plan):
    plan = Plan("v: utf8", "v: int64", safe=False)
    with pytest.raises(ValueError):
        plan.apply(pa.array(["z"]))
    assert plan.apply(pa.array(["5"])).as_py() == [5]


def test_threads_share_one_plan(Plan):
    plan = Plan("v: utf8", "v: int64")
    arrays = [pa.array([str(i), "x", str(i * 2)] * 1000) for i in range(8)]
    results = [None] * 8
    errors = []

    def work(i):
        try:
            for _ in range(5):
                results[i] = plan.apply(arrays[i]).as_py()[:3]
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == [[i, None, i * 2] for i in range(8)]


def test_large_cast_runs_in_windows(Plan):
    rows = 2_000_000
    cast = Plan("v: int32", "v: int64").apply(pa.array(range(rows), pa.int32()))
    assert len(cast) == rows


def test_numpy_booleans_are_booleans(Plan):
    np = pytest.importorskip("numpy")
    assert Plan("v: utf8", "v: int64", safe=np.bool_(False)).safe is False
    assert Plan("v: utf8", "v: int64", safe=np.bool_(True)).safe is True


def test_extension_layouts(Plan):
    codes = Plan("v: utf8", "v: isin").apply(pa.array(["US0378331005", "bad"]))
    assert codes.as_py() == ["US0378331005", None] and str(codes.field.dtype) == "isin"
    back = Plan("v: isin", "v: utf8")
    assert back.source.metadata[b"ARROW:extension:name"] == b"tessmar.isin"
    assert back.apply(codes).as_py() == ["US0378331005", None]
    # Plain text has the storage type but not the extension: another layout.
    with pytest.raises(ValueError, match="incompatible Arrow record schema"):
        back.apply(pa.array(["US0378331005"]))


def test_schema_source_keeps_its_metadata(Plan):
    schema = pa.schema([pa.field("a", pa.int32())], metadata={"k": "v"})
    assert Plan(schema, "row: struct<a: int64> not null").source.metadata == {b"k": b"v"}


def _runs(ends, values, ends_type=pa.int32()):
    return pa.RunEndEncodedArray.from_arrays(pa.array(ends, ends_type), values)


_FLAGS = pa.UnionArray.from_dense(pa.array([0, 1], pa.int8()), pa.array([0, 0], pa.int32()),
                                  [pa.array([None], pa.int64()), pa.array(["s"])], ["n", "s"], [0, 1])


@pytest.mark.parametrize("array, rows", [
    (_runs([2, 3, 5], pa.array([7, None, 8])), [7, 7, 0, 8, 8]),
    (_runs([1, 3, 4], pa.array([None, 5, None]), pa.int16()), [0, 5, 5, 0]),
    (_runs([1, 3, 4], pa.array([None, 5, None]), pa.int64()), [0, 5, 5, 0]),
    (_runs([2, 4, 6], pa.array([1, None, 3])).slice(1, 4), [1, 0, 0, 3]),
    (_runs([3], pa.array([None], pa.int64())), [0, 0, 0]),
    (_runs([2, 3], pa.array(["a", None])), ["a", "a", ""]),
    (_runs([2, 3], pa.array(["a", None], pa.string_view())), ["a", "a", ""]),
    (_runs([2, 3], pa.array([True, None])), [True, True, False]),
    (_runs([2, 3], pa.DictionaryArray.from_arrays(pa.array([0, None], pa.int8()), pa.array(["x"]))), ["x", "x", ""]),
    (_runs([1, 3], _FLAGS), [0, "s", "s"]),
], ids=["int64", "int16 ends", "int64 ends", "sliced", "all null", "utf8", "string_view", "bool", "dictionary",
        "dense union"])
def test_run_end_nulls_under_a_required_field_take_the_default_as_plain_columns_do(Plan, array, rows):
    target = pa.field("v", array.type, nullable=False)
    out = Plan(pa.field("v", array.type), target).apply(array).into_arrow_array()
    out.validate(full=True)
    assert out.type == array.type and out.to_pylist() == rows
    with pytest.raises(ValueError, match=r"^required Arrow field \$\.v holds \d+ null values$"):
        Plan(pa.field("v", array.type), target, nullability="strict").apply(array)


def test_run_end_nulls_under_null_parent_rows_stay_null_as_plain_columns_do(Plan):
    # The run of nulls over rows 1..3 is cut where the struct's null row 1 ends.
    parents = pa.array([False, True, False, False, False])
    for x in [_runs([1, 4, 5], pa.array([1, None, 2])), pa.array([1, None, None, None, 2])]:
        source = pa.StructArray.from_arrays([x], names=["x"], mask=parents)
        target = pa.field("v", pa.struct([pa.field("x", x.type, nullable=False)]))
        out = Plan(pa.field("v", source.type), target).apply(source).into_arrow_array()
        out.validate(full=True)
        assert out.to_pylist() == [{"x": 1}, None, {"x": 0}, {"x": 0}, {"x": 2}]
        assert out.field("x").to_pylist() == [1, None, 0, 0, 2]
    # A required field the source lacks: the default at present rows, null under null ones.
    source = pa.array([{"a": 1}, None, {"a": 3}], pa.struct([pa.field("a", pa.int64())]))
    for added in [pa.run_end_encoded(pa.int16(), pa.int64()), pa.int64()]:
        target = pa.field("v", pa.struct([pa.field("a", pa.int64()), pa.field("added", added, nullable=False)]))
        out = Plan(pa.field("v", source.type), target).apply(source).into_arrow_array()
        out.validate(full=True)
        assert out.field("added").type == added and out.field("added").to_pylist() == [0, None, 0]


_RUN_MEMBER = _runs([2, 3, 5], pa.array([7, None, 9]))
_DENSE = pa.UnionArray.from_dense(pa.array([0, 1, 0, 1, 1, 1], pa.int8()), pa.array([0, 0, 1, 1, 2, 4], pa.int32()),
                                  [pa.array([1, 2]), _RUN_MEMBER], ["i", "r"], [0, 1])
_SPARSE = pa.UnionArray.from_sparse(pa.array([1, 0, 1, 1, 0], pa.int8()), [pa.array([1, 2, 3, 4, 5]), _RUN_MEMBER],
                                    ["i", "r"], [0, 1])


def _views(offsets, sizes, values, mask=None, large=False):
    cls, width = (pa.LargeListViewArray, pa.int64()) if large else (pa.ListViewArray, pa.int32())
    return cls.from_arrays(pa.array(offsets, width), pa.array(sizes, width), values, mask=mask)


@pytest.mark.parametrize("array, target", [
    (_views([3, 0], [2, 3], _DENSE), pa.list_(_DENSE.type)),
    (_views([3, 0, 5], [2, 3, 1], _DENSE, mask=pa.array([False, True, False])), pa.large_list(_DENSE.type)),
    (_views([3, 0], [2, 3], _DENSE, large=True), pa.list_(_DENSE.type)),
    (_views([3, 0, 1], [2, 3, 2], _DENSE).slice(1, 2), pa.list_(_DENSE.type)),
    (_views([2, 0], [2, 3], _DENSE.slice(1)), pa.list_(_DENSE.type)),
    (_views([3, 0], [2, 3], _DENSE), pa.list_(pa.field("element", _DENSE.type))),
    (_views([3, 0], [2, 2], _DENSE), pa.list_(_DENSE.type, 2)),
    (_views([3, 0], [2, 3], _SPARSE), pa.list_(_SPARSE.type)),
    (_views([2, 0], [2, 2], _RUN_MEMBER.slice(1)), pa.list_(_RUN_MEMBER.type)),
], ids=["list", "null rows into large_list", "large views", "sliced views", "sliced union", "renamed items",
        "fixed size", "sparse union", "run-end items"])
def test_list_views_of_run_end_values_cast_into_lists(Plan, array, target):
    out = Plan(pa.field("v", array.type), pa.field("v", target)).apply(array).into_arrow_array()
    out.validate(full=True)
    assert out.type == target and out.to_pylist() == array.to_pylist()


def _lists(offsets, values, mask=None, large=False):
    cls, width = (pa.LargeListArray, pa.int64()) if large else (pa.ListArray, pa.int32())
    return cls.from_arrays(pa.array(offsets, width), values, mask=mask)


@pytest.mark.parametrize("array, target", [
    (_lists([0, 2, 3, 6], _DENSE).slice(1, 2), pa.large_list(_DENSE.type)),
    (_lists([0, 2, 3, 6], _DENSE).slice(2, 1), pa.large_list(_DENSE.type)),
    (_lists([0, 2, 3, 6], _DENSE, large=True).slice(1, 2), pa.list_(_DENSE.type)),
    (_lists([0, 2, 3, 6], _DENSE).slice(1, 2), pa.large_list(pa.field("element", _DENSE.type))),
    (pa.FixedSizeListArray.from_arrays(_DENSE, 2), pa.list_(_DENSE.type)),
    (pa.FixedSizeListArray.from_arrays(_DENSE, 2).slice(1, 2), pa.large_list(_DENSE.type)),
    (pa.FixedSizeListArray.from_arrays(_DENSE, 3, mask=pa.array([True, False])), pa.list_(_DENSE.type)),
], ids=["window", "last row", "large into list", "renamed items", "fixed size", "fixed-size window",
        "fixed-size null row"])
def test_list_windows_of_run_end_values_change_list_layout(Plan, array, target):
    # The offsets start from 0 again around the items the window reaches;
    # run-end members under a union keep all their runs.
    out = Plan(pa.field("v", array.type), pa.field("v", target)).apply(array).into_arrow_array()
    out.validate(full=True)
    assert out.type == target and out.to_pylist() == array.to_pylist()


_REE = pa.run_end_encoded(pa.int32(), pa.int64())


@pytest.mark.parametrize("added", [
    pa.struct([pa.field("r", _REE)]), pa.list_(_REE), pa.list_(_REE, 2), pa.map_(pa.string(), _REE),
    pa.dense_union([pa.field("r", _REE)]), pa.sparse_union([pa.field("s", pa.struct([pa.field("r", _REE)]))]),
    pa.struct([pa.field("d", pa.dictionary(pa.int8(), pa.list_(_REE)))]),
], ids=["struct", "list", "fixed_size_list", "map", "dense_union", "sparse_union", "dictionary"])
def test_null_columns_hold_run_end_levels_without_a_bitmap(Plan, added):
    # A column the source lacks is null at every depth; a run-end level
    # below the top holds no validity bitmap of its own.
    source = pa.array([{"a": 1}, None, {"a": 3}], pa.struct([pa.field("a", pa.int64())]))
    target = pa.field("v", pa.struct([pa.field("a", pa.int64()), pa.field("added", added)]))
    out = Plan(pa.field("v", source.type), target).apply(source).into_arrow_array()
    out.validate(full=True)
    assert out.field("added").type == added and out.field("added").to_pylist() == [None] * 3


_NO_VALUES = pa.DictionaryArray.from_arrays(pa.array([None, None, None], pa.int8()), pa.array([], pa.string()))
_TWO_VALUES = pa.DictionaryArray.from_arrays(pa.array([0, 1, 0], pa.int8()), pa.array(["x", "y"]))


def _records(keys):
    return pa.StructArray.from_arrays([keys], names=["a"])


@pytest.mark.parametrize("array, rows", [
    # No row has the fixed length: under safe every row is null.
    (_lists([0, 1, 2], _records(_TWO_VALUES)), [None, None]),
    (_lists([0, 1, 2], _records(_NO_VALUES)), [None, None]),
    (_lists([0, 1, 2], _records(_TWO_VALUES), large=True), [None, None]),
    # A null row beside one that fits.
    (_lists([0, 2, 2], _records(_NO_VALUES), mask=pa.array([False, True])), [[{"a": None}] * 2, None]),
    (_lists([0, 1, 3], _records(_TWO_VALUES)), [None, [{"a": "y"}, {"a": "x"}]]),
], ids=["no row fits", "no values", "large list", "null row", "one row fits"])
def test_lists_into_fixed_size_lists_of_records_of_dictionaries(Plan, array, rows):
    # The slots of a null row are null at every depth: no key is left
    # naming a value the dictionary lacks.
    target = pa.list_(array.type.value_type, 2)
    out = Plan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    out.validate(full=True)
    assert out.type == target and out.to_pylist() == rows
    for row, slots in zip(rows, out.values.field("a").indices.to_pylist()[::2]):
        assert row is not None or slots is None


_WIDTHS = {32: pa.decimal32, 64: pa.decimal64, 128: pa.decimal128, 256: pa.decimal256}
_MOST_DIGITS = {32: 9, 64: 18, 128: 38, 256: 76}


def _decimal_edges(bits, precision, scale):
    """Coefficients at the edges of a `bits`-wide slot of `precision` digits, as values at `scale`,
    with one digit past the scale."""
    coefficients = [2**(bits - 1), -2**(bits - 1), 2**(bits - 1) - 1, 2**32, 2**64, 10**precision,
                    10**precision - 1, -(10**precision - 1), 12345, 0]
    values = [Decimal(c).scaleb(-scale, Context(prec=100)) for c in coefficients]
    return values + [Decimal(5).scaleb(-scale - 1)]


@pytest.mark.parametrize("source_bits, target", [
    (source, target) for source in (64, 128, 256)
    for target in (pa.decimal32(7, 2), pa.decimal32(9, 3), pa.decimal64(18, 2), pa.decimal128(38, 2))
    if target.bit_width < source])
def test_decimal_narrowings_check_the_target_precision_and_slot(Plan, source_bits, target):
    source = _WIDTHS[source_bits](_MOST_DIGITS[source_bits], 4)
    bound = 10**source.precision
    values = [v for v in _decimal_edges(target.bit_width, target.precision, target.scale)
              if v.scaleb(4, Context(prec=100)).copy_abs() < bound] + [None]
    array = pa.array(values, source)
    got = Plan(pa.field("v", source), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    got.validate(full=True)
    assert got.to_pylist() == [None if v is None else exact_decimal(v, target) for v in values]
    with pytest.raises(ValueError, match="does not fit in precision|data loss"):
        Plan(pa.field("v", source), pa.field("v", target), safe=False).apply(array)
    fitting = pa.array([v for v in values if v is None or exact_decimal(v, target) is not None], source)
    assert Plan(pa.field("v", source), pa.field("v", target), safe=False).apply(fitting).as_py() == [
        None if v is None else exact_decimal(v, target) for v in fitting.to_pylist()]


@pytest.mark.parametrize("array, target", [
    (pa.array([4294967296, 2**63 - 1, -12345, None], pa.int64()), pa.decimal32(7, 2)),
    (pa.array([2**31 - 1, -2**31, 99999], pa.int32()), pa.decimal32(9, 4)),
    (pa.array([2**64 - 1, 10**18, 5], pa.uint64()), pa.decimal64(18, 0)),
    (pa.array([Decimal("814180.6092"), Decimal("-81418.0600")], pa.decimal128(20, 4)), pa.decimal32(9, 2)),
    # A float32 holds 4815367 exactly; scaled in single precision it was 4815367.04.
    (pa.array([4815367.0, -0.5, 1.25, 3e9], pa.float32()), pa.decimal32(9, 2)),
])
def test_numbers_into_narrow_decimals_keep_their_exact_value(Plan, array, target):
    got = Plan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).as_py()
    assert got == [exact_decimal(v, target) for v in array.to_pylist()]


@pytest.mark.parametrize("array, target, kept", [
    (pa.array([190, -5, 86_400 * 10**9, 86_400 * 10**9 - 1, None], pa.int64()), pa.time64("ns"),
     [True, False, False, True, True]),
    (pa.array([0, 86_399, 86_400, -1], pa.int32()), pa.time32("s"), [True, True, False, False]),
    (pa.array([86_400_000, -1, 86_399_999], pa.int32()), pa.time32("ms"), [False, False, True]),
    (pa.array([2**40, 86_400 * 10**6 - 1], pa.int64()), pa.time64("us"), [False, True]),
    (pa.array([3 * 86_400_000, 3 * 86_400_000 + 1, -86_400_000, -1, None], pa.int64()), pa.date64(),
     [True, False, True, False, True]),
])
def test_temporal_rows_outside_their_type_are_null_under_safe(Plan, array, target, kept):
    got = Plan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    got.validate(full=True)
    want = pa.array([v if keep else None for v, keep in zip(array.to_pylist(), kept)], array.type).cast(target)
    assert got.equals(want)
    with pytest.raises(ValueError, match="not within the acceptable range|whole number of days"):
        Plan(pa.field("v", array.type), pa.field("v", target), safe=False).apply(array)


_MAPS = pa.array([[("a", 1)], [("b", 2)], [("c", 3)]], pa.map_(pa.string(), pa.int64()))
# Row 1 is null and still covers entry 1, which the cast of the keys never reaches.
_NULL_ROW_MAP = pa.MapArray.from_arrays(pa.array([0, 1, 2], pa.int32()), pa.array(["a", "b"]), pa.array([1, 2]),
                                        mask=pa.array([False, True]))


@pytest.mark.parametrize("array, rows", [
    (_MAPS.slice(0, 0), []),
    (_MAPS.slice(1, 1), [[("b", 2)]]),
    (_MAPS.slice(0, 2), [[("a", 1)], [("b", 2)]]),
    (_NULL_ROW_MAP, [[("a", 1)], None]),
    (_NULL_ROW_MAP.slice(1, 1), [None]),
])
def test_map_key_casts_leave_no_null_key_behind_hidden_entries(Plan, array, rows):
    target = tessmar.Field.from_str("v: map<large_utf8, int64>")
    expected = pa.array(rows, pa.map_(pa.large_string(), pa.int64()))

    def valid(out):
        rows = []
        for chunk in getattr(out, "chunks", [out]):
            chunk.validate(full=True)
            assert chunk.keys.null_count == 0
            rows += chunk.to_pylist()
        return rows

    made = [
        Plan(pa.field("v", array.type), target).apply(array).into_arrow_array(),
        tessmar.Serie.from_arrow_array(array, target).into_arrow_array(),
        tessmar.Serie.from_arrow_array(array).cast(target).into_arrow_array(),
        tessmar.ChunkedSerie.from_arrow_chunked_array(pa.chunked_array([_MAPS.slice(0, 0), array]), target)
        .into_arrow_chunked_array(),
        tessmar.Field.from_str("row: struct<v: map<large_utf8, int64>> not null")
        .apply_arrow_batch(pa.record_batch({"v": array})).column(0),
    ]
    for out in made:
        assert valid(out) == expected.to_pylist()


_VOCABULARY = pa.array([str(i) for i in range(300)])


@pytest.mark.parametrize("array, target, rows, values", [
    # Keys past the target's capacity name values that all convert.
    (pa.DictionaryArray.from_arrays(pa.array([299, 0, 150, None], pa.int16()), _VOCABULARY),
     "v: dictionary<int8, utf8>", ["299", "0", "150", None], ["0", "150", "299"]),
    (pa.DictionaryArray.from_arrays(pa.array([299, 0, 150], pa.int16()), _VOCABULARY),
     "v: dictionary<int8, utf8> not null", ["299", "0", "150"], ["0", "150", "299"]),
    (pa.DictionaryArray.from_arrays(pa.array([299, 0, 150], pa.int32()), pa.array(range(300))),
     "v: dictionary<uint8, large_utf8>", ["299", "0", "150"], ["0", "150", "299"]),
    # Equal values merge (300 values, 100 distinct), each at its first reached place.
    (pa.DictionaryArray.from_arrays(pa.array([299, 199, 0, 250], pa.int16()), pa.array([str(i % 100) for i in range(300)])),
     "v: dictionary<int8, utf8>", ["99", "99", "0", "50"], ["0", "99", "50"]),
    (pa.array(["x", "y", "x"]), "v: dictionary<int8, utf8>", ["x", "y", "x"], ["x", "y"]),
    (_VOCABULARY.slice(0, 128), "v: dictionary<int8, utf8>", _VOCABULARY.slice(0, 128).to_pylist(), None),
])
def test_narrower_dictionary_keys_keep_every_value(Plan, array, target, rows, values):
    for safe in [True, False]:
        out = Plan(pa.field("v", array.type), target, safe=safe).apply(array).into_arrow_array()
        out.validate(full=True)
        assert out.type == tessmar.Field.from_str(target).into_arrow().type
        assert out.to_pylist() == rows
        if values is not None:
            assert out.dictionary.to_pylist() == values
    assert tessmar.Serie.from_arrow_array(array, tessmar.Field.from_str(target)).as_py() == rows


def test_narrower_dictionary_keys_count_only_the_values_exposed_rows_reach(Plan):
    # 130 values, two of them under null rows: the other 128 fit int8 keys.
    keys = pa.DictionaryArray.from_arrays(pa.array(range(130), pa.int16()), _VOCABULARY)
    rows = pa.StructArray.from_arrays([keys], names=["v"], mask=pa.array([i in (3, 100) for i in range(130)]))
    out = Plan(pa.field("r", rows.type), "r: struct<v: dictionary<int8, utf8>>").apply(rows).into_arrow_array()
    out.validate(full=True)
    assert out.to_pylist() == [None if i in (3, 100) else {"v": str(i)} for i in range(130)]
    assert len(out.field("v").dictionary) == 128


@pytest.mark.parametrize("array", [
    pa.DictionaryArray.from_arrays(pa.array(range(129), pa.int16()), _VOCABULARY),
    _VOCABULARY.slice(0, 129),
    _VOCABULARY,
])
def test_more_distinct_values_than_narrower_keys_index_fail(Plan, array):
    for safe in [True, False]:
        with pytest.raises(ValueError, match=r"field \$\.v holds \d+ distinct dictionary values, more than its int8 keys "
                                             r"can index \(128\)"):
            Plan(pa.field("v", array.type), "v: dictionary<int8, utf8>", safe=safe).apply(array)
