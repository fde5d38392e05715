"""A short tour of tessmar as it stands."""

import logging

import tessmar
from tessmar import _native as native


def section(title):
    print(f"\n== {title}")


section("the module")
print("tessmar", tessmar.__version__)
print("default fetch size:", native.DEFAULT_FETCH_BYTE_SIZE, "bytes")

section("native logs reach Python's logging")
logging.basicConfig(level=logging.INFO, format="  %(name)s %(levelname)s: %(message)s")
native._log_record(3, "tessmar::demo", "a native record, routed to the 'tessmar.demo' logger")

section("errors become Python exceptions, credentials masked")
try:
    native._raise_core_error("absent", "s3://alice:hunter2@bucket/trades.parquet", storage=True)
except FileNotFoundError as e:
    print("  FileNotFoundError:", e)

section("charsets: names, byte-order marks, strict and lossy decoding")
print("  'Latin1' is", native.charset_canonical_name("Latin1"))
payload = native.charset_bom("utf-16le") + native.charset_encode("utf-16le", "Zoë pays 5 €")
name, mark = native.charset_from_bom(payload)
print(f"  a {name} mark of {mark} bytes:", native.charset_decode(name, payload[mark:]))
try:
    native.charset_decode("us-ascii", b"caf\xe9")
except ValueError as e:
    print("  ValueError:", e)
print("  lossy:", native.charset_decode_lossy("us-ascii", b"caf\xe9"))

section("compression on the shared 0-9 level scale")
rows = b"".join(b"2026-01-02,EURUSD,%d\n" % i for i in range(10000))
for dumps, loads in [(native.gzip_dumps, native.gzip_loads), (native.zlib_dumps, native.zlib_loads),
                     (native.zstd_dumps, native.zstd_loads)]:
    packed = dumps(rows, 9)
    assert loads(packed) == rows
    print(f"  {dumps.__name__}: {len(rows)} -> {len(packed)} bytes at level 9")
two_members = native.gzip_dumps(b"first log, ") + native.gzip_dumps(b"second log")
print("  two gzip members read as one:", native.gzip_loads(two_members))
