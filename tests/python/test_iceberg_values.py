"""The immutable Iceberg value classes: round trips, hashes against an
independent digest of the bytes each class feeds, orders and refusals."""

import copy
import pickle
import struct

import pyarrow as pa
import pytest
import xxhash

from tessmar._native import (
    Compaction,
    DataFile,
    ManifestFile,
    Field,
    PartitionField,
    PartitionSpec,
    ScanPlan,
    Snapshot,
)

NAMESPACE = {
    "Compaction": Compaction,
    "DataFile": DataFile,
    "ManifestFile": ManifestFile,
    "PartitionField": PartitionField,
    "PartitionSpec": PartitionSpec,
    "ScanPlan": ScanPlan,
    "Snapshot": Snapshot,
}


def text(value: str) -> bytes:
    return value.encode() + b"\xff"


def field_bytes(name, source_id, field_id, kind, parameter=None):
    out = struct.pack("<ii", source_id, field_id) + text(name) + struct.pack("<Q", kind)
    return out + (struct.pack("<I", parameter) if parameter is not None else b"")


V3_SNAPSHOT = {
    "snapshot-id": 7,
    "parent-snapshot-id": 6,
    "sequence-number": 2,
    "timestamp-ms": 1700000000000,
    "manifest-list": "s3://b/t/metadata/snap-7.avro",
    "summary": {"operation": "overwrite", "added-records": "3"},
    "schema-id": 1,
    "first-row-id": 10,
    "added-rows": 3,
}
V1_SNAPSHOT = {
    "snapshot-id": 1,
    "timestamp-ms": 5,
    "manifests": ["m1.avro", "m2.avro"],
    "summary": {"added-records": "1"},
}


def snapshot_bytes(doc):
    def opt(value, fmt):
        return struct.pack("<Q", 0) if value is None else struct.pack("<Q", 1) + struct.pack(fmt, value)

    out = struct.pack("<q", doc["snapshot-id"])
    out += opt(doc.get("parent-snapshot-id"), "<q") + opt(doc.get("sequence-number"), "<q")
    out += struct.pack("<q", doc["timestamp-ms"]) + text(doc.get("manifest-list", ""))
    manifests = doc.get("manifests")
    if manifests is None:
        out += struct.pack("<Q", 0)
    else:
        out += struct.pack("<QQ", 1, len(manifests)) + b"".join(text(m) for m in manifests)
    summary = sorted(doc.get("summary", {}).items(), key=lambda kv: kv[0].encode())
    out += struct.pack("<Q", len(summary)) + b"".join(text(k) + text(v) for k, v in summary)
    out += opt(doc.get("schema-id"), "<i")
    key = doc.get("key-id")
    out += struct.pack("<Q", 0) if key is None else struct.pack("<Q", 1) + text(key)
    return out + opt(doc.get("first-row-id"), "<q") + opt(doc.get("added-rows"), "<q")


def counts_serie_bytes(*counts):
    # A serie of integers: its header (tag 0x91, the count), then each value
    # as tag 0x15 (negative) or 0x1d with the magnitude's two words.
    out = b"\x91" + struct.pack("<Q", len(counts))
    for n in counts:
        out += (b"\x15" if n < 0 else b"\x1d") + struct.pack("<QQ", abs(n), 0)
    return out


def spec_json(*fields, spec_id=0):
    return {"spec-id": spec_id, "fields": list(fields)}


def pf(name, transform, source_id, field_id):
    return {"name": name, "transform": transform, "source-id": source_id, "field-id": field_id}


MANIFEST_STATE = {
    "manifest_path": "s3://b/t/metadata/m0.avro",
    "manifest_length": 4096,
    "partition_spec_id": 1,
    "content": 0,
    "sequence_number": 3,
    "min_sequence_number": 2,
    "added_snapshot_id": 77,
    "added_files_count": 2,
    "existing_files_count": None,
    "deleted_files_count": 0,
    "added_rows_count": 10,
    "existing_rows_count": None,
    "deleted_rows_count": 0,
    "partitions": ((False, None, b"\x01", b"\x09"), (True, False, None, b"")),
    "key_metadata": b"",
    "first_row_id": None,
}


