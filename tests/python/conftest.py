import gc
import io
import os

import pytest


@pytest.fixture(scope="session")
def native():
    import tessmar._native as native

    return native


@pytest.fixture(scope="session", autouse=True)
def _object_store_servers():
    """Stops the object-store servers that tests started (tests/python/object_stores.py)."""
    yield
    import object_stores

    object_stores.stop_all()


# ---- reading back what a write stored ----------------------------------------
# Every container a test reads back goes through one of these: the peer reads
# it whole and Arrow data is validated in full, so a write that stores data a
# peer would refuse on a closer look fails where it is read.


def _arrow_source(source):
    """Bytes, a buffer, a path or an open file, as pyarrow's readers take it."""
    import pyarrow as pa

    if isinstance(source, (bytes, bytearray, memoryview)):
        return pa.BufferReader(bytes(source))
    if isinstance(source, (str, os.PathLike)):
        # Read whole rather than mapped: a test may rewrite the file while a
        # table read from it is still held.
        with open(source, "rb") as f:
            return pa.BufferReader(f.read())
    return source


def read_parquet(source):
    """The table pyarrow reads from a Parquet container, validated in full."""
    import pyarrow.parquet as pq

    # Read without pyarrow's dataset scanner, whose threads may still drop the
    # Python bytes they borrowed while the interpreter exits (an abort).
    table = pq.ParquetFile(_arrow_source(source)).read()
    table.validate(full=True)
    return table


def read_ipc_stream(source):
    """The table pyarrow reads from an Arrow IPC stream, validated in full."""
    import pyarrow as pa

    with pa.ipc.open_stream(_arrow_source(source)) as reader:
        table = reader.read_all()
    table.validate(full=True)
    return table


def read_ipc_file(source):
    """The table pyarrow reads from an Arrow IPC file, validated in full."""
    import pyarrow as pa

    with pa.ipc.open_file(_arrow_source(source)) as reader:
        table = reader.read_all()
    table.validate(full=True)
    return table


def read_ipc(source):
    """`read_ipc_file` or `read_ipc_stream`, as the stored bytes begin."""
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            head = f.read(6)
    elif isinstance(source, (bytes, bytearray, memoryview)):
        head = bytes(source[:6])
    else:
        raise TypeError("read_ipc takes bytes or a path")
    return read_ipc_file(source) if head == b"ARROW1" else read_ipc_stream(source)


def read_avro(source, **options):
    """Every record fastavro decodes from an Avro container, as a list."""
    import fastavro

    if isinstance(source, (bytes, bytearray, memoryview)):
        return list(fastavro.reader(io.BytesIO(bytes(source)), **options))
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return list(fastavro.reader(f, **options))
    return list(fastavro.reader(source, **options))


def thread_count():
    """Threads of this process, as the kernel lists them."""
    return len(os.listdir("/proc/self/task"))


def thread_count_settling_at(expected, seconds=2.0):
    """The thread count once it reaches `expected`, or after `seconds`: a
    joined thread can stay listed for a moment while the kernel reaps it."""
    import time

    deadline = time.monotonic() + seconds
    count = thread_count()
    while count != expected and time.monotonic() < deadline:
        time.sleep(0.005)
        count = thread_count()
    return count


# pytest keeps every collected item (and so each test's parameters) and every
# report until the interpreter ends, past the point where nanobind counts the
# extension's objects still alive. Released here, so that the count it prints
# at exit names real leaks only.
_SESSIONS = []


def pytest_sessionstart(session):
    _SESSIONS.append(session)


def pytest_unconfigure(config):
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter is not None:
        reporter.stats.clear()
    while _SESSIONS:
        _SESSIONS.pop().items.clear()
    gc.collect()
