import pytest


def test_add_branch_keeps_a_sorted_loose_set(native):
    field = native.Field("Side", "int8", True, {"FIX:branches": "B,a"})
    for dialect in ["a-x", "A", "c", "C"]:
        field.fix.add_branch(dialect)
    assert field.metadata["FIX:branches"] == "a,a-x,b,c"
    assert field.fix.has_branch("A_X") and field.fix.has_branch("b")
    assert not field.fix.has_branch("ax2") and not field.fix.has_branch("")


@pytest.mark.parametrize(
    "dialect, message",
    [("", 'expected a non-empty dialect, got ""'), ("a,b", "expected a dialect without ',', got \"a,b\"")],
)
def test_add_branch_refuses_and_leaves_the_field(native, dialect, message):
    field = native.Field("Side", "int8", True, {"FIX:branches": "acme"})
    with pytest.raises(ValueError, match=message):
        field.fix.add_branch(dialect)
    assert field.metadata["FIX:branches"] == "acme"


def test_branch_methods_belong_to_the_fix_view(native):
    field = native.Field("Side", "int8", True)
    assert not field.fix.has_branch("acme")
    with pytest.raises(TypeError, match="branches is a fix property"):
        field.http.has_branch("acme")
    with pytest.raises(TypeError, match="branches is a fix property"):
        field.http.add_branch("acme")
    assert "FIX:branches" not in field.metadata
