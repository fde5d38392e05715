// The pickle state of a scalar: written with one form per kind, read back
// with every part checked. Reading is the one place where outside objects
// become scalars here, so every shape, range and nesting level is checked
// before a value is built.
#include <Python.h>

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ascii/ascii.h"
#include "cusip_code/cusip_code.h"
#include "datatype/datatype_id.h"
#include "datatype/layout_parameters.h"
#include "datatype/temporal.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal_value.h"
#include "figi_code/figi_code.h"
#include "int256/int256.h"
#include "integer/integer.h"
#include "isin_code/isin_code.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "media_type/media_type.h"
#include "mime_type/mime_type.h"
#include "scalar/binding.h"
#include "sedol_code/sedol_code.h"
#include "side/side.h"
#include "string/string_arguments.h"
#include "uri/uri.h"
#include "uuid/uuid.h"
#include "variant/variant.h"
#include "version/version.h"
#include "scalar/float_bits.h"
#include "lib/recursion.h"

namespace tessmar::py::scalar {
namespace {

using Int128 = Scalar::Int128;
using UInt128 = Scalar::UInt128;

// Returns false in each case, so a reader can raise and leave in one statement: return fail(type,
// message).
bool fail(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return false;
}

// For messages put together at run time. PyErr_SetObject takes a reference of its own to the text,
// so the one made here is dropped afterwards. The result is false even when the text could not be
// made.
bool fail_with(PyObject* type, const std::string& message) {
  PyObject* text = to_str(message);
  if (text == nullptr) return false;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return false;
}

// A core error becomes a ValueError with its display text, whatever its kind.
bool core_error(const Error& error) {
  // Sets the Python exception here, so a caller of core_error only has to pass the false on.
  error_to_value_error(error);
  return false;
}

// Unwraps a core result: on success the value moves into *out, on failure a ValueError is set and
// *out stays as it was. The bool result lets several parses be chained with ||, where the first
// failure stops the rest.
template <class T>
bool take(Result<T> result, T* out) {
  if (!result.ok()) return core_error(result.error());
  *out = std::move(*result);
  return true;
}

// Gives a check made in this reader the same error type as the core's own, so it can go through
// core_error like a failed parse.
Error invalid_record(std::string reason) { return Error(err::InvalidRecord{"$", std::move(reason)}); }

// ---- writing ----------------------------------------------------------------

// Builds a tuple from new references, taking them over; null when any is null.
template <class... T>
PyObject* tuple_of(T*... items) {
  // The arguments are all evaluated before the call, so one may be null while its neighbours are
  // live references. Gathering them in an array lets each exit below release them.
  PyObject* all[] = {items...};
  for (PyObject* item : all) {
    if (item == nullptr) {
      // Py_XDECREF rather than Py_DECREF, since more than one item may be null.
      for (PyObject* other : all) Py_XDECREF(other);
      return nullptr;
    }
  }
  PyObject* tuple = PyTuple_New(sizeof...(T));
  if (tuple == nullptr) {
    for (PyObject* item : all) Py_DECREF(item);
    return nullptr;
  }
  // PyTuple_SET_ITEM steals the reference, so the items must not be released after this loop.
  for (std::size_t i = 0; i < sizeof...(T); ++i) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), all[i]);
  return tuple;
}

// A tuple that holds only atomic objects or untracked tuples can never be part
// of a cycle: untracking it at once spares the collector the walks over
// thousands of fresh states that it would otherwise untrack lazily.
PyObject* settled(PyObject* tuple) {
  // Null passes straight through, so settled can wrap a tuple_of call without a check in between.
  if (tuple == nullptr) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(tuple, i);
    // One tracked item is enough to keep the tuple tracked. Inner tuples are settled before the
    // outer ones that hold them, so a nested state of plain values ends up untracked from the
    // inside out: ("i64", 5) holds only a str and an int and is untracked.
    if (PyObject_IS_GC(item) && PyObject_GC_IsTracked(item)) return tuple;
  }
  // An empty tuple also gets here, as the loop finds nothing in it. The call does nothing on an
  // object that is not tracked.
  PyObject_GC_UnTrack(tuple);
  return tuple;
}

// The interned text of a short vocabulary word (a tag, a layout name, a unit):
// one shared object per word, which also lets pickle refer back to it.
PyObject* word(std::string_view text) {
  PyObject* s = to_str(text);
  // Interning may replace s with an equal string that already exists. The call adjusts the
  // reference counts itself, so s is still one owned reference afterwards.
  if (s != nullptr) PyUnicode_InternInPlace(&s);
  return s;
}

// The pickle tag of each kind, made once.
PyObject* tag_of(ScalarKind kind) {
  // The slots start out null and keep their reference for the life of the process. Callers receive
  // a further reference of their own, which they may release.
  static PyObject* tags[kScalarKindCount] = {};
  PyObject*& slot = tags[static_cast<std::size_t>(kind)];
  if (slot == nullptr) {
    std::string_view text = Scalar::type_name(kind);
    // These four lines replace the core's type name where the state uses another spelling. The
    // results must match entries of kTags, or a written state could not be read back.
    if (kind == ScalarKind::Boolean) text = "bool";
    if (kind == ScalarKind::Geometry) text = "geospatial";
    // Text kinds share one tag, as do the byte kinds below. Which layout it was is not lost:
    // write_state puts the layout name and width in the payload.
    if (Scalar::is_text_kind(kind)) text = "string";
    if (Scalar::is_bytes_kind(kind)) text = "bytes";
    slot = word(text);
    // The slot stays null after a failure, so the next call for this kind tries again.
    if (slot == nullptr) return nullptr;
  }
  return Py_NewRef(slot);
}

// Builds the (tag, payload) pair and takes over the payload's reference. A null payload means that
// writing it failed, and the null is passed on, so a call that may fail can stand directly in the
// argument list.
PyObject* tagged(ScalarKind kind, PyObject* payload) {
  if (payload == nullptr) return nullptr;
  return settled(tuple_of(tag_of(kind), payload));
}

PyObject* none() { return Py_NewRef(Py_None); }

// A width of 0 stands for no width and is written as None, which width_of and read_bytes turn back
// into an empty optional.
PyObject* width_or_none(const Scalar& value) {
  const std::uint32_t width = value.width();
  return width != 0 ? PyLong_FromUnsignedLong(width) : none();
}

