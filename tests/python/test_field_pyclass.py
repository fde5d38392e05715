"""Python class declarations of fields, fields of type hints, dataclasses of
struct roots and compatibility targets."""

import copy
import dataclasses
import pickle
import tracemalloc
import types
import typing

import pytest
import xxhash

from tessmar._native import DataType, Field, PythonMetadata


class TestPythonMetadata:
    def test_derived_values(self):
        m = PythonMetadata("shop.models", "Order")
        assert (m.module, m.qualname, m.kind) == ("shop.models", "Order", "class")
        assert (m.class_name, m.import_path, m.is_importable, m.is_keyword_constructed) == (
            "Order", "shop.models.Order", True, False)
        assert m.properties == {"PYTHON:kind": "class", "PYTHON:module": "shop.models", "PYTHON:qualname": "Order"}
        assert list(m.properties) == ["PYTHON:kind", "PYTHON:module", "PYTHON:qualname"]
        local = PythonMetadata("shop", "make.<locals>.Order", "dataclass")
        assert (local.class_name, local.is_importable, local.is_keyword_constructed) == ("Order", False, True)
        assert PythonMetadata("m", "<locals>").qualname == "<locals>"
        assert PythonMetadata("café", "Ünïcode").import_path == "café.Ünïcode"

    @pytest.mark.parametrize(
        "args, key, shown",
        [
            (("1shop", "x", "Class"), "PYTHON:kind", None),
            (("1shop", "A"), "PYTHON:module", '"1shop"'),
            (("shop..x", "A"), "PYTHON:module", '"shop..x"'),
            (("", "A"), "PYTHON:module", '""'),
            (("class", "A"), "PYTHON:module", '"class"'),
            (("shop", "A b"), "PYTHON:qualname", '"A b"'),
            (("shop", "-" + "x" * 300), "PYTHON:qualname", '"-' + "x" * 255 + '\u2026"'),
        ],
    )
    def test_refusals_in_check_order(self, args, key, shown):
        with pytest.raises(ValueError) as raised:
            PythonMetadata(*args)
        text = str(raised.value)
        assert text.startswith(f'invalid metadata value for "{key}": expected ')
        if shown is not None:
            assert text.endswith(f", got {shown}")

    def test_argument_types(self):
        with pytest.raises(TypeError) as raised:
            PythonMetadata("a", 1)
        assert "while processing 'qualname'" in getattr(raised.value, "__notes__", [])

    def test_reduce_keeps_no_stray_references(self):
        m = PythonMetadata("shop.models", "Order" * 20, "dataclass")
        m.__reduce__()
        tracemalloc.start()
        try:
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(20000):
                m.__reduce__()
            grown = tracemalloc.get_traced_memory()[0] - before
        finally:
            tracemalloc.stop()
        assert grown < 200_000

    def test_text_forms_order_hash_and_pickle(self):
        m = PythonMetadata("a", "B", "enum")
        assert repr(m) == 'PythonMetadata("a", "B", "enum")'
        assert str(m) == "a.B"
        assert not PythonMetadata("a", "B", "class") < PythonMetadata("a", "B", "dataclass")
        assert PythonMetadata("a", "A") < PythonMetadata("a", "B") < PythonMetadata("b", "A")
        assert PythonMetadata("a", "B").__eq__(1) is NotImplemented
        d = PythonMetadata("shop.models", "Order", "dataclass")
        assert d.stable_hash() == xxhash.xxh3_64_intdigest(b"dataclass:shop.models.Order")
        assert hash(d) == hash(PythonMetadata("shop.models", "Order", "dataclass"))
        for m in (d, PythonMetadata("x", "f.<locals>.Y", "newtype")):
            assert pickle.loads(pickle.dumps(m)) == m
            assert copy.copy(m) == m and copy.deepcopy(m) == m

    def test_from_type(self):
        @dataclasses.dataclass
        class Order:
            id: int

        m = PythonMetadata.from_type(Order, "dataclass")
        assert m == PythonMetadata(Order.__module__, Order.__qualname__, "dataclass")
        assert not m.is_importable

        class NoQualname:
            __module__ = "shop"
            __name__ = "Named"

        # An instance has no __qualname__ of its own, so __name__ answers.
        assert PythonMetadata.from_type(NoQualname()).qualname == "Named"
        with pytest.raises(TypeError, match="expected a class with a string __module__"):
            PythonMetadata.from_type(1)

        bad_names = types.SimpleNamespace(__module__="shop", __qualname__=3, __name__=None)
        with pytest.raises(TypeError, match="expected a class with a string __name__ or __qualname__"):
            PythonMetadata.from_type(bad_names)


