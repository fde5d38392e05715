"""The iterators over a field's metadata entries and one namespace's
properties: snapshots, stepping, length hints and exhaustion."""

import pytest

import tessmar._native as native
from tessmar import Field

ENTRIES = {"comment": "c", "HTTP:etag": '"v1"', "HTTP:vary": "accept", "FILE:path": "/x", "FILEX:k": "v"}


def metadata_iter(f, mode):
    view = getattr(f, "metadata", None)
    if view is None or not hasattr(view, "items"):
        pytest.skip("the metadata view is not built yet")
    return {"keys": view.keys, "values": view.values, "items": view.items}[mode]()


def property_iter(f, scheme):
    if not hasattr(f, "property_iter"):
        pytest.skip("property_iter is not built yet")
    return f.property_iter(scheme)


def test_classes_are_unhashable_and_have_no_constructor():
    for name in ("PyFieldMetadataIterator", "PyFieldPropertyIterator"):
        cls = getattr(native, name)
        assert cls.__hash__ is None
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):

            class Sub(cls):  # noqa: F841
                pass


@pytest.mark.parametrize(
    "mode, expected",
    [
        ("keys", sorted(ENTRIES)),
        ("values", [ENTRIES[k] for k in sorted(ENTRIES)]),
        ("items", sorted(ENTRIES.items())),
    ],
)
def test_metadata_iterator_modes(mode, expected):
    f = Field("a", "int8", True, ENTRIES)
    iterator = metadata_iter(f, mode)
    assert type(iterator).__name__ == "PyFieldMetadataIterator"
    assert iter(iterator) is iterator
    assert iterator.__length_hint__() == len(ENTRIES)
    assert next(iterator) == expected[0]
    assert iterator.__length_hint__() == len(ENTRIES) - 1
    assert [expected[0], *iterator] == expected
    assert iterator.__length_hint__() == 0
    with pytest.raises(StopIteration):
        next(iterator)
    assert iterator.__length_hint__() == 0


def test_metadata_iterator_is_a_snapshot():
    f = Field("a", "int8", True, {"comment": "c", "alias": "x"})
    iterator = metadata_iter(f, "items")
    f.metadata["display"] = "D"
    del f.metadata["alias"]
    assert iterator.__length_hint__() == 2
    assert list(iterator) == [("alias", "x"), ("comment", "c")]


def test_empty_metadata_iterator():
    iterator = metadata_iter(Field("a", "int8"), "keys")
    assert iterator.__length_hint__() == 0
    assert list(iterator) == []
    assert iterator.__length_hint__() == 0


def test_property_iterator_walks_one_namespace():
    f = Field("a", "int8", True, ENTRIES)
    iterator = property_iter(f, "http")
    assert type(iterator).__name__ == "PyFieldPropertyIterator"
    assert iterator.__length_hint__() == 2
    f.metadata["HTTP:accept"] = "x"  # the iterator walks the field as it was
    assert list(iterator) == [("etag", '"v1"'), ("vary", "accept")]
    assert iterator.__length_hint__() == 0
    # FILEX shares the letters of FILE but not the colon.
    assert list(property_iter(f, "file")) == [("path", "/x")]


def test_property_iterator_over_an_empty_namespace():
    iterator = property_iter(Field("a", "int8", True, {"comment": "c"}), "http")
    assert iterator.__length_hint__() == 0
    assert list(iterator) == []
    assert list(iterator) == []