// The coefficient travels as decimal text and the scale as an integer: coefficient 1234 with scale
// 2 becomes ("1234", 2). One shape thus serves all four decimal widths, and read_decimal parses
// the text at the width the tag names.
template <class D>
PyObject* decimal_payload(const D& d, std::string text) {
  return settled(tuple_of(to_str(text), PyLong_FromLong(d.scale)));
}

// Declared ahead because containers and write_state call each other.
PyObject* write_state(const Scalar& value);

// A container's items, each written one level deeper.
PyObject* write_items(const ScalarList& items) {
  // Each container level adds frames to the C++ stack, through write_state and back into here. The
  // guard stops a value nested too deeply with an error instead of letting the stack run out.
  RecursionGuard nesting(" while writing a Scalar pickle state");
  if (!nesting) return nullptr;
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = write_state(items[i]);
    if (item == nullptr) {
      // The slots not filled yet are null, which a tuple's deallocation accepts, so this one
      // release also frees the items written so far.
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
  }
  return settled(tuple);
}

// Shared by maps and records, which differ only in their keys: key_of gives a full nested state
// for a map key and a plain str for a field name. The entries keep the order in which the value
// stores them.
template <class Entries, class Key>
PyObject* write_entries(const Entries& entries, Key&& key_of) {
  RecursionGuard nesting(" while writing a Scalar pickle state");
  if (!nesting) return nullptr;
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(entries.size()));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The key first: nothing more is written once it failed.
    PyObject* key = key_of(entries[i].first);
    // tuple_of takes over the key even when write_state returns null, so the key is released there
    // and needs no cleanup here.
    PyObject* pair = key == nullptr ? nullptr : settled(tuple_of(key, write_state(entries[i].second)));
    if (pair == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), pair);
  }
  return settled(tuple);
}

// Returns a new reference to (tag,) for null and to (tag, payload) for other kinds, or null when
// writing failed. Kinds with a form of their own are handled in the switch; the remaining text,
// byte, code and sequence kinds fall out of it to the family tests below.
PyObject* write_state(const Scalar& value) {
  const ScalarKind kind = value.kind();
  switch (kind) {
    case ScalarKind::Null: return settled(tuple_of(tag_of(kind)));
    // The accessors in this switch are dereferenced without a test because the case label has
    // already settled which kind the value has.
    case ScalarKind::Boolean: return tagged(kind, PyBool_FromLong(*value.as_bool()));
    case ScalarKind::I8: case ScalarKind::I16: case ScalarKind::I32: case ScalarKind::I64:
    case ScalarKind::I128:
      // The width is carried by the tag alone; the payload is a plain Python int for each signed
      // kind, and likewise for the unsigned ones below.
      return tagged(kind, host::int_from_i128(*value.as_signed()));
    case ScalarKind::U8: case ScalarKind::U16: case ScalarKind::U32: case ScalarKind::U64:
    case ScalarKind::U128:
      return tagged(kind, host::int_from_u128(*value.as_unsigned()));
    // Floats are written as the integer of their bit pattern, not as a Python float, so no
    // conversion or rounding takes place. The f32 value 1.0 is written as 1065353216, which is
    // 0x3F800000.
    case ScalarKind::F16: return tagged(kind, PyLong_FromUnsignedLong(*value.as_f16_bits()));
    case ScalarKind::F32: return tagged(kind, PyLong_FromUnsignedLong(*value.f32_bits()));
    case ScalarKind::F64:
      return tagged(kind, PyLong_FromUnsignedLongLong(std::bit_cast<std::uint64_t>(*value.as_f64())));
    case ScalarKind::D32: {
      const auto d = *value.as_d32();
      return tagged(kind, decimal_payload(d, std::to_string(d.coefficient)));
    }
    case ScalarKind::D64: {
      const auto d = *value.as_d64();
      return tagged(kind, decimal_payload(d, std::to_string(d.coefficient)));
    }
    case ScalarKind::D128: {
      const auto d = *value.as_d128();
      // std::to_string has no 128-bit overload, so the coefficient is widened to Int256 to get its
      // text.
      return tagged(kind, decimal_payload(d, Int256::from_i128(d.coefficient).to_text()));
    }
    case ScalarKind::D256: {
      const auto d = *value.as_d256();
      return tagged(kind, decimal_payload(d, d.coefficient.to_text()));
    }
    case ScalarKind::Date32: case ScalarKind::Date64: case ScalarKind::Time32: case ScalarKind::Time64:
    case ScalarKind::DateTime64: case ScalarKind::Duration32: case ScalarKind::Duration64: {
      const auto [count, unit] = *value.as_temporal();
      // Only DateTime64 has a zone to ask for. The other kinds write the name of the naive zone,
      // so the payload has three items for each temporal kind and read_temporal needs one shape
      // only.
      const Timezone zone = kind == ScalarKind::DateTime64 ? *value.as_timezone() : Timezone::naive();
      return tagged(kind, settled(tuple_of(PyLong_FromLongLong(count), word(time_unit_text(unit)),
                                           word(zone.name_view()))));
    }
    case ScalarKind::Interval: {
      // The layout goes along with the three parts because read_interval uses it to decide which
      // of them may be nonzero.
      const auto parts = *value.as_interval();
      return tagged(kind, settled(tuple_of(PyLong_FromLong(parts.months), PyLong_FromLong(parts.days),
                                           PyLong_FromLongLong(parts.nanoseconds), word(time_unit_text(parts.layout)))));
    }
    // The common text kind has the short form, a bare str. Other text layouts are written further
    // down as a (layout, width, text) triple, and read_string accepts both.
    case ScalarKind::Utf8: return tagged(kind, to_str(*value.as_text()));
    case ScalarKind::Uuid: {
      const UInt128 number = *value.as_uuid();
      Uuid::Bytes bytes;
      // Most significant byte first: i = 0 shifts by 120 and i = 15 by 0. Another order would give
      // the text of a different UUID.
      for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * (15 - i)));
      return tagged(kind, to_str(Uuid(bytes).to_text()));
    }
    case ScalarKind::Version: {
      const auto parts = *value.as_version();
      return tagged(kind, to_str(Version{parts.major, parts.minor, parts.patch}.display()));
    }
    case ScalarKind::Url: case ScalarKind::Urn: case ScalarKind::MimeType: case ScalarKind::MediaType:
      return tagged(kind, to_str(*value.as_domain_text()));
    case ScalarKind::Timezone: return tagged(kind, to_str(value.as_timezone()->name_view()));
    // The short form for bytes, as Utf8 has for text; the other byte layouts become a triple
    // below.
    case ScalarKind::Binary: return tagged(kind, to_bytes(*value.as_bytes()));
    case ScalarKind::Geometry: return tagged(kind, to_bytes(*value.as_wkb()));
    // Same payload as Geometry. Only the tag tells the two apart when read.
    case ScalarKind::Geography: return tagged(kind, to_bytes(*value.as_wkb()));
    case ScalarKind::Map: case ScalarKind::SortedMap:
      return tagged(kind, write_entries(*value.entries(), [](const Scalar& key) { return write_state(key); }));
    case ScalarKind::Struct:
      // Field names are plain str objects and not tagged states, which is also what read_struct
      // expects as the first item of an entry.
      return tagged(kind, write_entries(*value.fields(), [](const SmallString& key) { return to_str(key.view()); }));
    case ScalarKind::Variant: {
      const auto [metadata, bytes] = *value.as_variant();
      return tagged(kind, settled(tuple_of(to_bytes(metadata), to_bytes(bytes))));
    }
    default: break;
  }
  // Utf8 has already returned from the switch, so only layouts that must be named in the payload
  // arrive here. They share the "string" tag, and without the name the reader could not tell them
  // apart.
  if (Scalar::is_text_kind(kind)) {
    return tagged(kind, settled(tuple_of(word(value.datatype_id().name()), width_or_none(value),
                                         to_str(*value.as_text()))));
  }
  // The byte counterpart of the triple above; Binary has already returned.
  if (Scalar::is_bytes_kind(kind)) {
    return tagged(kind, settled(tuple_of(word(value.datatype_id().name()), width_or_none(value),
                                         to_bytes(*value.as_bytes()))));
  }
  // Codes are written as their text alone and parsed again by read_code.
  if (Scalar::is_code_kind(kind)) return tagged(kind, to_str(*value.as_text()));
  if (Scalar::is_sequence_kind(kind)) return tagged(kind, write_items(*value.items()));
  // Reached only by a kind that neither the switch nor a family test took. It raises here instead
  // of writing a state that could not be read back.
  PyErr_SetString(PyExc_ValueError, "unsupported Scalar representation in pickle state");
  return nullptr;
}

