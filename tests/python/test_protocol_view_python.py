"""The python view: the declaring class's module, qualified name and kind."""

import pytest

from tessmar._native import Field, PythonMetadata

KINDS = "field, dataclass, typed_dict, named_tuple, enum, newtype, type_alias, class"


def field(metadata=None):
    return Field("x", "int32", True, metadata or {})


def test_a_fresh_field_declares_no_class():
    p = field().python
    assert (p.module, p.qualname, p.kind, p.class_name, p.import_path, p.class_metadata) == (None,) * 6


def test_parts_and_the_whole_declaration():
    f = field()
    p = f.python
    p.module = "pkg.models"
    p.qualname = "Outer.<locals>.Inner"
    # Incomplete: no declaration yet, though the path reads.
    assert p.class_metadata is None and p.import_path == "pkg.models.Outer.<locals>.Inner"
    p.kind = "dataclass"
    assert p.class_name == "Inner"
    assert p.class_metadata == PythonMetadata("pkg.models", "Outer.<locals>.Inner", "dataclass")
    only_kind = field({"PYTHON:kind": "enum"}).python
    assert only_kind.class_metadata is None and only_kind.import_path is None


@pytest.mark.parametrize("module", ["pkg.2models", "pkg..models", "pkg.class", "", "pkg.<locals>"])
def test_module_paths_refused(module):
    f = field({"PYTHON:module": "kept"})
    with pytest.raises(ValueError) as refused:
        f.python.module = module
    assert str(refused.value) == f'invalid metadata value for "PYTHON:module": expected a dotted Python module path, got "{module}"'
    assert f.python.module == "kept"


def test_long_refused_texts_are_cut():
    with pytest.raises(ValueError) as refused:
        field().python.module = "a" * 150 + "-" + "b" * 149
    assert str(refused.value).endswith('got "' + "a" * 150 + "-" + "b" * 105 + '\u2026"')


def test_qualname_takes_locals_and_kind_is_exact():
    f = field()
    f.python.qualname = "pkg.<locals>"
    with pytest.raises(ValueError, match=f'^invalid metadata value for "PYTHON:kind": expected one of {KINDS}, got "Dataclass"$'):
        f.python.kind = "Dataclass"
    assert f.python.kind is None


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (("pkg", "Model", "DataClass"), ValueError, '"PYTHON:kind"'),
        (("pkg.2", "Model", "dataclass"), ValueError, '"PYTHON:module"'),
        (("pkg", "", "dataclass"), ValueError, '"PYTHON:qualname"'),
        (("pkg", "Model"), TypeError, r"^expected a PythonMetadata or a \(module, qualname, kind\) tuple$"),
        (("pkg", 1, "dataclass"), TypeError, r"^expected a PythonMetadata or a \(module, qualname, kind\) tuple$"),
        (("pkg", "Model", 3), TypeError, f"^expected a Python class kind, one of {KINDS}$"),
        ("pkg.Model", TypeError, "^expected a PythonMetadata"),
    ],
)
def test_class_metadata_refusals_store_nothing(value, error, message):
    f = field()
    with pytest.raises(error, match=message):
        f.python.class_metadata = value
    assert len(f.metadata) == 0


def test_class_metadata_writes_and_removes_all_three():
    f = field({"comment": "kept"})
    f.python.class_metadata = ("pkg", "Model", "dataclass")
    assert dict(f.metadata) == {"PYTHON:kind": "dataclass", "PYTHON:module": "pkg", "PYTHON:qualname": "Model",
                                "comment": "kept"}
    f.python.class_metadata = PythonMetadata("a.b", "C", "enum")
    assert f.python.import_path == "a.b.C" and f.python.kind == "enum"
    f.python.class_metadata = None
    assert dict(f.metadata) == {"comment": "kept"}
    with pytest.raises(TypeError):
        f.python.module = None
    with pytest.raises(AttributeError):
        del f.python.kind


def test_python_members_are_scoped():
    with pytest.raises(TypeError, match="^module is a python property, and this is a fix view$"):
        field().fix.module  # noqa: B018
    with pytest.raises(TypeError, match="^class_metadata is a python property, and this is a digest view$"):
        field().digest.class_metadata = None
