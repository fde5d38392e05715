import pytest

from tessmar import _native
from tessmar._native import DataType

Field = getattr(_native, "Field", None)


def shown(dt):
    """The compact text of a data type, read off a field holding it."""
    text = str(Field("v", dt))
    head, tail = 'field("v",', ",nullable=true,metadata={})"
    assert text.startswith(head) and text.endswith(tail)
    return text[len(head) : -len(tail)]


def note_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def fld(name, dtype="int32", nullable=True, metadata=None):
    if Field is None:
        pytest.skip("Field is not bound yet")
    if metadata is None:
        return Field(name, dtype, nullable=nullable)
    return Field(name, dtype, nullable=nullable, metadata=metadata)


# ---- parameter-free leaves -------------------------------------------------------

SIMPLE_KINDS = [
    "null", "boolean", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
    "float16", "float32", "float64", "date32", "date64",
    "binary", "large_binary", "binary_view", "large_binary_view",
    "utf8", "large_utf8", "utf8_view", "large_utf8_view",
    "ascii", "large_ascii", "ascii_view", "large_ascii_view",
    "cp1252", "large_cp1252", "cp1252_view", "large_cp1252_view",
    "country", "ccy", "mic", "cfi", "isin", "side", "state", "timeinforce",
    "cusip", "sedol", "bloomberg", "figi", "unit",
    "uuid", "version", "url", "urn", "timezone", "mimetype", "mediatype",
]  # fmt: skip


def test_simple_takes_exactly_the_51_parameter_free_kinds():
    assert len(SIMPLE_KINDS) == 51
    for kind in SIMPLE_KINDS:
        dt = DataType._simple(kind)
        assert type(dt) is DataType
        assert dt.id == kind


@pytest.mark.parametrize(
    "kind", ["Int8", "INT8", "list", "serie", "datetime64", "decimal128", "fixed_ascii", "variant", "", " int8", "nope"]
)
def test_simple_refuses_every_other_text(kind):
    with pytest.raises(ValueError) as e:
        DataType._simple(kind)
    assert str(e.value) == f'"{kind}" is not a parameter-free datatype kind'


def test_simple_quotes_the_kind_with_escapes_and_notes_a_wrong_class():
    with pytest.raises(ValueError, match=r'^"a\\"b" is not a parameter-free datatype kind$'):
        DataType._simple('a"b')
    with pytest.raises(TypeError) as e:
        DataType._simple(8)
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert note_of(e) == ["while processing 'kind'"]
    with pytest.raises(TypeError):
        DataType._simple()


# ---- temporal types --------------------------------------------------------------


