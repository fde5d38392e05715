"""Namespace views of a field: the ProtocolField attributes, protocol(), guards and merges."""

import pytest

from tessmar._native import Field, ProtocolField

VIEW_ATTRIBUTES = [
    ("http", "HTTP"), ("file", "FILE"), ("urn", "URN"), ("postgres", "POSTGRES"), ("postgresql", "POSTGRESQL"),
    ("mysql", "MYSQL"), ("arrow", "ARROW"), ("sql", "SQL"), ("glue", "GLUE"), ("iceberg", "ICEBERG"),
    ("fix", "FIX"), ("field_properties", "FIELD"), ("digest", "DIGEST"), ("identity", "IDENTITY"),
    ("partition", "PARTITION"), ("transform", "TRANSFORM"), ("s3", "S3"), ("gs", "GS"), ("az", "AZ"),
    ("spark", "SPARK"), ("polars", "POLARS"), ("pandas", "PANDAS"), ("python", "PYTHON"),
]


def field(metadata=None):
    return Field("a", "int32", True, metadata or {})


@pytest.mark.parametrize(("attribute", "space"), VIEW_ATTRIBUTES)
def test_each_attribute_addresses_its_namespace(attribute, space):
    f = field()
    view = getattr(f, attribute)
    assert isinstance(view, ProtocolField) and view.namespace == space
    assert getattr(f, attribute) is not view
    view["k"] = "v"
    assert f.metadata[f"{space}:k"] == "v"
    assert getattr(Field, attribute).__doc__.startswith("Returns the live ")


def test_http_and_https_share_one_namespace():
    f = field()
    f.http["ETag"] = "x"
    assert f.protocol("HTTPS")["etag"] == "x" and f.metadata["HTTP:etag"] == "x"
    assert f.protocol("https").scheme == "https" and f.http.scheme == "http"
    f.s3["k"] = "1"
    assert "k" not in f.protocol("s3a") and len(f.protocol("s3a")) == 0


def test_protocol_schemes():
    f = field()
    view = f.protocol("my-ns")
    assert view.namespace == "MY-NS" and view.scheme == "my-ns"
    view["k"] = "v"
    assert f.get_property("MY-NS", "k") == "v"
    with pytest.raises(ValueError, match="^invalid scheme expression at byte 2: "):
        f.protocol("my_ns")
    with pytest.raises(TypeError):
        f.protocol(3)


def test_views_are_live_both_ways():
    f = field()
    one, two = f.python, f.python
    one["module"] = "pkg.mod"
    assert two["module"] == "pkg.mod" and f.get_property("python", "module") == "pkg.mod"
    assert two.get("nope") is None and two.get("nope", 1) == 1
    with pytest.raises(KeyError):
        two["nope"]
    del two["module"]
    assert "module" not in one
    with pytest.raises(KeyError):
        del two["module"]


def test_view_writes_are_validated():
    f = field()
    with pytest.raises(ValueError, match="CR, LF, NUL, DEL"):
        f.http["etag"] = "a\r\nb"
    with pytest.raises(ValueError, match="property name must not be empty"):
        f.s3[""] = "x"
    with pytest.raises(ValueError, match="HTTP field name must be a non-empty ASCII token"):
        f.protocol("https").merge_with(field({"S3:a b": "1"}).s3)
    assert len(f.metadata) == 0


def test_frozen_field_hands_out_views_that_refuse_writes():
    f = field({"S3:k": "v"})
    f._freeze()
    view = f.s3
    assert view["k"] == "v"
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        view["k"] = "x"
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        del view["k"]
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        view.merge_with(field({"S3:x": "1"}).s3)


@pytest.mark.parametrize(
    ("view", "attribute", "message"),
    [
        ("http", "kind", "kind is a python property, and this is a http view"),
        ("https", "kind", "kind is a python property, and this is a https view"),
        ("s3", "transform", "transform is a partition property, and this is a s3 view"),
        ("partition", "role", "role is a digest property, and this is a partition view"),
        ("my-ns", "sources", "sources is a partition or digest property, and this is a my-ns view"),
    ],
)
def test_guards_refuse_views_of_the_wrong_kind(view, attribute, message):
    with pytest.raises(TypeError) as info:
        getattr(field().protocol(view), attribute)
    assert str(info.value) == message


def test_guards_pass_their_own_views():
    f = field({"PYTHON:kind": "dataclass", "PARTITION:sources": '["a"]', "DIGEST:sources": '["b"]'})
    assert f.python.kind == "dataclass" and f.python.module is None
    assert f.partition.sources == ["a"] and f.digest.sources == ["b"]


def test_merge_only_adds():
    target = field({"S3:b": "kept"})
    source = field({"S3:a": "1", "S3:b": "2", "S3A:c": "3"})
    assert target.s3.merge_with(source.s3) is None
    assert target.metadata["S3:a"] == "1" and target.metadata["S3:b"] == "kept"
    assert "S3A:c" not in target.metadata
    target.gs.merge_with(target.s3)
    assert target.metadata["GS:a"] == "1" and target.metadata["GS:b"] == "kept"
    with pytest.raises(TypeError):
        target.s3.merge_with({"a": "1"})


def test_equality_repr_and_hash():
    f = field({"S3:a": "1", "GS:a": "1"})
    assert f.s3 == f.gs and f.s3 != f.http
    assert f.s3 != {"a": "1"}
    assert repr(f.s3) == 'ProtocolField("S3", {"a":"1"})'
    assert str(f.s3) == '{"a":"1"}'
    with pytest.raises(TypeError, match="unhashable"):
        hash(f.s3)
    with pytest.raises(TypeError):
        ProtocolField()


def test_protocol_doc():
    assert Field.protocol.__doc__.startswith("Returns one protocol's properties as a live view of this field.")
    assert "selects the one canonical `HTTP:` namespace." in Field.protocol.__doc__


def test_view_iteration():
    f = field({"S3:b": "2", "S3:a": "1", "S3A:c": "3"})
    view = f.s3
    assert list(view) == ["a", "b"]
    assert list(view.items()) == [("a", "1"), ("b", "2")] and list(view.values()) == ["1", "2"]
    assert dict(view.items()) == {"a": "1", "b": "2"}


def test_comment_and_display_fall_back_to_the_field():
    f = field({"comment": "field", "S3:comment": "s3"})
    assert f.s3.comment == "s3" and f.gs.comment == "field"
    assert f.s3.display is None
    f.set_display("shown")
    assert f.s3.display == "shown"
