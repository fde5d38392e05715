import errno
import inspect
import io
import logging
import subprocess
import sys

import pytest


def test_import_in_fresh_interpreter_without_environment():
    code = "import tessmar._native as n; print(n.__version__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env={}, check=True)
    assert out.stdout.strip() == "0.1.13"


def test_the_interpreters_openssl_works_after_the_module_loads():
    # The module's libraries bring OpenSSL symbols of their own (pyarrow's
    # libparquet): the interpreter's `_hashlib`, loaded after them, must
    # still bind to its libcrypto.
    code = "import tessmar._native, hashlib; print(hashlib.sha256(b'x').hexdigest()[:8])"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "2d711642"


def test_module_constants(native):
    assert native.__version__ == "0.1.13"
    assert native.__doc__ == ""
    assert native.IPC_DICTIONARY_IDS_KEY == "TESSMAR:ipc:dictionary-ids"
    assert native.DEFAULT_STREAM_BATCH_SIZE == 65536
    assert native.DEFAULT_FETCH_BYTE_SIZE == 1048576
    rowheader = native.ULBRIDGE_ROWHEADER
    assert len(rowheader) == 231 and rowheader.endswith(") ") and rowheader.startswith("^(?P<timestamp>")


# Every name the exec step adds, in its order, group by group. Names of classes and
# functions not built yet are in their places too; the test skips those absent.
REGISTRATION_ORDER = [
    "DataType", "StringEnum", "StringParameters", "BytesParameters", "Field", "Scalar",
    "Serie", "SerieSerie", "LargeSerieSerie", "SerieViewSerie", "LargeSerieViewSerie", "FixedSizeSerieSerie",
    "MapSerie", "StructSerie", "SerieReader", "ChunkedSerie", "ScalarIterator", "ScalarEntryIterator",
    "AvroSchema", "AvroContainer", "AvroBlock", "AvroBlockIterator",
    "FieldPath", "TextEntry", "TextEntries", "TextLine", "TextLines",
    "Term", "Bound", "Filter", "Selector", "BoundSelector", "Plan", "Expression", "Records", "Bounds",
    "expression_needs_quoting", "expression_vocabularies", "register_user_function", "unregister_user_function",
    "user_functions", "user_function_signature",
    "PyDataTypeIterator", "PyFieldMetadataIterator", "PyFieldPropertyIterator", "FieldMetadata", "ProtocolField",
    "PythonMetadata", "ArrowCastPlan", "FixRegistry", "Version", "FixFieldIterator", "FixMsg", "FixMsgIterator",
    "FixCodec", "FixMessages", "MsgType", "FixHeader", "FixCapture", "OperationEventData", "DifferenceIterator",
    "_CodecScalarIterator", "MimeType", "MediaType", "PyMediaTypeIterator", "Uri", "Url", "Urn", "Arn",
    "PyUriPathIterator", "Parameters", "PyParameterIterator", "Timezone", "IOBase",
    "Buffer", "LocalFile", "LocalFolder", "LocalPath", "FsFile", "FsFolder", "FsPath", "S3File", "S3Folder",
    "S3Path", "Buffered",
    "Coded", "Identity", "Gzip", "Zlib", "Zstd",
    "Media", "Ipc", "Parquet", "Avro", "Text",
    "_enum_values", "combined",
    "IOCursor", "ByteIterator", "RecordIterator", "Listing", "RecordOptions", "TextOptions", "IcebergOptions",
    "Table", "Catalog", "Namespace", "Namespaces", "Tables", "IcebergNames", "IcebergNamespaceIterator",
    "IcebergTableIterator", "SchemaUpdate", "ScanPlan", "Compaction", "PartitionSpec", "PartitionField",
    "Snapshot", "ManifestFile", "DataFile",
    "partition_text", "with_partitions", "without_partitions", "NULL_PARTITION", "DEFAULT_RECORD_BATCH_ROW_SIZE",
    "AVRO_MAX_SCHEMA_DEPTH",
    "Digest", "Xxh32", "Xxh64", "Xxh3", "Xxh128", "xxh32", "xxh64", "xxh3", "xxh128", "xxhash_digest",
    "xxhash_secret_minimum_length", "Digester", "xxhash_row_digests", "xxhash_column_digests",
    "xxhash_is_secretable", "xxhash_is_seedable", "xxhash_width", "xxhash_bits", "TxHash", "TxHasher",
    "txh32", "txh64", "txh3", "txh128", "txhash_digest", "txhash_row_txhashes", "txhash_column_txhashes",
    "txhash_compose", "txhash_decompose", "txhash_unix_array", "txhash_unix_now", "txhash_unix_of",
    "txhash_restate_unix", "txhash_width", "txhash_dtype",
    "refresh_logging", "charset_decode", "charset_decode_lossy", "charset_encode", "charset_from_bom",
    "charset_bom", "charset_canonical_name", "gzip_loads", "gzip_dumps", "zlib_loads", "zlib_dumps",
    "zlib_loads_raw", "zlib_dumps_raw", "zstd_loads", "zstd_dumps",
    "global_registry", "install_global_registry", "fix_schema", "fix_schema_carrying", "fix_schema_tags",
    "fix_crate_fields", "assign_field_ids", "can_promote", "schema_from_json", "schema_into_json",
    "_codec_encode", "_codec_decode", "_codec_decode_inferred", "_codec_decode_inferred_text", "_codec_encode_all",
    "_codec_decode_all", "_codec_infer", "_codec_infer_path", "_codec_normalize_format", "_codec_encode_writer",
    "_codec_encode_path", "_codec_encode_all_writer", "_codec_decode_text", "_codec_decode_reader",
    "_codec_decode_iter", "_codec_decode_all_text", "_codec_decode_all_reader", "_codec_infer_text",
    "avro_loads", "avro_blocks", "avro_dumps", "avro_loads_single", "avro_dumps_single",
    "__version__", "IPC_DICTIONARY_IDS_KEY", "DEFAULT_STREAM_BATCH_SIZE", "DEFAULT_FETCH_BYTE_SIZE",
    "ULBRIDGE_ROWHEADER",
]


