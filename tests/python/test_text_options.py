"""TextOptions: defaults, setter forms and refusals, freezing, source columns."""

from __future__ import annotations

import copy
import pickle
import re
import subprocess
import sys
from collections.abc import Mapping
from typing import Any, Iterator

import pyarrow as pa
import pytest

import tessmar._native as N

FROZEN = "hashed TextOptions are frozen; copy them before mutation"


def test_defaults():
    o = N.TextOptions()
    assert (o.name, o.level, o.framing, o.parse_mtime, o.autotype) == ("row", 6, False, True, True)
    assert (o.leading_fragment, o.max_record_byte_size, o.start_rownum) == ("keep", None, None)
    assert (o.rowheader, o.linesep, o.timezone) == (None, None, None)
    assert (o.lstrip, o.rstrip, o.capture_names, o.rename_columns) == ([], [], (), {})


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("linesep", "\\r\\n", b"\r\n"),
        ("linesep", "\\x17", b"\x17"),
        ("linesep", b"\x00|", b"\x00|"),
        ("linesep", bytearray(b"ab"), b"ab"),
        ("linesep", memoryview(b"cd"), b"cd"),
        ("linesep", None, None),
        ("leading_fragment", " Drop ", "drop"),
        ("leading_fragment", "ERROR", "error"),
        ("level", 200, 9),
        ("level", 3, 3),
        ("start_rownum", -5, -5),
        ("max_record_byte_size", 0, 0),
        ("lstrip", ["^\\s+", "#.*"], ["^\\s+", "#.*"]),
        ("rstrip", ("\\s+$",), ["\\s+$"]),
        ("framing", True, True),
        ("rowheader", "^(?P<account>\\w+) (?P<qty>\\d+)", "^(?P<account>\\w+) (?P<qty>\\d+)"),
    ],
)
def test_setter_forms(name: str, value: Any, expected: Any):
    o = N.TextOptions()
    setattr(o, name, value)
    assert getattr(o, name) == expected


class Pairs(Mapping[str, Any]):
    """A mapping whose items come in a fixed order, the second a bad value."""

    def __getitem__(self, key: str) -> Any:
        return dict(self._items())[key]

    def __iter__(self) -> Iterator[str]:
        return iter(k for k, _ in self._items())

    def __len__(self) -> int:
        return 2

    def _items(self) -> list[tuple[str, Any]]:
        return [("a", "x"), ("b", 1)]

    def items(self) -> Any:
        return self._items()


LINESEP = "invalid record value at $.linesep: expected "
REFUSALS = [
    ("linesep", b"", ValueError, LINESEP + "a non-empty record terminator, got an empty one, which would match everywhere and terminate nothing"),
    ("linesep", "", ValueError, LINESEP + "a non-empty record terminator"),
    ("linesep", "\\q", ValueError, LINESEP + "a known escape (\\n, \\r, \\t, \\0, \\\\, \\xNN), got \\q"),
    ("linesep", "\\x4", ValueError, LINESEP + 'two hexadecimal digits after \\x, got "4"'),
    ("linesep", 10, TypeError, "linesep must be str, bytes, bytearray, memoryview, or None"),
    ("leading_fragment", "skip", ValueError, 'invalid leading fragment treatment expression at byte 0: expected one of keep, drop, error, got "skip"'),
    ("leading_fragment", 1, TypeError, "argument 'treatment'"),
    ("level", "6", TypeError, "argument 'level'"),
    ("level", 256, OverflowError, "argument 'level'"),
    ("start_rownum", True, TypeError, "start_rownum must be an integer or None, not bool"),
    ("start_rownum", 2**63, OverflowError, "argument 'start_rownum'"),
    ("max_record_byte_size", -1, OverflowError, "argument 'size'"),
    ("framing", "yes", TypeError, "argument 'value'"),
    ("lstrip", "^a", TypeError, "lstrip must be an iterable of strings, not one string"),
    ("lstrip", ["a", "(b"], ValueError, 'invalid record value at $.lstrip: expected a valid byte regex, got "(b": unclosed group at byte 0'),
    ("rstrip", ["[z-a]"], ValueError, 'invalid record value at $.rstrip: expected a valid byte regex, got "[z-a]"'),
    ("rowheader", "(?P<BODY>x)", ValueError, 'the event columns the line derives - currunix, curruuid, crosscode, crossuuid, currhashcode, crosshashcode, srcuuids, seqnum - got "BODY"'),
    ("rowheader", "(?P<a>x)(?P<SeqNum>y)", ValueError, 'got "SeqNum"'),
    ("rowheader", "(a", ValueError, 'invalid record value at $.rowheader: expected a valid byte regex, got "(a": unclosed group at byte 0'),
    ("rowheader", 5, TypeError, "argument 'rowheader'"),
    ("rename_columns", [("a", "b")], TypeError, "rename_columns expects a mapping of column name to name"),
    ("rename_columns", Pairs(), TypeError, "'int' object cannot be converted to 'PyString'"),
    ("name", 1, TypeError, "argument 'name'"),
]