@pytest.mark.parametrize(
    "unit, kind, time_unit",
    [("ms", "time32", "ms"), ("s", "time32", "s"), ("Milli-Seconds", "time32", "ms"),
     ("us", "time64", "us"), ("ns", "time64", "ns"), ("nanoseconds", "time64", "ns")],
)  # fmt: skip
def test_time_chooses_its_width_by_the_unit(unit, kind, time_unit):
    dt = DataType.time(unit)
    assert (dt.id, dt._time_unit()) == (kind, time_unit)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: DataType.time("day"), "invalid Time datatype: unit must be a temporal resolution"),
        (lambda: DataType.time("year_month"), "invalid Time datatype: unit must be a temporal resolution"),
        (lambda: DataType.time("fortnight"),
         "invalid time unit expression at byte 0: unknown temporal resolution or interval layout"),
        (lambda: DataType.duration64("month_day_nano"),
         "invalid Duration64 datatype: unit must be day, second, millisecond, microsecond, or nanosecond"),
        (lambda: DataType.duration32("daytime"),
         "invalid Duration32 datatype: unit must be day, second, millisecond, microsecond, or nanosecond"),
    ],
)  # fmt: skip
def test_public_temporal_refusals(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("method, kind", [(DataType.duration32, "duration32"), (DataType.duration64, "duration64")])
@pytest.mark.parametrize("unit, shown_unit", [("day", "d"), ("s", "s"), ("ms", "ms"), ("us", "us"), ("ns", "ns")])
def test_durations_take_the_day_and_every_resolution(method, kind, unit, shown_unit):
    dt = method(unit)
    assert (dt.id, dt._time_unit()) == (kind, shown_unit)


@pytest.mark.parametrize(
    "args, kind, time_unit, zone",
    [
        (("datetime64", "ns", "UTC"), "datetime64", "ns", "UTC"),
        (("datetime64", "ns"), "datetime64", "ns", "NAIVE"),
        (("datetime64", "ms", None), "datetime64", "ms", "NAIVE"),
        (("datetime64", "s", "+01:30"), "datetime64", "s", "+01:30"),
        (("time32", "ms", "UTC"), "time32", "ms", None),
        (("time64", "ns"), "time64", "ns", None),
        (("duration32", "day"), "duration32", "d", None),
        (("duration64", "us"), "duration64", "us", None),
    ],
)
def test_temporal_builds_the_exact_kind(args, kind, time_unit, zone):
    dt = DataType._temporal(*args)
    assert (dt.id, dt._time_unit(), dt._timezone()) == (kind, time_unit, zone)


def test_temporal_interval_layouts():
    assert DataType._temporal("interval", "monthdaynano").id == "interval"
    assert DataType._temporal("interval", "year_month").id == "interval"


@pytest.mark.parametrize(
    "args, message",
    [
        (("datetime64", "day"), "invalid datetime64 datatype: unit must be a temporal resolution"),
        (("datetime64", "day_time"), "datetime64 requires a temporal resolution unit"),
        (("interval", "s"), "interval requires an interval layout unit"),
        (("interval", "day"), "interval requires an interval layout unit"),
        (("time32", "us"), "invalid Time32 datatype: unit must be second or millisecond"),
        (("time64", "s"), "invalid Time64 datatype: unit must be microsecond or nanosecond"),
        (("duration32", "year_month"), "duration32 requires a temporal resolution unit"),
        (("duration64", "day_time"), "duration64 requires a temporal resolution unit"),
        (("date32", "day"), '"date32" is not a temporal datatype kind'),
        (("Time32", "s"), '"Time32" is not a temporal datatype kind'),
        # The unit is read before the kind is dispatched on.
        (("nope", "fortnight"), "invalid time unit expression at byte 0: unknown temporal resolution or interval layout"),
    ],
)  # fmt: skip
def test_temporal_refusals(args, message):
    with pytest.raises(ValueError) as e:
        DataType._temporal(*args)
    assert str(e.value) == message


def test_temporal_converts_the_zone_whatever_the_kind():
    with pytest.raises(TypeError):
        DataType._temporal("time32", "s", 3.5)
    # Kind and unit are converted before the zone.
    with pytest.raises(TypeError) as e:
        DataType._temporal("time32", 1, 3.5)
    assert note_of(e) == ["while processing 'unit'"]


# ---- decimals --------------------------------------------------------------------


@pytest.mark.parametrize(
    "precision, kind",
    [(1, "decimal32"), (9, "decimal32"), (10, "decimal64"), (18, "decimal64"), (19, "decimal128"),
     (38, "decimal128"), (39, "decimal256"), (76, "decimal256")],
)  # fmt: skip
def test_decimal_chooses_the_narrowest_width(precision, kind):
    dt = DataType.decimal(precision)
    assert dt.id == kind
    assert dt.fixed_byte_width == {"decimal32": 4, "decimal64": 8, "decimal128": 16, "decimal256": 32}[kind]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((0,), ValueError, "invalid Decimal32 datatype: precision must be between 1 and 9: 0"),
        ((77,), ValueError, "invalid Decimal256 datatype: precision must be between 1 and 76: 77"),
        ((256,), OverflowError, "precision must fit in an unsigned byte: 256"),
        ((-1,), OverflowError, "precision must fit in an unsigned byte: -1"),
        ((2**100,), OverflowError, f"precision must fit in an unsigned byte: {2**100}"),
        ((5, 6), ValueError, "invalid Decimal32 datatype: positive scale cannot exceed precision: 6 > 5"),
        ((20, 21), ValueError, "invalid Decimal128 datatype: positive scale cannot exceed precision: 21 > 20"),
        ((5, 128), OverflowError, "scale must fit in a signed byte: 128"),
        ((5, -129), OverflowError, "scale must fit in a signed byte: -129"),
        ((True,), TypeError, "precision must be an integer or numeric string, not bool"),
        ((5, False), TypeError, "scale must be an integer or numeric string, not bool"),
        ((12.0,), TypeError, "precision must be an integer or numeric string, got float"),
        ((5, None), TypeError, "scale must be an integer or numeric string, got NoneType"),
        (("1_2",), ValueError, 'precision must be a base-10 integer string, got "1_2"'),
        ((" ",), ValueError, 'precision must be a base-10 integer string, got " "'),
        (("+",), ValueError, 'precision must be a base-10 integer string, got "+"'),
        (("1 2",), ValueError, 'precision must be a base-10 integer string, got "1 2"'),
        (("12.0",), ValueError, 'precision must be a base-10 integer string, got "12.0"'),
        (("\t3\n", "x"), ValueError, 'scale must be a base-10 integer string, got "x"'),
        (("9" * 40,), OverflowError, f'precision is outside the supported integer range: "{"9" * 40}"'),
        (("-" + "9" * 80,), OverflowError, f'precision is outside the supported integer range: "-{"9" * 80}"'),
        ((2**128,), OverflowError, "Python int larger than 128 bits"),
    ],
)  # fmt: skip
def test_decimal_refusals(args, error, message):
    with pytest.raises(error) as e:
        DataType.decimal(*args)
    assert str(e.value) == message


