"""The warehouse catalog: dotted names, namespace and table views that answer
from storage, writes by name, and the property documents of each level."""

import json
import pathlib

import pyarrow as pa
import pyarrow.fs as pafs
import pytest

from tessmar._native import Catalog, FsFolder, IcebergOptions, LocalFolder, Table

ROWS = pa.table({"id": pa.array([1, 2], pa.int64()), "name": ["a", "b"]})


def catalog(path: pathlib.Path) -> Catalog:
    return Catalog(LocalFolder(path.as_uri()))


def test_construction_touches_nothing_and_prints_the_location(tmp_path):
    c = catalog(tmp_path / "nowhere")
    assert c.properties == {} and list(c.tables) == [] and len(c.namespaces) == 0
    assert not (tmp_path / "nowhere").exists()
    assert repr(c).startswith('Catalog("file://') and repr(c).rstrip('/")').endswith("nowhere")
    assert isinstance(c.warehouse, LocalFolder)
    assert repr(Catalog(str(tmp_path))).startswith('Catalog("file://')


def test_writes_by_name_create_levels_and_answer_the_table(tmp_path):
    c = catalog(tmp_path)
    t = c.append("sales.orders", ROWS)
    assert isinstance(t, Table) and len(t.snapshots) == 1
    assert c.append("sales.orders", ROWS, options=IcebergOptions(commit_retries=2)).options().commit_retries == 2
    assert len(c.table("sales.orders").snapshots) == 2
    assert list(c.tables) == [] and list(c.namespaces) == ["sales"]
    sales = c.namespaces["sales"]
    assert (sales.name, list(sales.tables), "orders" in sales.tables) == ("sales", ["orders"], True)
    assert c.tables["sales.orders"].table_uuid == t.table_uuid
    assert sales.properties == {}  # a namespace a write made holds no document
    assert [name for name, _ in sales.tables.items()] == ["orders"]
    assert [x.table_uuid for x in sales.tables.values()] == [t.table_uuid]
    assert sales.tables.append("more", ROWS).version == 2 and sorted(sales.tables) == ["more", "orders"]
    with pytest.raises(TypeError, match="one mapping"):
        c.append("x", {"id": 1})
    with pytest.raises(TypeError, match="expected IcebergOptions"):
        c.append("x", ROWS, options=1)
    assert not (tmp_path / "x").exists()


def rows_of(table: Table) -> list[dict[str, object]]:
    return table.scan().read_all().sort_by("id").to_pylist()


def test_overwrites_by_name_replace_every_row_and_create_on_first_write(tmp_path):
    c = catalog(tmp_path)
    first = c.overwrite("sales.orders", ROWS)
    assert rows_of(first) == ROWS.to_pylist() and [s.operation for s in first.snapshots] == ["overwrite"]
    newer = pa.table({"id": pa.array([7], pa.int64()), "name": ["z"]})
    t = c.overwrite("sales.orders", newer, options=IcebergOptions(commit_retries=2))
    assert t.table_uuid == first.table_uuid and t.options().commit_retries == 2
    assert rows_of(c.table("sales.orders")) == newer.to_pylist()
    # The replaced rows stay readable through the older snapshot.
    old, new = t.snapshots
    assert t.scan_at(old.snapshot_id).read_all().num_rows == 2 and new.operation == "overwrite"

    # The view below a namespace writes the same table; an empty input keeps
    # the schema and leaves no row.
    view = c.namespace("sales").tables
    emptied = view.overwrite("orders", newer.slice(0, 0))
    assert (rows_of(emptied), len(emptied.snapshots)) == ([], 3)
    assert [f.name for f in emptied.schema] == ["id", "name"]
    assert rows_of(view.overwrite("more", newer)) == newer.to_pylist() and sorted(view) == ["more", "orders"]

    with pytest.raises(ValueError, match="got a namespace"):
        c.overwrite("sales", ROWS)
    with pytest.raises(TypeError, match="expected IcebergOptions"):
        c.overwrite("x", ROWS, options=1)
    with pytest.raises(TypeError, match="name"):
        view.overwrite(1, ROWS)
    with pytest.raises(ValueError):
        c.overwrite("a.b=c", ROWS)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sales"]


@pytest.mark.parametrize(
    ("name", "text"),
    [("metadata", "metadata"), ("a..b", "empty"), ("a.b=c", "="), ("", "empty")],
)
def test_name_rules_refuse_before_storage(tmp_path, name, text):
    c = catalog(tmp_path)
    with pytest.raises(ValueError):
        c.append(name, ROWS)
    with pytest.raises(ValueError):
        _ = name in c.tables
    view = c.namespace(name)  # a view never fails to exist
    assert view.name == name
    with pytest.raises(ValueError):
        _ = view.properties
    assert list(tmp_path.iterdir()) == []


