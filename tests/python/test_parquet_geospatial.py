"""Geometry column bounds recomputed from stored WKB values, shapely as the oracle."""
import io
import math
import struct

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest
import shapely


def point(x, y, z=None, m=None):
    code = 1 + (1000 if z is not None else 0) + (2000 if m is not None else 0)
    coords = [c for c in (x, y, z, m) if c is not None]
    return struct.pack("<BI", 1, code) + struct.pack(f"<{len(coords)}d", *coords)


def multipoint(*points):
    return struct.pack("<BII", 1, 4, len(points)) + b"".join(points)


def linestring(*coords):
    return struct.pack("<BII", 1, 2, len(coords)) + b"".join(struct.pack("<dd", *c) for c in coords)


EMPTY_POINT = struct.pack("<BIdd", 1, 1, math.nan, math.nan)
EMPTY_LINE = linestring()


def expected(values):
    """The oracle: x/y bounds from shapely, z/m bounds over the geometries
    that hold them, and every ISO type code including nested ones."""
    geoms = shapely.from_wkb([v for v in values if v is not None])
    types = set()

    def codes(g):
        iso = {0: 1, 1: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 7}[shapely.get_type_id(g)]
        types.add(iso + (1000 if shapely.has_z(g) else 0) + (2000 if shapely.has_m(g) else 0))
        if iso in (4, 5, 6, 7):
            for part in shapely.get_parts(g):
                codes(part)

    for g in geoms:
        codes(g)
    box = None
    kept = [g for g in geoms if not shapely.is_empty(g)]
    if kept:
        b = shapely.bounds(kept)
        box = {"xmin": float(np.min(b[:, 0])), "ymin": float(np.min(b[:, 1])),
               "xmax": float(np.max(b[:, 2])), "ymax": float(np.max(b[:, 3])),
               "zmin": None, "zmax": None, "mmin": None, "mmax": None}
        for axis, has in (("z", shapely.has_z), ("m", shapely.has_m)):
            held = [g for g in kept if has(g)]
            if held:
                coords = shapely.get_coordinates(held, include_z=axis == "z", include_m=axis == "m")[:, 2]
                box[axis + "min"], box[axis + "max"] = float(coords.min()), float(coords.max())
    return {"bounding_box": box, "geometry_types": sorted(types)}


CASES = {
    "two points": [point(1, 2), point(3, -4)],
    "nulls skipped": [point(1, 2), None, point(5, 6), None],
    "2D with Z": [point(0, 0), point(2, 3, z=10), point(-1, 1, z=-5)],
    "an M point": [point(1, 1, m=7), point(2, -2)],
    "a multipoint": [multipoint(point(1, 1), point(2, 5))],
    "unsorted rows": [linestring((0, 0), (9, 9)), multipoint(point(1, 1)), point(-3, 4)],
    "only empty geometries": [EMPTY_POINT, EMPTY_LINE],
}


def parquet_bytes(table, **options):
    sink = io.BytesIO()
    pq.write_table(table, sink, **options)
    return sink.getvalue()


def test_scan_equals_the_oracle(native, tmp_path):
    for what, values in CASES.items():
        path = tmp_path / "g.parquet"
        pq.write_table(pa.table({"n": pa.array(range(len(values))), "geom": pa.array(values, pa.binary())}), path,
                       row_group_size=2)
        got = native.LocalFile(path).read_parquet_geospatial_statistics("geom")
        assert got == expected(values), what
        assert native.IOBase.from_bytes(path.read_bytes()).read_parquet_geospatial_statistics("geom") == got, what
    # Fixed answers the oracle is checked against as well.
    assert expected(CASES["2D with Z"])["bounding_box"]["zmin"] == -5.0
    assert expected(CASES["2D with Z"])["geometry_types"] == [1, 1001]
    assert expected(CASES["a multipoint"])["geometry_types"] == [1, 4]
    assert expected(CASES["only empty geometries"]) == {"bounding_box": None, "geometry_types": [1, 2]}


def test_all_null_and_every_binary_layout(native):
    nulls = parquet_bytes(pa.table({"geom": pa.array([None, None], pa.binary())}))
    assert native.IOBase.from_bytes(nulls).read_parquet_geospatial_statistics("geom") == {
        "bounding_box": None, "geometry_types": []}
    values = CASES["2D with Z"] + [None]
    plain = native.IOBase.from_bytes(parquet_bytes(pa.table({"geom": pa.array(values, pa.binary())})))
    answer = plain.read_parquet_geospatial_statistics("geom")
    for layout in (pa.large_binary(), pa.binary_view()):
        stored = parquet_bytes(pa.table({"geom": pa.array(values, layout)}))
        assert native.IOBase.from_bytes(stored).read_parquet_geospatial_statistics("geom") == answer, layout