@pytest.mark.parametrize("scale", [0, -3, -128])
def test_decimal_takes_zero_and_negative_scales(scale):
    assert DataType.decimal(5, scale).id == "decimal32"


def test_integer_texts_and_index_objects():
    class Index:
        def __index__(self):
            return 12

    # The extremes of the 128-bit range are read, then refused by the byte check.
    low, high = str(-(2**127)), str(2**127 - 1)
    for text in (low, high, " +" + high + " "):
        with pytest.raises(OverflowError, match="precision must fit in an unsigned byte"):
            DataType.decimal(text)
    with pytest.raises(OverflowError, match="outside the supported integer range"):
        DataType.decimal(str(2**127))
    with pytest.raises(OverflowError, match="outside the supported integer range"):
        DataType.decimal(str(-(2**127) - 1))
    assert DataType.decimal(Index(), "-2").id == "decimal64"
    assert shown(DataType.decimal("12", " -2 ")) == shown(DataType.decimal(12, -2)) == "decimal64(12,-2)"


def test_exact_decimals():
    dt = DataType._decimal("decimal256", 10, 2)
    assert dt.id == "decimal256"
    assert DataType._decimal("decimal128", 5).id == "decimal128"
    with pytest.raises(ValueError, match=r"^invalid Decimal32 datatype: precision must be between 1 and 9: 10$"):
        DataType._decimal("decimal32", 10)
    with pytest.raises(ValueError, match=r'^"Decimal64" is not an exact decimal datatype kind$'):
        DataType._decimal("Decimal64", 5)
    # Precision and scale are converted before the kind is looked at.
    with pytest.raises(OverflowError, match="^precision must fit in an unsigned byte: 300$"):
        DataType._decimal("Decimal64", 300)
    with pytest.raises(TypeError) as e:
        DataType._decimal(None, 5)
    assert note_of(e) == ["while processing 'kind'"]
    assert shown(DataType._decimal("decimal256", 10, 2)) == "decimal256(10,2)"


# ---- geospatial types --------------------------------------------------------------

EMPTY_CRS = (
    "invalid geospatial datatype: expected a coordinate reference system name, got an empty string; "
    "omit it to fill the OGC:CRS84 default"
)


def test_geometry():
    for dt in (DataType.geometry(), DataType.geometry(None), DataType.geometry(crs=None)):
        assert (dt.id, dt.crs, dt.has_default_crs, dt.edge_algorithm) == ("geometry", "OGC:CRS84", True, None)
    dt = DataType.geometry("epsg:4326")
    assert (dt.crs, dt.has_default_crs) == ("epsg:4326", False)
    with pytest.raises(ValueError) as e:
        DataType.geometry("")
    assert str(e.value) == EMPTY_CRS
    with pytest.raises(TypeError) as e:
        DataType.geometry(4326)
    assert note_of(e) == ["while processing 'crs'"]


@pytest.mark.parametrize(
    "kwargs, crs, algorithm",
    [({}, "OGC:CRS84", "spherical"), ({"algorithm": "KARNEY"}, "OGC:CRS84", "karney"),
     ({"crs": "EPSG:4326", "algorithm": "Vincenty"}, "EPSG:4326", "vincenty"),
     ({"crs": None, "algorithm": None}, "OGC:CRS84", "spherical")],
)  # fmt: skip
def test_geography(kwargs, crs, algorithm):
    dt = DataType.geography(**kwargs)
    assert (dt.id, dt.crs, dt.edge_algorithm) == ("geography", crs, algorithm)


