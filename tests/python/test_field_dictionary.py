import inspect

import pytest


@pytest.fixture
def Field(native):
    return native.Field


@pytest.fixture
def StringEnum(native):
    return native.StringEnum


def refusal(action):
    with pytest.raises(Exception) as info:
        action()
    return type(info.value), str(info.value), getattr(info.value, "__notes__", None)


FROZEN = (TypeError, "frozen fields are read-only", None)
HASHED = (TypeError, "a hashed Field is frozen; copy it before mutation", None)


def locked(field, how):
    if how == "frozen":
        field._freeze()
        return FROZEN
    hash(field)
    return HASHED


# --- dictionary options ----------------------------------------------------


def test_dictionary_options_read_and_set(Field):
    d = Field("d", "dictionary(int32, utf8)")
    assert (d.dictionary_id, d.dictionary_is_ordered) == (0, False)
    for id_, ordered in [(-1, True), (0, False), (2**63 - 1, True), (-(2**63), False)]:
        assert d.set_dictionary_options(id_, ordered) is None
        assert (d.dictionary_id, d.dictionary_is_ordered) == (id_, ordered)
    d.set_dictionary_options(id=7, is_ordered=True)
    assert str(d) == 'field("d",dictionary(int32,utf8),nullable=true,dictionary_id=7,dictionary_is_ordered=true,metadata={})'
    assert d != Field("d", "dictionary(int32, utf8)")


@pytest.mark.parametrize("dtype", ["utf8", "struct(a int8)", "large_serie(dictionary(int8, utf8))"])
def test_dictionary_options_belong_to_dictionary_fields_only(Field, dtype):
    f = Field("f", dtype)
    assert (f.dictionary_id, f.dictionary_is_ordered) == (None, None)
    before = str(f)
    assert refusal(lambda: f.set_dictionary_options(1, False)) == (
        ValueError, "invalid Field datatype: dictionary options require a dictionary datatype", None)
    assert str(f) == before


@pytest.mark.parametrize(
    "args, expected",
    [
        ((1, 1), (TypeError, "'int' object cannot be converted to 'PyBool'", ["while processing 'is_ordered'"])),
        ((1, None), (TypeError, "'NoneType' object cannot be converted to 'PyBool'", ["while processing 'is_ordered'"])),
        (("1", True), (TypeError, "'str' object cannot be interpreted as an integer", ["while processing 'id'"])),
        ((1.0, True), (TypeError, "'float' object cannot be interpreted as an integer", ["while processing 'id'"])),
        ((2**63, True), (OverflowError, "out of range integral type conversion attempted", ["while processing 'id'"])),
        ((-(2**63) - 1, True),
         (OverflowError, "out of range integral type conversion attempted", ["while processing 'id'"])),
    ],
)
def test_dictionary_option_arguments(Field, args, expected):
    d = Field("d", "dictionary(int8, utf8)")
    assert refusal(lambda: d.set_dictionary_options(*args)) == expected
    assert (d.dictionary_id, d.dictionary_is_ordered) == (0, False)


# --- string enums ----------------------------------------------------------


@pytest.mark.parametrize("dtype", ["fixed_ascii(4)", "fixed_ascii(16)", "side", "ccy"])
def test_string_enum_declared_read_and_removed(Field, StringEnum, dtype):
    declared = StringEnum("sides", {"BUY": "1", "SELL": "2"})
    f = Field("f", dtype)
    assert f.string_enum is None
    assert f.set_string_enum(declared) is None
    read = f.string_enum
    assert read == declared and read is not declared and type(read) is StringEnum
    assert f == Field("f", dtype, metadata={"FIELD:enum": declared.into_json()})
    # A later declaration replaces the first.
    other = StringEnum("other", {"X": "9"})
    f.set_string_enum(value=other)
    assert f.string_enum == other
    assert f.remove_string_enum() == other
    assert f.string_enum is None and f == Field("f", dtype)
    assert f.remove_string_enum() is None


def test_string_enum_read_is_a_copy(Field, StringEnum):
    f = Field("f", "fixed_ascii(2)")
    declared = StringEnum("e", {"A": "a"})
    f.set_string_enum(declared)
    declared.insert("B", "b")
    read = f.string_enum
    read.insert("C", "c")
    assert f.string_enum == StringEnum("e", {"A": "a"})


@pytest.mark.parametrize(
    "dtype, members, text",
    [
        ("int64", {"A": "1"},
         "invalid ascii datatype: expected a fixed US-ASCII string of at most 16 bytes, or a registered code, got int64"),
        ("utf8", {},
         "invalid ascii datatype: expected a fixed US-ASCII string of at most 16 bytes, or a registered code, got utf8"),
        ("fixed_ascii(17)", {"A": "1"},
         "invalid ascii datatype: expected a fixed US-ASCII string of at most 16 bytes, or a registered code, "
         "got fixed_ascii(17)"),
        ("fixed_ascii(4)", {"A": "AB", "B": "ABCDE"},
         "invalid record value at $: expected ASCII text of at most 4 bytes, got 5 bytes"),
    ],
)
def test_string_enum_members_must_pack(Field, StringEnum, dtype, members, text):
    f = Field("f", dtype, metadata={"comment": "kept"})
    assert refusal(lambda: f.set_string_enum(StringEnum("e", members))) == (ValueError, text, None)
    assert f.string_enum is None and f == Field("f", dtype, metadata={"comment": "kept"})