def test_attributes_are_added_in_registration_order(native):
    names = [n for n in vars(native) if n == "__version__" or not n.startswith("__")]
    built = [n for n in REGISTRATION_ORDER if hasattr(native, n)]
    assert [n for n in names if n in REGISTRATION_ORDER] == built
    # Every public name the module adds has its place in the order.
    assert [n for n in names if not n.startswith("_") and n not in REGISTRATION_ORDER] == []
    # The constants come after everything else.
    assert names[-5:] == REGISTRATION_ORDER[-5:]


def test_function_doc_texts_give_signatures(native):
    assert str(inspect.signature(native.refresh_logging)) == "()"
    assert native.refresh_logging.__doc__.startswith("Drop the cached Python log levels")
    assert str(inspect.signature(native._raise_core_error)) == "(kind, path, storage=False)"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda n: n._raise_core_error(), TypeError,
         "_raise_core_error() missing 2 required positional arguments: 'kind' and 'path'"),
        (lambda n: n._raise_core_error("a", "b", False, 1), TypeError,
         "_raise_core_error() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda n: n._raise_core_error("a", "b", bogus=1), TypeError,
         "_raise_core_error() got an unexpected keyword argument 'bogus'"),
        (lambda n: n._raise_core_error("a", path="b", kind="c"), TypeError,
         "_raise_core_error() got multiple values for argument 'kind'"),
        (lambda n: n._raise_core_error(1, "b"), TypeError,
         "argument 'kind': 'int' object cannot be converted to 'PyString'"),
        (lambda n: n._log_record(-1, "t", "m"), OverflowError,
         "argument 'level': can't convert negative int to unsigned"),
        (lambda n: n._log_record(2**64, "t", "m"), OverflowError, "argument 'level': int too big to convert"),
    ],
)
def test_argument_errors_name_the_argument(native, call, exc, text):
    with pytest.raises(exc) as info:
        call(native)
    assert str(info.value) == text


class _Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def capture():
    handler = _Capture()
    root = logging.getLogger("tessmar")
    root.addHandler(handler)
    old = root.level
    yield handler, root
    root.removeHandler(handler)
    root.setLevel(old)


def test_logging_bridge_routes_targets_to_child_loggers(native, capture):
    handler, root = capture
    root.setLevel(logging.DEBUG)
    native.refresh_logging()
    native._log_record(3, "tessmar::iceberg::table", "committed")
    native._log_record(5, "tessmar::iceberg::table", "trace is below DEBUG")
    (record,) = handler.records
    assert record.name == "tessmar.iceberg.table"
    assert record.levelno == logging.INFO
    assert record.getMessage() == "committed"


def test_logging_levels_are_cached_until_refresh(native, capture):
    handler, root = capture
    root.setLevel(logging.DEBUG)
    native.refresh_logging()
    native._log_record(4, "tessmar::cache", "one")
    root.setLevel(logging.ERROR)
    native._log_record(4, "tessmar::cache", "two")  # cached level still lets it through
    assert native.refresh_logging() is None
    native._log_record(4, "tessmar::cache", "three")
    native._log_record(1, "tessmar::cache", "four")
    assert [r.getMessage() for r in handler.records] == ["one", "two", "four"]


def test_logging_percent_signs_are_not_formatting(native, capture):
    handler, root = capture
    root.setLevel(logging.DEBUG)
    native.refresh_logging()
    native._log_record(2, "tessmar::x", "100% %s done")
    assert handler.records[-1].getMessage() == "100% %s done"


