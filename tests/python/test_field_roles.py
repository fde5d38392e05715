"""Partition and digest roles of fields and struct roots; Parquet field identifiers."""

import pytest

from tessmar._native import Field


def column(name, dtype="int64", **metadata):
    return f'field("{name}",{dtype},nullable=true,metadata={{{",".join(f"{k!r}:{v!r}" for k, v in metadata.items())}}})'.replace("'", '"')


def root(*columns, name="root"):
    return Field.from_str(f'field("{name}",struct({",".join(columns)}),nullable=false,metadata={{}})')


def metadata_of(f):
    return dict(f.metadata)


class TestPartition:
    def test_set_partition(self):
        f = Field("p", "int64")
        assert not f.is_partition
        f.set_partition(True)
        assert f.is_partition and metadata_of(f) == {"FIELD:partition": "true"}
        f.set_partition(False)
        assert not f.is_partition and metadata_of(f) == {}
        with pytest.raises(TypeError) as raised:
            f.set_partition(1)
        assert "while processing 'partition'" in raised.value.__notes__
        f._freeze()
        with pytest.raises(TypeError, match="^frozen fields are read-only$"):
            f.set_partition(True)

    def test_members_and_derived_roots(self):
        r = root(column("a"), column("b", **{"FIELD:partition": "true"}), column("c", **{"FIELD:partition": "false"}))
        assert r.partition_field_names == ["b"]
        assert [f.name for f in r.partition_fields] == ["b"]
        assert (r.partition_field_len, r.has_partition_fields) == (1, True)
        assert [f.name for f in r.only_partition_fields().dtype] == ["b"]
        assert [f.name for f in r.without_partition_fields().dtype] == ["a", "c"]
        unmarked = root(column("a"))
        assert unmarked.without_partition_fields() == unmarked
        empty = unmarked.only_partition_fields()
        assert empty.name == "root" and len(empty.dtype) == 0
        r._freeze()
        copy = r.partition_fields[0]
        copy.set_name("renamed")  # answers are fresh, editable fields

    def test_with_partition_fields(self):
        r = root(column("a"), column("b", **{"FIELD:partition": "true"}), column("c"))
        assert r.with_partition_fields(["a"]).partition_field_names == ["a"]
        assert r.with_partition_fields(["a", "a", "c"]).partition_field_names == ["a", "c"]
        assert r.with_partition_fields([]).partition_field_names == []
        with pytest.raises(ValueError) as raised:
            r.with_partition_fields(["a", "x"])
        assert str(raised.value) == 'invalid record value at $.x: expected a column of "root" to partition on, got "x"'
        assert r.partition_field_names == ["b"]
        for names in ("a", {"a"}, iter(["a"]), ["a", 1]):
            with pytest.raises(TypeError) as raised:
                r.with_partition_fields(names)
            assert "while processing 'names'" in raised.value.__notes__
        assert r.without_fields({"a"}).dtype[0].name == "b"

    def test_non_struct(self):
        f = Field("x", "int64")
        assert (f.partition_fields, f.partition_field_len, f.has_partition_fields) == ([], 0, False)
        assert (f.digest_fields, f.digest_field_names, f.digest_field_len) == ([], [], 0)
        for method in ("only_partition_fields", "without_partition_fields", "only_digest_fields"):
            with pytest.raises(ValueError, match="expected a struct root"):
                getattr(f, method)()
        with pytest.raises(ValueError, match="expected a struct root"):
            f.with_partition_fields([])


class TestDigest:
    def test_members(self):
        r = root(column("a"), column("h", "binary", **{"DIGEST:role": "holder"}), column("c"))
        assert r.digest_field_names == ["a", "c"]
        assert [f.name for f in r.digest_fields] == ["a", "c"]
        assert r.digest_field_len == 2
        assert [f.name for f in r.only_digest_fields().dtype] == ["a", "c"]


class TestParquetIds:
    def test_one_field(self):
        f = Field("x", "int64")
        assert f.parquet_field_id is None and f.remove_parquet_field_id() is None
        f.set_parquet_field_id(1)
        assert (f.parquet_field_id, metadata_of(f)) == (1, {"PARQUET:field_id": "1"})
        f.set_parquet_field_id(-7)
        assert metadata_of(f) == {"PARQUET:field_id": "-7"}
        assert f.remove_parquet_field_id() == -7
        assert f.remove_parquet_field_id() is None
        with pytest.raises(TypeError, match="field id must be an integer, not bool") as raised:
            f.set_parquet_field_id(True)
        assert "while processing 'id'" in raised.value.__notes__
        with pytest.raises(OverflowError):
            f.set_parquet_field_id(2**31)
        bad = Field("x", "int64", metadata={"PARQUET:field_id": "12"})
        assert bad.parquet_field_id == 12

    def sample(self):
        return root(column("a", **{"PARQUET:field_id": "5"}), column("b", "struct(x int64, y utf8)"))

    def test_assign(self):
        r = self.sample()
        assert r.assign_parquet_field_ids() == 4
        assert [c.parquet_field_id for c in r.dtype] == [5, 1]
        assert [c.parquet_field_id for c in r.dtype[1].dtype] == [2, 3]
        assert r.parquet_field_id is None
        r = self.sample()
        assert r.assign_parquet_field_ids(start=6) == 9
        assert r.assign_parquet_field_ids(start=6) == 6
        # An identifier already in the tree is never handed out a second time.
        r = root(column("a", **{"PARQUET:field_id": "2"}), column("b"), column("c"))
        assert r.assign_parquet_field_ids() == 4
        assert [c.parquet_field_id for c in r.dtype] == [2, 1, 3]
        with pytest.raises(TypeError):
            r.assign_parquet_field_ids(None)

    def test_assign_refusals_leave_the_field(self):
        r = root(column("c"))
        with pytest.raises(ValueError) as raised:
            r.assign_parquet_field_ids(2147483647)
        assert str(raised.value) == (
            "invalid record value at $.c: expected a field identifier below 2147483647, got an overflow")
        assert r.dtype[0].parquet_field_id is None
        hashed = self.sample()
        hash(hashed)
        with pytest.raises(TypeError, match="a hashed Field is frozen"):
            hashed.assign_parquet_field_ids()

    def test_max_and_search(self):
        r = Field.from_str(
            'field("root",struct(' + column("s", "serie(struct(" + column("deep", "int8", **{"PARQUET:field_id": "9"})
                                         + "))", **{"PARQUET:field_id": "3"})
            + ',field("u",union(' + column("m", "utf8", **{"PARQUET:field_id": "4"}) + '),nullable=true,metadata={})'
            + '),nullable=false,metadata={"PARQUET:field_id":"11"})')
        assert r.max_parquet_field_id() == 11
        assert Field("x", "int64").max_parquet_field_id() is None
        assert r.field_by_parquet_field_id(9).name == "deep"
        assert r.field_by_parquet_field_id(4).name == "m"
        assert r.field_by_parquet_field_id(11) == r
        assert r.field_by_parquet_field_id(12) is None
