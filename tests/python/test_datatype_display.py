"""DataType text forms, merging, validation, engine forms, pickling and copies."""
import copy
import pickle

import pytest

from tessmar._native import DataType, Field

TEXTS = [
    "int64",
    "decimal128(10,2)",
    "datetime64(us)",
    "fixed_ascii(4)",
    "isin",
    "serie(int32)",
    "map(utf8,int64)",
    'struct("a" int32, "b" serie(utf8))',
    "union(int32, utf8)",
    "dictionary(int32,utf8)",
    'datetime64(ns, "Europe/Paris")',
    "interval(month_day_nano)",
    "fixed_size_serie(int8, 3)",
    "run_end_encoded(int32, utf8)",
    "union([int32, utf8], dense)",
    "geography",
    "variant",
]


# ---- text forms ------------------------------------------------------------------


@pytest.mark.parametrize("text", TEXTS)
def test_str_reads_back_and_repr_evaluates(text):
    t = DataType(text)
    assert DataType.from_str(str(t)) == t
    assert repr(t) == f"DataType.from_str({_quoted(str(t))})"
    assert eval(repr(t), {"DataType": DataType}) == t


def _quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def test_compact_forms():
    assert str(DataType("int64")) == "int64"
    assert repr(DataType("int64")) == 'DataType.from_str("int64")'
    assert str(DataType("decimal128(10, 2)")) == "decimal128(10,2)"


@pytest.mark.parametrize(
    "name, escaped",
    [
        ('a"b', 'a\\\\\\"b'),
        ("a\\b", "a\\\\\\\\b"),
        ("tab\there", "tab\\\\there"),
        ("line\nfeed", "line\\\\nfeed"),
    ],
)
def test_repr_escapes_the_compact_text(name, escaped):
    t = DataType.from_fields([Field(name, "int8")])
    assert escaped in repr(t)
    assert eval(repr(t), {"DataType": DataType}) == t


def test_repr_writes_non_printable_characters_as_code_points():
    # The compact text escapes controls itself; a combining mark reaches the literal.
    t = DataType.from_fields([Field("e\u0301", "int8")])
    assert "e\\u{301}" in repr(t)


def test_pretty_is_one_line_for_a_leaf_and_indents_children():
    assert DataType("int64").pretty() == "int64"
    lines = DataType('struct("a" struct("b" int8))').pretty().splitlines()
    assert lines == ["struct[1]", "  a: struct[1], nullable", "    b: int8, nullable"]


class Printer:
    def __init__(self, fail=False):
        self.seen = []
        self.fail = fail

    def text(self, value):
        if self.fail:
            raise KeyError("printer")
        self.seen.append(value)
        return "dropped"


def test_repr_pretty_hands_the_readable_form_to_the_printer():
    t = DataType('struct("a" int8)')
    printer = Printer()
    assert t._repr_pretty_(printer, False) is None
    assert printer.seen == [t.pretty()]


def test_repr_pretty_refusals():
    t = DataType("int8")
    with pytest.raises(TypeError) as info:
        t._repr_pretty_(Printer(), 1)
    assert info.value.__notes__ == ["while processing '_cycle'"]
    with pytest.raises(KeyError, match="printer"):
        t._repr_pretty_(Printer(fail=True), True)


# ---- merging, validation, engine forms ---------------------------------------------


@pytest.mark.parametrize(
    "left, right, upscale, merged",
    [
        ("int64", "int64", True, "int64"),
        ("int8", "int64", True, "int64"),
        ("null", "utf8", True, "utf8"),
        ("int8", "float64", False, "float64"),
        ('struct("a" int32)', 'struct("a" int32)', True, 'struct("a" int32)'),
    ],
)
def test_merge_with(left, right, upscale, merged):
    assert DataType(left).merge_with(right, upscale=upscale) == DataType(merged)
    assert DataType(left).merge_with(DataType(right), upscale) == DataType(merged)


def test_merge_with_refusals():
    with pytest.raises(TypeError) as info:
        DataType("int64").merge_with("int64", upscale="yes")
    assert info.value.__notes__ == ["while processing 'upscale'"]
    # The conversion's own error passes unchanged.
    with pytest.raises(ValueError, match="unknown datatype"):
        DataType("int64").merge_with("no_such_type")


def test_merge_with_refuses_no_common_type():
    with pytest.raises(ValueError):
        DataType("serie(int32)").merge_with('struct("a" int32)')


