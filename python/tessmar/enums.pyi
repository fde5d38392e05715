"""Type stubs of tessmar.enums: the classes it makes at import from the core's vocabularies."""

import enum

class DataTypeId(enum.StrEnum):
    NULL = "null"
    BOOLEAN = "boolean"
    INT8 = "int8"
    INT16 = "int16"
    INT32 = "int32"
    INT64 = "int64"
    INT128 = "int128"
    UINT8 = "uint8"
    UINT16 = "uint16"
    UINT32 = "uint32"
    UINT64 = "uint64"
    UINT128 = "uint128"
    FLOAT16 = "float16"
    FLOAT32 = "float32"
    FLOAT64 = "float64"
    DECIMAL32 = "decimal32"
    DECIMAL64 = "decimal64"
    DECIMAL128 = "decimal128"
    DECIMAL256 = "decimal256"
    DATETIME64 = "datetime64"
    DATE32 = "date32"
    DATE64 = "date64"
    TIME32 = "time32"
    TIME64 = "time64"
    DURATION32 = "duration32"
    DURATION64 = "duration64"
    INTERVAL = "interval"
    BINARY = "binary"
    LARGE_BINARY = "large_binary"
    BINARY_VIEW = "binary_view"
    LARGE_BINARY_VIEW = "large_binary_view"
    FIXED_BINARY = "fixed_binary"
    SIZED_BINARY = "sized_binary"
    UTF8 = "utf8"
    LARGE_UTF8 = "large_utf8"
    UTF8_VIEW = "utf8_view"
    LARGE_UTF8_VIEW = "large_utf8_view"
    FIXED_UTF8 = "fixed_utf8"
    SIZED_UTF8 = "sized_utf8"
    ASCII = "ascii"
    LARGE_ASCII = "large_ascii"
    ASCII_VIEW = "ascii_view"
    LARGE_ASCII_VIEW = "large_ascii_view"
    FIXED_ASCII = "fixed_ascii"
    SIZED_ASCII = "sized_ascii"
    CP1252 = "cp1252"
    LARGE_CP1252 = "large_cp1252"
    CP1252_VIEW = "cp1252_view"
    LARGE_CP1252_VIEW = "large_cp1252_view"
    FIXED_CP1252 = "fixed_cp1252"
    SIZED_CP1252 = "sized_cp1252"
    VERSION = "version"
    URL = "url"
    URN = "urn"
    TIMEZONE = "timezone"
    MIMETYPE = "mimetype"
    MEDIATYPE = "mediatype"
    COUNTRY = "country"
    CCY = "ccy"
    MIC = "mic"
    CFI = "cfi"
    SIDE = "side"
    STATE = "state"
    TIMEINFORCE = "timeinforce"
    ISIN = "isin"
    CUSIP = "cusip"
    SEDOL = "sedol"
    BLOOMBERG = "bloomberg"
    FIGI = "figi"
    UNIT = "unit"
    UUID = "uuid"
    SERIE = "serie"
    LARGE_SERIE = "large_serie"
    SERIE_VIEW = "serie_view"
    LARGE_SERIE_VIEW = "large_serie_view"
    FIXED_SIZE_SERIE = "fixed_size_serie"
    STRUCT = "struct"
    MAP = "map"
    SORTED_MAP = "sorted_map"
    UNION = "union"
    DICTIONARY = "dictionary"
    RUN_END_ENCODED = "run_end_encoded"
    VARIANT = "variant"
    GEOMETRY = "geometry"
    GEOGRAPHY = "geography"

class DataTypeKind(enum.StrEnum):
    NULL = "null"
    BOOLEAN = "boolean"
    INTEGER = "integer"
    FLOATING = "floating"
    DECIMAL = "decimal"
    TEMPORAL = "temporal"
    TEXT = "text"
    CODE = "code"
    BYTES = "bytes"
    NESTED = "nested"
    GEOSPATIAL = "geospatial"
    UUID = "uuid"