def test_lookups_tell_missing_from_wrong_kind(tmp_path):
    c = catalog(tmp_path)
    c.append("ns.t", ROWS)
    (tmp_path / "file").write_text("x")
    (tmp_path / ".hidden").mkdir()
    (tmp_path / "metadata").mkdir()
    cases = [
        (lambda: c.tables["absent"], KeyError, "absent"),
        (lambda: c.tables["ns"], ValueError, "expected a table at ns, got a namespace"),
        # A plain file in a local folder is nothing a catalog names.
        (lambda: c.tables["file"], KeyError, "file"),
        (lambda: c.namespaces["absent"], KeyError, "absent"),
        (lambda: c.namespaces["ns.t"], ValueError, "expected a namespace at ns.t, got a table"),
        (lambda: c.table("absent"), ValueError, "absent"),
        (lambda: c.namespace("absent").properties, ValueError, "absent"),
    ]
    for call, error, text in cases:
        with pytest.raises(error, match=text):
            call()
    assert ("ns" in c.namespaces, "ns" in c.tables, "file" in c.tables, "file" in c.namespaces) == (
        True, False, False, False)
    assert ("ns.t" in c.tables, "ns.t" in c.namespaces) == (True, False)
    assert list(c.namespaces) == ["ns"]  # neither metadata, .hidden nor the file
    missing = c.namespace("nope")
    assert (list(missing.tables), len(missing.tables), "x" in missing.tables) == ([], 0, False)


def test_namespace_create_and_properties(tmp_path):
    c = catalog(tmp_path)
    sales = c.namespaces.create("sales")
    assert sales.properties == {}
    assert json.loads((tmp_path / "sales/metadata/namespace.json").read_text()) == {"properties": {}}
    for existing, found in (("sales", "namespace"), ("sales.t", "table")):
        if found == "table":
            c.append("sales.t", ROWS)
        with pytest.raises(ValueError, match=f"expected to create a namespace at .*{existing}.*, got an existing {found}"):
            c.namespaces.create(existing)
    with pytest.raises(ValueError, match="got an existing namespace"):
        c.tables.create("sales", ROWS.schema)
    eu = sales.namespaces.open_or_create("eu")
    assert eu.name == "sales.eu" and sales.namespaces.open_or_create("eu").name == "sales.eu"
    assert [(k, n.name) for k, n in sales.namespaces.items()] == [("eu", "sales.eu")]
    assert c.namespaces["sales.eu"].name == "sales.eu"
    eu.update_properties({"b": "1", "a": "2", "gone": "x"}, ["gone"])
    assert list(eu.properties.items()) == [("a", "2"), ("b", "1")]
    with pytest.raises(ValueError, match="reserved"):
        eu.update_properties({"ICEBERG:x": "1"})
    c.namespace("never").update_properties()  # nothing to change: not even looked up
    with pytest.raises(TypeError, match="removes must be an iterable of strings, not one string"):
        eu.update_properties(removes="a")
    assert repr(eu) == 'Namespace("sales.eu")' and repr(sales.tables) == 'Tables("sales")'
    assert repr(c.namespaces) == "Namespaces()"


def test_catalog_properties(tmp_path):
    c = catalog(tmp_path)
    c.update_properties()
    c.update_properties({}, [])
    assert not (tmp_path / "metadata").exists()
    c.update_properties([("b", "1"), ("a", "2"), ("both", "x")], ["both"])
    stored = json.loads((tmp_path / "metadata/catalog.json").read_text())
    assert list(stored["properties"]) == ["b", "a"]
    assert list(c.properties.items()) == [("a", "2"), ("b", "1")]
    with pytest.raises(ValueError, match="reserved"):
        c.update_properties({"ICEBERG:x": "1"})
    assert catalog(tmp_path).properties == {"a": "2", "b": "1"}


def test_tables_create_open_or_create_and_partition_marks(tmp_path):
    c = catalog(tmp_path)
    marked = pa.schema([pa.field("day", pa.string(), metadata={"FIELD:partition": "true"}),
                        pa.field("v", pa.int64())])
    t = c.tables.create("t", ROWS.schema)
    assert t.version == 1
    with pytest.raises(ValueError, match="expected to create a table at .*t.*, got an existing table"):
        c.tables.create("t", ROWS.schema)
    assert c.tables.open_or_create("t", marked).table_uuid == t.table_uuid
    p = c.tables.create("p", marked)
    assert [f.name for f in p.spec.fields] == ["day"]


def test_iteration_is_lazy_and_fused(tmp_path):
    c = catalog(tmp_path)
    for i in range(12):
        (tmp_path / f"ns{i:02}").mkdir()
    names = c.namespaces.keys()
    assert iter(names) is names
    taken = [next(names) for _ in range(3)]
    assert len(taken) == 3 and len(set(taken)) == 3
    assert len(list(names)) == 9 and list(names) == []
    assert len(c.namespaces) == 12


