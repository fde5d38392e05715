"""The Python face of the FIX dictionary: the mapping surface, key
conversions, copies, the sole-holder rule, `MsgType` views and the two
iterators."""

import copy
import enum
import gc
import pickle
import threading

import pytest

SMALL = """<?xml version="1.0"?>
<cplugin-configuration>
 <vocabulary>
  <vocabulary-tag name="35" alt="MsgType"/>
  <vocabulary-tag name="11" alt="ClOrdID"/>
  <vocabulary-tag name="54" alt="Side" type="char"/>
  <vocabulary-tag name="453" alt="NoPartyIDs" type="integer"/>
  <vocabulary-tag name="448" alt="PartyID"/>
 </vocabulary>
 <maps>
  <map name="MsgType"><entry key="NewOrderSingle" value="D"/></map>
  <map name="Side"><entry key="Buy" value="1"/><entry key="Sell" value="2"/></map>
 </maps>
 <grammar-binding type="D"><grammar>
  <tag-constraint name="11" required="true"/><tag-constraint name="54" required="true"/>
  <grammar><tag-constraint name="453"/><tag-constraint name="448"/></grammar>
 </grammar></grammar-binding>
</cplugin-configuration>
"""


@pytest.fixture()
def registry(native):
    return native.FixRegistry()


@pytest.fixture()
def venue(native, tmp_path):
    """A registry holding tag 35's code set, Side and one message type, D."""
    path = tmp_path / "Venue.xml"
    path.write_text(SMALL)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    registry.register_msgtype("D")  # the view is dropped at once
    return registry


def message_of(native, registry):
    root = native.Field("fixmsg", native.DataType.from_fields([
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
        native.Field("ClOrdID", "utf8", True, {"FIX:tag": "11"}),
        native.Field("Note", "utf8", True), native.Field("Desk", "utf8", True),
    ]), False)
    return native.FixMsg(root, {"MsgType": "D", "ClOrdID": "C1", "Note": "n", "Desk": "FX"}, registry)


def test_the_mapping_surface_answers_the_best_match(native, registry):
    assert registry[52] == registry.get(52) == registry.get("sendingtime") == registry.field(52)
    assert registry.get_field("Sending-Time").name == "sendingtime"
    sentinel = object()
    assert registry.get(999999) is None and registry.get(999999, sentinel) is sentinel
    assert registry.get_field("nothing") is None and registry.get_field("a..b") is None
    for absent, text in [(999999, 'expected a fix field at "tag 999999", got nothing'),
                         ("nothing", 'expected a fix field at "name nothing", got nothing'),
                         ("Parties[0].PartyID", 'expected a fix field at "path Parties[0].PartyID", got nothing')]:
        for call in (lambda: registry[absent], lambda: registry.field(absent)):
            with pytest.raises(KeyError) as info:
                call()
            assert info.value.args == (text,)
    # A wrong key raises rather than answering the default.
    with pytest.raises(TypeError, match="not bool"):
        registry.get(True, sentinel)
    answer = registry[52]
    answer.metadata["display"] = "Changed"
    assert registry[52].metadata["display"] == "SendingTime"


def test_a_lookup_answers_what_a_fresh_copy_would_be_whatever_became_of_earlier_answers(native, registry):
    # An answer nobody holds any more may be handed out again: only when
    # nothing was done to it since it was made.
    registry.insert(native.Field("Price", "utf8", metadata={"FIX:tag": "44"}))
    lookups = [lambda: registry.get_field_by_tag(44), lambda: registry.field_by_tag(44), lambda: registry[44],
               lambda: registry.get(44), lambda: registry.get_field_by_name("price"), lambda: registry.field("Price")]
    changes = [lambda f: f.set_name("Other"), lambda f: f.set_nullable(False),
               lambda f: f.metadata.__setitem__("display", "Changed"), lambda f: f.metadata.clear(),
               hash, lambda f: f._freeze()]
    stored = registry.field_by_tag(44)
    for lookup in lookups:
        for change in changes:
            answer = lookup()
            change(answer)
            del answer
            again = lookup()
            assert again == stored and again.name == "Price" and dict(again.metadata) == {"FIX:tag": "44"}
            again.set_name("Mutable")  # neither frozen nor hashed
            del again
        held, other = lookup(), lookup()
        assert held is not other and held == other
        held.set_name("Held")
        assert other.name == "Price"
    # A change of the registry is seen by the very next lookup.
    registry.remove(44)
    assert registry.get_field_by_tag(44) is None
    registry.insert(native.Field("Price", "utf8", metadata={"FIX:tag": "44", "display": "Px"}))
    assert registry[44].metadata["display"] == "Px"


