"""The QuickFIX 1.16.0 data dictionaries (FIX42.xml, FIX44.xml, FIX50SP2.xml)
as ZIdudi documents.

The dictionaries come from the quickfix sdist that `make test` downloads into
build/test-data with `pip download --no-deps`; they are read out of the archive
with tarfile, never built, installed or imported. `zidudi_document` writes one
as a ZIdudi dictionary: the vocabulary with the eight ZIdudi types, one map per
enumerated field, the message types, and one grammar per message with its
required flags, components written inline and groups as nested grammars opened
by their counter.
"""

from __future__ import annotations

import functools
import pathlib
import subprocess
import sys
import tarfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from xml.sax.saxutils import quoteattr

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_DATA = ROOT / "build" / "test-data"
SDIST = TEST_DATA / "quickfix-1.16.0.tar.gz"
PEERS = ("FIX42.xml", "FIX44.xml", "FIX50SP2.xml")

# QuickFIX field types by the ZIdudi type they are written as; others are strings.
_TYPES = {
    "integer": {"INT", "LENGTH", "SEQNUM", "NUMINGROUP", "TAGNUM", "DAYOFMONTH"},
    "float": {"FLOAT", "QTY", "PRICE", "PRICEOFFSET", "AMT", "PERCENTAGE"},
    "boolean": {"BOOLEAN"},
    "char": {"CHAR"},
    "utc-timestamp": {"UTCTIMESTAMP", "TZTIMESTAMP"},
    "utc-date": {"UTCDATEONLY", "UTCDATE"},
    "utc-time-only": {"UTCTIMEONLY", "TZTIMEONLY"},
}


def zidudi_type(quickfix_type: str) -> str:
    for name, members in _TYPES.items():
        if quickfix_type.upper() in members:
            return name
    return "string"


def fetch() -> pathlib.Path | None:
    """The sdist, downloaded when missing; None when it cannot be had."""
    if not SDIST.exists():
        TEST_DATA.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--no-binary", ":all:",
             "quickfix==1.16.0", "-d", str(TEST_DATA)],
            check=False, capture_output=True, timeout=300,
        )
    return SDIST if SDIST.exists() else None


@functools.lru_cache(maxsize=None)
def peer_text(name: str) -> bytes:
    """One data dictionary's bytes out of the sdist's spec folder."""
    sdist = fetch()
    if sdist is None:
        raise FileNotFoundError("quickfix 1.16.0 could not be downloaded")
    with tarfile.open(sdist) as archive:
        member = archive.extractfile(f"quickfix-1.16.0/spec/{name}")
        assert member is not None
        return member.read()


@dataclass
class Peer:
    """What a dictionary states, as the checks read it."""

    fields: dict[int, tuple[str, str]] = field(default_factory=dict)  # tag -> (name, QuickFIX type)
    enums: dict[int, list[tuple[str, str]]] = field(default_factory=dict)  # tag -> [(value, description)]
    messages: dict[str, tuple[str, list[tuple[str, bool]]]] = field(default_factory=dict)  # code -> (name, members)
    counters: set[int] = field(default_factory=set)


def parse(name: str) -> tuple[ET.Element, Peer]:
    root = ET.fromstring(peer_text(name))
    peer = Peer()
    for f in root.find("fields"):
        tag = int(f.get("number"))
        peer.fields[tag] = (f.get("name"), f.get("type"))
        values = [(v.get("enum"), v.get("description")) for v in f.findall("value")]
        if values:
            peer.enums[tag] = values
    return root, peer


def zidudi_document(name: str) -> tuple[str, Peer]:
    """The dictionary as a ZIdudi document, and what it states."""
    root, peer = parse(name)
    by_name = {n: tag for tag, (n, _) in peer.fields.items()}
    components = {c.get("name"): c for c in root.find("components")} if root.find("components") is not None else {}
    out: list[str] = ['<?xml version="1.0" encoding="UTF-8"?>', "<cplugin-configuration>", "<vocabulary>"]
    for tag, (fname, ftype) in sorted(peer.fields.items()):
        out.append(f'<vocabulary-tag name="{tag}" alt={quoteattr(fname)} type="{zidudi_type(ftype)}"/>')
    out.append("</vocabulary><maps>")
    for tag, values in sorted(peer.enums.items()):
        out.append(f"<map name={quoteattr(peer.fields[tag][0])}>")
        for value, description in values:
            out.append(f"<entry key={quoteattr(description)} value={quoteattr(value)}/>")
        out.append("</map>")
    out.append("</maps><message-types>")
    messages = list(root.find("messages"))
    for m in messages:
        out.append(f"<message-type value={quoteattr(m.get('msgtype'))} description={quoteattr(m.get('name'))}/>")
    out.append("</message-types>")

    def members(node: ET.Element, required_here: bool, flat: list[tuple[str, bool]] | None) -> list[str]:
        lines: list[str] = []
        for child in node:
            required = child.get("required") == "Y" and required_here
            if child.tag == "field":
                lines.append(f'<tag-constraint name="{by_name[child.get("name")]}" required="{str(required).lower()}"/>')
                if flat is not None:
                    flat.append((child.get("name"), required))
            elif child.tag == "component":
                lines += members(components[child.get("name")], required, flat)
            elif child.tag == "group":
                counter = by_name[child.get("name")]
                peer.counters.add(counter)
                if flat is not None:
                    flat.append((child.get("name"), required))
                lines.append("<grammar>")
                lines.append(f'<tag-constraint name="{counter}" required="{str(required).lower()}"/>')
                lines += members(child, True, None)
                lines.append("</grammar>")
        return lines

    for m in messages:
        flat: list[tuple[str, bool]] = []
        out.append(f"<grammar-binding type={quoteattr(m.get('msgtype'))}><grammar>")
        out += members(m, True, flat)
        out.append("</grammar></grammar-binding>")
        peer.messages[m.get("msgtype")] = (m.get("name"), flat)
    out.append("</cplugin-configuration>")
    return "\n".join(out), peer