// ---- reading ----------------------------------------------------------------

enum class Tag : std::uint8_t {
  // One value per payload shape, not per kind. It selects the reader, while the kind beside it in
  // FixedTag tells a reader shared by several kinds which of them to build.
  Null, Bool, Int, Float, Decimal, Temporal, Interval, String, Code, Named, Bytes, Geometry, Sequence, Map, Struct,
  Variant,
};

// The kind is not passed on to read_string or read_bytes, since the layout in their payload
// decides the final kind.
struct FixedTag {
  std::string_view text;
  Tag tag;
  ScalarKind kind;
};

// Every fixed tag and the kind it reads into. The sequence tags are read as
// data type identifiers (any letter case, aliases too); their names as the
// writer spells them stand here as well, so the common case needs no parse.
constexpr FixedTag kTags[] = {
    {"null", Tag::Null, ScalarKind::Null},
    {"bool", Tag::Bool, ScalarKind::Boolean},
    {"i8", Tag::Int, ScalarKind::I8},
    {"i16", Tag::Int, ScalarKind::I16},
    {"i32", Tag::Int, ScalarKind::I32},
    {"i64", Tag::Int, ScalarKind::I64},
    {"u8", Tag::Int, ScalarKind::U8},
    {"u16", Tag::Int, ScalarKind::U16},
    {"u32", Tag::Int, ScalarKind::U32},
    {"u64", Tag::Int, ScalarKind::U64},
    {"i128", Tag::Int, ScalarKind::I128},
    {"u128", Tag::Int, ScalarKind::U128},
    {"f16", Tag::Float, ScalarKind::F16},
    {"f32", Tag::Float, ScalarKind::F32},
    {"f64", Tag::Float, ScalarKind::F64},
    {"d32", Tag::Decimal, ScalarKind::D32},
    {"d64", Tag::Decimal, ScalarKind::D64},
    {"d128", Tag::Decimal, ScalarKind::D128},
    {"d256", Tag::Decimal, ScalarKind::D256},
    {"date32", Tag::Temporal, ScalarKind::Date32},
    {"date64", Tag::Temporal, ScalarKind::Date64},
    {"time32", Tag::Temporal, ScalarKind::Time32},
    {"time64", Tag::Temporal, ScalarKind::Time64},
    {"datetime64", Tag::Temporal, ScalarKind::DateTime64},
    {"duration32", Tag::Temporal, ScalarKind::Duration32},
    {"duration64", Tag::Temporal, ScalarKind::Duration64},
    {"interval", Tag::Interval, ScalarKind::Interval},
    {"string", Tag::String, ScalarKind::Utf8},
    {"country", Tag::Code, ScalarKind::Country},
    {"ccy", Tag::Code, ScalarKind::Ccy},
    {"mic", Tag::Code, ScalarKind::Mic},
    {"cfi", Tag::Code, ScalarKind::Cfi},
    {"side", Tag::Code, ScalarKind::Side},
    {"state", Tag::Code, ScalarKind::State},
    {"timeinforce", Tag::Code, ScalarKind::TimeInForce},
    {"isin", Tag::Code, ScalarKind::Isin},
    {"cusip", Tag::Code, ScalarKind::Cusip},
    {"sedol", Tag::Code, ScalarKind::Sedol},
    {"bloomberg", Tag::Code, ScalarKind::Bloomberg},
    {"figi", Tag::Code, ScalarKind::Figi},
    {"unit", Tag::Code, ScalarKind::Unit},
    {"uuid", Tag::Named, ScalarKind::Uuid},
    {"version", Tag::Named, ScalarKind::Version},
    {"url", Tag::Named, ScalarKind::Url},
    {"urn", Tag::Named, ScalarKind::Urn},
    {"timezone", Tag::Named, ScalarKind::Timezone},
    {"mimetype", Tag::Named, ScalarKind::MimeType},
    {"mediatype", Tag::Named, ScalarKind::MediaType},
    {"bytes", Tag::Bytes, ScalarKind::Binary},
    {"geospatial", Tag::Geometry, ScalarKind::Geometry},
    {"geography", Tag::Geometry, ScalarKind::Geography},
    {"serie", Tag::Sequence, ScalarKind::Serie},
    {"serie_view", Tag::Sequence, ScalarKind::SerieView},
    {"fixed_size_serie", Tag::Sequence, ScalarKind::FixedSizeSerie},
    {"large_serie", Tag::Sequence, ScalarKind::LargeSerie},
    {"large_serie_view", Tag::Sequence, ScalarKind::LargeSerieView},
    {"map", Tag::Map, ScalarKind::Map},
    {"sorted_map", Tag::Map, ScalarKind::SortedMap},
    {"struct", Tag::Struct, ScalarKind::Struct},
    {"variant", Tag::Variant, ScalarKind::Variant},
};

