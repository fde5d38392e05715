"""The persisted forms of a FixRegistry: the registry JSON document and its
pickle, registry folders on local disk and on an object store, and the
lenient folds of fields and whole dictionaries."""
import json
import pickle

import pytest

from object_stores import store_of  # noqa: F401


def scalar(native, name, tag, dtype="utf8", **metadata):
    return native.Field(name, dtype, True, {"FIX:tag": str(tag), **metadata})


@pytest.fixture()
def sample(native):
    registry = native.FixRegistry()
    registry.insert(scalar(native, "Symbol", 55, **{"FIX:names": '["Sym"]'}))
    registry.insert(scalar(native, "PartyID", 448))
    registry.insert(scalar(native, "NoPartyIDs", 453, "int32"))
    member = {"name": "PartyID", "dtype": {"type": "string"}, "nullable": True,
              "metadata": {"FIX:field": "partyid", "FIX:tag": "448"}}
    occurrence = {"name": "item", "dtype": {"type": "struct", "fields": [member]}, "nullable": False, "metadata": {}}
    parties = native.DataType.from_json(json.dumps({"type": "serie", "field": occurrence}))
    registry.insert(native.Field("Parties", parties, True, {"FIX:counter": "453"}))
    registry.set_codeset("SideCodes", [{"value": "1", "name": "Buy"}, {"value": "2", "name": "Sell"}])
    return registry


def test_json_document_and_pickle_round_trip_equal_and_independent(native, sample):
    text = sample.into_json()
    assert list(json.loads(text)) == ["codesets", "components", "fields", "groups"]
    assert json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False) == text
    for copy in (native.FixRegistry.from_json(text), pickle.loads(pickle.dumps(sample))):
        assert copy == sample and copy is not sample
        copy.insert(scalar(native, "Side", 54))
        assert copy != sample and 54 not in sample
    assert sample.__reduce__() == (native.FixRegistry.from_json, (text,))


@pytest.mark.parametrize(
    "document, message",
    [
        ("[]", "invalid record value at fix registry: expected a JSON registry object, got serie"),
        ('{"fields":[],"components":[]}', "invalid record value at groups: expected an array of native Field documents"),
        ('{"version":1}', "invalid record value at version: expected codesets, fields, components, or groups"),
        ("[" * 200 + "]" * 200, "depth"),
    ],
)
def test_from_json_refuses_with_value_error(native, document, message):
    with pytest.raises(ValueError, match=message.replace("[", r"\[")):
        native.FixRegistry.from_json(document)


def check_documents(root, written):
    # Every document is what the standard library writes of what it reads.
    for path in written:
        data = (root / path).read_text(encoding="utf-8")
        assert json.dumps(json.loads(data), indent=2) + "\n" == data, path


def test_commit_into_a_local_folder_writes_once_and_reads_back_equal(native, sample, tmp_path):
    report = sample.commit(tmp_path)
    assert list(report) == ["written", "skipped", "removed"]
    assert {"codesets/msgcatcodeset.json", "codesets/sidecodes.json", "fields/000000000.json",
            "fields/000000004.json", "fields/000000650.json", "groups/Parties.json"} <= set(report["written"])
    assert report["written"] == sorted(report["written"]) and report["skipped"] == 0
    check_documents(tmp_path, report["written"])

    again = sample.commit(str(tmp_path))
    assert again["written"] == [] and again["skipped"] == len(report["written"])
    assert sample.write_into(tmp_path) is None
    assert native.FixRegistry.from_handle(tmp_path) == sample
    assert native.FixRegistry.from_handle(native.LocalFolder(str(tmp_path) + "/")) == sample


def test_a_missing_folder_reads_fresh_and_stays_missing(native, tmp_path):
    assert native.FixRegistry.from_handle(tmp_path / "absent") == native.FixRegistry()
    assert not (tmp_path / "absent").exists()


def test_a_bad_document_names_its_file(native, tmp_path):
    (tmp_path / "components").mkdir()
    (tmp_path / "components" / "Foo.json").write_text(
        '{"name":"Bar","dtype":{"type":"struct","fields":[]},"nullable":true,"metadata":{}}')
    with pytest.raises(ValueError, match=r"at Bar in file://.*components/Foo\.json: expected the definition name"):
        native.FixRegistry.from_handle(tmp_path)


def test_storage_failures_raise_value_error_with_the_display_text(native, sample, tmp_path):
    # A file where a kind folder belongs: the write under it and the listing
    # of it fail in storage, and the registry doors raise ValueError whatever the kind.
    (tmp_path / "fields").write_text("not a folder")
    with pytest.raises(ValueError) as raised:
        sample.commit(tmp_path)
    assert type(raised.value) is ValueError and "Not a directory" in str(raised.value)
    with pytest.raises(ValueError) as raised:
        sample.write_into(tmp_path)
    assert type(raised.value) is ValueError


def test_commit_and_read_on_an_object_store(native, sample):
    store = store_of("s3")
    location = store.location(store.prefix())
    folder = native.S3Folder(location, options=store.options)
    report = sample.commit(folder)
    assert "fields/000000000.json" in report["written"]
    assert sample.commit(native.S3Folder(location, options=store.options))["written"] == []
    assert native.FixRegistry.from_handle(native.S3Folder(location, options=store.options)) == sample


