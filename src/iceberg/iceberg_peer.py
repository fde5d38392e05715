#!/usr/bin/env python3
"""The pyiceberg peer of the Iceberg schema and single-value tests.

    iceberg_peer.py schemas   pyiceberg's JSON of a few schemas (nested lists, maps and structs,
                              identifier fields, defaults, an unknown column), one a line
    iceberg_peer.py same      for each line of standard input, a JSON array of two schema
                              documents: "equal" when pyiceberg reads both to equal schemas,
                              else what differs or why one was refused, one a line
    iceberg_peer.py values    "TYPE<TAB>HEX<TAB>JSON" lines: pyiceberg's single-value bytes of a
                              value (conversions.to_bytes), the value as JSON text (datetimes as
                              counts, bytes as hex, uuids as text)
    iceberg_peer.py metrics DIR  writes a few Parquet files with field ids into DIR with pyarrow (several
                              row groups, nulls, strings, nested columns) and prints for each a JSON object:
                              "file", "schema" (pyiceberg's schema JSON) and "stats", pyiceberg's
                              data_file_statistics_from_parquet_metadata in full metrics mode (bounds as hex)
    iceberg_peer.py time N    seconds of decoding and comparing N long and N string bound pairs
                              with conversions.from_bytes (the values of iceberg_values_bench.cc)
"""
import json
import struct
import sys
import time
import uuid

from pyiceberg import conversions
from pyiceberg.schema import Schema
from pyiceberg.types import (BinaryType, BooleanType, DateType, DecimalType, DoubleType, FixedType, FloatType,
                             IntegerType, ListType, LongType, MapType, NestedField, StringType, StructType,
                             TimestampNanoType, TimestampType, TimestamptzType, TimeType, UnknownType, UUIDType)

TYPES = {"boolean": BooleanType(), "int": IntegerType(), "long": LongType(), "float": FloatType(),
         "double": DoubleType(), "date": DateType(), "time": TimeType(), "timestamp": TimestampType(),
         "timestamptz": TimestamptzType(), "timestamp_ns": TimestampNanoType(), "string": StringType(),
         "uuid": UUIDType(), "fixed[3]": FixedType(3), "binary": BinaryType()}


def schemas():
    yield Schema(NestedField(1, "id", LongType(), required=True, doc="the key"),
                 NestedField(2, "name", StringType(), required=True),
                 NestedField(3, "tags", ListType(4, StringType(), element_required=False), required=False),
                 schema_id=1, identifier_field_ids=[2, 1])
    yield Schema(NestedField(1, "points", ListType(2, StructType(
        NestedField(3, "x", DoubleType(), required=True),
        NestedField(4, "y", DecimalType(38, 10), required=False)), element_required=True), required=True),
                 NestedField(5, "props", MapType(6, StringType(), 7, MapType(8, IntegerType(), 9, UUIDType(),
                                                                             value_required=False),
                                                 value_required=True), required=False),
                 NestedField(10, "inner", StructType(NestedField(11, "f", FixedType(16), required=True),
                                                     NestedField(12, "t", TimestamptzType(), required=False)),
                             required=False),
                 schema_id=0)
    yield Schema(NestedField(1, "n", IntegerType(), required=False, initial_default=5, write_default=7),
                 NestedField(2, "s", StringType(), required=False, initial_default="a", write_default="b"),
                 NestedField(3, "u", UnknownType(), required=False),
                 NestedField(4, "ns", TimestampNanoType(), required=False),
                 NestedField(5, "b", BinaryType(), required=False, doc="bytes"),
                 schema_id=7)


def same(line):
    first, second = json.loads(line)
    try:
        a = Schema.model_validate_json(first)
        b = Schema.model_validate_json(second)
    except Exception as error:  # the refusal is the answer
        return "refused: " + str(error).splitlines()[0]
    # Identifier fields are a set: we list them ascending.
    if a.columns == b.columns and a.schema_id == b.schema_id and sorted(a.identifier_field_ids) == sorted(b.identifier_field_ids):
        return "equal"
    return "differs: " + a.model_dump_json() + " / " + b.model_dump_json()


def shown(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, uuid.UUID):
        return str(value)
    return value