@pytest.mark.parametrize("name, value, error, message", REFUSALS)
def test_refusals_leave_the_setting(name: str, value: Any, error: type[Exception], message: str):
    o = N.TextOptions()
    o.linesep = "|"
    o.lstrip = ["x"]
    o.rstrip = ["y"]
    o.rowheader = "(?P<account>\\w+)"
    o.rename_columns = {"body": "text"}
    before = getattr(o, name)
    with pytest.raises(error, match=re.escape(message)):
        setattr(o, name, value)
    assert getattr(o, name) == before
    assert o.capture_names == ("account",)


def test_hashed_options_are_frozen_and_copies_are_not():
    o = N.TextOptions()
    o.rowheader = "(?P<a>\\d+)"
    h = hash(o)
    assert h == hash(o)
    for name, value in [("level", 3), ("rowheader", None), ("linesep", 10), ("rename_columns", None), ("lstrip", ["a"])]:
        with pytest.raises(TypeError, match=re.escape(FROZEN)):
            setattr(o, name, value)
    assert o.capture_names == ("a",)
    for c in (copy.copy(o), copy.deepcopy(o)):
        assert c.rowheader == o.rowheader and c.stable_hash() == o.stable_hash()
        c.level = 1
        assert c.stable_hash() != o.stable_hash()
    assert o.level == 6


EVENTS = [
    ("currunix", pa.timestamp("ns", "UTC"), False, "CurrUnix"),
    ("creaunix", pa.timestamp("ns", "UTC"), True, "CreaUnix"),
    ("execunix", pa.timestamp("ns", "UTC"), True, "ExecUnix"),
    ("recdunix", pa.timestamp("ns", "UTC"), True, "RecdUnix"),
    ("exprtime", pa.timestamp("ns", "UTC"), True, "ExprTime"),
    ("prevunix", pa.timestamp("ns", "UTC"), True, "PrevUnix"),
    ("snapunix", pa.timestamp("ns", "UTC"), True, "SnapUnix"),
    ("curruuid", pa.uuid(), False, "CurrUuid"),
    ("crossuuid", pa.uuid(), False, "CrossUuid"),
    ("crosscode", pa.string(), True, "CrossCode"),
    ("currhashcode", pa.uint64(), False, "CurrHashCode"),
    ("crosshashcode", pa.uint64(), False, "CrossHashCode"),
    ("prevuuid", pa.uuid(), True, "PrevUuid"),
    ("seqnum", pa.uint64(), True, "SeqNum"),
    ("srcuuids", pa.list_(pa.field("srcuuid", pa.uuid(), nullable=False)), True, "SrcUuids"),
    ("state", pa.string(), True, "State"),
    ("body", pa.string(), False, "Body"),
]


def shape(field: pa.Field) -> list[tuple[str, pa.DataType, bool, bytes | None]]:
    return [(f.name, f.type, f.nullable, (f.metadata or {}).get(b"display")) for f in field.type]


