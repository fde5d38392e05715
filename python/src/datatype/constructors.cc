// The typed static constructors of `DataType`: the parameter-free leaves, the
// temporal types, the decimals and the geospatial types.
#include <optional>
#include <string>
#include <string_view>

#include "datatype/arguments.h"
#include "datatype/integer_argument.h"
#include "datatype/object.h"
#include "datatype/temporal.h"
#include "int256/int256.h"
#include "edge_algorithm/edge_algorithm.h"
#include "lib/host.h"
#include "timezone/timezone.h"

namespace tessmar::py::datatype {
namespace {

// Backs the static constructors of DataType: each parses its arguments, converts them and builds a
// type, or returns null with an exception set. The underscored ones take a kind string and want
// its exact keyword, while time and decimal choose the width from the unit or precision. Most
// results leave through validated; unchecked unwraps a Result and turns its error into a
// ValueError, and duration calls new_datatype directly after its own unit check. The order of the
// conversions decides which error a call with several bad arguments reports.
PyObject* unchecked(Result<DataType> built) {
  if (!built.ok()) return error_to_value_error(built.error());
  return new_datatype(std::move(*built));
}

PyObject* kind_error(std::string_view kind, const char* what) {
  // A string_view need not end in a null byte, so the kind is first copied into the string
  // quoted_form returns. That temporary lives until PyErr_Format has finished with it.
  PyErr_Format(PyExc_ValueError, "%s is not %s", quoted_form(kind).c_str(), what);
  return nullptr;
}

// Writes to out only on success, so callers may leave their TimeUnit uninitialised as long as they
// stop on false.
bool unit_argument(PyObject* o, TimeUnit* out) {
  std::string_view text;
  if (!text_argument(o, "unit", &text)) return false;
  auto unit = TemporalUnit::parse(text);
  if (!unit.ok()) {
    error_to_value_error(unit.error());
    return false;
  }
  *out = *unit;
  return true;
}

// --- parameter-free leaves ---------------------------------------------------

PyObject* simple(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_simple", {"kind"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind;
    if (!text_argument(a[0], "kind", &kind)) return nullptr;
    // The identifier table is read case-insensitively with aliases; the exact
    // keyword is what this constructor takes.
    auto id = DataTypeId::parse(kind);
    // A name can parse and still have no tag, so both cases collapse into an empty optional that
    // the next test rejects.
    const auto tag = id.ok() ? id->tag() : std::nullopt;
    // The tag is tested first because id may be read only when parsing succeeded. Comparing name()
    // with kind then drops aliases and other letter cases, which the parser accepted. Variant is
    // ruled out by its tag, separately from needs_parameters().
    if (!tag || id->name() != kind || id->needs_parameters() || *tag == DataTypeTag::Variant) {
      return kind_error(kind, "a parameter-free datatype kind");
    }
    return validated(DataType(*tag));
  });
}

// --- temporal types ----------------------------------------------------------

PyObject* temporal_of(std::string_view kind, TimeUnit unit, Timezone zone) {
  // Shared by datetime64 and both durations, which need a resolution and not an interval layout.
  // It takes a C string because the name goes straight to a %s format.
  const auto interval_unit_refused = [&](const char* name) -> PyObject* {
    PyErr_Format(PyExc_ValueError, "%s requires a temporal resolution unit", name);
    return nullptr;
  };
  // For time32 and time64 the unit goes to the factory as given, with no interval test here like
  // those of the later kinds.
  if (kind == "time32") return validated(DataType::time32(unit));
  if (kind == "time64") return validated(DataType::time64(unit));
  if (kind == "interval") {
    // The reverse of the rule for datetime64 and the durations: here an interval layout is
    // required and a plain resolution is refused.
    if (!is_interval_layout(unit)) {
      PyErr_SetString(PyExc_ValueError, "interval requires an interval layout unit");
      return nullptr;
    }
    return validated(DataType::interval_of(unit));
  }
  if (kind == "datetime64") {
    if (is_interval_layout(unit)) return interval_unit_refused("datetime64");
    // The one branch that uses zone; every other kind drops it.
    return validated(DataType::datetime64(unit, zone));
  }
  if (kind == "duration32" || kind == "duration64") {
    // The name is picked from literals since the lambda needs a terminated string and kind is a
    // view.
    if (is_interval_layout(unit)) return interval_unit_refused(kind == "duration32" ? "duration32" : "duration64");
    return validated(DataType::with_unit(kind == "duration32" ? DataTypeTag::Duration32 : DataTypeTag::Duration64, unit));
  }
  // Reached after the caller has converted the unit and zone, so an unknown kind is the last error
  // to be reported.
  return kind_error(kind, "a temporal datatype kind");
}