def manifest_bytes(st):
    def opt(value, fmt):
        return struct.pack("<Q", 0) if value is None else struct.pack("<Q", 1) + struct.pack(fmt, value)

    def opt_bytes(value):
        return struct.pack("<Q", 0) if value is None else struct.pack("<QQ", 1, len(value)) + value

    out = text(st["manifest_path"]) + struct.pack("<qiQqqq", st["manifest_length"], st["partition_spec_id"], st["content"],
                                                   st["sequence_number"], st["min_sequence_number"], st["added_snapshot_id"])
    for key in ("added_files_count", "existing_files_count", "deleted_files_count"):
        out += opt(st[key], "<i")
    for key in ("added_rows_count", "existing_rows_count", "deleted_rows_count"):
        out += opt(st[key], "<q")
    out += struct.pack("<Q", len(st["partitions"]))
    for null, nan, low, high in st["partitions"]:
        out += bytes([null]) + opt(None if nan is None else int(nan), "<B") + opt_bytes(low) + opt_bytes(high)
    return out + opt_bytes(st["key_metadata"]) + opt(st["first_row_id"], "<q")


DATA_STATE = {
    "content": 0,
    "file_path": "s3://b/t/data/f.parquet",
    "mime_type": "application/vnd.apache.parquet",
    "partition": (),
    "record_count": 3,
    "file_size_in_bytes": 1200,
    "column_sizes": [(2, 40), (1, 30)],
    "value_counts": [(1, 3)],
    "null_value_counts": [],
    "nan_value_counts": [],
    "lower_bounds": [(1, b"\x01\x00")],
    "upper_bounds": [(1, b"\x09\x00")],
    "key_metadata": None,
    "split_offsets": [4],
    "equality_ids": None,
    "sort_order_id": 0,
    "first_row_id": None,
    "referenced_data_file": None,
    "content_offset": None,
    "content_size_in_bytes": None,
}


def data_file_bytes(st):
    def opt(value, fmt):
        return struct.pack("<Q", 0) if value is None else struct.pack("<Q", 1) + struct.pack(fmt, value)

    def counts(pairs):
        return struct.pack("<Q", len(pairs)) + b"".join(struct.pack("<iq", k, v) for k, v in sorted(pairs, key=lambda p: p[0]))

    def bounds(pairs):
        return struct.pack("<Q", len(pairs)) + b"".join(struct.pack("<iQ", k, len(v)) + v for k, v in sorted(pairs, key=lambda p: p[0]))

    assert st["partition"] == () and st["key_metadata"] is None and st["equality_ids"] is None
    out = struct.pack("<i", st["content"]) + text(st["file_path"]) + text(st["mime_type"]) + struct.pack("<Q", 0)
    out += struct.pack("<qq", st["record_count"], st["file_size_in_bytes"])
    for key in ("column_sizes", "value_counts", "null_value_counts", "nan_value_counts"):
        out += counts(st[key])
    out += bounds(st["lower_bounds"]) + bounds(st["upper_bounds"]) + struct.pack("<Q", 0)
    out += struct.pack("<Q", len(st["split_offsets"])) + b"".join(struct.pack("<q", o) for o in st["split_offsets"])
    out += struct.pack("<Q", 0) + opt(st["sort_order_id"], "<i") + opt(st["first_row_id"], "<q")
    out += struct.pack("<Q", 0) + opt(st["content_offset"], "<q") + opt(st["content_size_in_bytes"], "<q")
    return out


# (value, the bytes its stable feed must be)
VALUES = [
    (PartitionField.from_json(pf("ab", "identity", 1, 1000)), field_bytes("ab", 1, 1000, 0)),
    (PartitionField.from_json(pf("b", "bucket[16]", 2, 1001)), field_bytes("b", 2, 1001, 1, 16)),
    (PartitionField.from_json(pf("t", "truncate[16]", 2, 1001)), field_bytes("t", 2, 1001, 2, 16)),
    (PartitionField.from_json(pf("h", "hour", 3, 1002)), field_bytes("h", 3, 1002, 6)),
    (PartitionSpec.unpartitioned(), struct.pack("<iQ", 0, 0)),
    (
        PartitionSpec.from_json(spec_json(pf("a", "identity", 1, 1000), pf("d", "day", 2, 1001), spec_id=3)),
        struct.pack("<iQ", 3, 2) + field_bytes("a", 1, 1000, 0) + field_bytes("d", 2, 1001, 5),
    ),
    (Snapshot.from_json(V3_SNAPSHOT), snapshot_bytes(V3_SNAPSHOT)),
    (Snapshot.from_json(V1_SNAPSHOT), snapshot_bytes(V1_SNAPSHOT)),
    (ScanPlan._from_pickle(-3, 1, 2, 3, 4), counts_serie_bytes(-3, 1, 2, 3, 4)),
    (Compaction._from_pickle(3, 1, -5), struct.pack("<QQq", 3, 1, -5)),
    (ManifestFile._from_pickle(MANIFEST_STATE), manifest_bytes(MANIFEST_STATE)),
    (DataFile._from_pickle(DATA_STATE), data_file_bytes(DATA_STATE)),
]
IDS = [type(v).__name__ + str(i) for i, (v, _) in enumerate(VALUES)]