@pytest.mark.parametrize("text", TEXTS)
def test_validate_answers_none_for_built_types(text):
    assert DataType(text).validate() is None


@pytest.mark.parametrize("target", ["arrow", "ARROW", "Arrow"])
def test_arrow_target_answers_an_equal_type(target):
    t = DataType('struct("a" union(int32, utf8))')
    assert t.into_scheme_compat(target) == t


@pytest.mark.parametrize(
    "target, message",
    [
        ("s3", 'invalid Compatibility datatype: expected one of arrow, spark, polars, pandas, iceberg, got "s3"'),
        ("foo", 'invalid Compatibility datatype: expected one of arrow, spark, polars, pandas, iceberg, got "foo"'),
        ("1abc", "invalid scheme expression at byte 0: scheme must start with an ASCII letter"),
        ("", "invalid scheme expression at byte 0: scheme must start with an ASCII letter"),
        ("ab_c", "invalid scheme expression at byte 2: scheme may contain only ASCII letters, digits, plus, "
         "hyphen, or dot"),
    ],
)
def test_into_scheme_compat_refuses_other_targets(target, message):
    with pytest.raises(ValueError) as info:
        DataType("int64").into_scheme_compat(target)
    assert str(info.value) == message


def test_into_scheme_compat_names_the_target_and_the_union_path():
    t = DataType('struct("u" union(int32, utf8))')
    with pytest.raises(ValueError) as info:
        t.into_scheme_compat("spark")
    assert str(info.value) == (
        "invalid SparkCompatibility datatype: $.u: Spark has no conservative tagged-union schema equivalent"
    )
    with pytest.raises(TypeError) as info:
        t.into_scheme_compat(5)
    assert info.value.__notes__ == ["while processing 'target'"]


# ---- pickling and copies -----------------------------------------------------------


@pytest.mark.parametrize("text", TEXTS)
def test_pickle_round_trip(text):
    t = DataType(text)
    function, arguments = t.__reduce__()
    assert function is DataType.from_str and arguments == (str(t),)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(t, protocol)) == t


@pytest.mark.parametrize("make", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))])
def test_copies_of_a_hashed_type_are_new_and_equal(make):
    t = DataType('struct("a" int32)')
    hash(t)
    c = make(t)
    assert c is not t and c == t
    if hasattr(DataType, "set_field_at"):
        c.set_field_at(0, Field("b", "int8"))
        assert t == DataType('struct("a" int32)')


@pytest.mark.skipif(not hasattr(DataType, "set_field_at"), reason="the child edits are another family's members")
@pytest.mark.parametrize("make", [copy.copy, copy.deepcopy])
def test_a_copy_of_a_snapshot_stays_one(make):
    snapshot = Field("f", 'struct("a" int32)').dtype
    with pytest.raises(TypeError, match="a DataType read off a Field is a snapshot; mutate the Field instead"):
        make(snapshot).set_field_at(0, Field("b", "int8"))


def test_deepcopy_needs_its_memo_argument():
    with pytest.raises(TypeError):
        DataType("int8").__deepcopy__()
    assert DataType("int8").__deepcopy__(None) == DataType("int8")


CONSTRUCTED = [
    lambda: DataType._simple("int8"),
    lambda: DataType._temporal("datetime64", "ms", "UTC"),
    lambda: DataType.time("ns"),
    lambda: DataType.duration32("s"),
    lambda: DataType.decimal(10, 2),
    lambda: DataType.geometry(),
    lambda: DataType.geography("OGC:CRS84", "spherical"),
    lambda: DataType._serie("fixed_size_serie", Field("item", "int8"), 4),
    lambda: DataType._union([(0, Field("a", "int8")), (1, Field("b", "utf8"))], "dense"),
    lambda: DataType._dictionary("int16", "utf8"),
    lambda: DataType._map(Field("entries", 'struct("key" utf8 not null, "value" int8)', False), True),
    lambda: DataType._run_end_encoded(Field("run_ends", "int32", False), Field("values", "float64")),
    lambda: DataType.variant(),
    lambda: DataType.fixed_utf8(7),
    lambda: DataType.fixed_size_binary(3),
]


@pytest.mark.parametrize("make", CONSTRUCTED)
def test_constructed_types_validate_read_back_and_pickle(make):
    t = make()
    assert t.validate() is None
    assert DataType.from_str(str(t)) == t
    assert pickle.loads(pickle.dumps(t)) == t
    assert t.merge_with(t) == t
