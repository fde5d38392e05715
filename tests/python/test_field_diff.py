"""Differences between two fields and the merge of two fields into one."""

import pyarrow as pa
import pytest

from tessmar import Field

EQUAL = "\u2713 equal"


def notes(error):
    return getattr(error, "__notes__", [])


def test_a_field_against_itself():
    f = Field("a", "struct(x int8)", True, {"comment": "c"})
    assert f.show_diff(f) == EQUAL
    assert f.show_diff(f, return_equal=False) == ""
    assert list(f.show_diffs(f)) == []
    assert list(f.show_diffs(f, return_equal=True)) == [EQUAL]


def test_metadata_differences():
    a = Field("a", "int8", True, {"comment": "c"})
    b = Field("a", "int8", True, {"comment": "d"})
    assert a.show_diff(b, with_metadata=False) == EQUAL
    lines = a.show_diff(b).split("\n")
    assert lines and all("$.metadata[" in line for line in lines)
    # Equal maps held apart find no difference.
    assert a.show_diff(Field("a", "int8", True, {"comment": "c"})) == EQUAL


def test_line_shapes_and_iterator():
    a = Field("a", "struct(x int8, y utf8)", False)
    b = Field("a", "struct(x int16, y utf8, z utf8)", True)
    lines = list(a.show_diffs(b))
    assert lines == a.show_diff(b).split("\n")
    assert "\u2260 $.nullable: false \u2192 true" in lines
    assert '+ $.dtype.fields[2]: field("z",utf8,nullable=true,metadata={})' in lines
    assert any(line.startswith("\u2212 $") for line in b.show_diffs(a))
    iterator = a.show_diffs(b, return_equal=True)
    assert len(list(iterator)) == len(lines)
    assert list(iterator) == []


def test_report_does_not_see_later_edits():
    a = Field("a", "int8")
    b = Field("a", "int16")
    iterator = a.show_diffs(b)
    b.set_dtype("int8")
    assert len(list(iterator)) == 1


def test_exhausted_marker_iterator_stays_ended():
    f = Field("a", "int8")
    iterator = f.show_diffs(f, return_equal=True)
    assert next(iterator) == EQUAL
    assert list(iterator) == []
    assert list(iterator) == []


@pytest.mark.parametrize(
    "call, note",
    [
        (lambda f: f.show_diff("a: int8"), "other"),
        (lambda f: f.show_diff(f.dtype), "other"),
        (lambda f: f.show_diffs(pa.field("a", pa.int8())), "other"),
        (lambda f: f.show_diff(f, with_metadata=1), "with_metadata"),
        (lambda f: f.show_diffs(f, return_equal=None), "return_equal"),
        (lambda f: f.merge_with(f, upscale="yes"), "upscale"),
    ],
)
def test_argument_errors(call, note):
    with pytest.raises(TypeError) as caught:
        call(Field("a", "int8"))
    assert notes(caught.value) == [f"while processing '{note}'"]


def test_merge_with():
    receiver = Field("r", "int8", False, {"comment": "mine", "alias": "x"})
    merged = receiver.merge_with(Field("o", "int32", True, {"comment": "theirs", "display": "D"}))
    assert merged == Field("r", "int32", True, {"comment": "mine", "alias": "x", "display": "D"})
    assert receiver.merge_with("o: int16 not null") == Field("r", "int16", False, {"comment": "mine", "alias": "x"})
    assert receiver.merge_with(pa.field("o", pa.int16(), nullable=False)).nullable is False
    merged.set_name("m")  # a new field, neither frozen nor hashed


def test_merge_with_frozen_receiver_gives_an_editable_field():
    f = Field("a", "int8")
    f._freeze()
    hash(f)
    merged = f.merge_with(f)
    assert merged == f
    merged.set_nullable(False)


def test_merge_with_direction():
    wide = Field("a", "int8").merge_with(Field("a", "int32"), upscale=True)
    narrow = Field("a", "int8").merge_with(Field("a", "int32"), upscale=False)
    assert str(wide.dtype) == "int32"
    assert str(narrow.dtype) == "int8"


def test_merge_with_dictionaries():
    a = Field.from_str(
        'field("a",dictionary(int8,utf8),nullable=true,dictionary_id=3,dictionary_is_ordered=true,metadata={})'
    )
    b = Field.from_str('field("b",dictionary(int8,utf8),nullable=true,dictionary_id=9,metadata={})')
    assert str(a.merge_with(b)) == 'field("a",dictionary(int8,utf8),nullable=true,dictionary_id=3,metadata={})'


def test_merge_with_refusals():
    with pytest.raises(ValueError):
        Field("a", "int8").merge_with(Field("a", "struct(x int8)"))
    with pytest.raises(TypeError, match="^expected a tessmar.Field, dataclass, field string, or PyArrow Field$"):
        Field("a", "int8").merge_with(3)
