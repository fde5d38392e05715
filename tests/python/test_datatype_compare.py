"""DataType comparison, hashing and difference lines."""
import ctypes
import threading

import pytest
import xxhash

from tessmar._native import DataType, DifferenceIterator, Field

TYPES = [
    "null",
    "boolean",
    "int8",
    "int64",
    "uint64",
    "float64",
    "decimal128(10,2)",
    "datetime64(us)",
    "utf8",
    "fixed_ascii(4)",
    "ccy",
    "uuid",
    "binary",
    "serie(int32)",
    "map(utf8,int64)",
    'struct("a" int32, "b" serie(utf8))',
    "union(int32, utf8)",
]


def nested_child_with_metadata(metadata):
    inner = DataType.from_fields([Field("y", "int8", metadata=metadata)])
    return DataType.from_fields([Field("x", inner)])


# ---- ordering and equality ---------------------------------------------------


@pytest.mark.parametrize("text", TYPES)
def test_every_type_equals_itself_and_a_separately_built_twin(text):
    t = DataType(text)
    twin = DataType(text)
    assert t == t and t == twin and not (t != twin)
    assert t <= twin and t >= twin and not (t < twin) and not (t > twin)
    assert t.equals(twin) and t.equals(t, with_metadata=False)


def test_the_order_is_total_and_stable():
    types = [DataType(t) for t in TYPES]
    for a in types:
        for b in types:
            assert [a < b, a == b, a > b].count(True) == 1
    first = sorted(types)
    assert [str(t) for t in sorted(reversed(types))] == [str(t) for t in first]


def test_other_objects_compare_by_the_interpreters_rules():
    t = DataType("int64")
    assert (t == "int64") is False and (t != "int64") is True
    with pytest.raises(TypeError):
        t < 5  # noqa: B015


def test_metadata_of_a_grandchild_counts_unless_asked_not_to():
    a = nested_child_with_metadata({"k": "v"})
    b = nested_child_with_metadata(None)
    assert a != b
    assert not a.equals(b)
    assert a.equals(b, with_metadata=False)
    assert list(a.show_diffs(b)) == ['− $.fields[0].dtype.fields[0].metadata["k"]: "v"']
    assert list(a.show_diffs(b, with_metadata=False)) == []
    assert a.show_diff(b, with_metadata=False) == "✓ equal"


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda t: t.equals("int64"), "other"),
        (lambda t: t.show_diffs(5), "other"),
        (lambda t: t.show_diff(None), "other"),
        (lambda t: t.equals(t, with_metadata=1), "with_metadata"),
        (lambda t: t.show_diffs(t, with_metadata="yes"), "with_metadata"),
        (lambda t: t.show_diff(t, True, return_equal=0), "return_equal"),
    ],
)
def test_argument_refusals_name_the_argument(call, name):
    with pytest.raises(TypeError) as info:
        call(DataType("int64"))
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_other_must_be_an_instance():
    with pytest.raises(TypeError) as info:
        DataType("int64").equals("int64")
    assert str(info.value) == "'str' object is not an instance of 'DataType'"


def test_numpy_booleans_are_flags():
    np = pytest.importorskip("numpy")
    a = nested_child_with_metadata({"k": "v"})
    assert a.equals(nested_child_with_metadata(None), with_metadata=np.bool_(False))


# ---- hashing -------------------------------------------------------------------


def signed(u):
    return ctypes.c_int64(u).value


@pytest.mark.parametrize("text", TYPES)
def test_hash_is_xxh3_of_the_text_form(text):
    t = DataType(text)
    digest = xxhash.xxh3_64_intdigest(str(t).encode(), seed=0)
    assert t.stable_hash() == digest
    assert hash(t) == signed(digest)
    assert hash(t) == hash(DataType(text))


def test_a_fixed_text_has_a_fixed_hash():
    # The same in every process and run: pinned to its value.
    assert DataType("int64").stable_hash() == xxhash.xxh3_64_intdigest(b"int64")
    assert DataType("int64").stable_hash() == 15139881813094606131