def test_geography_refusals():
    bad_algorithm = (
        "invalid edge algorithm expression at byte 0: expected one of spherical, vincenty, thomas, andoyer, "
        'karney, got "planar"'
    )
    with pytest.raises(ValueError) as e:
        DataType.geography("", "planar")
    assert str(e.value) == bad_algorithm
    with pytest.raises(ValueError) as e:
        DataType.geography("", "thomas")
    assert str(e.value) == EMPTY_CRS
    with pytest.raises(ValueError, match="got \" spherical\"$"):
        DataType.geography(algorithm=" spherical")
    with pytest.raises(TypeError) as e:
        DataType.geography(algorithm=1)
    assert note_of(e) == ["while processing 'algorithm'"]


def test_docstrings_begin_with_the_signature():
    assert DataType.geometry.__doc__.startswith("Creates a geometry datatype")
    assert DataType.geography.__doc__.startswith("Creates a geography datatype")
    assert str(__import__("inspect").signature(DataType._temporal)) == "(kind, unit, timezone=None)"


# ---- series ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kind, layout",
    [("serie", "serie"), ("list", "serie"), ("LIST", "serie"), ("Large_List", "large_serie"),
     ("large_serie", "large_serie"), ("serie_view", "serie_view"), ("list_view", "serie_view"),
     ("large_list_view", "large_serie_view"), ("LARGE_SERIE_VIEW", "large_serie_view")],
)  # fmt: skip
def test_serie_reads_the_kind_as_an_identifier(kind, layout):
    dt = DataType._serie(kind, fld("x"))
    assert (dt.id, dt.is_nested, dt._fixed_size_serie_length()) == (layout, True, None)


def test_fixed_size_serie():
    assert DataType._serie("fixed_size_list", fld("x"), 3)._fixed_size_serie_length() == 3
    assert DataType._serie("fixed_size_serie", fld("x"), length=0)._fixed_size_serie_length() == 0
    with pytest.raises(TypeError, match="^fixed_size_serie requires a length$"):
        DataType._serie("fixed_size_list", fld("x"))
    with pytest.raises(TypeError, match="^fixed_size_serie requires a length$"):
        DataType._serie("fixed_size_serie", fld("x"), None)
    with pytest.raises(ValueError, match="^invalid FixedSizeSerie datatype: length must be non-negative: -1$"):
        DataType._serie("fixed_size_serie", fld("x"), -1)
    with pytest.raises(OverflowError) as e:
        DataType._serie("fixed_size_serie", fld("x"), 2**31)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert note_of(e) == ["while processing 'length'"]


@pytest.mark.parametrize(
    "kind, length, message",
    [("serie", 3, 'invalid serie kind/length combination: "serie", Some(3)'),
     ("list", -2, 'invalid serie kind/length combination: "list", Some(-2)'),
     ("struct", None, 'invalid serie kind/length combination: "struct", None'),
     ("int32", None, 'invalid serie kind/length combination: "int32", None'),
     ("no such\n", None, 'invalid serie kind/length combination: "no such\\n", None'),
     ("map", 2, 'invalid serie kind/length combination: "map", Some(2)')],
)  # fmt: skip
def test_serie_combination_errors(kind, length, message):
    with pytest.raises(ValueError) as e:
        DataType._serie(kind, fld("x"), length)
    assert str(e.value) == message


def test_serie_keeps_the_item_exactly():
    item = fld("element", "utf8", nullable=False, metadata={"k": "v"})
    dt = DataType._serie("serie", item)
    assert shown(dt) == 'serie(field("element",utf8,nullable=false,metadata={"k":"v"}))'


def test_serie_argument_refusals():
    with pytest.raises(TypeError) as e:
        DataType._serie("serie", "int32")
    assert str(e.value) == "'str' object is not an instance of 'Field'"
    assert note_of(e) == ["while processing 'item'"]
    with pytest.raises(TypeError) as e:
        DataType._serie(None, fld("x"))
    assert note_of(e) == ["while processing 'kind'"]


@pytest.mark.parametrize(
    "wrap",
    [lambda dt: DataType._serie("serie", fld("x", dt)),
     lambda dt: DataType._serie("fixed_size_serie", fld("x", dt), 2),
     lambda dt: DataType._dictionary("int8", dt),
     lambda dt: DataType._union([(0, fld("x", dt))], "sparse"),
     lambda dt: DataType._run_end_encoded(fld("r", "int16", nullable=False), fld("v", dt)),
     lambda dt: DataType.variant([fld("x", dt)])],
)  # fmt: skip
def test_nested_constructors_refuse_nesting_past_the_schema_limit(wrap):
    dt = DataType("int32")
    for _ in range(63):
        dt = DataType._serie("serie", fld("x", dt))
    with pytest.raises(ValueError) as e:
        wrap(dt)
    assert str(e.value) == "invalid DataType datatype: $: schema nesting exceeds the hard limit of 64"