@pytest.mark.parametrize(("value", "feed"), VALUES, ids=IDS)
def test_round_trips_and_hashes(value, feed):
    for again in (
        pickle.loads(pickle.dumps(value)),
        copy.copy(value),
        copy.deepcopy(value),
        eval(repr(value), dict(NAMESPACE)),  # noqa: S307
    ):
        assert again == value and again is not value
        assert hash(again) == hash(value) and again.stable_hash() == value.stable_hash()
    stable = value.stable_hash()
    assert stable == xxhash.xxh3_64_intdigest(feed)
    signed = stable - (1 << 64) if stable >= 1 << 63 else stable
    assert hash(value) == (-2 if signed == -1 else signed)
    assert (value == 1) is False and (value != 1) is True
    with pytest.raises(TypeError):
        _ = value < 1  # type: ignore[operator]
    with pytest.raises(AttributeError):
        value.stable_hash = 1  # type: ignore[method-assign]


@pytest.mark.parametrize(
    ("low", "high"),
    [
        (ScanPlan._from_pickle(5, 1, 1, 1, 1), ScanPlan._from_pickle(5, 1, 1, 1, 2)),
        (ScanPlan._from_pickle(-1, 9, 9, 9, 9), ScanPlan._from_pickle(0, 0, 0, 0, 0)),
        (Compaction._from_pickle(1, 1, -1), Compaction._from_pickle(1, 1, 0)),
        (Compaction._from_pickle(0, 5, 5), Compaction._from_pickle(1, 0, 0)),
        (
            PartitionSpec.from_json(spec_json(pf("z", "identity", 9, 1000))),
            PartitionSpec.from_json(spec_json(pf("a", "identity", 1, 1000), spec_id=1)),
        ),
        (
            PartitionSpec.from_json(spec_json(pf("a", "identity", 1, 1000))),
            PartitionSpec.from_json(spec_json(pf("a", "identity", 1, 1000), pf("b", "identity", 2, 1001))),
        ),
        (PartitionField.from_json(pf("a", "identity", 1, 1000)), PartitionField.from_json(pf("ab", "identity", 1, 1000))),
        (PartitionField.from_json(pf("a", "bucket[99]", 1, 1000)), PartitionField.from_json(pf("a", "truncate[1]", 1, 1000))),
        (PartitionField.from_json(pf("a", "bucket[2]", 1, 1000)), PartitionField.from_json(pf("a", "bucket[10]", 1, 1000))),
        (Snapshot.from_json({**V3_SNAPSHOT, "parent-snapshot-id": None}), Snapshot.from_json(V3_SNAPSHOT)),
        (Snapshot.from_json(V1_SNAPSHOT), Snapshot.from_json({**V1_SNAPSHOT, "manifests": ["m1.avro", "m2.avro", "x"]})),
        (
            ManifestFile._from_pickle({**MANIFEST_STATE, "manifest_path": "m/a"}),
            ManifestFile._from_pickle({**MANIFEST_STATE, "manifest_path": "m/b"}),
        ),
        (
            ManifestFile._from_pickle({**MANIFEST_STATE, "manifest_path": "m"}),
            ManifestFile._from_pickle({**MANIFEST_STATE, "manifest_path": "m/"}),
        ),
        (
            ManifestFile._from_pickle({**MANIFEST_STATE, "key_metadata": None}),
            ManifestFile._from_pickle({**MANIFEST_STATE, "key_metadata": b""}),
        ),
    ],
)
def test_order(low, high):
    assert low < high and low <= high and high > low and high >= low and low != high
    assert sorted([high, low]) == [low, high]