def test_source_field_against_a_schema_written_by_hand():
    o = N.TextOptions()
    root = o.source_field().into_arrow()
    assert (root.name, root.nullable) == ("row", False)
    expected = [(n, t, null, title.encode()) for n, t, null, title in EVENTS]
    assert shape(root) == expected

    o.name = "line"
    o.rowheader = r"^(?P<mtime>\d+) (?P<state>\w+) (?P<qty>\d+) (?P<at>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}) "
    o.max_record_byte_size = 0
    o.timezone = "Europe/Paris"
    o.rename_columns = {"qty": "quantity", "body": "text"}
    root = o.source_field().into_arrow()
    assert root.name == "line"
    tail = [(n, t, null) for n, t, null, _ in shape(root)[16:]]
    assert tail == [
        ("text", pa.string(), False),
        ("dropped_byte_size", pa.uint64(), True),
        ("quantity", pa.int64(), True),
        ("at", pa.timestamp("s", "Europe/Paris"), True),
    ]
    assert o.capture_names == ("mtime", "state", "qty", "at")
    o.autotype = False
    o.parse_mtime = False
    assert [(f.name, f.type) for f in root.type][-1] == ("at", pa.timestamp("s", "Europe/Paris"))
    assert [(f.name, f.type) for f in o.source_field().into_arrow().type][18:] == [
        ("mtime", pa.string()),
        ("quantity", pa.string()),
        ("at", pa.string()),
    ]


@pytest.mark.parametrize(
    "setup, message",
    [
        ({"max_record_byte_size": 0}, "$.max_record_byte_size: expected a retained record limit that keeps a body, got 0 with no rowheader to retain"),
        ({"rename_columns": {"nope": "x"}}, '$.rename_columns: expected a column name to rename, got "nope"; only a row-header capture adds one'),
        ({"rename_columns": {"body": "currunix"}}, '$.rename_columns: expected one column per name, got "currunix" twice'),
    ],
)
def test_source_field_refusals(setup: dict[str, Any], message: str):
    o = N.TextOptions()
    for name, value in setup.items():
        setattr(o, name, value)
    with pytest.raises(ValueError, match=re.escape("invalid record value at " + message)):
        o.source_field()


# ---- the settings shared with RecordOptions, state, order --------------------

TEXT = "text/plain"
STATE_KEYS = [
    "media_type", "name", "field", "safe", "batch_row_size", "commit_row_size", "max_row_size", "max_byte_size",
    "level", "merge_by", "select", "filter", "framing", "leading_fragment", "max_record_byte_size", "start_rownum",
    "parse_mtime", "rowheader", "lstrip", "rstrip", "linesep", "autotype", "timezone",
]


def test_shared_defaults():
    o = N.TextOptions()
    assert str(o.mime_type) == TEXT
    assert (o.batch_row_size, o.write_batch_row_size, o.safe, o.field) == (35840, 35840, False, None)
    assert (o.max_row_size, o.max_byte_size, o.commit_row_size) == (None, None, None)
    assert (str(o.select), str(o.merge_by), str(o.filter)) == ("*", "*", "true")
    assert N.RecordOptions(TEXT).batch_row_size == 35840


def settled() -> N.TextOptions:
    """Options whose every state entry differs from its default."""
    o = N.TextOptions()
    o.field = N.Field("order", "struct(a: string, b: int64)")
    o.safe, o.batch_row_size, o.commit_row_size, o.max_row_size, o.max_byte_size = True, 100, 0, 7, 1 << 20
    o.level, o.merge_by, o.select, o.filter = 3, ["a"], ["a", "b"], "b > 1"
    o.framing, o.leading_fragment, o.max_record_byte_size, o.start_rownum = True, "drop", 64, -3
    o.parse_mtime, o.rowheader, o.lstrip, o.rstrip = False, r"^(?P<a>\w+) (?P<b>\d+) ", ["^ +"], [" +$"]
    o.linesep, o.autotype, o.timezone = b"|", False, "Europe/Paris"
    return o


