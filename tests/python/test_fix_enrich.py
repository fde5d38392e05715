"""Enrichment through the one-frame doors of FixCodec on the standard fixture
registry: the fields a message leaves implicit are derived as it is built."""

from __future__ import annotations

import json
import threading
from decimal import Decimal
from pathlib import Path

import pytest

FIXTURE = Path(__file__).resolve().parents[1] / "fixtures" / "fix_standard_registry.json"


def registry_of(native, document):
    fields = []
    for f in document["fields"]:
        metadata = {"FIX:tag": str(f["tag"])}
        if "derivation" in f:
            metadata["FIX:derivation"] = f["derivation"]
        fields.append(native.Field(f["name"], native.DataType.from_str(f["type"]), True, metadata))
    for g in document["groups"]:
        children = [
            native.Field(c["name"], native.DataType.from_str(c["type"]), True, {"FIX:tag": str(c["tag"])})
            for c in g["children"]
        ]
        item = native.Field(g["item"], native.DataType.from_fields(children), False)
        fields.append(
            native.Field(g["name"], native.DataType._serie("serie", item), True, {"FIX:counter": str(g["counter"])})
        )
    return native.FixRegistry.from_fields(fields)


@pytest.fixture(scope="module")
def document():
    return json.loads(FIXTURE.read_text())


@pytest.fixture(scope="module")
def codec(native, document):
    return native.FixCodec(registry_of(native, document))


def frame(*pairs: str) -> bytes:
    return "\x01".join(pairs).encode() + b"\x01"


def value(message, tag):
    got = message.get_by_tag(tag)
    return None if got is None else got.as_py()


def test_instrument_fields_are_derived(codec):
    security = codec.parse_fix_line(frame("35=d", "167=CS"))
    assert value(security, 461) == "ESXXXX"
    identified = codec.parse_fix_line(frame("35=d", "48=US0378331005"))
    assert value(identified, 22) == "4"


def test_leaves_quantity_of_an_execution_report(codec):
    report = codec.parse_fix_line(frame("35=8", "39=1", "38=100", "14=40"))
    assert Decimal(str(value(report, 151))) == 60


def test_a_stated_value_is_kept(codec):
    report = codec.parse_fix_line(frame("35=8", "39=1", "38=100", "14=40", "151=7"))
    assert Decimal(str(value(report, 151))) == 7
    security = codec.parse_fix_line(frame("35=d", "167=CS", "461=EPXXXX"))
    assert value(security, 461) == "EPXXXX"


def test_the_general_evaluator_gives_the_same_values(native, codec, document):
    changed = json.loads(json.dumps(document))
    for f in changed["fields"]:
        if f["name"] == "timeinforce":
            f["derivation"] += " "
    general = native.FixCodec(registry_of(native, changed))
    for pairs in [("35=d", "167=OOF", "201=0"), ("35=8", "39=1", "38=100", "14=40"), ("35=d", "48=037833100")]:
        direct, evaluated = codec.parse_fix_line(frame(*pairs)), general.parse_fix_line(frame(*pairs))
        assert direct.into_text("|") == evaluated.into_text("|")


def test_eight_threads_race_to_fill_one_fresh_plan(native, document):
    codec = native.FixCodec(registry_of(native, document))
    barrier = threading.Barrier(8)
    answers = []

    def run():
        barrier.wait()
        report = codec.parse_fix_line(frame("35=8", "39=1", "38=100", "14=40"))
        answers.append(str(value(report, 151)))

    threads = [threading.Thread(target=run) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(answers) == 8 and len(set(answers)) == 1 and Decimal(answers[0]) == 60


def test_the_package_ships_the_standard_registry_document(document):
    # The demo and users read the shipped copy; it must stay the fixture.
    from importlib.resources import files

    shipped = json.loads(files("tessmar").joinpath("fix_standard_registry.json").read_text())
    assert shipped == document