def test_folds_count_and_leave_nothing_behind_on_refusal(native, sample, tmp_path):
    registry = native.FixRegistry()
    assert registry.add_field(scalar(native, "Symbol", 55)) is True
    assert registry.add_field(scalar(native, "Symbol", 55)) is False
    assert registry.add_fields([]) == (0, 0)
    assert registry.add_fields([scalar(native, "Own", 65003), scalar(native, "Side", 54)]) == (1, 0)

    before = native.FixRegistry.from_json(registry.into_json())
    with pytest.raises(ValueError, match='expected a FIX:tag at "NoTag"'):
        registry.add_fields([scalar(native, "Price", 44), native.Field("NoTag", "utf8", True)])
    assert registry == before

    # The clocks of both registries merge too.
    assert registry.merge_with(sample) == (2, 3)
    assert registry.get_field_by_name("Parties") is not None

    path = tmp_path / "dictionary.json"
    path.write_text(sample.into_json())
    fresh = native.FixRegistry()
    assert fresh.add_json_file(path) == (3, 2)
    assert fresh == sample
    path.write_text("{")
    with pytest.raises(ValueError, match="dictionary.json"):
        fresh.add_json_file(str(path))
    assert fresh == sample


SHARED = """
import json, sys
import tessmar._native as native
shared = native.global_registry()
field = native.Field("Side", "utf8", True, {"FIX:tag": "54"})
refusals = []
for call in (lambda: shared.add_field(field), lambda: shared.add_fields([field]),
             lambda: shared.merge_with(native.FixRegistry()), lambda: shared.add_json_file(sys.argv[2])):
    try:
        call()
    except ValueError as error:
        refusals.append(str(error))
report = shared.commit(sys.argv[1])
print(json.dumps({"refusals": refusals, "written": report["written"], "unchanged": 54 not in shared}))
"""


def test_a_registry_shared_with_the_process_default_refuses_folds_and_still_commits(native, tmp_path):
    import os
    import subprocess
    import sys

    (tmp_path / "doc.json").write_text(native.FixRegistry().into_json())
    env = {k: v for k, v in os.environ.items() if k != "TESSMAR_FIX_REGISTRY"}
    env["HOME"] = str(tmp_path / "home")
    run = subprocess.run([sys.executable, "-c", SHARED, str(tmp_path / "folder"), str(tmp_path / "doc.json")],
                         env=env, capture_output=True, text=True, check=True)
    answer = json.loads(run.stdout)
    shared = "this registry is shared with a message or installed as the process default; build a new one"
    assert answer["refusals"] == [shared] * 4
    assert answer["unchanged"] and "fields/000000000.json" in answer["written"]


def test_merging_unites_dialects_and_tags_and_a_conflict_changes_nothing(native):
    registry = native.FixRegistry()
    registry.add_field(scalar(native, "Side", 54, **{"FIX:counter": "453", "FIX:branches": "fix42",
                                                     "FIX:tags": "[9001]"}))
    other = native.FixRegistry()
    other.add_field(scalar(native, "Side", 54, **{"FIX:branches": "FIX44,fix_42", "FIX:tags": "[9002,9001]"}))
    before = native.FixRegistry.from_json(registry.into_json())
    merged = native.FixRegistry.from_json(registry.into_json())
    merged.merge_with(other)
    assert merged != before
    side = merged.field_by_tag(54)
    # The arriving spelling of a dialect wins over a loose repeat, lowered and sorted by bytes.
    assert side.metadata["FIX:branches"] == "fix44,fix_42"
    assert side.metadata["FIX:tags"] == "[9002,9001]"
    assert merged.dialects() == ["fix44", "fix_42"]

    # References compare as text: 0453 is not 453, and the refusal keeps the registry as it was.
    clash = native.FixRegistry()
    clash.add_field(scalar(native, "Side", 54, **{"FIX:counter": "0453"}))
    with pytest.raises(ValueError, match=r'counter: expected \\"0453\\", got \\"453\\"'):
        registry.merge_with(clash)
    assert registry == before


def test_a_commit_removes_only_its_own_documents_that_nothing_populates(native, sample, tmp_path):
    (tmp_path / "notes.txt").write_text("kept")
    (tmp_path / "fields").mkdir()
    (tmp_path / "fields" / "README").write_text("kept too")
    sample.insert(scalar(native, "Lonely", 707))  # the only field of its shard
    assert "fields/000000007.json" in sample.commit(tmp_path)["written"]
    assert sample.remove(707).name == "Lonely"
    report = sample.commit(tmp_path)
    assert report["removed"] == ["fields/000000007.json"]
    assert (tmp_path / "notes.txt").read_text() == "kept" and (tmp_path / "fields" / "README").exists()
    assert native.FixRegistry.from_handle(tmp_path) == sample


def test_a_shared_registry_commits(native, sample, tmp_path):
    held = native.FixMsg(native.Field("fixmsg", native.DataType.from_fields([
        native.Field("Note", "utf8", True)]), False), {"Note": "n"}, sample)
    assert sample.commit(tmp_path)["written"]
    with pytest.raises(ValueError, match="this registry is shared"):
        sample.insert(scalar(native, "Extra", 5001))
    del held