def test_state_holds_every_setting_in_order():
    o = settled()
    fn, (state,) = o.__reduce__()
    assert fn == N.TextOptions._from_pickle
    assert list(state) == STATE_KEYS
    assert state["field"] == o.field and str(state["timezone"]) == "Europe/Paris"
    assert {k: state[k] for k in ("name", "merge_by", "select", "filter", "linesep", "lstrip", "commit_row_size")} == {
        "name": "order", "merge_by": "a", "select": "a, b", "filter": "b > 1", "linesep": b"|", "lstrip": ["^ +"],
        "commit_row_size": 0}
    assert list(N.RecordOptions(TEXT).__reduce__()[1][0]) == STATE_KEYS


@pytest.mark.parametrize("options", [N.TextOptions(), settled()], ids=["defaults", "settled"])
def test_round_trips_answer_equal_options(options: N.TextOptions):
    made = [pickle.loads(pickle.dumps(options)), copy.deepcopy(options), copy.copy(options),
            eval(repr(options), vars(N))]
    for m in made:
        assert type(m) is N.TextOptions and m == options and m.stable_hash() == options.stable_hash()
        assert (m.select, m.max_row_size, m.capture_names, m.field) == (
            options.select, options.max_row_size, options.capture_names, options.field)
    assert repr(options).startswith("TextOptions._from_pickle({'media_type': 'text/plain', 'name': ")
    # The record variant of the same state holds the same value.
    record = N.RecordOptions._from_pickle(options.__reduce__()[1][0])
    assert type(record) is N.RecordOptions and record.stable_hash() == options.stable_hash()
    assert record.__reduce__()[1][0] == options.__reduce__()[1][0]


def test_the_state_reads_back_in_a_fresh_interpreter():
    o = settled()
    code = "import pickle, sys; o = pickle.loads(sys.stdin.buffer.read()); print(o.stable_hash(), repr(o))"
    out = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(o), capture_output=True, check=True).stdout
    digest, text = out.decode().strip().split(" ", 1)
    assert (int(digest), text) == (o.stable_hash(), repr(o))


def test_renames_and_hidden_settings_are_not_pickled():
    o = N.TextOptions()
    o.rename_columns = {"body": "text"}
    back = pickle.loads(pickle.dumps(o))
    assert back.rename_columns == {} and back != o and back == N.TextOptions()


STATE_REFUSALS = [
    ({"filter": None}, ValueError, "native pickle state is missing \"filter\""),
    ({"autotype": None}, ValueError, "native pickle state is missing \"autotype\""),
    ({"start_rownum": True}, TypeError, "start_rownum must be an integer or None, not bool"),
    ({"leading_fragment": "skip"}, ValueError, 'expected one of keep, drop, error, got "skip"'),
    ({"rowheader": "(a"}, ValueError, "invalid record value at $.rowheader: expected a valid byte regex"),
    ({"linesep": 10}, TypeError, "linesep must be str, bytes, bytearray, memoryview, or None"),
    ({"media_type": "application/avro"}, ValueError, "TextOptions pickle state must name text/plain"),
    ({"sync_marker": bytes(16)}, ValueError,
     "$.sync_marker: expected Avro options to set a synchronization marker, got text/plain options"),
    ({"merge_by": "a, A"}, ValueError, "$.merge_by: expected each match key column once, got A twice"),
]


@pytest.mark.parametrize("change, error, message", STATE_REFUSALS)
def test_state_refusals(change: dict[str, Any], error: type[Exception], message: str):
    state = {**N.TextOptions().__reduce__()[1][0], **change}
    state = {k: v for k, v in state.items() if not (v is None and k in ("filter", "autotype"))}
    with pytest.raises(error, match=re.escape(message)):
        N.TextOptions._from_pickle(state)


def test_state_readings():
    state = N.TextOptions().__reduce__()[1][0]
    read = N.TextOptions._from_pickle
    assert read({**state, "extra": 1}) == N.TextOptions()
    assert read({**state, "commit_row_size": True}).commit_row_size == 1
    assert read({**state, "level": 200}).level == 9
    with pytest.raises(TypeError, match="state"):
        read(list(state.items()))
    with pytest.raises(ValueError, match="^TextOptions pickle state must name text/plain$"):
        read(N.RecordOptions("application/avro").__reduce__()[1][0])
    hashed = read(state)
    hash(hashed)
    read(state).level = 1  # a state carries no lock


