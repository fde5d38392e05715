"""Where clauses, selections and merge keys of both options classes from any
Python value, and the partition equalities a where clause pins."""

from __future__ import annotations

import copy
import datetime
from collections.abc import Mapping

import pytest

import tessmar._native as N

PARQUET = "application/vnd.apache.parquet"
TEXT = "text/plain"
PREDICATE = "the text of a where clause, a boolean, a sequence of conditions, or null"
SELECTION = "the text of a select clause, a sequence of projections, a mapping of aliases to terms, or null"


@pytest.fixture(params=["RecordOptions", "plain-text RecordOptions", "TextOptions"])
def options(request):
    return {"RecordOptions": lambda: N.RecordOptions(PARQUET), "plain-text RecordOptions": lambda: N.RecordOptions(TEXT),
            "TextOptions": N.TextOptions}[request.param]()


def nested(depth, inner):
    value = inner
    for _ in range(depth):
        value = [value]
    return value


class Triples(Mapping):
    """A mapping whose items are triples, not pairs."""

    def __getitem__(self, key):
        return 1

    def __iter__(self):
        return iter(["a"])

    def __len__(self):
        return 1

    def items(self):
        return [("a", 1, 2)]


@pytest.mark.parametrize(
    ("value", "text"),
    [(None, "true"), (True, "true"), (False, "false"), ([], "true"), ((), "true"),
     ("year = 2024", "year = 2024"), ("WHERE x>1", "x > 1"),
     (["a > 1", ["b = 2", True]], "true and a > 1 and true and b = 2 and true"),
     ({"b = 2"}, "true and b = 2"),
     (nested(127, "a = 1"), None)],
    ids=["none", "true", "false", "empty list", "empty tuple", "text", "where text", "nested lists", "set",
         "128 levels"],
)
def test_filter_from_values(options, value, text):
    value = copy.deepcopy(value)
    options.filter = value
    if text is not None:
        assert str(options.filter) == text
    else:
        assert str(options.filter).endswith("and a = 1")
    # The term is a copy: a later change to the list given does not reach it.
    if isinstance(value, list):
        value.append("z = 9")
        assert "z = 9" not in str(options.filter)


def cyclic_list():
    items = ["a = 1"]
    items.append(items)
    return items


def cyclic_dict():
    entries = {}
    entries["self"] = entries
    return entries


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [(nested(128, "a = 1"), ValueError, r"^Python value exceeds the 128-level codec limit$"),
     (cyclic_list(), ValueError, r"^cyclic Python values cannot be serialized$"),
     (cyclic_dict(), ValueError, r"^cyclic Python values cannot be serialized$"),
     # The value conversion's own refusals pass through unchanged.
     (object(), TypeError, r"^unsupported value type builtins.object; use a dataclass, mapping, or supported scalar$"),
     (Triples(), TypeError, r"^a mapping items\(\) iterator must yield key/value pairs$"),
     (datetime.time(1, 2, tzinfo=datetime.timezone.utc), ValueError, "time64 timezone must be NAIVE"),
     (7, ValueError, rf"^invalid record value at \$: expected {PREDICATE}, got Int64\(7\)$"),
     (["a = 1", 7], ValueError, rf"^invalid record value at \$: expected {PREDICATE}, got Int64"),
     ({"a": 1}, ValueError, rf"^invalid record value at \$: expected {PREDICATE}, got "),
     ("a = ", ValueError, r"^invalid expression expression at byte 4: ")],
    ids=["129 levels", "cyclic list", "cyclic dict", "object", "mapping of triples", "zoned time", "integer",
         "integer in a list", "mapping", "text that does not parse"],
)
def test_filter_refusals_leave_the_filter(options, value, error, message):
    options.filter = "k = 1"
    before = options.stable_hash()
    with pytest.raises(error, match=message):
        options.filter = value
    assert (str(options.filter), options.stable_hash()) == ("k = 1", before)


@pytest.mark.parametrize("setter", ["select", "merge_by"])
def test_selections_from_values(options, setter):
    for value, names in [(["id", "b as c"], ["id", "c"]), (("id",), ["id"]), ("*", []), (None, []),
                         (N.Selector("x, y"), ["x", "y"]), ({"k": "a + 1"}, ["k"]), ("select id, n", ["id", "n"])]:
        setattr(options, setter, value)
        assert getattr(options, setter).names == names, value
    before = options.stable_hash()
    for value, message in [(7, rf"^invalid record value at \$: expected {SELECTION}, got Int64\(7\)$"),
                           (["a", 7], "the text of a projection or a \\(term, alias\\) pair"),
                           ("a +", "at byte 3")]:
        with pytest.raises(ValueError, match=message):
            setattr(options, setter, value)
    assert options.stable_hash() == before


@pytest.mark.parametrize(
    ("where", "pairs"),
    [(None, []), ("year = 2024 and month = 5", [("year", "2024"), ("month", "5")]),
     ("year = 2024 or month = 5", []), (["region = 'eu'", "x > 1", "day is null"], [("region", "eu"), ("day", "null")]),
     ("2024 = year", [("year", "2024")])],
)
def test_partition_pairs(options, where, pairs):
    options.filter = where
    assert options.partition_pairs() == pairs
