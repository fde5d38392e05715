"""The warehouse catalog on object stores: a catalog over an object-store
folder creates, lists, writes and loads namespaces and tables below it
through the client the folder was built with, and leaves the keys a peer
reads back."""

import json

import pyarrow as pa
import pytest

import tessmar._native as native
from object_stores import quiet_environment, store_of  # noqa: F401

ROWS = pa.table({"id": pa.array([1, 2], pa.int64()), "name": ["a", "b"]})
MORE = pa.table({"id": pa.array([3], pa.int64()), "name": ["c"]})


@pytest.fixture(params=["s3", "gs", "az"])
def store(request):
    return store_of(request.param)


def rows_of(table):
    return table.scan().read_all().sort_by("id").to_pylist()


def test_a_catalog_on_an_object_store_creates_lists_writes_and_loads(store):
    prefix = store.prefix() + "warehouse/"
    # The store's endpoint and credentials ride only on the folder's options:
    # every level below must speak through that folder's client.
    c = native.Catalog(native.S3Folder(store.location(prefix), options=store.options))
    assert (list(c.namespaces), list(c.tables), c.properties) == ([], [], {})

    markets = c.namespaces.create("markets")
    markets.update_properties({"owner": "desk"})
    assert markets.tables.append("quotes", ROWS).version == 2
    assert len(c.append("markets.quotes", MORE).snapshots) == 2
    c.namespaces.create("markets.eu")
    c.append("ledger", ROWS)

    assert list(c.namespaces) == ["markets"] and list(c.tables) == ["ledger"]
    assert sorted(c.namespace("markets").namespaces) == ["eu"]
    assert list(c.namespace("markets").tables) == ["quotes"]
    assert ("quotes" in markets.tables, "eu" in markets.tables, "eu" in markets.namespaces) == (True, False, True)
    assert c.namespaces["markets"].properties == {"owner": "desk"}
    loaded = c.table("markets.quotes")
    assert rows_of(loaded) == (ROWS.to_pylist() + MORE.to_pylist())
    assert [name for name, _ in c.namespace("markets").tables.items()] == ["quotes"]
    assert rows_of(c.tables["ledger"]) == ROWS.to_pylist()

    # A fresh catalog on the same folder sees every write at once.
    again = native.Catalog(native.S3Folder(store.location(prefix), options=store.options))
    assert again.table("markets.quotes").table_uuid == loaded.table_uuid

    with pytest.raises(ValueError, match="got a namespace"):
        c.table("markets")
    with pytest.raises(ValueError, match="got an existing table"):
        c.namespaces.create("markets.quotes")
    with pytest.raises(KeyError):
        c.tables["markets.missing"]

    keys = sorted(key[len(prefix):] for key in store.keys(prefix))
    assert "markets/metadata/namespace.json" in keys and "markets/eu/metadata/namespace.json" in keys
    assert {"markets/quotes/metadata/v1.metadata.json", "markets/quotes/metadata/version-hint.text"} <= set(keys)
    assert any(key.startswith("markets/quotes/data/") for key in keys)
    assert json.loads(store.get(prefix + "markets/metadata/namespace.json")) == {"properties": {"owner": "desk"}}


def test_the_warehouse_and_table_roots_keep_the_folders_client(store):
    prefix = store.prefix() + "roots/"
    c = native.Catalog(native.S3Folder(store.location(prefix), options=store.options))
    c.update_properties({"k": "v"})
    assert json.loads(store.get(prefix + "metadata/catalog.json")) == {"properties": {"k": "v"}}
    table = c.append("ns.t", ROWS)
    # Handles the catalog and the table give back reach the same server.
    warehouse = c.warehouse
    assert isinstance(warehouse, native.S3Folder)
    assert native.Catalog(warehouse).properties == {"k": "v"}
    assert rows_of(native.Table.open(table.root)) == ROWS.to_pylist()
    # A path handle of the store names a folder as well.
    path = native.S3Path(store.location(prefix), options=store.options)
    assert list(native.Catalog(path).namespaces) == ["ns"]


def test_pyiceberg_reads_a_table_our_catalog_wrote_on_s3(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.catalog.sql import SqlCatalog

    store = store_of("s3")
    prefix = store.prefix() + "peer/"
    c = native.Catalog(native.S3Folder(store.location(prefix), options=store.options))
    c.append("sales.orders", ROWS)
    ours = c.append("sales.orders", MORE)
    peer = SqlCatalog("p", uri=f"sqlite:///{tmp_path}/c.db", warehouse=store.location(prefix),
                      **{"s3.endpoint": store.options["endpoint"], "s3.access-key-id": "testing",
                         "s3.secret-access-key": "testing", "s3.region": "us-east-1"})
    peer.create_namespace("sales")
    registered = peer.register_table("sales.orders", ours.metadata_location)
    assert registered.scan().to_arrow().sort_by("id").to_pylist() == ROWS.to_pylist() + MORE.to_pylist()
    assert [s.snapshot_id for s in registered.snapshots()] == [s.snapshot_id for s in ours.snapshots]