# (attribute, value) for every setter; typed setters convert before they look at the lock.
SETTERS = [
    ("name", "x"), ("field", None), ("safe", True), ("batch_row_size", 1), ("commit_row_size", 1),
    ("max_row_size", 1), ("max_byte_size", 1), ("level", 1), ("merge_by", "a"), ("select", "a"), ("filter", "a > 1"),
    ("timezone", "UTC"), ("framing", True), ("leading_fragment", "drop"), ("max_record_byte_size", 1),
    ("start_rownum", 1), ("parse_mtime", False), ("rowheader", None), ("lstrip", []), ("rstrip", []),
    ("linesep", None), ("autotype", False), ("rename_columns", None), ("plan", "select a"),
]
TYPED_FIRST = [
    ("name", 1, "argument 'name'"), ("safe", 1, "argument 'safe'"), ("level", "x", "argument 'level'"),
    ("batch_row_size", "x", "argument 'batch_row_size'"), ("max_row_size", "x", "argument 'max_row_size'"),
    ("max_byte_size", "x", "argument 'max_byte_size'"), ("parse_mtime", "x", "argument 'value'"),
    ("leading_fragment", 1, "argument 'treatment'"), ("max_record_byte_size", "x", "argument 'size'"),
    ("rowheader", 1, "argument 'rowheader'"), ("lstrip", "^a", "lstrip"),
    ("linesep", 10, FROZEN), ("commit_row_size", True, FROZEN), ("filter", object(), FROZEN),
    ("rename_columns", [("a", "b")], FROZEN), ("merge_by", 5, FROZEN), ("timezone", 5, FROZEN),
]


def test_every_setter_is_frozen_by_a_hash():
    assert sorted(name for name, _ in SETTERS) == sorted(
        n for n in dir(N.TextOptions) if isinstance(getattr(N.TextOptions, n), type(N.TextOptions.name))
        and n not in ("mime_type", "capture_names", "write_batch_row_size"))
    o = settled()
    digest = o.stable_hash()
    assert hash(o) == (digest if digest < 1 << 63 else digest - (1 << 64))
    for name, value in SETTERS:
        with pytest.raises(TypeError, match=f"^{re.escape(FROZEN)}$"):
            setattr(o, name, value)
    with pytest.raises(TypeError, match=f"^{re.escape(FROZEN)}$"):
        o.remove_field()
    for name, value, message in TYPED_FIRST:
        with pytest.raises(TypeError, match=re.escape(message)):
            setattr(o, name, value)
    assert o.stable_hash() == digest and o.field is not None
    for c in (copy.copy(o), copy.deepcopy(o), pickle.loads(pickle.dumps(o))):
        assert c == o
        for name, value in SETTERS:
            setattr(c, name, value)


# (setting, lower value, higher value): one setting apart, the order is that setting's.
ORDERED = [
    ("name", "a", "b"), ("safe", False, True), ("batch_row_size", 1, 2), ("max_row_size", None, 0),
    ("commit_row_size", None, 0), ("level", 0, 1), ("filter", True, "a > 1"), ("select", "a", "b"),
    ("merge_by", "a", "b"), ("start_rownum", -1, 0), ("parse_mtime", False, True), ("framing", False, True),
    ("leading_fragment", "keep", "drop"), ("leading_fragment", "drop", "error"), ("max_record_byte_size", None, 0),
    ("rowheader", None, "(?P<a>x)"), ("lstrip", [], ["a"]), ("rstrip", ["a"], ["a", "b"]), ("linesep", None, b"\n"),
    ("autotype", False, True), ("timezone", None, "UTC"), ("timezone", "America/New_York", "Europe/Paris"),
    ("rename_columns", {}, {"body": "text"}),
]


@pytest.mark.parametrize("name, low, high", ORDERED)
def test_one_setting_apart(name: str, low: Any, high: Any):
    a, b = N.TextOptions(), N.TextOptions()
    setattr(a, name, low)
    setattr(b, name, high)
    assert (a < b, a <= b, a == b, a != b, a > b, a >= b) == (True, True, False, True, False, False)
    assert sorted([b, a]) == [a, b] and a.stable_hash() != b.stable_hash()


