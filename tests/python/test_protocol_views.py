"""The generic ProtocolField surface: keys and prefixes, text forms, bulk writes and the text attributes."""

import pytest

from tessmar._native import Field


def field(metadata=None):
    return Field("a", "int32", True, metadata or {})


@pytest.mark.parametrize(
    ("scheme", "name", "prefix"),
    [("http", "http", "HTTP"), ("HTTPS", "https", "HTTP"), ("fix", "fix", "FIX"), ("My.Proto", "my.proto", "MY.PROTO")],
)
def test_scheme_prefix_and_key(scheme, name, prefix):
    view = field().protocol(scheme)
    assert (view.scheme, view.prefix) == (name, prefix)
    # The name is kept as given after the prefix.
    assert view.key("Accept") == f"{prefix}:Accept"
    with pytest.raises(KeyError) as missing:
        view["missing"]
    assert missing.value.args == (view.key("missing"),)
    with pytest.raises(KeyError) as gone:
        del view["missing"]
    assert gone.value.args == (view.key("missing"),)
    with pytest.raises(TypeError):
        view.key(5)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        view.get(name="missing")


@pytest.mark.parametrize(
    ("scheme", "reason"),
    [("1x", "scheme must start with an ASCII letter"), ("", "scheme must start with an ASCII letter"),
     ("a_b", "scheme may contain only ASCII letters, digits, plus, hyphen, or dot")],
)
def test_custom_scheme_refusals(scheme, reason):
    with pytest.raises(ValueError, match=reason):
        field().protocol(scheme)


def test_text_forms_and_membership():
    f = field({"FIX:tag": "35", "FIXED:x": "1", "comment": "c"})
    assert repr(f.fix) == 'ProtocolField("FIX", {"tag":"35"})'
    assert str(f.digest) == "{}" and not f.digest
    f.fix["n"] = 'a\nb"'
    assert str(f.fix) == '{"n":"a\\nb\\"","tag":"35"}'
    assert list(f.fix) == ["n", "tag"] and 5 not in f.fix
    keys = f.fix.keys()
    f.fix["b"] = "1"
    assert keys.__length_hint__() == 2 and list(keys) == ["n", "tag"]
    with pytest.raises(TypeError):
        f.fix < f.http  # noqa: B015


def test_set_update_and_clear_touch_only_their_protocol():
    start = {"FIX:tag": "35", "FIX:counter": "9", "HTTP:accept": "a", "comment": "c"}
    f = field(start)
    f.fix.set(tag="44")
    assert dict(f.metadata) == {"FIX:tag": "44", "HTTP:accept": "a", "comment": "c"}
    f = field(start)
    f.fix.update(tag="44")
    assert dict(f.metadata) == {**start, "FIX:tag": "44"}
    f.fix.set()
    assert dict(f.metadata) == {"HTTP:accept": "a", "comment": "c"}
    f = field(start)
    f.fix.clear()
    assert dict(f.metadata) == {"HTTP:accept": "a", "comment": "c"}
    # Keywords are read after values; a later pair replaces an earlier one.
    f.fix.set({"tag": "1"}, tag="2")
    assert f.fix["tag"] == "2"
    f.fix.set([("tag", "1"), ("tag", "3")])
    assert f.fix["tag"] == "3"


@pytest.mark.parametrize("method", ["set", "update"])
@pytest.mark.parametrize(
    ("args", "kwargs", "error", "message"),
    [
        ([[("tag",)]], {}, ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ([["tag"]], {}, TypeError, None),
        ([], {"tag": 1}, TypeError, None),
        ([5], {}, TypeError, None),
        # The second entry is refused: nothing of the first is written.
        ([[("alpha", "1"), ("", "2")]], {}, ValueError, "property name must not be empty"),
    ],
)
def test_bulk_write_refusals_leave_the_field_as_it_was(method, args, kwargs, error, message):
    f = field({"FIX:tag": "35", "HTTP:accept": "a"})
    before = dict(f.metadata)
    with pytest.raises(error, match=message):
        getattr(f.fix, method)(*args, **kwargs)
    assert dict(f.metadata) == before


def test_bulk_writes_refuse_on_hashed_and_frozen_fields():
    hashed = field({"FIX:tag": "35"})
    hash(hashed)
    for write in (lambda v: v.clear(), lambda v: v.set(), lambda v: v.update(), lambda v: v.merge_with(v)):
        with pytest.raises(TypeError, match="^a hashed Field is frozen; copy it before mutation$"):
            write(hashed.http)
    frozen = field({"FIX:tag": "35"})
    frozen._freeze()
    # A malformed pair is reported before the freeze.
    with pytest.raises(ValueError, match="tuple of length"):
        frozen.fix.set([("tag",)])
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        frozen.fix.update(tag="1")
    assert dict(frozen.metadata) == {"FIX:tag": "35"}


def test_merge_with_another_protocol_adds_under_this_prefix():
    f = field({"FIX:tag": "35", "DIGEST:tag": "1", "DIGEST:role": "holder"})
    f.fix.merge_with(f.digest)
    assert f.fix["role"] == "holder" and f.fix["tag"] == "35"
    before = dict(f.metadata)
    f.fix.merge_with(f.fix)
    assert dict(f.metadata) == before


def test_comment_display_and_description():
    f = field({"comment": "c", "description": "about"})
    view = f.fix
    assert view.comment == "c" and view.get("comment") is None and "comment" not in view
    view["comment"] = "f"
    assert view.comment == "f" and f.comment == "c"
    assert view.description == "about"
    view.description = "new"
    assert f.description == "new"
    with pytest.raises(TypeError, match="^description is a fix property, and this is a digest view$"):
        f.digest.description  # noqa: B018
    with pytest.raises(TypeError):
        view.description = None
    with pytest.raises(AttributeError):
        del view.description
    with pytest.raises(AttributeError):
        view.comment = "x"