// Matches the exact spelling and returns null for anything else. Null is not yet an error, as the
// tag may still be another spelling of a sequence type.
const FixedTag* fixed_tag(std::string_view text) {
  // Length and first byte tell nearly every pair of tags apart.
  for (const auto& entry : kTags) {
    // No entry is empty, so equal sizes also guarantee that text has a first byte to compare.
    if (entry.text.size() == text.size() && entry.text[0] == text[0] && entry.text == text) return &entry;
  }
  return nullptr;
}

// The sequence kind a data type identifier names, if it names one.
std::optional<ScalarKind> sequence_kind(std::string_view text) {
  // Sets no Python error of its own. An empty result makes scalar_from_pickle_state raise its
  // message about an unknown tag.
  auto id = DataTypeId::parse(text);
  if (!id.ok()) return std::nullopt;
  const auto tag = id->tag();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case DataTypeTag::Serie: return ScalarKind::Serie;
    case DataTypeTag::SerieView: return ScalarKind::SerieView;
    case DataTypeTag::FixedSizeSerie: return ScalarKind::FixedSizeSerie;
    case DataTypeTag::LargeSerie: return ScalarKind::LargeSerie;
    case DataTypeTag::LargeSerieView: return ScalarKind::LargeSerieView;
    // A valid data type that is not a sequence is refused as well, so the loose spelling does not
    // extend to tags such as those of integers.
    default: return std::nullopt;
  }
}

bool read_integer(ScalarKind kind, PyObject* payload, Scalar* out) {
  switch (kind) {
// One case per width up to 64 bits. The type of v tells host::integer which width to read, so
// KIND, T and MAKE have to agree in each line below.
#define TM_READ_INT(KIND, T, MAKE)         \
  case ScalarKind::KIND: {                 \
    T v{};                                 \
    if (!host::integer(payload, &v)) return false; \
    *out = Scalar::MAKE(v);                \
    return true;                           \
  }
    TM_READ_INT(I8, std::int8_t, i8)
    TM_READ_INT(I16, std::int16_t, i16)
    TM_READ_INT(I32, std::int32_t, i32)
    TM_READ_INT(I64, std::int64_t, i64)
    TM_READ_INT(U8, std::uint8_t, u8)
    TM_READ_INT(U16, std::uint16_t, u16)
    TM_READ_INT(U32, std::uint32_t, u32)
    TM_READ_INT(U64, std::uint64_t, u64)
#undef TM_READ_INT
    case ScalarKind::I128: {
      Int128 v = 0;
      if (!host::i128(payload, &v)) return false;
      *out = Scalar::i128(v);
      return true;
    }
    // U128 is the only kind left with Tag::Int. A new integer kind in kTags needs its own case, or
    // it would be read as U128.
    default: {
      UInt128 v = 0;
      if (!host::u128(payload, &v)) return false;
      *out = Scalar::u128(v);
      return true;
    }
  }
}

// The payload is a bit pattern, so the integer 1 in an f64 state means bit pattern 1 and not the
// number 1.0. The bits pass through the canonical form of their width before a value is built.
bool read_float(ScalarKind kind, PyObject* payload, Scalar* out) {
  if (kind == ScalarKind::F16) {
    std::uint16_t bits = 0;
    if (!host::integer(payload, &bits)) return false;
    *out = Scalar::f16_bits(float_bits::canonical_f16(bits));
  } else if (kind == ScalarKind::F32) {
    std::uint32_t bits = 0;
    if (!host::integer(payload, &bits)) return false;
    *out = Scalar::f32(std::bit_cast<float>(float_bits::canonical_f32(bits)));
  } else {
    std::uint64_t bits = 0;
    if (!host::integer(payload, &bits)) return false;
    *out = Scalar::f64(std::bit_cast<double>(float_bits::canonical_f64(bits)));
  }
  return true;
}

bool read_decimal(ScalarKind kind, PyObject* payload, Scalar* out) {
  constexpr const char* kShape = "Scalar decimal state must be (coefficient, scale)";
  // The order matters: the size macro is valid only on a tuple, and the item macros check no
  // bounds, so each test guards the ones after it.
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(payload, 0)) ||
      !PyLong_Check(PyTuple_GET_ITEM(payload, 1))) {
    return fail(PyExc_TypeError, kShape);
  }
  int overflow = 0;
  const long scale = PyLong_AsLongAndOverflow(PyTuple_GET_ITEM(payload, 1), &overflow);
  // The scale must fit a signed byte. Overflow is tested as well because an oversized integer
  // comes back as -1 without an exception, and -1 alone would pass as a valid scale.
  if (overflow != 0 || scale < -128 || scale > 127) return fail(PyExc_TypeError, kShape);
  std::string_view text;
  if (!host::text(PyTuple_GET_ITEM(payload, 0), &text)) return false;
  const auto s = static_cast<std::int8_t>(scale);
  switch (kind) {
    case ScalarKind::D32: {
      // The type arguments set the width the text is parsed at. An empty result means no
      // coefficient of that width could be had, and it is reported as an OverflowError.
      auto c = integer::parse_signed_decimal<std::int32_t, std::uint32_t>(text);
      if (!c) return fail(PyExc_OverflowError, "D32 coefficient is out of range");
      *out = Scalar::d32(Decimal32{static_cast<std::int32_t>(*c), s});
      return true;
    }
    case ScalarKind::D64: {
      auto c = integer::parse_signed_decimal<std::int64_t, std::uint64_t>(text);
      if (!c) return fail(PyExc_OverflowError, "D64 coefficient is out of range");
      *out = Scalar::d64(Decimal64{static_cast<std::int64_t>(*c), s});
      return true;
    }
    case ScalarKind::D128: {
      const auto c = integer::parse_signed_decimal<Int128, UInt128>(text);
      if (!c) return fail(PyExc_OverflowError, "D128 coefficient is out of range");
      *out = Scalar::d128(Decimal128{*c, s});
      return true;
    }
    default: {
      auto c = Int256::parse(text);
      // Keeps the core's message but raises OverflowError, as the narrower widths do, where
      // core_error would have made it a ValueError.
      if (!c.ok()) return fail_with(PyExc_OverflowError, exception_text(c.error()));
      *out = Scalar::d256(Decimal256{*c, s});
      return true;
    }
  }
}