def test_order_between_settings_and_classes():
    a, b = N.TextOptions(), N.TextOptions()
    assert a == b and not a < b and hash(a) == hash(b) and a.stable_hash() == N.RecordOptions(TEXT).stable_hash()
    # The earlier setting decides.
    a, b = N.TextOptions(), N.TextOptions()
    a.name, a.autotype = "a", False
    assert a < b
    assert (N.TextOptions() == {}) is False and N.TextOptions().__eq__(N.RecordOptions(TEXT)) is NotImplemented
    with pytest.raises(TypeError):
        N.TextOptions() < {}  # noqa: B015
    kinds = [N.RecordOptions(m) for m in (TEXT, "application/avro", "application/vnd.apache.parquet",
                                          "application/vnd.apache.arrow.stream")]
    assert [str(o.mime_type) for o in sorted(kinds)][::-1] == [str(o.mime_type) for o in kinds]
    text = N.RecordOptions(TEXT)
    text.timezone = "UTC"
    assert text > N.RecordOptions(TEXT)


GOLDEN_DEFAULT = 11875138276204320624
GOLDEN_SETTLED = 7151753773498010189


def test_stable_hashes_are_pinned():
    # These digests are kept by users (cache keys): they never change.
    assert N.TextOptions().stable_hash() == GOLDEN_DEFAULT
    assert settled().stable_hash() == GOLDEN_SETTLED


@pytest.mark.parametrize(
    "commit, batch, expected",
    [(1000, 35840, 1000), (100000, None, 65536), (None, None, None), (None, 500, 500), (0, 35840, 0), (7, 3, 3)],
)
def test_write_batch_row_size(commit: int | None, batch: int | None, expected: int | None):
    o = N.TextOptions()
    o.commit_row_size, o.batch_row_size = commit, batch
    assert o.write_batch_row_size == expected


def test_the_declared_field():
    o = N.TextOptions()
    assert o.remove_field() is None
    with pytest.raises(ValueError, match=re.escape(
            "invalid record value at $: expected a declared field to write records; call with_field or with_dtype first")):
        o.require_field()
    o.field = pa.schema([pa.field("a", pa.int64()), pa.field("b", pa.string())])
    assert (o.name, o.field.name, o.require_field() == o.field) == ("row", "row", True)
    assert o.field.into_arrow().nullable is False
    o.name = "order"
    assert (o.field.name, o.source_field().name) == ("order", "order")
    removed = o.remove_field()
    assert (removed.name, o.field, o.name) == ("order", None, "order")
    o.field = N.Field("fills", "struct(a: int64)")
    assert o.name == "fills"


def test_a_read_takes_every_setting_of_the_options():
    o = N.TextOptions()
    o.max_row_size = 2
    handle = N.IOBase.from_bytes(b"a\nb\nc\n")
    batches = list(handle.read_arrow_reader(options=o, batch_row_size=1, name="line"))
    assert [b.num_rows for b in batches] == [1, 1]
    assert handle.read_arrow_field(options=o, name="line").name == "line"


class Spying(Mapping[str, str]):
    """A mapping whose `items` looks at the options being set from it."""

    def __init__(self, options: N.TextOptions, seen: list[Any]) -> None:
        self.options, self.seen = options, seen

    def __getitem__(self, key: str) -> str:
        return "text"

    def __iter__(self) -> Iterator[str]:
        return iter(["body"])

    def __len__(self) -> int:
        return 1

    def items(self) -> Any:
        self.seen.append(N.TextOptions().__eq__(self.options))
        for touch in (lambda: self.options.level, lambda: setattr(self.options, "level", 1)):
            try:
                touch()
            except RuntimeError as error:
                self.seen.append(str(error))
        return [("body", "text")]


def test_a_setter_holds_its_object_and_nothing_waits():
    o = N.TextOptions()
    seen: list[Any] = []
    o.rename_columns = Spying(o, seen)
    assert seen == [NotImplemented, "Already mutably borrowed", "Already borrowed"]
    assert (o.rename_columns, o.level) == ({"body": "text"}, 6)