def test_equal_types_collapse_in_sets_and_dicts():
    assert len({DataType("int8"), DataType("int8"), DataType("int16")}) == 2
    assert {DataType("utf8"): 1}[DataType("utf8")] == 1


needs_child_edits = pytest.mark.skipif(
    not hasattr(DataType, "set_field_at"), reason="the child edits are another family's members"
)


@needs_child_edits
def test_hash_freezes_but_stable_hash_does_not():
    t = DataType('struct("a" int32)')
    t.stable_hash()
    t.set_field_at(0, Field("b", "int8"))
    hash(t)
    with pytest.raises(TypeError, match="^a hashed DataType is frozen; copy it before mutation$"):
        t.set_field_at(0, Field("c", "int8"))


# ---- difference lines ----------------------------------------------------------


def test_int32_against_int64_is_one_changed_kind():
    assert list(DataType("int32").show_diffs(DataType("int64"))) == ["≠ $.kind: int32 → int64"]


def test_a_struct_missing_its_last_child():
    three = DataType('struct("a" int32, "b" utf8, "c" float64)')
    two = DataType('struct("a" int32, "b" utf8)')
    lines = list(three.show_diffs(two))
    assert lines == [
        "≠ $.field_count: 3 → 2",
        '− $.fields[2]: field("c",float64,nullable=true,metadata={})',
    ]
    assert three.show_diff(two) == "\n".join(lines)
    assert list(two.show_diffs(three))[1].startswith("+ $.fields[2]: ")


def test_no_difference_answers_nothing_or_the_marker():
    t = DataType('struct("a" int32)')
    assert list(t.show_diffs(t)) == []
    assert list(t.show_diffs(DataType('struct("a" int32)'), return_equal=True)) == ["✓ equal"]
    assert t.show_diff(t) == "✓ equal"
    assert t.show_diff(t, return_equal=False) == ""


def test_the_iterator_keeps_ending_and_is_its_own_iterator():
    it = DataType("int32").show_diffs(DataType("int64"))
    assert isinstance(it, DifferenceIterator)
    assert iter(it) is it
    assert next(it) == "≠ $.kind: int32 → int64"
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)


def test_the_iterator_works_on_copies():
    a = DataType('struct("a" int32, "b" utf8)')
    b = DataType('struct("a" int64, "b" utf8)')
    it = a.show_diffs(b)
    del a, b
    assert list(it) == ["≠ $.fields[0].dtype.kind: int32 → int64"]


def test_the_iterator_class_has_no_constructor():
    with pytest.raises(TypeError):
        DifferenceIterator()


def test_a_busy_iterator_refuses_a_second_stepper():
    # A type wide enough that one step takes a while; two threads race on it.
    wide_a = DataType("struct(" + ", ".join(f'"f{i}" int32' for i in range(2000)) + ")")
    wide_b = DataType("struct(" + ", ".join(f'"f{i}" int64' for i in range(2000)) + ")")
    it = wide_a.show_diffs(wide_b)
    errors, lines = [], []

    def step():
        while True:
            try:
                lines.append(next(it))
            except StopIteration:
                return
            except RuntimeError as e:
                errors.append(str(e))

    threads = [threading.Thread(target=step) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(errors) <= {"Already borrowed"}
    assert len(lines) == 2000 and len(set(lines)) == 2000


def test_signatures():
    assert DataType.equals.__text_signature__ == "($self, other, with_metadata=True)"
    assert DataType.show_diffs.__text_signature__ == "($self, other, with_metadata=True, return_equal=False)"
    assert DataType.show_diff.__text_signature__ == "($self, other, with_metadata=True, return_equal=True)"
    assert DataType.stable_hash.__text_signature__ == "($self)"
    summary = "Iterate stable, terminal-readable recursive difference lines."
    assert DataType.show_diffs.__doc__.splitlines()[-1] == summary