class Tag(enum.IntEnum):
    SENDING = 52


class Index:
    def __index__(self):
        return 52


@pytest.mark.parametrize(
    "key, as_key, as_tag",
    [
        (True, (TypeError, "a FIX tag must be an integer, not bool"), (TypeError, "a FIX tag must be an integer, not bool")),
        (False, (TypeError, "a FIX tag must be an integer, not bool"), (TypeError, "a FIX tag must be an integer, not bool")),
        (35.0, (TypeError, "a FIX key must be an int tag or a str name, got float"), (TypeError, None)),
        (None, (TypeError, "a FIX key must be an int tag or a str name, got NoneType"), (TypeError, None)),
        (b"35", (TypeError, "a FIX key must be an int tag or a str name, got bytes"), (TypeError, None)),
        ("\udc80", (TypeError, "a FIX key must be an int tag or a str name, got str"), (TypeError, None)),
        (2**31, (OverflowError, None), (OverflowError, None)),
        (Tag.SENDING, "sendingtime", "sendingtime"),
        (Index(), (TypeError, "a FIX key must be an int tag or a str name, got Index"), "sendingtime"),
        ("35", None, (TypeError, None)),  # a str is a name, never a tag
        (-1, None, None),
    ],
)
def test_keys_and_tags_convert_by_their_own_rules(registry, key, as_key, as_tag):
    for call, expected in [(lambda: registry.get(key), as_key), (lambda: registry.get_field_by_tag(key), as_tag)]:
        if isinstance(expected, tuple):
            with pytest.raises(expected[0]) as info:
                call()
            if expected[1] is not None:
                assert expected[1] in str(info.value)
        else:
            found = call()
            assert (found.name if found is not None else None) == expected


def test_equality_ordering_and_hashing(native, registry):
    other = native.FixRegistry()
    assert registry == other and not (registry != other)
    assert registry != 5 and not (registry == 5)
    for compare in (lambda: registry < other, lambda: registry >= other):
        with pytest.raises(TypeError):
            compare()
    with pytest.raises(TypeError):
        hash(registry)


@pytest.mark.parametrize("make", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r)),
                                  lambda r: type(r).from_json(r.into_json())])
def test_copies_are_equal_and_independent(native, venue, make):
    twin = make(venue)
    assert twin == venue and twin.stable_hash() == venue.stable_hash()
    twin.insert(native.Field("Extra", "utf8", True, {"FIX:tag": "5001"}))
    assert 5001 in twin and 5001 not in venue


def test_remove_by_id_refuses_bool_and_wide_integers(registry):
    with pytest.raises(OverflowError):
        registry.remove_by_id(2**40)
    with pytest.raises(TypeError, match="a FIX identifier must be an integer, not bool"):
        registry.remove_by_id(False)
    assert registry.remove_by_id(7) is None


SHARED = "this registry is shared with a message or installed as the process default; build a new one"


def mutators(native):
    return [
        lambda r: r.insert(native.Field("Extra", "utf8", True, {"FIX:tag": "5001"})),
        lambda r: r.update(native.Field("sendingtime", 'datetime64(ns,"UTC")', True, {"FIX:tag": "52"})),
        lambda r: r.add_field(native.Field("Extra", "utf8", True, {"FIX:tag": "5001"})),
        lambda r: r.add_fields([]),
        lambda r: r.remove(52),
        lambda r: r.remove_by_id(7),
        lambda r: r.merge_with(type(r)()),
        lambda r: r.set_codeset("colours", [{"name": "Red", "value": "R"}]),
        lambda r: r.merge_codeset("colours", [{"name": "Red", "value": "R"}]),
        lambda r: r.remove_codeset("colours"),
        lambda r: r.register_msgtype("E"),
    ]