PyObject* temporal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_temporal", {"kind", "unit", "timezone"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind, unit_text;
    // The unit is only checked for being text here and is parsed after the zone. A call therefore
    // reports a non-text unit first, then a bad zone, then an unknown unit name.
    if (!text_argument(a[0], "kind", &kind) || !text_argument(a[1], "unit", &unit_text)) return nullptr;
    // The zone is converted whatever the kind, so a bad zone is reported even
    // where it would be ignored.
    Timezone zone = Timezone::naive();
    if (a.given(2) && !timezone::timezone_from_python(a[2], &zone)) return nullptr;
    TimeUnit unit;
    if (!unit_argument(a[1], &unit)) return nullptr;
    return temporal_of(kind, unit, zone);
  });
}

PyObject* time(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("time", {"unit"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    TimeUnit unit;
    if (!unit_argument(a[0], &unit)) return nullptr;
    // The unit alone picks the width: milliseconds give time32 and microseconds give time64. A
    // unit neither predicate admits, such as an interval layout, gets the error below.
    if (time32_admits(unit)) return unchecked(DataType::time32(unit));
    if (time64_admits(unit)) return unchecked(DataType::time64(unit));
    return error_to_value_error(Error(err::InvalidDataType{"Time", "unit must be a temporal resolution"}));
  });
}

// One body serves both widths. Each instantiation has its own static params, so the method name in
// argument errors matches the tag.
template <DataTypeTag Tag>
PyObject* duration(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(Tag == DataTypeTag::Duration32 ? "duration32" : "duration64", {"unit"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    TimeUnit unit;
    if (!unit_argument(a[0], &unit)) return nullptr;
    // The unit is checked against the tag before the type is built, because the result goes to
    // new_datatype without passing through validated.
    const Status admitted = temporal::check_type_unit(Tag, unit);
    if (!admitted.ok()) return error_to_value_error(admitted.error());
    return new_datatype(DataType::with_unit(Tag, unit));
  });
}

// --- decimals ----------------------------------------------------------------

bool scale_argument(PyObject* o, std::int8_t* out) {
  // Kept wide so that the range can be tested before narrowing. A scale of 128 cast straight to a
  // signed byte would turn into -128.
  __int128 value = 0;
  if (!extract_integer_argument(o, "scale", &value)) return false;
  // Accepts -128 to 127. Anything outside raises OverflowError, not the ValueError used for a
  // scale that fits a byte but does not suit the type.
  if (value < -128 || value > 127) {
    // PyErr_Format has no conversion for 128-bit integers, so the value is turned into text
    // through Int256.
    PyErr_Format(PyExc_OverflowError, "scale must fit in a signed byte: %s",
                 Int256::from_i128(value).to_text().c_str());
    return false;
  }
  *out = static_cast<std::int8_t>(value);
  return true;
}

// Precision, then scale when given; an explicit `None` is not a scale.
bool precision_and_scale(PyObject* precision, PyObject* scale, std::uint8_t* p, std::int8_t* s) {
  if (!extract_precision(precision, p)) return false;
  *s = 0;
  // A null pointer means the argument was left out and the scale stays 0. Anything else, None
  // included, goes through the integer conversion and can fail there.
  return scale == nullptr || scale_argument(scale, s);
}

PyObject* decimal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("decimal", {"precision", "scale"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint8_t precision = 0;
    std::int8_t scale = 0;
    if (!precision_and_scale(a[0], a[1], &precision, &scale)) return nullptr;
    // No width is named by the caller; the factory chooses it from the precision, and a pair it
    // rejects comes back as an error for unchecked to report.
    return unchecked(DataType::decimal(precision, scale));
  });
}