def test_refusals_name_the_column(native, tmp_path):
    table = pa.table({
        "geom": pa.array([point(1, 1), b"\x01\x09\x00\x00\x00"], pa.binary()),
        "name": pa.array(["a", "b"]),
        "s": pa.array([{"b": point(0, 0)}, None], pa.struct([("b", pa.binary())])),
    })
    handle = native.IOBase.from_bytes(parquet_bytes(table))
    missing = "invalid Arrow record value at $.{0}: expected a stored geospatial column, got no column named {0}"
    cases = [
        ("nothing", missing.format("nothing")),
        ("b", missing.format("b")),  # a struct child cannot be named
        ("name", "invalid Arrow record value at $.name: expected WKB binary storage, got string"),
        ("s", "invalid Arrow record value at $.s: expected WKB binary storage, got struct<b: binary>"),
        ("geom", "wkb"),  # one malformed value fails the whole scan
    ]
    for column, message in cases:
        with pytest.raises(ValueError) as refused:
            handle.read_parquet_geospatial_statistics(column)
        assert message in str(refused.value), (column, str(refused.value))
    with pytest.raises(TypeError, match="column"):
        handle.read_parquet_geospatial_statistics(1)
    # A Parquet file under an outer gzip coding is refused before any read.
    (tmp_path / "g.parquet.gz").write_bytes(b"never read")
    with pytest.raises(ValueError, match="expected an uncompressed parquet handle, got gzip coding"):
        native.LocalFile(tmp_path / "g.parquet.gz").read_parquet_geospatial_statistics("geom")
    # Other media are no Parquet.
    import pyarrow.ipc as ipc
    (tmp_path / "rows.arrows").write_bytes(b"")
    sink = pa.BufferOutputStream()
    with ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    (tmp_path / "rows.arrows").write_bytes(sink.getvalue().to_pybytes())
    (tmp_path / "rows.avro").write_bytes(b"Obj\x01")
    for name, mime in (("rows.arrows", "application/vnd.apache.arrow.stream"), ("rows.avro", "application/avro")):
        for read in (lambda h: h.read_parquet_statistics(), lambda h: h.read_parquet_geospatial_statistics("geom")):
            with pytest.raises(ValueError, match="expected Parquet media, got " + mime):
                read(native.LocalFile(tmp_path / name))


def test_a_geometry_column_the_writer_annotated_equals_its_footer(native, tmp_path):
    class Wkb(pa.ExtensionType):
        def __init__(self):
            super().__init__(pa.binary(), "geoarrow.wkb")

        def __arrow_ext_serialize__(self):
            return b"{}"

        @classmethod
        def __arrow_ext_deserialize__(cls, storage, serialized):
            return cls()

    values = CASES["2D with Z"] + CASES["a multipoint"]
    geometry = pa.ExtensionArray.from_storage(Wkb(), pa.array(values, pa.binary()))
    pq.write_table(pa.table({"geom": geometry}), tmp_path / "geo.parquet")
    handle = native.LocalFile(tmp_path / "geo.parquet")
    footer = handle.read_parquet_statistics()["row_groups"][0]["columns"][0]["geospatial"]
    assert handle.read_parquet_geospatial_statistics("geom") == footer == expected(values)


PARQUET = "application/vnd.apache.parquet"
MALFORMED = b"\x01\x09\x00\x00\x00"


def written_by_us(native, values, extension=b"{}", rows_per_group=None):
    """A one-column Parquet file our container writer makes of WKB values
    typed "geoarrow.wkb" with the given extension metadata."""
    field = pa.field("geom", pa.binary(), metadata={b"ARROW:extension:name": b"geoarrow.wkb",
                                                    b"ARROW:extension:metadata": extension})
    table = pa.Table.from_arrays([pa.array(values, pa.binary())], schema=pa.schema([field]))
    target = native.Buffer.from_bytes(b"")
    target.media_type = PARQUET
    options = native.RecordOptions(PARQUET)
    if rows_per_group is not None:
        options.max_row_group_size = rows_per_group
    target.overwrite_arrow_table(table, options=options)
    return target