def test_logging_record_reaches_its_logger_when_python_refreshes_midway(native):
    # Python code the bridge runs for a record (here a logger's makeRecord)
    # may drop the bridge's cache and log again; the record in flight must
    # still reach the logger it was made for.
    class Refreshing(logging.Logger):
        def makeRecord(self, *args, **kwargs):
            native.refresh_logging()
            native._log_record(3, "tessmar::midway::inner", "inner")
            return super().makeRecord(*args, **kwargs)

    manager = logging.Logger.manager
    outer = Refreshing("tessmar.midway.outer")
    outer.parent = logging.getLogger("tessmar")
    manager.loggerDict[outer.name] = outer
    inner = logging.getLogger("tessmar.midway.inner")
    handlers = {}
    try:
        for logger in (outer, inner):
            handlers[logger.name] = _Capture()
            logger.addHandler(handlers[logger.name])
            logger.setLevel(logging.INFO)
            logger.propagate = False
        native.refresh_logging()
        native._log_record(3, "tessmar::midway::outer", "outer")
        assert [r.getMessage() for r in handlers[outer.name].records] == ["outer"]
        assert [r.getMessage() for r in handlers[inner.name].records] == ["inner"]
    finally:
        del manager.loggerDict[outer.name]
        for logger in (outer, inner):
            logger.handlers.clear()
        native.refresh_logging()


PATH = "s3://user:secret@bucket/key"
MASKED = "s3://***@bucket/key"


@pytest.mark.parametrize(
    "kind, exc_type",
    [
        ("absent", FileNotFoundError),
        ("conflict", FileExistsError),
        ("unsupported", io.UnsupportedOperation),
        ("not_found", FileNotFoundError),
        ("permission", PermissionError),
        ("exists", FileExistsError),
        ("not_a_directory", NotADirectoryError),
        ("is_a_directory", IsADirectoryError),
        ("io", OSError),
        ("remote", ValueError),
        ("secret", ValueError),
        ("not_atomic", ValueError),
        ("record", ValueError),
    ],
)
def test_storage_conversion_by_kind(native, kind, exc_type):
    with pytest.raises(exc_type) as info:
        native._raise_core_error(kind, PATH, storage=True)
    assert "secret@" not in str(info.value)
    with pytest.raises(ValueError) as general:
        native._raise_core_error(kind, PATH)
    assert type(general.value) is ValueError
    assert str(general.value) == str(info.value)


def test_storage_conversion_of_absent_masks_and_is_an_oserror(native):
    with pytest.raises(OSError) as info:
        native._raise_core_error("absent", PATH, storage=True)
    assert type(info.value) is FileNotFoundError
    assert str(info.value) == f'expected a file at "{MASKED}", got nothing'


def test_directory_not_empty_is_a_plain_oserror_with_errno(native):
    with pytest.raises(OSError) as info:
        native._raise_core_error("not_empty", PATH, storage=True)
    assert type(info.value) is OSError
    assert info.value.errno == errno.ENOTEMPTY
    assert info.value.strerror == "codec I/O error: Directory not empty (os error 39)"


def test_masking_applies_to_the_whole_text(native):
    with pytest.raises(ValueError) as info:
        native._raise_core_error("record", "https://h/o?X-Amz-Signature=abc&x=1")
    assert str(info.value) == "invalid record value at https://h/o?X-Amz-Signature=***&x=1: expected int, got str"


def test_record_error_of_kind_core_keeps_the_core_text(native):
    with pytest.raises(ValueError) as info:
        native._raise_core_error("arrow_record", "/tmp/x")
    assert str(info.value) == 'expected a file at "/tmp/x", got nothing'


def test_unsupported_falls_back_to_not_implemented(native, monkeypatch):
    monkeypatch.delattr(io, "UnsupportedOperation")
    with pytest.raises(NotImplementedError) as info:
        native._raise_core_error("unsupported", "zip", storage=True)
    assert str(info.value) == 'filesystem "zip" does not support rename'


def test_a_second_module_object_gets_the_same_classes(native):
    import importlib.util

    spec = importlib.util.find_spec("tessmar._native")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    for name in ("StringEnum", "Version", "Timezone", "IOBase", "Coded", "Gzip", "Zstd"):
        assert getattr(second, name) is getattr(native, name)
    assert second.__version__ == "0.1.13"
    assert second.gzip_loads(native.gzip_dumps(b"x")) == b"x"


def test_the_package_reexports_every_public_class(native):
    import tessmar

    classes = sorted(n for n, v in vars(native).items() if isinstance(v, type) and not n.startswith("_"))
    assert [n for n in classes if getattr(tessmar, n, None) is not getattr(native, n)] == []
    assert sorted(set(tessmar.__all__) - {"__version__"}) == classes


# A reader left unconsumed at module level: the exit is quiet, and a pull
# after the module's exit hook says why nothing comes.
_UNCONSUMED_READER = """
import atexit, sys
def late_pull():
    try:
        reader.read_next_batch()
    except RuntimeError as e:
        print(e)
atexit.register(late_pull)  # registered first, so it runs after the module's hook
import pyarrow as pa, tessmar as tn
h = tn.IOBase.from_bytes(b"")
h.media_type = "application/vnd.apache.arrow.stream"
h.write_arrow(pa.table({"a": [1, 2, 3]}))
reader = h.read_arrow_reader()
kept = h.read_arrow_reader()
"""


def test_an_unconsumed_reader_at_exit_leaves_stderr_empty():
    out = subprocess.run([sys.executable, "-c", _UNCONSUMED_READER], capture_output=True, text=True, check=True)
    assert out.stderr == ""
    assert out.stdout.strip() == "the batch stream was released at interpreter exit"
