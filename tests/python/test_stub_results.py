"""The stub's result types against the values the module answers.

mypy and stubtest check the stub's names and signatures, not what a member
returns. Here every property and every reading member without required
arguments runs on a set of instances, the plain ones and the edge ones (empty,
unset, of other layouts), and each value must be of the type the stub declares.
"""

import ast
import copy
import datetime
import enum
import pathlib
import types

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import tessmar._native as native

STUB = pathlib.Path(native.__file__).resolve().parent / "_native.pyi"
if not STUB.exists():  # an editable install: the stub stays in the source tree
    STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "tessmar" / "_native.pyi"

# Members that change the receiver, or whose answer is a fresh state rather
# than a reading; a copy of the sample runs the others.
CHANGING = ("set_", "remove_", "clear", "pop", "push", "truncate", "extend", "assign_", "insert", "_")


def samples():
    map_serie = native.Serie.from_(pa.array([[("k", 1)]], pa.map_(pa.utf8(), pa.int64())))
    record = native.Serie.from_(pa.array([{"x": 1, "y": "a"}]))
    digest_root = native.Field("root", "struct<a: int32, h: fixed_binary(8)>", nullable=False)
    described = native.Field("a", "int32", metadata={"comment": "c", "HTTP:etag": "e"})
    described.set_content_length(5)
    described.set_location("s3://b/k")
    return [
        *(native.DataType(t) for t in ("int32", "utf8", "fixed_ascii(2)", "struct<a: int32>", "map<utf8, int64>",
                                        "dictionary<int8, utf8>", "serie<int32>", "decimal(10, 2)", "geometry",
                                        "timestamp(us, Europe/Paris)", "fixed_binary(4)", "isin")),
        native.Field("a", "int32"), described, digest_root,
        native.Field("r", "struct<p: int32>").with_partition_fields(["p"]),
        *(native.Scalar.from_(v) for v in (1, "x", None, True, 1.5, b"b", [1, 2], {"a": 1},
                                           datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc))),
        native.Scalar.decimal(150, 2), native.Scalar.duration(3, "s"), native.Scalar.from_struct({"a": 1}),
        native.Serie([1, 2]), native.Serie.from_(pa.array([1, None])), record, map_serie,
        native.Serie.from_(pa.array([[1, 2]], pa.list_(pa.int64(), 2))),
        native.Serie.from_(pa.array([[1, 2]], pa.list_view(pa.int64()))),
        native.Serie.from_(pa.array([[1], None], pa.large_list(pa.int64()))),
        native.ChunkedSerie.from_(pa.chunked_array([[1, 2], [3]])),
        native.ChunkedSerie.from_(pa.chunked_array([[[1]]])),
        native.SerieReader.from_(pa.table({"a": [1]})),
        native.Uri("urn:x:y"), native.Uri("s3://b/k/a.csv?x=1#f"), native.Url("file:///"),
        native.Url("https://u:p@example.com:8080/a/x=1/b.csv.gz?q=1"), native.Url("s3://b/a/*.csv"),
        native.Urn("urn:isbn:0451450523"), native.Arn("arn:aws:s3:::bucket/key.txt"),
        native.Arn("arn:aws:iam::123456789012:root"),
        native.Arn("arn:aws:s3tables:us-east-1:111122223333:bucket/b/table/t"),
        native.Uri("s3://b/k?x=1&y=2").parameters(), native.Uri("s3://b/k").parameters(decode=True),
        native.Timezone("UTC"), native.Timezone.NAIVE, native.Timezone("Europe/Paris"),
        native.Timezone.from_offset(3600),
        native.MediaType("text/csv; charset=utf-8"), native.MediaType.from_content_headers("text/csv", "gzip"),
        native.MimeType("text/csv"), native.Version(1, 2, 3), native.FieldPath("a.b as x"), native.FieldPath.root(),
        native.StringEnum("side", {"BUY": "B"}), native.StringParameters("fixed_utf8", bound=4),
        native.StringParameters(),
        native.BytesParameters("fixed_binary", 4), native.BytesParameters(),
        described.metadata, described.http, digest_root.digest, native.Field("a", "int32").python,
        native.PythonMetadata("os", "PathLike"),
        native.xxhash_digest(b"a", "xxh64"), native.txh64(b"a", 0),
        native.Xxh32(), native.Xxh64(), native.Xxh3(secret=b"s" * 136), native.Xxh128(), native.Digester(),
        native.TxHasher(), native.ArrowCastPlan(pa.int32(), pa.int64()),
        *(native.IOBase.from_bytes(b"").into_coded(coding) for coding in ("identity", "gzip", "zlib", "zstd")),
    ]


def stub_tree():
    tree = ast.parse(STUB.read_text())
    aliases = {node.target.id: node.value for node in tree.body
               if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value is not None}
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    return aliases, classes