# ---- unions ------------------------------------------------------------------------


def test_union_keeps_the_members_in_order():
    dt = DataType._union([(1, fld("a")), (0, fld("b"))], "sparse")
    assert (dt.id, dt.union_mode, dt.union_type_ids) == ("union", "sparse", (1, 0))
    dense = DataType._union(iter([(5, fld("a")), (127, fld("b"))]), mode="dense")
    assert (dense.union_mode, dense.union_type_ids) == ("dense", (5, 127))
    empty = DataType._union([], "dense")
    assert (empty.union_mode, empty.union_type_ids) == ("dense", ())


@pytest.mark.parametrize(
    "members, mode, error, message",
    [
        (lambda: [(0, "a")], "Dense", ValueError, "union mode must be 'sparse' or 'dense'"),
        (lambda: 5, "Dense", ValueError, "union mode must be 'sparse' or 'dense'"),
        (lambda: 5, " dense", ValueError, "union mode must be 'sparse' or 'dense'"),
        (lambda: [(200, fld("a"))], "dense", TypeError, "union member at index 0 must be an (int8, Field) pair"),
        (lambda: [[0, fld("a")]], "dense", TypeError, "union member at index 0 must be an (int8, Field) pair"),
        (lambda: [(0, fld("a"), 1)], "dense", TypeError, "union member at index 0 must be an (int8, Field) pair"),
        (lambda: [("0", fld("a"))], "dense", TypeError, "union member at index 0 must be an (int8, Field) pair"),
        (lambda: [(0, "int32")], "sparse", TypeError, "union member at index 0 must be an (int8, Field) pair"),
    ],
)  # fmt: skip
def test_union_argument_refusals(members, mode, error, message):
    with pytest.raises(error) as e:
        DataType._union(members(), mode)
    assert str(e.value) == message


def test_union_member_refusals_name_the_position():
    with pytest.raises(TypeError, match=r"^union member at index 1 must be an \(int8, Field\) pair$"):
        DataType._union([(0, fld("a")), (200, fld("b"))], "dense")
    with pytest.raises(TypeError):
        DataType._union(5, "dense")

    def failing():
        yield (0, fld("a"))
        raise KeyError("from the iterator")

    with pytest.raises(KeyError, match="from the iterator"):
        DataType._union(failing(), "sparse")


@pytest.mark.parametrize(
    "ids_names, message",
    [([(0, "a"), (0, "b")], "invalid Union datatype: duplicate type id: 0"),
     ([(-1, "a")], "invalid Union datatype: type id must be non-negative: -1"),
     ([(0, "a"), (1, "a")], 'invalid Union datatype: duplicate field name "a"')],
)  # fmt: skip
def test_union_member_checks(ids_names, message):
    with pytest.raises(ValueError) as e:
        DataType._union([(i, fld(n)) for i, n in ids_names], "dense")
    assert str(e.value) == message


# ---- dictionaries, maps, run-end encoding --------------------------------------------