VALUES = [("boolean", True), ("boolean", False), ("int", -2147483648), ("int", 7), ("long", -1),
          ("long", 9223372036854775807), ("float", 1.5), ("float", -0.0), ("double", 0.1), ("double", -1e300),
          ("date", -1), ("date", 19000), ("time", 0), ("time", 86399999999), ("timestamp", -1),
          ("timestamptz", 1700000000000000), ("timestamp_ns", 1700000000000000123), ("string", ""),
          ("string", "héllo \u2603"), ("uuid", uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")),
          ("fixed[3]", b"\x00\xffa"), ("binary", b""), ("binary", b"\x01\x02\x03")]


def bound_pairs(count):
    """The bench's pairs: longs (i * 7919 - 5000000, the next one up) and strings ("value-%07d")."""
    longs = [(struct.pack("<q", i * 7919 - 5000000), struct.pack("<q", i * 7919 - 4999999)) for i in range(count)]
    strings = [(b"value-%07d" % i, b"value-%07d" % (i + 1)) for i in range(count)]
    return longs, strings


def timed(iceberg_type, pairs):
    from_bytes = conversions.from_bytes
    start = time.perf_counter()
    less = 0
    for low, high in pairs:
        less += from_bytes(iceberg_type, low) < from_bytes(iceberg_type, high)
    assert less == len(pairs)
    return time.perf_counter() - start


def metrics_files():
    """Parquet files pyarrow writes with field ids, with the pyiceberg schema of each."""
    import datetime
    import decimal

    import pyarrow as pa

    def field(name, type_, field_id, nullable=True):
        return pa.field(name, type_, nullable=nullable, metadata={"PARQUET:field_id": str(field_id)})

    wide = pa.schema([
        field("id", pa.int64(), 1, nullable=False),
        field("name", pa.string(), 2),
        field("score", pa.float64(), 3),
        field("flag", pa.bool_(), 4),
        field("day", pa.date32(), 5),
        field("at", pa.timestamp("us"), 6),
        field("amount", pa.decimal128(10, 2), 7),
        field("tags", pa.list_(field("element", pa.string(), 10)), 8),
        field("inner", pa.struct([field("x", pa.int32(), 11)]), 9),
        field("small", pa.int32(), 12),
        field("raw", pa.binary(), 13),
    ])
    rows = 23
    columns = [
        [i * 37 % 101 - 50 for i in range(rows)],
        [None if i % 4 == 0 else "name-%02d é" % ((i * 7) % 23) for i in range(rows)],
        [None if i % 5 == 1 else (float("nan") if i % 7 == 3 else i * 1.25 - 9) for i in range(rows)],
        [i % 3 == 0 for i in range(rows)],
        [datetime.date(1969, 12, 20) + datetime.timedelta(days=i * 3) for i in range(rows)],
        [None if i % 6 == 2 else datetime.datetime(2024, 1, 1) + datetime.timedelta(minutes=i * 17)
         for i in range(rows)],
        [decimal.Decimal(i * 13 - 100) / 4 for i in range(rows)],
        [None if i % 3 == 1 else ["t%d" % (i % 4)] * (i % 3) for i in range(rows)],
        [{"x": i} for i in range(rows)],
        [None] * rows,
        [bytes([i % 5, 255 - i]) for i in range(rows)],
    ]
    wide_table = pa.Table.from_arrays([pa.array(c, type=f.type) for c, f in zip(columns, wide)], schema=wide)
    yield "wide.parquet", wide_table, {"row_group_size": 5}
    yield "dictionary.parquet", wide_table.select(["id", "name", "small"]), {"row_group_size": 9,
                                                                           "use_dictionary": True}
    yield "one_group.parquet", wide_table.select(["score", "raw", "tags"]), {"compression": "zstd"}


def metrics(folder):
    import os

    import pyarrow.parquet as pq
    from pyiceberg.io.pyarrow import (compute_statistics_plan, data_file_statistics_from_parquet_metadata,
                                      parquet_path_to_id_mapping, pyarrow_to_schema)

    for name, table, options in metrics_files():
        path = os.path.join(folder, name)
        pq.write_table(table, path, **options)
        schema = pyarrow_to_schema(table.schema)
        plan = compute_statistics_plan(schema, {"write.metadata.metrics.default": "full"})
        stats = data_file_statistics_from_parquet_metadata(pq.read_metadata(path), plan,
                                                           parquet_path_to_id_mapping(schema))
        serialized = stats.to_serialized_dict()
        for key in ("lower_bounds", "upper_bounds"):
            serialized[key] = {k: v.hex() for k, v in serialized[key].items()}
        print(json.dumps({"file": path, "schema": schema.model_dump_json(), "stats": serialized}))


def main():
    command = sys.argv[1]
    if command == "schemas":
        for schema in schemas():
            print(schema.model_dump_json())
    elif command == "same":
        for line in sys.stdin:
            if line.strip():
                print(same(line))
    elif command == "values":
        for name, value in VALUES:
            print(name, conversions.to_bytes(TYPES[name], value).hex(), json.dumps(shown(value)), sep="\t")
    elif command == "metrics":
        metrics(sys.argv[2])
    elif command == "time":
        longs, strings = bound_pairs(int(sys.argv[2]))
        print("long", min(timed(LongType(), longs) for _ in range(3)))
        print("string", min(timed(StringType(), strings) for _ in range(3)))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