def test_string_enum_refusal_keeps_the_previous_declaration(Field, StringEnum):
    f = Field("f", "fixed_ascii(2)")
    kept = StringEnum("e", {"A": "ab"})
    f.set_string_enum(kept)
    with pytest.raises(ValueError):
        f.set_string_enum(StringEnum("e", {"A": "abc"}))
    assert f.string_enum == kept


@pytest.mark.parametrize("value", ["sides", None, {"BUY": "1"}])
def test_string_enum_argument_must_be_a_string_enum(Field, value):
    f = Field("f", "side")
    assert refusal(lambda: f.set_string_enum(value)) == (
        TypeError, f"'{type(value).__name__}' object is not an instance of 'StringEnum'", ["while processing 'value'"])


def test_string_enum_subclass_is_accepted(Field, StringEnum):
    class Sides(StringEnum):
        pass

    f = Field("f", "side")
    f.set_string_enum(Sides("sides", {"BUY": "1"}))
    assert type(f.string_enum) is StringEnum and f.string_enum == StringEnum("sides", {"BUY": "1"})


# --- init marker -----------------------------------------------------------


def test_init_marker(Field):
    f = Field("f", "int8")
    assert f.is_init is True
    assert f.set_init(False) is None
    assert f.is_init is False and f == Field("f", "int8", metadata={"FIELD:init": "false"})
    f.set_init(init=True)
    # The default is not stored: the field equals one that never had the entry.
    assert f.is_init is True and f == Field("f", "int8")
    assert Field("f", "int8", metadata={"FIELD:init": "true"}).is_init is True
    assert Field("f", "int8", metadata={"field:init": "false"}).is_init is False


@pytest.mark.parametrize("value", [1, 0, None, "false"])
def test_init_argument_must_be_a_bool(Field, value):
    f = Field("f", "int8")
    assert refusal(lambda: f.set_init(value)) == (
        TypeError, f"'{type(value).__name__}' object cannot be converted to 'PyBool'", ["while processing 'init'"])
    assert f.is_init is True


# --- guard -----------------------------------------------------------------

EDITS = {
    "set_dictionary_options": ("dictionary(int8, utf8)", lambda f, E: f.set_dictionary_options(3, True)),
    "set_string_enum": ("side", lambda f, E: f.set_string_enum(E("s", {"BUY": "1"}))),
    "remove_string_enum": ("side", lambda f, E: f.remove_string_enum()),
    "set_init": ("int8", lambda f, E: f.set_init(False)),
}


@pytest.mark.parametrize("how", ["frozen", "hashed"])
@pytest.mark.parametrize("name", list(EDITS))
def test_edits_refused_on_a_locked_field(Field, StringEnum, name, how):
    dtype, edit = EDITS[name]
    f = Field("f", dtype)
    expected = locked(f, how)
    before = str(f)
    assert refusal(lambda: edit(f, StringEnum)) == expected
    assert str(f) == before
    # Reads stay open.
    assert (f.dictionary_id is None) == (dtype != "dictionary(int8, utf8)")
    assert f.string_enum is None and f.is_init is True


@pytest.mark.parametrize("how", ["frozen", "hashed"])
def test_arguments_are_converted_before_the_guard(Field, how):
    f = Field("f", "dictionary(int8, utf8)")
    locked(f, how)
    assert refusal(lambda: f.set_dictionary_options(1, 1))[2] == ["while processing 'is_ordered'"]
    assert refusal(lambda: f.set_string_enum("x"))[2] == ["while processing 'value'"]
    assert refusal(lambda: f.set_init(None))[2] == ["while processing 'init'"]


@pytest.mark.parametrize("how", ["frozen", "hashed"])
def test_guard_runs_before_the_core_check(Field, how):
    # A non-dictionary field that is locked reports the lock, not the datatype.
    f = Field("f", "utf8")
    expected = locked(f, how)
    assert refusal(lambda: f.set_dictionary_options(1, True)) == expected


def test_an_argument_conversion_that_locks_the_field_is_refused(Field):
    f = Field("f", "dictionary(int8, utf8)")

    class Id:
        def __index__(self):
            f._freeze()
            return 5

    assert refusal(lambda: f.set_dictionary_options(Id(), True)) == FROZEN
    assert f.dictionary_id == 0


# --- signatures and documentation -------------------------------------------


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("set_dictionary_options", "(self, /, id, is_ordered)", None),
        ("set_string_enum", "(self, /, value)", ...),
        ("remove_string_enum", "(self, /)", "Removes the declaration and returns the enum it held."),
        ("set_init", "(self, /, init)", "Record whether a constructor may supply a value for this field."),
    ],
)
def test_method_signatures(Field, name, signature, doc):
    method = getattr(Field, name)
    assert str(inspect.signature(method)) == signature
    if doc is not ...:
        assert method.__doc__ == doc


@pytest.mark.parametrize(
    "name, doc",
    [
        ("dictionary_id", None),
        ("dictionary_is_ordered", None),
        ("string_enum", "The enum this field's values name, ``None`` when it declares none."),
        ("is_init", "Whether a constructor may supply a value for this field."),
    ],
)
def test_getters_are_read_only(Field, name, doc):
    assert getattr(Field, name).__doc__ == doc
    with pytest.raises(AttributeError):
        setattr(Field("f", "int8"), name, None)