def chunk_statistics(handle):
    return [group["columns"][0] for group in handle.read_parquet_statistics()["row_groups"]]


def test_our_writer_records_geometry_statistics_the_scan_recomputes(native):
    values = CASES["2D with Z"] + [None] + CASES["a multipoint"] + CASES["an M point"]
    geometry = written_by_us(native, values)
    [chunk] = chunk_statistics(geometry)
    assert chunk["geospatial"] == geometry.read_parquet_geospatial_statistics("geom") == expected(values)
    # GEOMETRY columns carry no ordinary statistics.
    assert (chunk["min_bytes"], chunk["max_bytes"], chunk["null_count"]) == (None, None, None)
    metadata = pq.read_metadata(io.BytesIO(geometry.read_bytes()))
    assert str(metadata.schema.column(0).logical_type).startswith("Geometry")
    # A GEOGRAPHY column gets none, though the scan reads its values as well.
    geography = written_by_us(native, values, extension=b'{"edges":"spherical"}')
    assert str(pq.read_metadata(io.BytesIO(geography.read_bytes())).schema.column(0).logical_type).startswith("Geography")
    assert [c["geospatial"] for c in chunk_statistics(geography)] == [None]
    assert geography.read_parquet_geospatial_statistics("geom") == expected(values)


def test_a_malformed_value_drops_its_chunk_and_the_next_starts_afresh(native):
    first = [point(1, 1), point(2, 2)]
    last = [point(-1, 5, z=3), point(0, 0)]
    handle = written_by_us(native, first + [point(30, 30), MALFORMED] + last, rows_per_group=2)
    assert [c["geospatial"] for c in chunk_statistics(handle)] == [expected(first), None, expected(last)]
    # The write itself never fails on the value; the scan does.
    with pytest.raises(ValueError, match="wkb"):
        handle.read_parquet_geospatial_statistics("geom")


def test_a_scan_fetches_only_the_footer_and_its_column(native, tmp_path):
    from object_stores import Counting, store_of

    rng = np.random.default_rng(7)
    rows = 150_000
    columns = {f"c{i}": pa.array(rng.random(rows)) for i in range(20)}
    columns["c10"] = pa.array([point(float(i), -float(i)) for i in range(rows)], pa.binary())
    data = parquet_bytes(pa.table(columns), compression="none")
    moto = store_of("s3")
    counting = Counting(moto)
    try:
        key = moto.prefix() + "wide.parquet"
        moto.put(key, data)
        handle = native.S3File(moto.location(key), options=counting.options)
        counting.take()
        got = handle.read_parquet_geospatial_statistics("c10")
        sent = counting.take()
    finally:
        counting.stop()
    assert got["bounding_box"]["xmax"] == rows - 1 and got["bounding_box"]["ymin"] == -(rows - 1)
    chunk = pq.read_metadata(io.BytesIO(data)).row_group(0).column(10)
    fetched = 0
    for method, _, byte_range in sent:
        assert method in ("HEAD", "GET") and (method == "HEAD" or byte_range is not None)
        if byte_range:
            start, end = map(int, byte_range.removeprefix("bytes=").split("-"))
            fetched += end - start + 1
    # The tail with the footer, and the one column chunk: not the other nineteen.
    assert fetched < chunk.total_compressed_size + 65536 + 4096
    assert fetched < len(data) / 5


def test_a_local_scan_holds_about_its_column_not_the_file(tmp_path):
    from test_text_lines import baseline_rss_kib, run_measured

    rows = 500_000
    rng = np.random.default_rng(3)
    columns = {f"c{i}": pa.array(rng.random(rows)) for i in range(24)}
    columns["geom"] = pa.array([point(float(i), 1.0) for i in range(rows)], pa.binary())
    path = tmp_path / "wide.parquet"
    pq.write_table(pa.table(columns), path, compression="none")
    column_bytes = pq.read_metadata(path).row_group(0).column(24).total_compressed_size
    file_bytes = path.stat().st_size
    assert file_bytes > 8 * column_bytes
    xmax, max_rss_kib = run_measured(
        "box = native.LocalFile(sys.argv[1]).read_parquet_geospatial_statistics('geom')['bounding_box']",
        "box['xmax']", path)
    assert xmax == rows - 1
    # The chunk, its decoded values and their offsets: a few times the
    # column, well below the file a whole read would hold.
    grown = (max_rss_kib - baseline_rss_kib()) * 1024
    assert grown < 4 * column_bytes < file_bytes / 2, (grown, column_bytes, file_bytes)