bool read_temporal(ScalarKind kind, PyObject* payload, Scalar* out) {
  constexpr const char* kShape = "Scalar temporal state must be (count, unit, timezone)";
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 3 || !PyLong_Check(PyTuple_GET_ITEM(payload, 0)) ||
      !PyUnicode_Check(PyTuple_GET_ITEM(payload, 1)) || !PyUnicode_Check(PyTuple_GET_ITEM(payload, 2))) {
    return fail(PyExc_TypeError, kShape);
  }
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(payload, 0), &overflow);
  // -1 is also a valid count, so only a pending exception marks it as a failure.
  if (count == -1 && PyErr_Occurred()) return false;
  // The three 32-bit kinds take only counts within a signed 32-bit range, although the count is
  // read as 64 bits: date32 with 2147483648 is refused, date64 passes this test.
  const bool narrow = kind == ScalarKind::Date32 || kind == ScalarKind::Time32 || kind == ScalarKind::Duration32;
  if (overflow != 0 || (narrow && (count < INT32_MIN || count > INT32_MAX))) return fail(PyExc_TypeError, kShape);
  std::string_view unit_text, zone_text;
  if (!host::text(PyTuple_GET_ITEM(payload, 1), &unit_text) || !host::text(PyTuple_GET_ITEM(payload, 2), &zone_text)) {
    return false;
  }
  TimeUnit unit{};
  Timezone zone;
  if (!take(TemporalUnit::parse(unit_text), &unit) || !take(Timezone::parse(zone_text), &zone)) return false;
  // The value is built before its unit and zone are checked because the data type tag that both
  // checks need is read from it. It stays local until they pass, so a refused combination never
  // reaches *out.
  Scalar value = Scalar::temporal(kind, count, unit, zone);
  const DataTypeTag tag = *value.datatype_id().tag();
  if (const Status checked = temporal::check_value_unit(tag, unit); !checked.ok()) return core_error(checked.error());
  if (const Status checked = temporal::check_value_zone(tag, zone); !checked.ok()) return core_error(checked.error());
  *out = std::move(value);
  return true;
}

bool read_interval(PyObject* payload, Scalar* out) {
  constexpr const char* kShape = "Scalar interval state must be (months, days, nanoseconds, unit)";
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 4 || !PyLong_Check(PyTuple_GET_ITEM(payload, 0)) ||
      !PyLong_Check(PyTuple_GET_ITEM(payload, 1)) || !PyLong_Check(PyTuple_GET_ITEM(payload, 2)) ||
      !PyUnicode_Check(PyTuple_GET_ITEM(payload, 3))) {
    return fail(PyExc_TypeError, kShape);
  }
  long long parts[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    int overflow = 0;
    parts[i] = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(payload, i), &overflow);
    if (parts[i] == -1 && PyErr_Occurred()) return false;
    // Months and days, at i = 0 and 1, must fit 32 bits. The nanoseconds may use the full 64.
    if (overflow != 0 || (i < 2 && (parts[i] < INT32_MIN || parts[i] > INT32_MAX))) {
      return fail(PyExc_TypeError, kShape);
    }
  }
  std::string_view unit_text;
  if (!host::text(PyTuple_GET_ITEM(payload, 3), &unit_text)) return false;
  TimeUnit layout{};
  if (!take(TemporalUnit::parse(unit_text), &layout)) return false;
  const auto months = static_cast<std::int32_t>(parts[0]);
  const auto days = static_cast<std::int32_t>(parts[1]);
  const std::int64_t nanos = parts[2];
  // Starts out false, so a unit that parses but is not an interval layout ends in the default case
  // and is refused.
  bool fits = false;
  switch (layout) {
    case TimeUnit::MonthDayNano: fits = true; break;
    case TimeUnit::DayTime:
      // This layout allows no months, and its time part must be whole milliseconds that fit 32
      // bits. 1'500'000'000 ns is 1500 ms and fits; 1'500'000 ns leaves a remainder of 500'000 and
      // is refused.
      fits = months == 0 && nanos % 1'000'000 == 0 && nanos / 1'000'000 >= INT32_MIN &&
             nanos / 1'000'000 <= INT32_MAX;
      break;
    // Only months may be nonzero in this layout.
    case TimeUnit::YearMonth: fits = days == 0 && nanos == 0; break;
    default: break;
  }
  if (!fits) return core_error(invalid_record("Interval components do not fit the selected layout"));
  *out = Scalar::interval(months, days, nanos, layout);
  return true;
}

// The width item of a (layout, width, data) triple: None, or an unsigned
// 32-bit integer.
bool width_of(PyObject* item, std::optional<std::uint32_t>* out) {
  // None and 0 are kept apart: None gives an empty optional, while 0 is handed on as a width that
  // is present.
  if (item == Py_None) {
    *out = std::nullopt;
    return true;
  }
  std::uint32_t width = 0;
  if (!host::integer(item, &width)) return false;
  *out = width;
  return true;
}