PyObject* exact_decimal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_decimal", {"kind", "precision", "scale"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind;
    if (!text_argument(a[0], "kind", &kind)) return nullptr;
    std::uint8_t precision = 0;
    std::int8_t scale = 0;
    // Precision and scale are converted before the kind is matched, so a malformed number is
    // reported even when the kind is unknown.
    if (!precision_and_scale(a[1], a[2], &precision, &scale)) return nullptr;
    // Compares kind with the canonical name of each decimal tag, exactly and case-sensitively. A
    // generic name matching none of the four falls out of the loop to kind_error.
    for (const DataTypeTag tag : {DataTypeTag::Decimal32, DataTypeTag::Decimal64, DataTypeTag::Decimal128,
                                  DataTypeTag::Decimal256}) {
      if (DataTypeId::of(tag).name() != kind) continue;
      // decimal_unchecked takes the pair as it is, so the limits of this particular width are
      // tested first.
      const Status checked = check_precision_scale(tag, precision, scale);
      if (!checked.ok()) return error_to_value_error(checked.error());
      return validated(DataType::decimal_unchecked(tag, precision, scale));
    }
    return kind_error(kind, "an exact decimal datatype kind");
  });
}

// --- geospatial types --------------------------------------------------------

PyObject* geometry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("geometry", {"crs"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Stays empty when no crs is given, which the factory can tell apart from an empty string. The
    // default is filled in there and not here.
    std::optional<std::string_view> crs;
    if (!optional_text_argument(a[0], "crs", &crs)) return nullptr;
    return validated(DataType::geometry(crs));
  });
}

PyObject* geography(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("geography", {"crs", "algorithm"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string_view> crs, algorithm_text;
    // The crs is converted first, so if both arguments have the wrong type the error names crs.
    if (!optional_text_argument(a[0], "crs", &crs) || !optional_text_argument(a[1], "algorithm", &algorithm_text)) {
      return nullptr;
    }
    // The algorithm is read before the name is examined, so a call wrong in
    // both reports the algorithm.
    std::optional<EdgeAlgorithm> algorithm;
    // Parsing is skipped when no algorithm was given, leaving the optional empty so that the
    // factory applies its default.
    if (algorithm_text) {
      auto parsed = parse_edge_algorithm(*algorithm_text);
      if (!parsed.ok()) return error_to_value_error(parsed.error());
      algorithm = *parsed;
    }
    return validated(DataType::geography(crs, algorithm));
  });
}

// METH_STATIC means no instance is bound, which is why these functions leave their first parameter
// unnamed and have no receiver to borrow.
PyMethodDef g_constructors_methods[] = {
    method_def("_simple", simple,
               "_simple(kind)\n--\n\n"
               "Internal constructor of the parameter-free datatype whose canonical identifier is `kind`.",
               METH_STATIC),
    method_def("_temporal", temporal,
               "_temporal(kind, unit, timezone=None)\n--\n\n"
               "Internal constructor of the temporal datatype `kind` at `unit`; `timezone` serves datetime64.",
               METH_STATIC),
    method_def("time", time,
               "time(unit)\n--\n\n"
               "Creates a time-of-day datatype: time32 for seconds and milliseconds, time64 for finer units.",
               METH_STATIC),
    method_def("duration32", duration<DataTypeTag::Duration32>,
               "duration32(unit)\n--\n\n"
               "Creates a 32-bit duration datatype counting in `unit` (day to nanosecond).",
               METH_STATIC),
    method_def("duration64", duration<DataTypeTag::Duration64>,
               "duration64(unit)\n--\n\n"
               "Creates a 64-bit duration datatype counting in `unit` (day to nanosecond).",
               METH_STATIC),
    method_def("decimal", decimal,
               "decimal(precision, scale=0)\n--\n\n"
               "Creates the narrowest decimal datatype whose maximum precision holds `precision`.",
               METH_STATIC),
    method_def("_decimal", exact_decimal,
               "_decimal(kind, precision, scale=0)\n--\n\n"
               "Internal constructor of the decimal datatype `kind` at exactly that width.",
               METH_STATIC),
    method_def("geometry", geometry,
               "geometry(crs=None)\n--\n\n"
               "Creates a geometry datatype: planar features as Well-Known Binary.\n\n"
               "`None` fills the \"OGC:CRS84\" default shared with Parquet and Iceberg. A geometry\n"
               "connects vertices with straight planar lines and so takes no edge algorithm.",
               METH_STATIC),
    method_def("geography", geography,
               "geography(crs=None, algorithm=None)\n--\n\n"
               "Creates a geography datatype: features on a sphere or spheroid.\n\n"
               "`None` fills the \"OGC:CRS84\" default shared with Parquet and Iceberg. `algorithm`\n"
               "defaults to \"spherical\" and accepts the canonical lower-case names of the edge\n"
               "algorithms: spherical, vincenty, thomas, andoyer, karney.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_constructors_family([](PyObject* type) { return add_methods(type, g_constructors_methods); });

}  // namespace
}  // namespace tessmar::py::datatype