@pytest.mark.parametrize("holder", ["message", "msgtype", "iterator", "registry object"])
def test_every_mutation_refuses_while_another_holder_shares_the_registry(native, venue, holder):
    before, digest = copy.copy(venue), venue.stable_hash()
    held = {
        "message": lambda: message_of(native, venue),
        "msgtype": lambda: venue.msgtype("D"),
        "iterator": lambda: iter(venue),
        "registry object": lambda: message_of(native, venue).registry,
    }[holder]()
    for mutate in mutators(native):
        with pytest.raises(ValueError) as info:
            mutate(venue)
        assert str(info.value) == SHARED
    assert venue == before and venue.stable_hash() == digest
    del held
    gc.collect()
    venue.insert(native.Field("Extra", "utf8", True, {"FIX:tag": "5001"}))
    assert 5001 in venue


def test_the_process_default_refuses_mutations_in_a_subprocess(native):
    import subprocess
    import sys

    code = (
        "import tessmar._native as n\n"
        "shared = n.global_registry()\n"
        "try:\n"
        "    shared.insert(n.Field('Extra', 'utf8', True, {'FIX:tag': '5001'}))\n"
        "except ValueError as e:\n"
        "    print(e)\n"
        "copy = shared.__copy__()\n"
        "copy.insert(n.Field('Extra', 'utf8', True, {'FIX:tag': '5001'}))\n"
        "print(5001 in copy, 5001 in shared)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"HOME": "/nonexistent", "PATH": "/usr/bin"})
    assert out.stdout.splitlines() == [SHARED, "True False"]


def test_merging_a_registry_with_itself_meets_its_own_borrow(registry):
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        registry.merge_with(registry)


def test_every_lookup_meets_a_writer_that_holds_the_registry(registry):
    # The key's own conversion runs while the removal holds the registry.
    reads = [lambda: registry.get_field_by_tag(52), lambda: registry.field_by_tag(52), lambda: registry[52],
             lambda: registry.get(52), lambda: registry.get_field("sendingtime"), lambda: 52 in registry]
    refusals = []

    class Key:
        def __index__(self):
            for read in reads:
                with pytest.raises(RuntimeError, match="Already mutably borrowed"):
                    read()
                refusals.append(read)
            return 999999

    assert registry.remove_by_id(Key()) is None
    assert len(refusals) == len(reads) and registry.get_field_by_tag(52).name == "sendingtime"


def test_readers_and_a_writer_on_threads_never_tear_the_registry(native, registry):
    fields = [native.Field(f"F{tag}", "utf8", True, {"FIX:tag": str(tag)}) for tag in range(5000, 5040)]
    errors, answers = [], []
    stop = threading.Event()

    def read():
        while not stop.is_set():
            try:
                answers.append((len(registry), registry.get(52).name))
            except RuntimeError as error:
                errors.append(str(error))

    def write():
        for field in fields:
            while True:
                try:
                    registry.insert(field)
                    break
                except RuntimeError as error:
                    errors.append(str(error))
        stop.set()

    threads = [threading.Thread(target=read) for _ in range(8)] + [threading.Thread(target=write)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert set(errors) <= {"Already mutably borrowed", "Already borrowed"}
    assert all(name == "sendingtime" for _, name in answers)
    assert all(5000 + i in registry for i in range(40))


def test_code_records_convert_by_subscript(registry):
    registry.set_codeset("colours", [{"name": "Red", "value": "R", "aliases": None, "colour": "ignored"}])
    assert registry.codeset("ColOurs") == registry.get_codeset("colours") == [
        {"value": "R", "name": "Red", "description": None, "aliases": [], "group": None}]
    assert list(registry.codeset("colours")[0]) == ["value", "name", "description", "aliases", "group"]
    with pytest.raises(KeyError, match="name"):
        registry.set_codeset("colours", [{"value": "R"}])
    with pytest.raises(TypeError):
        registry.set_codeset("colours", [{"name": "Red", "value": 1}])
    with pytest.raises(KeyError) as info:
        registry.codeset("nothing")
    assert info.value.args == ('expected a codesets at "nothing", got nothing',)


def test_msgtype_views(native, venue):
    view = venue.msgtype("D")
    assert venue.get_msgtype("newordersingle") == venue.get_msgtype("New Order Single") == view
    assert venue.get_msgtype("ZZ") is None
    with pytest.raises(KeyError) as info:
        venue.msgtype("ZZ")
    assert info.value.args == ('expected a one FIX message type at "ZZ", got nothing',)
    assert (str(view), view.value, view.name, view.msgcat) == ("D", "D", "newordersingle", None)
    assert repr(view) == 'MsgType("newordersingle", "D")'
    with pytest.raises(TypeError, match="frozen fields are read-only"):
        view.field.metadata["display"] = "other"
    group = view.get_group_by_tag(453)
    group.metadata["display"] = "changed"
    assert view.get_group_by_tag(453).metadata.get("display") != "changed"
    assert view.get_group_by_tag(0) is None and view.get_group_by_tag(-453) is None
    with pytest.raises(TypeError, match="not bool"):
        view.get_group_by_tag(True)
    with pytest.raises(TypeError):
        type(view)()
    with pytest.raises(AttributeError):
        view.name = "x"


def test_msgtype_comparisons_hashes_and_pickles(native, venue):
    view = venue.msgtype("D")
    other_registry = copy.copy(venue)
    twin = other_registry.msgtype("D")
    assert view == twin and hash(view) == hash(twin) and view.stable_hash() == twin.stable_hash()
    assert view != "D" and not (view == "D")
    with pytest.raises(TypeError):
        view < "D"
    assert not (view < twin) and view <= twin and view >= twin
    assert sorted([twin, view]) == [view, twin]
    assert copy.copy(view) == view and copy.deepcopy(view) == view
    loaded = pickle.loads(pickle.dumps(view))
    assert (loaded.name, loaded.value) == (view.name, view.value) and loaded == view
    document, name = view.__reduce__()[1]
    for wrong in ("D", "NewOrderSingle"):
        with pytest.raises(ValueError) as info:
            type(view)._from_pickle(document, wrong)
        assert str(info.value) == f'no message definition named "{wrong}" in the registry'
    with pytest.raises(TypeError):
        type(view)._from_pickle(document, 5)


def test_identifier_values_read_the_message(native, venue):
    view = venue.msgtype("D")
    with pytest.raises(TypeError, match="message"):
        view.identifier_values("not a message")
    assert isinstance(view.identifier_values(message_of(native, venue)), list)


def test_the_field_iterator_walks_every_scalar_definition_once(native, registry):
    walk = iter(registry)
    assert iter(walk) is walk
    hint = walk.__length_hint__()
    names = [field.name for field in walk]
    assert len(names) == hint == len(set(names)) and "sendingtime" in names
    tags = [int(field.metadata["FIX:tag"]) for field in registry]
    assert tags == sorted(tags)
    assert walk.__length_hint__() == 0
    with pytest.raises(TypeError):
        hash(walk)
    with pytest.raises(TypeError):
        type(walk)()


def test_the_message_iterator_answers_name_and_scalar_pairs(native, venue):
    # The typed facts (MsgType, ClOrdID) live on their holders, not in the root.
    message = message_of(native, venue)
    pairs = iter(message)
    assert pairs.__length_hint__() == 2
    first = next(pairs)
    assert first[0] == "Note" and type(first[1]).__name__ == "Scalar" and first[1].as_py() == "n"
    assert pairs.__length_hint__() == 1
    assert [(name, value.as_py()) for name, value in pairs] == [("Desk", "FX")] and pairs.__length_hint__() == 0
    with pytest.raises(TypeError):
        hash(pairs)
    with pytest.raises(TypeError):
        type(pairs)()


def test_what_a_walk_answered_keeps_its_values_through_later_walks(native, venue):
    # Walks may refill pairs nobody holds: what a caller kept stays as answered.
    first, second = message_of(native, venue), message_of(native, venue)
    second.set("Note", "m")
    second.set("Desk", "EQ")
    expected = [("Note", "n"), ("Desk", "FX")]

    def plain(pairs):
        return [(name, value.as_py()) for name, value in pairs]

    kept = list(first)
    last_pair = last_value = None
    for pair in first:
        last_pair = pair
    for _, value in first:
        last_value = value
    started = iter(first)
    next(started)
    for _ in range(3):
        assert plain(second) == [("Note", "m"), ("Desk", "EQ")]
    assert plain(kept) == expected and plain(first) == expected and plain(started) == expected[1:]
    assert (last_pair[0], last_pair[1].as_py()) == expected[1] and last_value.as_py() == "FX"


def test_mime_type_reads_captured_lines_as_the_fix_doors_do(native):
    line = b"8=FIX.4.4\x019=5\x0135=D\x0110=000\x01"
    assert native.MimeType.infer_bytes(memoryview(line)) == native.MimeType.infer_bytes(bytearray(line))
    with pytest.raises(TypeError, match="a captured line must be bytes, bytearray, or memoryview"):
        native.MimeType.infer_bytes(line.decode())