@pytest.mark.parametrize("key", ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"])
def test_dictionary_takes_every_integer_key(key):
    dt = DataType._dictionary(key, DataType("utf8"))
    assert (dt.id, dt.dictionary_key.id, dt.dictionary_value.id, dt.is_wrapper) == ("dictionary", key, "utf8", True)


def test_dictionary_refusals():
    with pytest.raises(ValueError) as e:
        DataType._dictionary("utf8", "int32")
    assert str(e.value) == (
        "invalid Dictionary datatype: expected an integer key datatype (int8, int16, int32, int64, uint8, uint16, "
        "uint32, or uint64), got utf8"
    )
    # The conversion's own error, without an argument note.
    with pytest.raises(ValueError) as e:
        DataType._dictionary("int32", "")
    assert note_of(e) == []


def entries(key_nullable=False, nullable=False, names=("key", "value"), children=2):
    kids = [fld(names[0], "utf8", nullable=key_nullable), fld(names[1], "int64")][:children]
    if children == 3:
        kids.append(fld("extra"))
    return Field("entries", DataType.from_fields(kids), nullable=nullable)


def test_map_and_sorted_map():
    assert (DataType._map(entries(), False).id, DataType._map(entries(), False).keys_sorted) == ("map", False)
    sorted_map = DataType._map(entries(names=("k", "v")), keys_sorted=True)
    assert (sorted_map.id, sorted_map.keys_sorted) == ("sorted_map", True)
    assert "field(\"k\"" in shown(sorted_map)


@pytest.mark.parametrize(
    "kwargs, message",
    [({"nullable": True}, "invalid Map datatype: entries field must be non-null"),
     ({"nullable": True, "children": 3}, "invalid Map datatype: entries field must be non-null"),
     ({"children": 3}, "invalid Map datatype: entries field must hold a key and a value"),
     ({"children": 1}, "invalid Map datatype: entries field must hold a key and a value"),
     ({"key_nullable": True}, "invalid Map datatype: key field must be non-null")],
)  # fmt: skip
def test_map_refusals(kwargs, message):
    with pytest.raises(ValueError) as e:
        DataType._map(entries(**kwargs), False)
    assert str(e.value) == message


def test_map_flag_is_a_bool():
    with pytest.raises(TypeError) as e:
        DataType._map(entries(), 1)
    assert str(e.value) == "'int' object is not an instance of 'bool'"
    assert note_of(e) == ["while processing 'keys_sorted'"]
    np = pytest.importorskip("numpy")
    assert DataType._map(entries(), np.bool_(True)).keys_sorted is True


def test_run_end_encoded():
    dt = DataType._run_end_encoded(fld("run_ends", "int16", nullable=False), fld("values", "utf8"))
    assert (dt.id, dt.is_wrapper, dt.is_nested) == ("run_end_encoded", True, False)
    with pytest.raises(ValueError) as e:
        DataType._run_end_encoded(fld("r", "int32"), fld("values"))
    assert str(e.value) == 'invalid RunEndEncoded datatype: expected a non-null run_ends field, got nullable field "r"'
    with pytest.raises(ValueError) as e:
        DataType._run_end_encoded(fld("r", "uint32", nullable=False), fld("values"))
    assert str(e.value) == "invalid RunEndEncoded datatype: expected a run_ends datatype of int16, int32, or int64, got uint32"
    with pytest.raises(TypeError) as e:
        DataType._run_end_encoded(fld("r", "int32", nullable=False), None)
    assert note_of(e) == ["while processing 'values'"]


# ---- variant -------------------------------------------------------------------------


def test_variant_without_members_is_the_variant_type():
    for dt in (DataType.variant(), DataType.variant(None), DataType.variant(fields=None)):
        assert (dt.id, dt.is_nested, dt.is_parameterized) == ("variant", True, False)


def test_variant_with_members_is_a_dense_union_numbered_by_position():
    dt = DataType.variant([fld("a"), fld("b")])
    assert (dt.id, dt.union_mode, dt.union_type_ids) == ("union", "dense", (0, 1))
    empty = DataType.variant([])
    assert (empty.id, empty.union_type_ids) == ("union", ())
    wide = DataType.variant(fld(f"f{i}") for i in range(128))
    assert wide.union_type_ids == tuple(range(128))


@pytest.mark.parametrize(
    "fields, error, message",
    [
        (lambda: [fld(f"f{i}") for i in range(129)], ValueError,
         "invalid Variant datatype: a variant cannot contain more than 128 members"),
        (lambda: "ab", TypeError, "field at index 0 must be a tessmar.Field"),
        (lambda: [fld("a"), 3], TypeError, "field at index 1 must be a tessmar.Field"),
        (lambda: [fld("a"), fld("a")], ValueError, 'invalid Union datatype: duplicate field name "a"'),
    ],
)  # fmt: skip
def test_variant_refusals(fields, error, message):
    with pytest.raises(error) as e:
        DataType.variant(fields())
    assert str(e.value) == message
    with pytest.raises(TypeError):
        DataType.variant(5)


# ---- fixed byte width ----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, width",
    [("fixed_ascii(3)", 3), ("fixed_binary(7)", 7), ("boolean", 1), ("uint16", 2), ("float16", 2),
     ("date32", 4), ("duration32(s)", 4), ("decimal32(9,2)", 4), ("datetime64(ns)", 8), ("date64", 8),
     ("duration64(d)", 8), ("decimal128(38,0)", 16), ("uuid", 16), ("decimal256(76,0)", 32),
     ("time32(s)", None), ("time64(ns)", None), ("ccy", None), ("bloomberg", None), ("null", None),
     ("utf8", None), ("sized_binary(4)", None), ("interval(month_day_nano)", None), ("geometry", None)],
)  # fmt: skip
def test_fixed_byte_width(text, width):
    assert DataType(text).fixed_byte_width == width