def test_counts_refusals():
    with pytest.raises(OverflowError):
        ScanPlan._from_pickle(0, -1, 0, 0, 0)
    with pytest.raises(TypeError, match="files_after"):
        Compaction._from_pickle(0, "1", 0)
    with pytest.raises(OverflowError):
        Compaction._from_pickle(-1, 0, 0)
    assert ScanPlan._from_pickle(-9, 0, 0, 0, 0).record_count == -9
    assert Compaction._from_pickle(files_before=1, files_after=2, bytes_rewritten=-3).bytes_rewritten == -3
    assert repr(Compaction._from_pickle(0, 0, 0)) == "Compaction._from_pickle(0, 0, 0)"
    assert str(Compaction._from_pickle(0, 0, 0)) == "Compaction._from_pickle(0, 0, 0)"
    assert repr(ScanPlan._from_pickle(-1, 2, 3, 4, 18446744073709551615)) == (
        "ScanPlan._from_pickle(-1, 2, 3, 4, 18446744073709551615)"
    )
    for cls in (Compaction, ScanPlan, PartitionSpec, PartitionField, Snapshot):
        with pytest.raises(TypeError):
            cls()


def test_partition_spec_members():
    spec = PartitionSpec.unpartitioned()
    assert (spec.spec_id, len(spec), spec.fields, spec.is_unpartitioned()) == (0, 0, [], True)
    assert spec.into_json() == {"spec-id": 0, "fields": []}

    bucket = PartitionField.from_json(pf("b", "bucket[16]", 2, 1001))
    assert (bucket.name, bucket.transform, bucket.source_id, bucket.field_id) == ("b", "bucket[16]", 2, 1001)
    assert list(bucket.into_json()) == ["name", "transform", "source-id", "field-id"]

    two = PartitionSpec.from_json(spec_json(pf("a", "identity", 1, 1000), pf("b", "bucket[16]", 2, 1001), spec_id=4))
    first, second = two.fields, two.fields
    assert first == second and first[0] is not second[0]
    assert not two.is_unpartitioned() and len(two) == 2 and two.spec_id == 4
    assert list(two.into_json()) == ["spec-id", "fields"]


SCHEMA = pa.schema(
    [
        pa.field("a", pa.int64(), metadata={"PARQUET:field_id": "1"}),
        pa.field("b", pa.string(), metadata={"PARQUET:field_id": "5"}),
        pa.field("bare", pa.int32()),
    ]
)


def test_identity_spec():
    spec = PartitionSpec.identity(SCHEMA, ["a", "b"], spec_id=2)
    assert [(f.name, f.transform, f.source_id, f.field_id) for f in spec.fields] == [
        ("a", "identity", 1, 1000),
        ("b", "identity", 5, 1001),
    ]
    assert spec.spec_id == 2
    assert PartitionSpec.identity(Field.from_arrow(SCHEMA), ["b"]) == PartitionSpec.from_json(
        spec_json(pf("b", "identity", 5, 1000))
    )

    # Repeats are built, and refused once the spec is written out.
    repeated = PartitionSpec.identity(SCHEMA, ["a", "a"])
    assert len(repeated) == 2
    for write in (repeated.into_json, lambda: repr(repeated), lambda: pickle.dumps(repeated)):
        with pytest.raises(ValueError, match='"a"'):
            write()
    with pytest.raises(ValueError, match="; call assign_field_ids first$"):
        PartitionSpec.identity(SCHEMA, ["bare"])
    with pytest.raises(ValueError, match="expected a schema column to partition on, got nope"):
        PartitionSpec.identity(SCHEMA, ["nope"])
    with pytest.raises(TypeError, match="spec_id"):
        PartitionSpec.identity(SCHEMA, ["a"], spec_id="0")
    with pytest.raises(TypeError):
        PartitionSpec.identity(SCHEMA, ["a"], 0)  # spec_id is keyword-only