ALIASES, CLASSES = stub_tree()
MODULES = {"pa": pa, "pd": pd, "pl": pl, "np": np, "datetime": datetime, "enum": enum}


def conforms(value, node, owner):
    """Whether `value` is of the type `node` spells; a form this reading does
    not know passes."""
    if isinstance(node, ast.Constant) and node.value is None:
        return value is None
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
        return conforms(value, node.left, owner) or conforms(value, node.right, owner)
    if isinstance(node, ast.Name):
        name = node.id
        if name in ("Any", "object", "_TypeHint", "_T_co", "_T"):
            return True
        if name == "Self":
            return isinstance(value, owner)
        if name in ALIASES:
            return conforms(value, ALIASES[name], owner)
        if name in ("str", "int", "float", "bytes", "bool", "list", "tuple", "dict"):
            expected = getattr(__builtins__, name, None) if not isinstance(__builtins__, dict) else __builtins__[name]
            return isinstance(value, expected) and (name != "int" or not isinstance(value, bool))
        runtime = getattr(native, name, None)
        return not isinstance(runtime, type) or isinstance(value, runtime)
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id in MODULES:
        runtime = getattr(MODULES[node.value.id], node.attr, None)
        return not isinstance(runtime, type) or isinstance(value, runtime)
    if isinstance(node, ast.Subscript):
        base = node.slice
        args = base.elts if isinstance(base, ast.Tuple) else [base]
        outer = node.value
        name = outer.id if isinstance(outer, ast.Name) else None
        if name == "list":
            return isinstance(value, list) and all(conforms(v, args[0], owner) for v in value)
        if name == "tuple":
            if not isinstance(value, tuple):
                return False
            if len(args) == 2 and isinstance(args[1], ast.Constant) and args[1].value is Ellipsis:
                return all(conforms(v, args[0], owner) for v in value)
            return len(value) == len(args) and all(conforms(v, a, owner) for v, a in zip(value, args))
        if name == "dict":
            return isinstance(value, dict) and all(
                conforms(k, args[0], owner) and conforms(v, args[1], owner) for k, v in value.items())
        if name == "type":
            return isinstance(value, type) and (
                not isinstance(args[0], ast.Attribute) or conforms(value, args[0], type) or
                issubclass(value, getattr(MODULES.get(getattr(args[0].value, "id", ""), types), args[0].attr, object)))
        return conforms(value, outer, owner)
    return True


def readings(cls_name):
    """The stub's properties and argument-free reading members of a class and
    the classes it narrows: name, whether a property, the result's node."""
    found = {}
    node = CLASSES.get(cls_name)
    while node is not None:
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or item.name in found or item.name.startswith(CHANGING):
                continue
            decorators = {d.id for d in item.decorator_list if isinstance(d, ast.Name)}
            args = item.args
            required = len(args.args) - len(args.defaults) + len(
                [a for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is None])
            if "property" in decorators:
                found[item.name] = (True, item.returns)
            elif not decorators and required == 1 and not item.name.startswith("__") and item.returns is not None:
                found[item.name] = (False, item.returns)
        bases = [b.id for b in node.bases if isinstance(b, ast.Name)]
        node = CLASSES.get(bases[0]) if bases else None
    return found


def test_every_reading_answers_the_declared_type():
    wrong = []
    checked = 0
    for sample in samples():
        cls = type(sample)
        for name, (is_property, returns) in readings(cls.__name__).items():
            try:
                target = copy.copy(sample)
            except Exception:
                target = sample
            try:
                value = getattr(target, name) if is_property else getattr(target, name)()
            except Exception:
                continue
            checked += 1
            if not conforms(value, returns, cls):
                wrong.append(f"{cls.__name__}.{name} -> {ast.unparse(returns)}: "
                             f"got {type(value).__name__} {value!r:.60}")
    assert checked > 500
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("value, text, holds", [
    (None, "str | None", True), ("a", "str | None", True), (1, "str", False), (True, "int", False),
    ((("a", "b"),), "tuple[tuple[str, str], ...]", True), ([1, "a"], "list[int]", False),
    (native.Url("s3://a"), "Uri", True), (pa.array([1]), "_PaArray", True), (pa.array([1]), "pa.Table", False),
])
def test_the_reading_of_a_type(value, text, holds):
    assert conforms(value, ast.parse(text, mode="eval").body, object) is holds


def test_the_enums_stub_lists_every_member_with_its_value():
    # The classes are made at import; stubtest does not compare enum members.
    from tessmar import enums

    tree = ast.parse((STUB.parent / "enums.pyi").read_text())
    declared = {node.name: [(item.targets[0].id, ast.literal_eval(item.value)) for item in node.body]
                for node in tree.body if isinstance(node, ast.ClassDef)}
    made = {name: [(m.name, m.value) for m in getattr(enums, name)] for name in enums.__all__}
    assert declared == made