def test_catalog_over_a_pyarrow_file_system(tmp_path):
    (tmp_path / "wh").mkdir()
    root = FsFolder(pafs.SubTreeFileSystem(str(tmp_path), pafs.LocalFileSystem()), "wh")
    c = Catalog(root)
    c.append("a.b", ROWS)
    assert list(c.namespaces) == ["a"] and list(c.namespace("a").tables) == ["b"]
    assert c.tables["a.b"].snapshots[0].summary.get("added-records", "2") == "2"
    assert isinstance(c.warehouse, FsFolder)


class CountingHandler(pafs.FileSystemHandler):
    """A local file system that counts the entries it is asked about."""

    def __init__(self, root):
        self.fs = pafs.SubTreeFileSystem(str(root), pafs.LocalFileSystem())
        self.asked = 0

    def get_type_name(self):
        return "counting"

    def equals(self, other):
        return self is other

    def get_file_info(self, paths):
        self.asked += len(paths)
        return self.fs.get_file_info(paths)

    def get_file_info_selector(self, selector):
        return self.fs.get_file_info(selector)

    def create_dir(self, path, recursive):
        self.fs.create_dir(path, recursive=recursive)

    def delete_dir(self, path):
        self.fs.delete_dir(path)

    def delete_dir_contents(self, path, missing_dir_ok=False):
        self.fs.delete_dir_contents(path, missing_dir_ok=missing_dir_ok)

    def delete_root_dir_contents(self):
        self.fs.delete_dir_contents("", accept_root_dir=True)

    def delete_file(self, path):
        self.fs.delete_file(path)

    def move(self, src, dest):
        self.fs.move(src, dest)

    def copy_file(self, src, dest):
        self.fs.copy_file(src, dest)

    def open_input_stream(self, path):
        self.asked += 1
        return self.fs.open_input_stream(path)

    def open_input_file(self, path):
        self.asked += 1
        return self.fs.open_input_file(path)

    def open_output_stream(self, path, metadata):
        return self.fs.open_output_stream(path, metadata=metadata)

    def open_append_stream(self, path, metadata):
        return self.fs.open_append_stream(path, metadata=metadata)

    def normalize_path(self, path):
        return path


def test_taking_three_names_of_a_hundred_probes_three(tmp_path):
    (tmp_path / "wh").mkdir()
    for i in range(100):
        (tmp_path / "wh" / f"ns{i:03}").mkdir()
    handler = CountingHandler(tmp_path)
    c = Catalog(FsFolder(pafs.PyFileSystem(handler), "wh"))
    names = c.namespaces.keys()
    handler.asked = 0
    taken = [next(names) for _ in range(3)]
    three = handler.asked
    assert len(taken) == 3
    handler.asked = 0
    assert len(c.namespaces) == 100
    everything = handler.asked
    assert 0 < three * 10 < everything, (three, everything)


def test_writes_by_name_on_a_python_file_system(tmp_path):
    # The write runs without the interpreter lock; the Python file system
    # takes it back for each call.
    (tmp_path / "wh").mkdir()
    c = Catalog(FsFolder(pafs.PyFileSystem(CountingHandler(tmp_path)), "wh"))
    c.append("a.b", ROWS)
    c.append("a.b", [{"id": 3, "name": "c"}])
    assert len(c.tables["a.b"].snapshots) == 2 and list(c.namespace("a").tables) == ["b"]


def test_a_table_our_catalog_created_registers_with_pyiceberg(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.catalog.sql import SqlCatalog

    ours = catalog(tmp_path / "wh").append("sales.orders", ROWS)
    peer = SqlCatalog("p", uri=f"sqlite:///{tmp_path}/c.db", warehouse=(tmp_path / "wh").as_uri())
    peer.create_namespace("sales")
    registered = peer.register_table("sales.orders", ours.metadata_location)
    assert registered.scan().to_arrow().sort_by("id").to_pylist() == ROWS.to_pylist()
    assert registered.metadata.table_uuid.hex == ours.table_uuid.replace("-", "")


def test_pyiceberg_reads_a_table_overwritten_by_name(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.catalog.sql import SqlCatalog

    c = catalog(tmp_path / "wh")
    c.append("sales.orders", ROWS)
    newer = pa.table({"id": pa.array([5, 6, 7], pa.int64()), "name": ["e", None, "g"]})
    ours = c.tables.overwrite("sales.orders", newer)
    peer = SqlCatalog("p", uri=f"sqlite:///{tmp_path}/c.db", warehouse=(tmp_path / "wh").as_uri())
    peer.create_namespace("sales")
    registered = peer.register_table("sales.orders", ours.metadata_location)
    assert registered.scan().to_arrow().sort_by("id").to_pylist() == newer.to_pylist()
    assert [s.snapshot_id for s in registered.snapshots()] == [s.snapshot_id for s in ours.snapshots]
