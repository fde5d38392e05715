"""pyiceberg as the peer: tables it writes open here with the same values,
and tables created here read the same there."""

import json

import pyarrow as pa
import pytest

pyiceberg = pytest.importorskip("pyiceberg")
from pyiceberg.catalog.sql import SqlCatalog  # noqa: E402
from pyiceberg.table import StaticTable  # noqa: E402

from tessmar._native import LocalFolder, PartitionSpec, Snapshot, Table, schema_into_json  # noqa: E402

ROWS = pa.table({"id": pa.array([1, 2], pa.int64()), "name": pa.array(["a", "b"]), "ts": pa.array([1, 2], pa.int32())})


def peer_table(tmp_path):
    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("peer", uri=f"sqlite:///{tmp_path}/catalog.db", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    table = catalog.create_table("ns.t", schema=ROWS.schema, properties={"owner": "peer"})
    table.append(ROWS)
    return catalog.load_table("ns.t")


def test_a_peer_table_opens_with_its_values(tmp_path):
    peer = peer_table(tmp_path)
    ours = Table.open(LocalFolder(peer.metadata.location))
    assert ours.table_uuid == str(peer.metadata.table_uuid)
    assert ours.format_version == peer.metadata.format_version
    assert {k: v for k, v in ours.properties.items() if k == "owner"} == {"owner": "peer"}
    assert [(c.name, int(c.metadata["PARQUET:field_id"])) for c in ours.schema.dtype] == [
        (f.name, f.field_id) for f in peer.schema().fields
    ]
    assert schema_into_json(ours.schema)["fields"] == json.loads(peer.schema().model_dump_json())["fields"]
    assert ours.spec.into_json() == json.loads(peer.spec().model_dump_json())
    assert [s.snapshot_id for s in ours.snapshots] == [s.snapshot_id for s in peer.metadata.snapshots]
    assert ours.current_snapshot is not None
    assert ours.current_snapshot.snapshot_id == peer.current_snapshot().snapshot_id
    peer_snapshot = Snapshot.from_json(json.loads(peer.current_snapshot().model_dump_json(exclude_none=True)))
    assert peer_snapshot == ours.current_snapshot
    assert peer_snapshot.operation == "append"
    assert ours.snapshot_by_ref("main") == ours.current_snapshot

    manifests = ours.manifests()
    assert [m.path for m in manifests] == [m.manifest_path for m in peer.current_snapshot().manifests(peer.io)]
    assert manifests == ours.manifests_at(ours.current_snapshot.snapshot_id)
    assert sum(m.added_rows_count or 0 for m in manifests) == 2
    with pytest.raises(ValueError, match=rf"expected a retained snapshot id, got 5; the table retains \[{ours.current_snapshot.snapshot_id}\]"):
        ours.manifests_at(5)

    files = ours.data_files()
    peer_files = [task.file for task in peer.scan().plan_files()]
    assert [(f.path, f.record_count) for f, _ in files] == [(f.file_path, f.record_count) for f in peer_files]
    assert all(spec == ours.spec for _, spec in files)


@pytest.mark.parametrize(
    "fields",
    [
        [{"name": "id", "transform": "identity", "source-id": 1, "field-id": 1000}],
        [{"name": "id_bucket", "transform": "bucket[16]", "source-id": 1, "field-id": 1000}],
        [{"name": "name_trunc", "transform": "truncate[4]", "source-id": 2, "field-id": 1000}],
        [{"name": "ts_day", "transform": "day", "source-id": 4, "field-id": 1000}],
    ],
)
def test_our_tables_read_the_same_there(tmp_path, fields):
    schema = pa.schema([*ROWS.schema, pa.field("at", pa.date32())])
    spec = PartitionSpec.from_json({"spec-id": 0, "fields": fields})
    ours = Table.create(LocalFolder((tmp_path / "t").as_uri()), schema, spec)
    peer = StaticTable.from_metadata(ours.metadata_location)
    assert [(f.name, f.field_id) for f in peer.schema().fields] == [
        (c.name, int(c.metadata["PARQUET:field_id"])) for c in ours.schema.dtype
    ]
    assert json.loads(peer.spec().model_dump_json()) == ours.spec.into_json()
    peer_schema = json.loads(peer.schema().model_dump_json())
    if peer_schema.get("identifier-field-ids") == []:
        del peer_schema["identifier-field-ids"]  # written only when there are some
    assert schema_into_json(ours.schema) == peer_schema