def test_removing_a_declaration_answers_the_declared_type():
    # What every remove_ member of a field answers, set and unset.
    held = native.Field("a", "fixed_ascii(1)", metadata={"comment": "c", "HTTP:etag": "e"})
    held.set_string_enum(native.StringEnum("side", {"BUY": "B"}))
    held.set_content_length(5)
    held.set_location("s3://b/k")
    held.set_http_location("https://h/k")
    held.set_parquet_field_id(3)
    held.set_media_type("text/csv")
    members = [item for item in CLASSES["Field"].body
               if isinstance(item, ast.FunctionDef) and item.name.startswith("remove_") and len(item.args.args) == 1]
    assert len(members) > 20
    answers = set()
    for sample in (held, native.Field("a", "int32")):
        for item in members:
            value = getattr(copy.copy(sample), item.name)()
            answers.add(value is None)
            assert conforms(value, item.returns, native.Field), f"{item.name} -> {ast.unparse(item.returns)}: {value!r}"
    assert answers == {True, False}


def declared(cls, member):
    """The result a class (or a class it narrows) declares for a member; None
    for an overloaded one."""
    for klass in cls.__mro__:
        node = CLASSES.get(klass.__name__)
        body = node.body if node else []
        defs = [item for item in body if isinstance(item, ast.FunctionDef) and item.name == member]
        if defs:
            return defs[0].returns if len(defs) == 1 else None
    raise AssertionError(f"{cls.__name__}.{member} is not in the stub")


def edge_calls():
    record = native.Serie.from_(pa.array([{"x": 1}]))
    chunked = native.ChunkedSerie.from_(pa.chunked_array([[{"x": 1}]]))
    lists = native.Serie.from_(pa.array([[1, 2]]))
    mapping = native.Scalar.from_({"a": {"b": 1}})
    struct = native.DataType("struct<a: int32>")
    side = native.StringEnum("side", {"BUY": "B"})
    url = native.Url("s3://b/k/x=1/a.csv")
    calls = [(record, m, a) for m, a in (("child_at", (5,)), ("child_at", (0,)), ("get_child_by_path", ("z",)),
                                         ("child", ("z",)), ("get", (9,)), ("get", (0,)))]
    calls += [(chunked, m, a) for m, a in (("child_at", (5,)), ("get_child_by_path", ("z",)), ("child", ("z",)),
                                           ("chunk", (5,)), ("chunk", (0,)), ("get", (9,)))]
    calls += [(lists, m, a) for m, a in (("row", (5,)), ("row", (0,)), ("range", (5,)), ("range", (0,)))]
    calls += [(zone, m, (0,)) for zone in (native.Timezone.NAIVE, native.Timezone("Europe/Paris"))
              for m in ("offset_at", "abbreviation_at", "is_saving_at", "utcoffset")]
    calls += [(mapping, m, a) for m, a in (("get", ("z",)), ("get", ("a",)), ("path", ("a.z",)), ("path", ("a.b",)),
                                           ("at", (9,)), ("get_or", ("z", 7)), ("has", ("a",)))]
    calls += [(struct, m, a) for m, a in (("get_field", ("z",)), ("get_field_at", (9,)), ("get_field_by_path", ("z",)),
                                          ("field", ("a",)))]
    calls += [(native.Field("r", "struct<a: int32>"), m, a) for m, a in (
        ("index_of", ("z",)), ("index_of", ("a",)), ("get_property", ("http", "etag")), ("get_field", ("z",)))]
    calls += [(side, m, a) for m, a in (("get", ("Q",)), ("get", ("BUY",)), ("get_member", ("Q",)), ("remove", ("Q",)),
                                        ("insert", ("SELL", "S")), ("into_members", ("fixed_ascii(1)",)))]
    calls += [(url, m, a) for m, a in (("partition", ("z",)), ("partition", ("x",)), ("partitions_under", ("s3://b",)),
                                       ("relative_to", ("s3://b",)), ("with_partition", ("y", "2")))]
    calls += [(native.Uri("s3://b/k?x=1").parameters(), "get_all", ("z",)),
              (native.Field("a", "int32", metadata={"k": "v"}).metadata, "__getitem__", ("k",))]
    return calls


def test_edge_calls_answer_the_declared_type():
    wrong = []
    for sample, member, args in edge_calls():
        returns = declared(type(sample), member)
        try:
            target = copy.copy(sample)
        except TypeError:  # a live view
            target = sample
        value = getattr(target, member)(*args)
        if returns is not None and not conforms(value, returns, type(sample)):
            wrong.append(f"{type(sample).__name__}.{member}{args} -> {ast.unparse(returns)}: got {value!r:.60}")
    assert not wrong, "\n".join(wrong)