bool read_string(PyObject* payload, Scalar* out) {
  // A bare str is the short form that write_state uses for Utf8. Anything else must be the triple
  // of layout, width and text.
  if (PyUnicode_Check(payload)) {
    std::string_view text;
    if (!host::text(payload, &text)) return false;
    *out = Scalar::utf8(text);
    return true;
  }
  if (!host::tuple_of_length(payload, 3)) return false;
  std::string_view layout_text, text;
  std::optional<std::uint32_t> width;
  if (!host::text(PyTuple_GET_ITEM(payload, 0), &layout_text) || !width_of(PyTuple_GET_ITEM(payload, 1), &width) ||
      !host::text(PyTuple_GET_ITEM(payload, 2), &text)) {
    return false;
  }
  LayoutName layout;
  string::LeafBound leaf;
  // The layout name gives a code, and the code together with the width gives the leaf and its
  // bound. The second step needs the first, so the order is fixed, and a failure in either becomes
  // a ValueError.
  if (!take(parse_string_layout(layout_text), &layout) ||
      !take(string::expect_string_datatype(layout.code, width), &leaf)) {
    return false;
  }
  // The text is judged against the leaf and bound here, so this last step can still fail.
  return take(Scalar::string_of_layout(leaf.leaf, leaf.bound, text), out);
}

bool read_bytes(PyObject* payload, Scalar* out) {
  // Bare bytes are the short form of Binary and need neither a layout nor a width.
  if (PyBytes_Check(payload)) {
    *out = Scalar::bytes_of(ScalarKind::Binary,
                            std::string_view(PyBytes_AS_STRING(payload), static_cast<std::size_t>(PyBytes_GET_SIZE(payload))));
    return true;
  }
  constexpr const char* kShape = "Scalar byte state must be bytes or (layout, fixed, bytes)";
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 3 || !PyUnicode_Check(PyTuple_GET_ITEM(payload, 0))) {
    return fail(PyExc_TypeError, kShape);
  }
  PyObject* width_item = PyTuple_GET_ITEM(payload, 1);
  std::optional<std::uint32_t> width;
  if (width_item != Py_None) {
    int overflow = 0;
    // A width that is not an integer is given the value -1. No exception is pending then, so it
    // passes the next line and is refused with the shape message by the range test, together with
    // negative and oversized widths.
    const long long w = PyLong_Check(width_item) ? PyLong_AsLongLongAndOverflow(width_item, &overflow) : -1;
    if (w == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || w < 0 || w > UINT32_MAX) return fail(PyExc_TypeError, kShape);
    width = static_cast<std::uint32_t>(w);
  }
  std::string_view layout_text;
  if (!host::text(PyTuple_GET_ITEM(payload, 0), &layout_text)) return false;
  LayoutName layout;
  BytesParameters parameters;
  // make joins the layout code and the width into the leaf and bound used below, so the name has
  // to be parsed first.
  if (!take(ByteLayout::parse(layout_text), &layout) || !take(BytesParameters::make(layout.code, width), &parameters)) {
    return false;
  }
  PyObject* data = PyTuple_GET_ITEM(payload, 2);
  if (!PyBytes_Check(data)) return fail(PyExc_TypeError, "Scalar byte state must be bytes");
  const std::string_view bytes(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
  // The byte leaves follow `binary` in the tag order as the layout codes do.
  const auto code = static_cast<std::uint8_t>(static_cast<int>(parameters.leaf) - static_cast<int>(DataTypeTag::Binary));
  return take(Scalar::bytes_of_layout(code, parameters.bound, bytes), out);
}

bool read_geometry(ScalarKind kind, PyObject* payload, Scalar* out) {
  if (!PyBytes_Check(payload)) return fail(PyExc_TypeError, "Scalar byte state must be bytes");
  const std::string_view bytes(PyBytes_AS_STRING(payload), static_cast<std::size_t>(PyBytes_GET_SIZE(payload)));
  // Both kinds share the WKB form; the flag is true for geography and decides which one is built.
  return take(Scalar::geometry_from_wkb(bytes, kind == ScalarKind::Geography), out);
}

// Parses the code again instead of trusting the state. Where a parser returns a code object, the
// text stored is the one that object gives, not the text that came in.
bool read_code(ScalarKind kind, PyObject* payload, Scalar* out) {
  std::string_view text;
  if (!host::text(payload, &text)) return false;
  switch (kind) {
    case ScalarKind::Country: return take(Scalar::country_from_text(text), out);
    case ScalarKind::Ccy: return take(Scalar::ccy_from_text(text), out);
    case ScalarKind::Mic: return take(Scalar::mic_from_text(text), out);
    case ScalarKind::Cfi: return take(Scalar::cfi_from_text(text), out);
    case ScalarKind::TimeInForce: return take(Scalar::timeinforce_from_text(text), out);
    case ScalarKind::Unit: return take(Scalar::unit_from_text(text), out);
    case ScalarKind::Bloomberg: return take(Scalar::bloomberg_from_text(text), out);
    // State has only an ASCII check here, and keeps the text which that check hands back.
    case ScalarKind::State: {
      std::string_view checked;
      if (!take(ascii::check_ascii_text(text, 10), &checked)) return false;
      *out = Scalar::text_of(ScalarKind::State, checked);
      return true;
    }
    // The state holds text, while the scalar is built from the one-byte code that parse_side finds
    // for it.
    case ScalarKind::Side: {
      std::uint8_t code = 0;
      if (!take(side::parse_side(text), &code)) return false;
      *out = Scalar::side(code);
      return true;
    }
    case ScalarKind::Isin: {
      auto code = IsinCode::parse(text);
      if (!code.ok()) return core_error(code.error());
      *out = Scalar::text_of(kind, code->text());
      return true;
    }
    case ScalarKind::Cusip: {
      auto code = CusipCode::parse(text);
      if (!code.ok()) return core_error(code.error());
      *out = Scalar::text_of(kind, code->text());
      return true;
    }
    case ScalarKind::Sedol: {
      auto code = SedolCode::parse(text);
      if (!code.ok()) return core_error(code.error());
      *out = Scalar::text_of(kind, code->text());
      return true;
    }
    // Figi is the only kind left with Tag::Code, so it takes the default. A new code kind without
    // a case would be parsed as a FIGI.
    default: {
      auto code = FIGICode::parse(text);
      if (!code.ok()) return core_error(code.error());
      *out = Scalar::text_of(kind, code->text());
      return true;
    }
  }
}