class TimeUnit(enum.StrEnum):
    D = "d"
    S = "s"
    MS = "ms"
    US = "us"
    NS = "ns"
    YEAR_MONTH = "year_month"
    DAY_TIME = "day_time"
    MONTH_DAY_NANO = "month_day_nano"

class UnionMode(enum.StrEnum):
    SPARSE = "sparse"
    DENSE = "dense"

class IOMode(enum.StrEnum):
    OVERWRITE = "overwrite"
    APPEND = "append"
    MERGE = "merge"
    READONLY = "readonly"
    RANDOM = "random"

class IOWriteMode(enum.StrEnum):
    OVERWRITE = "overwrite"
    APPEND = "append"
    MERGE = "merge"

class LeadingFragment(enum.StrEnum):
    KEEP = "keep"
    DROP = "drop"
    ERROR = "error"

class Codec(enum.StrEnum):
    IDENTITY = "identity"
    GZIP = "gzip"
    ZLIB = "zlib"
    DEFLATE = "deflate"
    ZSTD = "zstd"

class Charset(enum.StrEnum):
    UTF_8 = "utf-8"
    UTF_16LE = "utf-16le"
    UTF_16BE = "utf-16be"
    US_ASCII = "us-ascii"
    ISO_8859_1 = "iso-8859-1"
    ISO_8859_2 = "iso-8859-2"
    ISO_8859_15 = "iso-8859-15"
    WINDOWS_1250 = "windows-1250"
    WINDOWS_1251 = "windows-1251"
    WINDOWS_1252 = "windows-1252"
    IBM437 = "ibm437"
    IBM850 = "ibm850"
    MACINTOSH = "macintosh"

class DigestAlgorithm(enum.StrEnum):
    XXH32 = "xxh32"
    XXH64 = "xxh64"
    XXH3_64 = "xxh3-64"
    XXH3_128 = "xxh3-128"

class IOKind(enum.StrEnum):
    MEMORY = "memory"
    FILE = "file"
    DIRECTORY = "directory"
    TABLE = "table"
    NAMESPACE = "namespace"
    CATALOG = "catalog"
    UNKNOWN = "unknown"

class EdgeAlgorithm(enum.StrEnum):
    SPHERICAL = "spherical"
    VINCENTY = "vincenty"
    THOMAS = "thomas"
    ANDOYER = "andoyer"
    KARNEY = "karney"

class Format(enum.StrEnum):
    JSON = "json"
    JSON_LINES = "json_lines"
    YAML = "yaml"
    TOML = "toml"

class Nullability(enum.StrEnum):
    DEFAULT = "default"
    STRICT = "strict"

class Representation(enum.StrEnum):
    VALUE = "value"
    BITS = "bits"

class PythonKind(enum.StrEnum):
    FIELD = "field"
    DATACLASS = "dataclass"
    TYPED_DICT = "typed_dict"
    NAMED_TUPLE = "named_tuple"
    ENUM = "enum"
    NEWTYPE = "newtype"
    TYPE_ALIAS = "type_alias"
    CLASS = "class"

class CompatibilityScheme(enum.StrEnum):
    ARROW = "arrow"
    SPARK = "spark"
    POLARS = "polars"
    PANDAS = "pandas"
    ICEBERG = "iceberg"

class Level(enum.IntEnum):
    NONE = 0
    FAST = 1
    DEFAULT = 6
    BEST = 9

__all__ = [
    "DataTypeId",
    "DataTypeKind",
    "TimeUnit",
    "UnionMode",
    "IOMode",
    "IOWriteMode",
    "LeadingFragment",
    "Codec",
    "Charset",
    "DigestAlgorithm",
    "IOKind",
    "EdgeAlgorithm",
    "Format",
    "Nullability",
    "Representation",
    "PythonKind",
    "CompatibilityScheme",
    "Level",
]