def test_snapshot_members():
    v3 = Snapshot.from_json(V3_SNAPSHOT)
    assert (v3.snapshot_id, v3.parent_snapshot_id, v3.sequence_number, v3.timestamp_ms) == (7, 6, 2, 1700000000000)
    assert (v3.manifest_list, v3.manifests, v3.operation, v3.schema_id) == (V3_SNAPSHOT["manifest-list"], None, "overwrite", 1)
    assert (v3.encryption_key_id, v3.first_row_id, v3.added_rows) == (None, 10, 3)
    assert v3.summary == V3_SNAPSHOT["summary"] and v3.summary is not v3.summary
    assert Snapshot.from_json(v3.into_json(3)) == v3
    assert repr(v3).startswith("Snapshot.from_json({") and "'sequence-number': 2" in repr(v3)

    v1 = Snapshot.from_json(V1_SNAPSHOT)
    assert (v1.manifests, v1.operation, v1.sequence_number) == (("m1.avro", "m2.avro"), "append", None)
    assert "operation" not in v1.summary
    assert "sequence-number" not in repr(v1) and "manifests" in repr(v1)

    reordered = Snapshot.from_json({**V3_SNAPSHOT, "summary": {"added-records": "3", "operation": "overwrite"}})
    assert reordered == v3 and reordered.stable_hash() == v3.stable_hash()
    assert list(reordered.summary) != list(v3.summary)


@pytest.mark.parametrize(
    ("doc", "version", "error", "text"),
    [
        (V3_SNAPSHOT, 2, ValueError, 'expected no .*first-row-id.*2'),
        (V3_SNAPSHOT, 1, ValueError, "expected no sequence-number on an Iceberg v1 snapshot"),
        (V3_SNAPSHOT, 4, ValueError, "expected an Iceberg format version of 1, 2, or 3, got 4"),
        (V3_SNAPSHOT, "3", TypeError, "version"),
        (V1_SNAPSHOT, 2, ValueError, "manifest"),
    ],
)
def test_snapshot_version_rules(doc, version, error, text):
    with pytest.raises(error, match=text):
        Snapshot.from_json(doc).into_json(version)


@pytest.mark.parametrize(
    ("cls", "document"),
    [
        (Snapshot, {"timestamp-ms": 1, "manifest-list": "x"}),
        (Snapshot, {"snapshot-id": 1, "timestamp-ms": 1}),
        (Snapshot, {"snapshot-id": 1, "timestamp-ms": 1, "manifest-list": "x", "manifests": []}),
        (PartitionField, {"name": "a", "transform": "bucket[x]", "source-id": 1, "field-id": 1000}),
        (PartitionField, {"name": "a", "transform": "identity", "source-id": 1}),
        (PartitionSpec, {"spec-id": 0, "fields": [pf("a", "identity", 1, 999)]}),
    ],
)
def test_from_json_refusals(cls, document):
    with pytest.raises(ValueError):
        cls.from_json(document)


def test_from_json_depth_bound():
    deep: object = "x"
    for _ in range(100):
        deep = [deep]
    with pytest.raises(ValueError):
        Snapshot.from_json({"snapshot-id": 1, "timestamp-ms": 1, "manifest-list": "x", "summary": {"k": deep}})


def test_manifest_file_members_and_state_refusals():
    m = ManifestFile._from_pickle(MANIFEST_STATE)
    assert (m.path, m.length, m.partition_spec_id, m.content, m.is_data()) == ("s3://b/t/metadata/m0.avro", 4096, 1, "data", True)
    assert (m.added_files_count, m.existing_files_count, m.key_metadata, m.first_row_id) == (2, None, b"", None)
    assert m.partitions == MANIFEST_STATE["partitions"] and m.partitions is not m.partitions
    assert m.__reduce__()[1] == (MANIFEST_STATE,) and list(m.__reduce__()[1][0]) == list(MANIFEST_STATE)
    deletes = ManifestFile._from_pickle({**MANIFEST_STATE, "content": 1, "key_metadata": [1, 2]})
    assert (deletes.content, deletes.is_data(), deletes.key_metadata) == ("deletes", False, b"\x01\x02")

    without_first_row_id = {k: v for k, v in MANIFEST_STATE.items() if k != "first_row_id"}
    without_both = {k: v for k, v in without_first_row_id.items() if k != "manifest_path"}
    for state, error, text in [
        (without_first_row_id, ValueError, 'native pickle state is missing "first_row_id"'),
        (without_both, ValueError, 'native pickle state is missing "manifest_path"'),
        ({**MANIFEST_STATE, "content": 2}, ValueError, "got 2$"),
        ({**MANIFEST_STATE, "partitions": "abc"}, TypeError, "Can't extract `str` to `Vec`"),
        ({**MANIFEST_STATE, "partitions": ((False, None, None),)}, TypeError, None),
        ({**MANIFEST_STATE, "key_metadata": "x"}, TypeError, "Can't extract `str` to `Vec`"),
        ({**MANIFEST_STATE, "partition_spec_id": 2**31}, OverflowError, None),
        ([("manifest_path", "x")], TypeError, None),
    ]:
        with pytest.raises(error, match=text):
            ManifestFile._from_pickle(state)  # type: ignore[arg-type]