// Reads kinds whose payload is one text with a grammar of its own. Each is parsed in full before
// *out is set, and a failed parse becomes a ValueError.
bool read_named(ScalarKind kind, PyObject* payload, Scalar* out) {
  std::string_view text;
  if (!host::text(payload, &text)) return false;
  switch (kind) {
    case ScalarKind::Uuid: {
      auto uuid = Uuid::parse(text);
      if (!uuid.ok()) return core_error(uuid.error());
      *out = Scalar::uuid(uuid->value());
      return true;
    }
    case ScalarKind::Version: {
      auto version = Version::parse(text);
      if (!version.ok()) return core_error(version.error());
      *out = Scalar::version(version->major, version->minor, version->patch);
      return true;
    }
    // Both kinds are first parsed as a general URI and then narrowed to one form. The URI is moved
    // into that second step, so it must not be used afterwards.
    case ScalarKind::Url: case ScalarKind::Urn: {
      auto uri = Uri::parse(text);
      if (!uri.ok()) return core_error(uri.error());
      if (kind == ScalarKind::Url) {
        auto url = Url::from_uri(std::move(*uri));
        if (!url.ok()) return core_error(url.error());
        *out = Scalar::text_of(kind, url->text());
      } else {
        auto urn = Urn::from_uri(std::move(*uri));
        if (!urn.ok()) return core_error(urn.error());
        *out = Scalar::text_of(kind, urn->text());
      }
      return true;
    }
    case ScalarKind::Timezone: {
      Timezone zone;
      if (!take(Timezone::parse(text), &zone)) return false;
      *out = Scalar::timezone(zone);
      return true;
    }
    case ScalarKind::MimeType: {
      // Trimmed first, so that surrounding whitespace does not become part of the lookup. A slash
      // then decides how the rest is read: "text/csv" as a full type, "csv" as a file extension.
      const std::string_view trimmed = mime_type::trim_optional_whitespace(text).text;
      auto mime = trimmed.find('/') != std::string_view::npos ? MimeType::from_essence(trimmed)
                                                               : MimeType::from_extension(trimmed);
      if (!mime.ok()) return core_error(mime.error());
      *out = Scalar::text_of(kind, mime->as_str());
      return true;
    }
    // MediaType is the only kind left with Tag::Named.
    default: {
      auto media = MediaType::parse(text);
      if (!media.ok()) return core_error(media.error());
      *out = Scalar::text_of(kind, media->fmt());
      return true;
    }
  }
}

bool read_variant(PyObject* payload, Scalar* out) {
  std::string metadata, value;
  // The checks run from left to right, so the items are touched only once the payload is known to
  // be a pair.
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 2 ||
      !host::byte_string(PyTuple_GET_ITEM(payload, 0), &metadata) ||
      !host::byte_string(PyTuple_GET_ITEM(payload, 1), &value)) {
    // Only a failure of the interpreter itself stays as raised.
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    // An error left by byte_string is replaced with the one message below, so a wrong shape and a
    // wrong item type look the same to the caller. When the shape test failed nothing is pending,
    // and clearing does no harm.
    PyErr_Clear();
    return fail(PyExc_TypeError, "Scalar variant state must be two bytes");
  }
  // Two byte strings need not form a variant together, so the pair is checked as a whole here.
  auto variant = Variant::from_parts(metadata, value);
  if (!variant.ok()) return core_error(variant.error());
  *out = variant->to_scalar();
  return true;
}

// Recurses through scalar_from_pickle_state, so items may be of any kind, containers included. The
// depth is handed on so that nesting is counted across sequences, maps and records alike.
bool read_sequence(ScalarKind kind, PyObject* payload, std::uint64_t depth, Scalar* out) {
  if (!PyTuple_Check(payload)) return fail(PyExc_TypeError, "Scalar sequence state must be a tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(payload);
  // Sized up front so that each item is read straight into its slot. If one fails, the whole list
  // is dropped and *out is not touched.
  ScalarList items(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!scalar_from_pickle_state(PyTuple_GET_ITEM(payload, i), depth + 1, &items[static_cast<std::size_t>(i)])) {
      return false;
    }
  }
  *out = Scalar::sequence(kind, std::move(items));
  return true;
}

// The entries of a map or record: each a tuple of two items.
bool entry_pair(PyObject* entry, const char* not_pair, const char* not_two) {
  // The two faults raise different types: TypeError for an entry that is not a tuple, ValueError
  // for a tuple of the wrong length. The texts come from the caller, so maps and records each name
  // themselves.
  if (!PyTuple_Check(entry)) return fail(PyExc_TypeError, not_pair);
  if (PyTuple_GET_SIZE(entry) != 2) return fail(PyExc_ValueError, not_two);
  return true;
}