@dataclasses.dataclass
class Trade:
    symbol: str
    qty: int
    note: typing.Optional[str]


class TestHints:
    def test_from_pyhint(self, monkeypatch):
        f = Field.from_pyhint("x", int)
        assert (f.name, str(f.dtype), f.nullable) == ("x", "int64", False)
        assert Field.from_pyhint("x", typing.Optional[int]).nullable
        calls = []
        import tessmar._hints as hints

        real = hints.field_from_pyhint
        monkeypatch.setattr(hints, "field_from_pyhint", lambda *a: calls.append(len(a)) or real(*a))
        Field.from_pyhint("x", int)
        Field.from_pyhint("x", int, None)
        Field.from_pyhint("x", int, {"comment": "c"})
        assert calls == [2, 2, 3]
        monkeypatch.setattr(hints, "field_from_pyhint", lambda *a: 1)
        with pytest.raises(TypeError):
            Field.from_pyhint("x", int)

    def test_answer_is_a_fresh_copy(self, monkeypatch):
        import tessmar._hints as hints

        returned = Field("x", "int64")
        returned._freeze()
        monkeypatch.setattr(hints, "field_from_pyhint", lambda *a: returned)
        answer = Field.from_pyhint("x", int)
        assert answer is not returned and answer == returned
        answer.set_name("y")  # neither frozen nor hashed

    def test_dataclass_round_trip(self):
        f = Field.from_value(Trade)
        assert f.name == "Trade" and not f.nullable
        assert str(f.dtype).startswith("struct(")
        cls = f.into_dataclass("TradeCopy", module="shop")
        assert cls.__name__ == "TradeCopy" and cls.__module__ == "shop"
        assert [x.name for x in dataclasses.fields(cls)] == ["symbol", "qty", "note"]
        hints = typing.get_type_hints(cls)
        assert hints["qty"] is int and hints["note"] == typing.Optional[str]
        assert typing.get_type_hints(f.default_pyhint()) == {
            "symbol": str, "qty": int, "note": typing.Optional[str]}

    def test_into_dataclass_options(self, monkeypatch):
        import tessmar._classes as classes

        seen = []
        monkeypatch.setattr(classes, "_dataclass_from_field", lambda field, **kw: seen.append((field, kw)) or "C")
        root = Field("row", "struct(a int64)", nullable=False)
        assert root.into_dataclass("Order") == "C"
        assert root.into_dataclass() == "C"
        assert seen[0][0] is root
        assert [kw for _, kw in seen] == [{"name": "Order"}, {}]
        for bad in (Field("row", "struct(a int64)"), Field("x", "int64", nullable=False)):
            with pytest.raises(TypeError, match="^into_dataclass requires a non-nullable Struct Field$"):
                bad.into_dataclass()

    def test_default_pyhint(self):
        assert Field("x", "int64", nullable=False).default_pyhint() is int
        assert Field("x", "int64").default_pyhint() == typing.Optional[int]
        assert Field("x", "serie(utf8)", nullable=False).default_pyhint() == list[typing.Optional[str]]


class TestSchemeCompat:
    def test_targets(self):
        f = Field("x", "struct(a int64, b utf8)", nullable=False)
        assert f.into_scheme_compat("arrow") == f
        with pytest.raises(ValueError) as raised:
            f.into_scheme_compat("s3")
        assert str(raised.value) == (
            'invalid Compatibility datatype: expected one of arrow, spark, polars, pandas, iceberg, got "s3"')
        with pytest.raises(ValueError, match="scheme must start with an ASCII letter"):
            f.into_scheme_compat("1x")
        with pytest.raises(TypeError):
            f.into_scheme_compat(1)
        for target in ("spark", "polars", "pandas", "iceberg"):
            assert isinstance(f.into_scheme_compat(target), Field)