def test_data_file_members_and_state_refusals():
    d = DataFile._from_pickle(DATA_STATE)
    assert (d.path, d.content, d.record_count, d.file_size_in_bytes, d.split_offsets) == ("s3://b/t/data/f.parquet", 0, 3, 1200, [4])
    assert d.column_sizes == {2: 40, 1: 30} and d.lower_bounds == {1: b"\x01\x00"} and d.equality_ids is None
    assert str(d.mime_type) == "application/vnd.apache.parquet"

    # Pairs with distinct ids in another order: one value, one hash; the state keeps the stored order.
    reordered = DataFile._from_pickle({**DATA_STATE, "column_sizes": [(1, 30), (2, 40)]})
    assert reordered == d and reordered.stable_hash() == d.stable_hash()
    assert reordered.__reduce__()[1][0]["column_sizes"] == [(1, 30), (2, 40)]
    repeated = DataFile._from_pickle({**DATA_STATE, "column_sizes": [(3, 10), (3, 20)]})
    assert repeated.column_sizes == {3: 20} and repeated.__reduce__()[1][0]["column_sizes"] == [(3, 10), (3, 20)]

    partitioned = DataFile._from_pickle(
        {**DATA_STATE, "content": 5, "mime_type": "avro", "equality_ids": [1, 2], "partition": pickle.loads(pickle.dumps(()))}
    )
    assert (partitioned.content, partitioned.equality_ids, str(partitioned.mime_type)) == (5, [1, 2], "application/avro")

    without = {k: v for k, v in DATA_STATE.items() if k not in ("split_offsets", "partition")}
    for state, error, text in [
        ({k: v for k, v in DATA_STATE.items() if k != "split_offsets"}, ValueError, 'missing "split_offsets"'),
        (without, ValueError, 'missing "partition"'),
        ({**DATA_STATE, "split_offsets": None}, TypeError, None),
        ({**DATA_STATE, "split_offsets": "12"}, TypeError, "Can't extract `str` to `Vec`"),
        ({**DATA_STATE, "column_sizes": [[1, 2]]}, TypeError, None),
        ({**DATA_STATE, "column_sizes": [(1, 2, 3)]}, (TypeError, ValueError), None),
        ({**DATA_STATE, "mime_type": 5}, TypeError, None),
        (list(DATA_STATE.items()), TypeError, None),
    ]:
        with pytest.raises(error, match=text):
            DataFile._from_pickle(state)  # type: ignore[arg-type]


class _Dict(dict):  # type: ignore[type-arg]
    pass


HOSTILE = [
    (ManifestFile, {**MANIFEST_STATE, "manifest_length": 2**64}),
    (ManifestFile, {**MANIFEST_STATE, "manifest_path": None}),
    (ManifestFile, {**MANIFEST_STATE, "partitions": [(True, None, [256], None)]}),
    (ManifestFile, {**MANIFEST_STATE, "partitions": [(1, None, None, None)]}),
    (ManifestFile, {**MANIFEST_STATE, "partitions": 5}),
    (ManifestFile, {**MANIFEST_STATE, "key_metadata": [-1]}),
    (DataFile, {**DATA_STATE, "partition": [("no-such-tag", 1)]}),
    (DataFile, {**DATA_STATE, "partition": 5}),
    (DataFile, {**DATA_STATE, "lower_bounds": [(1, "text")]}),
    (DataFile, {**DATA_STATE, "content": 2**31}),
    (DataFile, {**DATA_STATE, "equality_ids": [2**40]}),
    (DataFile, {**DATA_STATE, "referenced_data_file": b"x"}),
]


@pytest.mark.parametrize(("cls", "state"), HOSTILE)
def test_hostile_pickle_states_are_refused(cls, state):
    with pytest.raises((TypeError, ValueError, OverflowError)):
        cls._from_pickle(state)


def test_dict_subclass_states_are_read():
    assert ManifestFile._from_pickle(_Dict(MANIFEST_STATE)) == ManifestFile._from_pickle(MANIFEST_STATE)
    assert DataFile._from_pickle(_Dict(DATA_STATE)) == DataFile._from_pickle(DATA_STATE)