bool read_map(ScalarKind kind, PyObject* payload, std::uint64_t depth, Scalar* out) {
  if (!PyTuple_Check(payload)) return fail(PyExc_TypeError, "Scalar mapping state must be a tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(payload);
  ScalarPairs pairs(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyTuple_GET_ITEM(payload, i);
    auto& pair = pairs[static_cast<std::size_t>(i)];
    // entry_pair must come first, since the item macros below do not check the length. Key and
    // value both count as one level deeper than the map.
    if (!entry_pair(entry, "Scalar mapping entries must be pairs", "Scalar mapping entries must have length two") ||
        !scalar_from_pickle_state(PyTuple_GET_ITEM(entry, 0), depth + 1, &pair.first) ||
        !scalar_from_pickle_state(PyTuple_GET_ITEM(entry, 1), depth + 1, &pair.second)) {
      return false;
    }
  }
  // A sorted map keeps the order of its state: the writer lists its entries in
  // the stored order, so a round trip gives the same map back.
  return take(kind == ScalarKind::SortedMap ? Scalar::sorted_map_as_given(std::move(pairs))
                                            : Scalar::map_from_pairs(std::move(pairs)),
              out);
}

// Like read_map, but the first item of each entry is a plain str, so only the field's value goes
// through the recursive reader.
bool read_struct(PyObject* payload, std::uint64_t depth, Scalar* out) {
  if (!PyTuple_Check(payload)) return fail(PyExc_TypeError, "Scalar record state must be a tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(payload);
  std::vector<std::pair<SmallString, Scalar>> pairs(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyTuple_GET_ITEM(payload, i);
    auto& pair = pairs[static_cast<std::size_t>(i)];
    std::string_view name;
    if (!entry_pair(entry, "Scalar record entries must be pairs", "Scalar record entries must have length two") ||
        !host::text(PyTuple_GET_ITEM(entry, 0), &name)) {
      return false;
    }
    // The name is kept in a string of its own before the value is read.
    pair.first = SmallString(name);
    if (!scalar_from_pickle_state(PyTuple_GET_ITEM(entry, 1), depth + 1, &pair.second)) return false;
  }
  // Building the record can still fail on the collected pairs, which then becomes a ValueError.
  return take(Scalar::struct_from_pairs(std::move(pairs)), out);
}

bool needs_payload(Py_ssize_t size, std::string_view tag) {
  // The caller has already limited the size to 1 or 2, so anything but 2 means the payload is
  // absent.
  if (size == 2) return true;
  return fail_with(PyExc_ValueError, "Scalar pickle tag " + quoted_form(tag) + " requires a payload");
}

}  // namespace

// Entry point for writing. Returns a new reference that the caller owns, or null when writing
// failed.
PyObject* pickle_state(const Scalar& value) { return write_state(value); }

// Reads one (tag,) or (tag, payload) state, and is called again by the container readers for each
// nested state. On false a Python exception is set; the state itself is only borrowed. Outer
// callers start at depth 0.
bool scalar_from_pickle_state(PyObject* state, std::uint64_t depth, Scalar* out) {
  // Tested before anything else is looked at, as this is what bounds the recursion on the C++
  // stack. The outermost state has depth 0 and an item of a sequence in it depth 1; a depth equal
  // to the limit is still read.
  if (depth > kPickleDepthLimit) {
    return fail_with(PyExc_ValueError, "Scalar pickle state exceeds " + std::to_string(kPickleDepthLimit) + " levels");
  }
  if (!PyTuple_Check(state)) return fail(PyExc_TypeError, "Scalar pickle state must be a tagged tuple");
  const Py_ssize_t size = PyTuple_GET_SIZE(state);
  if (size != 1 && size != 2) {
    return fail(PyExc_ValueError, "Scalar pickle state must contain a tag and optional payload");
  }
  std::string_view tag;
  if (!host::text(PyTuple_GET_ITEM(state, 0), &tag)) return false;
  // The table is tried first; only a tag it does not hold costs a data type parse.
  const FixedTag* fixed = fixed_tag(tag);
  if (fixed == nullptr) {
    const auto kind = sequence_kind(tag);
    if (!kind) return fail_with(PyExc_ValueError, "unknown Scalar pickle tag " + quoted_form(tag));
    // The payload item is read only after needs_payload has confirmed it exists, as && evaluates
    // its right side last.
    return needs_payload(size, tag) && read_sequence(*kind, PyTuple_GET_ITEM(state, 1), depth, out);
  }
  // Null is the one tag that stands alone, so it is settled before the payload test below, which
  // would refuse it.
  if (fixed->tag == Tag::Null) {
    if (size == 2) return fail(PyExc_ValueError, "null Scalar state has no payload");
    *out = Scalar();
    return true;
  }
  // From here on the state has two items, which makes the unchecked access on the next line valid.
  if (!needs_payload(size, tag)) return false;
  PyObject* payload = PyTuple_GET_ITEM(state, 1);
  switch (fixed->tag) {
    case Tag::Bool: {
      bool v = false;
      if (!host::boolean(payload, &v)) return false;
      *out = Scalar::boolean(v);
      return true;
    }
    case Tag::Int: return read_integer(fixed->kind, payload, out);
    case Tag::Float: return read_float(fixed->kind, payload, out);
    case Tag::Decimal: return read_decimal(fixed->kind, payload, out);
    case Tag::Temporal: return read_temporal(fixed->kind, payload, out);
    case Tag::Interval: return read_interval(payload, out);
    case Tag::String: return read_string(payload, out);
    case Tag::Code: return read_code(fixed->kind, payload, out);
    case Tag::Named: return read_named(fixed->kind, payload, out);
    case Tag::Bytes: return read_bytes(payload, out);
    case Tag::Geometry: return read_geometry(fixed->kind, payload, out);
    case Tag::Sequence: return read_sequence(fixed->kind, payload, depth, out);
    case Tag::Map: return read_map(fixed->kind, payload, depth, out);
    case Tag::Struct: return read_struct(payload, depth, out);
    case Tag::Variant: return read_variant(payload, out);
    // Null has already returned above. The case is listed so that the switch names each Tag value,
    // and it would end in the SystemError below.
    case Tag::Null: break;
  }
  return fail(PyExc_SystemError, "unhandled Scalar pickle tag");
}

// Reads one state from the iterator, with three outcomes: a value, an empty result with failure
// unset at the end of the input, or an empty result with the exception kept in failure. Callers
// must look at failure to tell the last two apart.
std::optional<Scalar> pickled_scalars_step(PyObject* iterator, ErrorSlot& failure) {
  PyObject* item = PyIter_Next(iterator);
  if (item == nullptr) {
    // PyIter_Next returns null both at the end and on an error; only a pending exception tells
    // which it was.
    if (PyErr_Occurred()) failure.store_pending();
    return std::nullopt;
  }
  Scalar value;
  const bool ok = scalar_from_pickle_state(item, 0, &value);
  // PyIter_Next gave an owned reference, so it is released on both paths, before the outcome is
  // looked at.
  Py_DECREF(item);
  if (!ok) {
    failure.store_pending();
    return std::nullopt;
  }
  return value;
}

bool scalars_from_pickle_states(PyObject* iterator, std::vector<Scalar>* out) {
  // Collected in a local vector and moved to *out only at the end, so a failure halfway leaves the
  // caller's vector as it was.
  std::vector<Scalar> scalars;
  ErrorSlot failure;
  while (auto value = pickled_scalars_step(iterator, failure)) scalars.push_back(std::move(*value));
  // The loop ends the same way at the end of the input and on an error, so the slot decides. An
  // error stored by the step is raised again here.
  if (failure.holds()) return failure.raise();
  *out = std::move(scalars);
  return true;
}

}  // namespace tessmar::py::scalar
