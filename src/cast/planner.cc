// The planning rules: which step casts a source Arrow layout into a target
// field, decided once per layout; the executor only follows them.
#include <arrow/compute/cast.h>
#include <arrow/extension_type.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>

#include <string>
#include <utility>

#include "arrow/rebuilt_array.h"
#include "cast/default_array.h"
#include "cast/field_names.h"
#include "cast/plan.h"
#include "datatype/datatype_detail.h"
#include "datatype/layout_parameters.h"
#include "edge_algorithm/edge_algorithm.h"
#include "error/error.h"
#include "field/extension_keys.h"
#include "geospatial/geoarrow.h"
#include "value/canonical.h"

namespace tessmar::cast {
namespace {

using ArrowType = std::shared_ptr<arrow::DataType>;
using Metadata = std::shared_ptr<const arrow::KeyValueMetadata>;
using Chain = std::vector<value::canonical::PathSegment>;
using value::canonical::PathSegment;

ArrowRecordError planner_incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }

// Names a DataType, which callers in this file pass as the target's, so the error is filed under
// the type that was asked for. unsupported_kind below instead takes a bare keyword, because gate()
// reports the source's kind.
ArrowRecordError unsupported_of(const DataType& dtype, std::string reason) {
  return rec::Unsupported{StaticText::from_static(dtype.id().name()), std::move(reason)};
}

ArrowRecordError unsupported_kind(std::string_view keyword, std::string reason) {
  return rec::Unsupported{StaticText::from_static(keyword), std::move(reason)};
}

// What the source's extension entries say it holds.
enum class Semantic : std::uint8_t {
  // The last six kinds before Code share one rule in gate(): they may become only their own type
  // or utf8 and ascii text. A new kind of that sort also needs entries in semantic_keyword and
  // semantic_tag, whose defaults would otherwise answer for it.
  Plain, Uuid, Geospatial, Variant, String, Bytes, Version, Url, Urn, Timezone, MimeType, MediaType, Code,
};

// classify() also fills dtype for Uuid. It stays empty for Plain, Variant and the text-backed
// kinds, so a reader must check the kind, or the optional itself, before using it.
struct SourceSemantic {
  Semantic kind = Semantic::Plain;
  std::optional<DataType> dtype;  // the declared type of string, bytes, code and geospatial sources
};

// The view points into the string held by the metadata, so it is valid only while that metadata
// lives. A null metadata and an absent key give the same empty answer, while a key with an empty
// value gives an engaged, empty view.
std::optional<std::string_view> metadata_value(const Metadata& metadata, std::string_view key) {
  if (metadata == nullptr) return std::nullopt;
  const int index = metadata->FindKey(std::string(key));
  if (index < 0) return std::nullopt;
  return metadata->value(index);
}

// Errors and nodes name a position by this text, which starts at "$" for the root and adds the
// segments in order.
std::string path_text(const Chain& chain) {
  std::string out = "$";
  value::canonical::write_value_path(chain, out);
  return out;
}

// Works on a copy so that siblings planned from the same parent do not see each other's segments.
Chain extended(const Chain& chain, PathSegment segment) {
  Chain out = chain;
  out.push_back(std::move(segment));
  return out;
}

// Has three outcomes. Entries that are absent, unknown or attached to a storage they do not fit
// give Plain, and the column is then planned by its Arrow layout alone. Entries that fit give
// their kind. A retired name, or parameters that fail to parse, gives an error that stops the
// plan. For example, arrow.uuid on a fixed binary of 16 bytes is Uuid, but on one of 20 bytes it
// is Plain.
RecordResult<SourceSemantic> classify(const arrow::DataType& storage, const Metadata& metadata, const Chain& chain) {
  const std::optional<std::string_view> name = metadata_value(metadata, kArrowExtensionNameKey);
  if (!name) return SourceSemantic{};
  const std::optional<std::string_view> parameters = metadata_value(metadata, kArrowExtensionMetadataKey);
  // Absent parameters and empty ones count as the same here. The string and bytes branches test
  // `parameters` itself instead, so an empty text still reaches their parsers.
  const bool no_parameters = !parameters || parameters->empty();
  const bool utf8 = storage.id() == arrow::Type::STRING;
  // Checked before any storage test, so the retired name is an error on every storage rather than
  // falling back to Plain.
  if (*name == "tessmar.currency") {
    return ArrowRecordError::from_core(Error(err::InvalidMetadataValue{
        std::string(kArrowExtensionNameKey), "Arrow field " + path_text(chain) + " uses retired extension " +
                                                 quoted_form(*name) + "; expected " + quoted_form("tessmar.ccy")}));
  }
  if (*name == "arrow.uuid") {
    if (no_parameters && storage.id() == arrow::Type::FIXED_SIZE_BINARY &&
        static_cast<const arrow::FixedSizeBinaryType&>(storage).byte_width() == 16) {
      return SourceSemantic{Semantic::Uuid, DataType(DataTypeTag::Uuid)};
    }
    return SourceSemantic{};
  }
  if (*name == GeoArrowMetadata::kExtensionName) {
    // Only the 32-bit offset binary layout is read as geospatial. The same name on large_binary,
    // or on a view, leaves the source Plain, and its parameters are not parsed at all.
    if (storage.id() != arrow::Type::BINARY) return SourceSemantic{};
    auto geo = GeoArrowMetadata::parse(parameters);
    if (!geo.ok()) return ArrowRecordError::from_core(std::move(geo).error());
    return SourceSemantic{Semantic::Geospatial, GeoArrowMetadata::datatype(std::move(*geo))};
  }
  if (*name == "arrow.parquet.variant") {
    if (no_parameters && Field::is_variant_storage(storage)) return SourceSemantic{Semantic::Variant, std::nullopt};
    return SourceSemantic{};
  }
  if (*name == "tessmar.string") {
    if (!parameters) return SourceSemantic{};
    auto string = StringParameters::parse(*parameters);
    if (!string.ok()) return ArrowRecordError::from_core(std::move(string).error());
    // Unlike the bytes branch below, a storage that does not satisfy the declared string width is
    // an error here and not a fall back to Plain.
    auto width = DataType::check_string_width(string->leaf_number(), string->bound, storage);
    if (!width.ok()) return ArrowRecordError::from_core(std::move(width).error());
    return SourceSemantic{Semantic::String, string->datatype()};
  }
  if (*name == "tessmar.bytes") {
    if (!parameters) return SourceSemantic{};
    auto bytes = BytesParameters::from_wire(*parameters);
    if (!bytes.ok()) return ArrowRecordError::from_core(std::move(bytes).error());
    // Parameters that another storage carries describe some other column: the
    // source is read by its storage alone, as a field read back from Arrow is.
    auto matches = bytes->matches_arrow(storage);
    if (!matches.ok()) return ArrowRecordError::from_core(std::move(matches).error());
    if (!*matches) return SourceSemantic{};
    return SourceSemantic{Semantic::Bytes, bytes->datatype()};
  }
  // Everything from here on is a plain utf8 column with no parameters. The same names on
  // large_string, or with a parameter text, are read as Plain.
  if (!no_parameters || !utf8) return SourceSemantic{};
  static constexpr std::pair<std::string_view, Semantic> kTextBacked[] = {
      {"tessmar.version", Semantic::Version},   {"tessmar.url", Semantic::Url},
      {"tessmar.urn", Semantic::Urn},           {"tessmar.timezone", Semantic::Timezone},
      {"tessmar.mimetype", Semantic::MimeType}, {"tessmar.mediatype", Semantic::MediaType},
  };
  for (const auto& [text, kind] : kTextBacked) {
    if (*name == text) return SourceSemantic{kind, std::nullopt};
  }
  // Codes come last because their extension names are looked up by a function and not listed in
  // the table. The lookup also supplies the DataType that semantic_is_target and the StringLayout
  // step need.
  if (auto code = DataType::code_from_extension_name(*name)) return SourceSemantic{Semantic::Code, std::move(*code)};
  return SourceSemantic{};
}

// The empty default is not reached from gate(), which asks only inside the cases for the six kinds
// listed.
std::string_view semantic_keyword(Semantic kind) {
  switch (kind) {
    case Semantic::Version: return "version";
    case Semantic::Url: return "url";
    case Semantic::Urn: return "urn";
    case Semantic::Timezone: return "timezone";
    case Semantic::MimeType: return "mimetype";
    case Semantic::MediaType: return "mediatype";
    default: return "";
  }
}

// The default doubles as the MediaType case. Callers must pass one of the six text-backed kinds,
// since any other kind would also come back as MediaType.
DataTypeTag semantic_tag(Semantic kind) {
  switch (kind) {
    case Semantic::Version: return DataTypeTag::Version;
    case Semantic::Url: return DataTypeTag::Url;
    case Semantic::Urn: return DataTypeTag::Urn;
    case Semantic::Timezone: return DataTypeTag::Timezone;
    case Semantic::MimeType: return DataTypeTag::MimeType;
    default: return DataTypeTag::MediaType;
  }
}

bool is_code_tag(DataTypeTag tag) { return DataTypeId::of(tag).kind() == DataTypeKind::Code; }

// The string kinds of the utf8 and ascii families (codes 0 to 11).
bool utf8_or_ascii_family(DataTypeTag tag) { return is_string_tag(tag) && string_code(tag) < 12; }

// The variable-width kinds of those two families (their first four layouts).
bool variable_utf8_or_ascii(DataTypeTag tag) { return utf8_or_ascii_family(tag) && string_code(tag) % 6 < 4; }

// Targets whose values the system checks itself even over an equal Arrow type.
bool needs_own_checks(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Uuid:
    case DataTypeTag::Version:
    case DataTypeTag::Url:
    case DataTypeTag::Urn:
    case DataTypeTag::Timezone:
    case DataTypeTag::MimeType:
    case DataTypeTag::MediaType:
    case DataTypeTag::Geometry:
    case DataTypeTag::Geography:
    case DataTypeTag::LargeBinaryView:
    case DataTypeTag::SizedBinary: return true;
    default: break;
  }
  if (is_code_tag(tag)) return true;
  // Relies on the order of the DataTypeTag enumerators: the string tags from LargeUtf8StringView
  // on are the ones with checks of their own. Rule 10 in choose() uses the same boundary for
  // own_layout, so the two must move together.
  return is_string_tag(tag) && tag >= DataTypeTag::LargeUtf8StringView;
}

// These targets are not given Identity for an equal Arrow type, because a child may still need
// checks. A struct with a utf8 child and a target struct with a version child have equal layouts,
// yet the child's text has to be parsed.
bool nested_target(DataTypeTag tag) {
  return is_serie_tag(tag) || tag == DataTypeTag::Struct || tag == DataTypeTag::Union ||
         tag == DataTypeTag::Dictionary || tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap ||
         tag == DataTypeTag::RunEndEncoded;
}

// The source type with its dictionary and run-end layers peeled off.
const arrow::DataType& peeled(const arrow::DataType& type) {
  const arrow::DataType* t = &type;
  while (true) {
    if (t->id() == arrow::Type::DICTIONARY) {
      t = static_cast<const arrow::DictionaryType&>(*t).value_type().get();
    } else if (t->id() == arrow::Type::RUN_END_ENCODED) {
      t = static_cast<const arrow::RunEndEncodedType&>(*t).value_type().get();
    } else {
      return *t;
    }
  }
}

bool is_text_arrow(const arrow::DataType& type) {
  const arrow::Type::type id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

bool is_binary_family_arrow(const arrow::DataType& type) {
  const arrow::Type::type id = type.id();
  return id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY || id == arrow::Type::BINARY_VIEW ||
         id == arrow::Type::FIXED_SIZE_BINARY;
}

bool is_temporal_arrow(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::DURATION: return true;
    default: return false;
  }
}

bool is_temporal_target(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::DateTime64:
    case DataTypeTag::Date32:
    case DataTypeTag::Date64:
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64: return true;
    default: return false;
  }
}

// The byte width of a fixed-width Arrow layout for the "bits" representation.
std::optional<int> bit_width(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT8:
    case arrow::Type::UINT8: return 1;
    case arrow::Type::INT16:
    case arrow::Type::UINT16:
    case arrow::Type::HALF_FLOAT: return 2;
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::FLOAT:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32:
    case arrow::Type::DECIMAL32:
    case arrow::Type::INTERVAL_MONTHS: return 4;
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::DECIMAL64:
    case arrow::Type::INTERVAL_DAY_TIME: return 8;
    case arrow::Type::DECIMAL128:
    case arrow::Type::INTERVAL_MONTH_DAY_NANO: return 16;
    case arrow::Type::DECIMAL256: return 32;
    case arrow::Type::FIXED_SIZE_BINARY: return static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width();
    default: return std::nullopt;
  }
}

bool can_cast(const arrow::DataType& from, const arrow::DataType& to) { return arrow::compute::CanCast(from, to); }

// Whether a target's underlying data type reads empty text as a value.
bool text_like_underlying(const DataType& dtype) {
  const DataType* t = &dtype;
  while (true) {
    if (is_serie_tag(t->tag())) {
      t = &t->item().dtype();
    } else if (t->tag() == DataTypeTag::Dictionary) {
      t = &t->dictionary().value;
    } else if (t->tag() == DataTypeTag::RunEndEncoded) {
      t = &t->run_end().values.dtype();
    } else {
      break;
    }
  }
  const DataTypeTag tag = t->tag();
  return tag == DataTypeTag::Interval || is_binary_tag(tag) || is_string_tag(tag) || is_code_tag(tag);
}

// Plans one cast of one source layout into one target field. It keeps references to its arguments,
// so they must outlive plan(), and it is meant for a single run, because assemble() moves the
// results out of the members. Children are planned by separate instances, reached through
// plan_node.
class Planner {
 public:
  Planner(const Field& target, const ArrowType& source, const Metadata& metadata, std::uint64_t word,
          const Chain& chain)
      : target_(target), source_(source), metadata_(metadata), word_(word), chain_(chain) {}

  // The order matters. classify() fills semantic_, which gate() and choose() read, and the
  // projected Arrow type must be known before choose() compares layouts. gate() runs first because
  // choose() looks mostly at storage: without it a url column would be planned as ordinary text.
  RecordResult<CastNode> plan() {
    TM_ASSIGN_OR_RETURN(semantic_, classify(*source_, metadata_, chain_));
    auto projection = Field(target_).arrow_field();
    if (!projection.ok()) return ArrowRecordError::from_core(std::move(projection).error());
    target_type_ = (*projection)->type();
    TM_TRY(gate());
    TM_TRY(choose());
    return assemble();
  }

 private:
  const DataType& dtype() const { return target_.dtype(); }
  DataTypeTag tag() const { return target_.dtype().tag(); }
  std::string_view keyword() const { return dtype().id().name(); }
  // The representation choice takes one byte of the option word, and the value 1 selects the bit
  // move of rule 5.
  bool bits() const { return ((word_ >> option_bits::kRepresentationShift) & 0xff) == 1; }

  // Rule 2: what a source of a known semantic may become.
  RecordStatus gate() {
    switch (semantic_.kind) {
      case Semantic::Version:
      case Semantic::Url:
      case Semantic::Urn:
      case Semantic::Timezone:
      case Semantic::MimeType:
      case Semantic::MediaType: {
        // A url column may become url or utf8 and ascii text. Into urn it is refused here,
        // although both are stored as utf8 and rule 11 would accept the layout.
        if (tag() == semantic_tag(semantic_.kind) || utf8_or_ascii_family(tag())) return {};
        const std::string_view kind = semantic_keyword(semantic_.kind);
        return unsupported_kind(kind, "casting " + std::string(kind) + " to " + std::string(keyword()) +
                                          " is not supported");
      }
      case Semantic::Variant:
        if (tag() == DataTypeTag::Variant) return {};
        return unsupported_kind("variant", "casting variant to " + std::string(keyword()) +
                                               ": a variant column holds the variant encoding of each value, which "
                                               "`Variant::scalar` reads");
      case Semantic::Geospatial: {
        // Casting to something other than geometry or geography, such as text or raw binary, is no
        // change of edges or CRS, so it is left to choose(). Past this line both sides have
        // geospatial parameters, since classify() sets dtype for this kind.
        if (tag() != DataTypeTag::Geometry && tag() != DataTypeTag::Geography) return {};
        const GeospatialParameters& source = semantic_.dtype->geospatial();
        const GeospatialParameters& target = dtype().geospatial();
        // An absent algorithm means planar edges. The Spherical fallback does not show up in a
        // message, because each call below is made only for a side that has an algorithm.
        const auto edges = [](const GeospatialParameters& p) {
          return std::string(edge_algorithm_name(p.algorithm.value_or(EdgeAlgorithm::Spherical)));
        };
        const char* tail = "; the edge interpretation change is a value transformation, not a schema cast";
        // Three cases differ: both sides geographic with different algorithms, only the source
        // geographic, or only the target. Two absent algorithms compare equal and go on to the CRS
        // check.
        if (source.algorithm != target.algorithm) {
          if (source.algorithm && target.algorithm) {
            return unsupported_of(dtype(), "expected geography " + edges(target) + " edges, got " + edges(source) +
                                               " edges" + tail);
          }
          if (!target.algorithm) {
            return unsupported_of(dtype(), "expected planar geometry edges, got geography " + edges(source) +
                                               " edges" + tail);
          }
          return unsupported_of(dtype(), "expected geography " + edges(target) + " edges, got planar geometry edges" +
                                             tail);
        }
        // The CRS texts are compared as written, so two spellings of one reference system count as
        // different and are refused.
        if (source.crs.view() != target.crs.view()) {
          return unsupported_of(dtype(), "expected CRS " + std::string(target.crs.view()) + ", got CRS " +
                                             std::string(source.crs.view()) +
                                             "; a CRS change is a coordinate transformation, not a schema cast");
        }
        return {};
      }
      default: return {};
    }
  }

  // Whether the source semantic is exactly the target's type, so its checks are already met.
  bool semantic_is_target() const {
    switch (semantic_.kind) {
      case Semantic::Uuid: return tag() == DataTypeTag::Uuid;
      case Semantic::Version:
      case Semantic::Url:
      case Semantic::Urn:
      case Semantic::Timezone:
      case Semantic::MimeType:
      case Semantic::MediaType: return tag() == semantic_tag(semantic_.kind);
      // Codes, strings and bytes need the whole declared type to match and not just the tag,
      // because their parameters are part of what was checked.
      case Semantic::Code:
      case Semantic::String:
      case Semantic::Bytes: return semantic_.dtype && DataType::equals(*semantic_.dtype, dtype(), false);
      default: return false;
    }
  }

  void set(CastStep step) { step_ = step; }

  // Records a refusal inside the plan: planning succeeds, and the node carries the Refused step
  // and its reason. The unsupported_of returns in choose() are different, as they fail the whole
  // plan, including the plans of the enclosing fields.
  void refuse(std::string reason) {
    step_ = CastStep::Refused;
    reason_ = std::move(reason);
  }

  // The first rule that matches wins, so the order is part of the meaning. The specific targets
  // come first, then parsing from text, then nesting and decoding, and Arrow's own cast is the
  // last resort. Each path ends by setting a step, by refusing or by returning an error.
  RecordStatus choose() {
    const arrow::DataType& source = *source_;
    // Arrow's Equals ignores field metadata by default, so two types can be equal here while their
    // children carry different extension entries.
    const bool same = source.Equals(*target_type_);
    // Rule 4: equal layouts need nothing unless the target checks its values.
    if (same && !nested_target(tag())) {
      const bool checked = needs_own_checks(tag());
      // A tag on an Arrow binary column promises a bound its offsets need not
      // keep, so sized values are measured even when the tag is the target's.
      const bool always = tag() == DataTypeTag::Geometry || tag() == DataTypeTag::Geography ||
                          tag() == DataTypeTag::SizedBinary;
      // Plain utf8 into a utf8 target needs no checks and is Identity. Plain utf8 into version is
      // not, and goes on to rule 11. A source already marked as version is Identity again, because
      // its values were declared to be of that type.
      if (!checked || (!always && semantic_is_target())) {
        set(CastStep::Identity);
        return {};
      }
    }
    // Rule 5: a same-width pair moves its bits.
    if (bits() && !needs_own_checks(tag())) {
      const auto from = bit_width(source);
      const auto to = bit_width(*target_type_);
      if (from && to && *from == *to) {
        set(CastStep::Reinterpret);
        return {};
      }
    }
    const DataTypeTag t = tag();
    // Rule 6: geospatial targets read WKB.
    if (t == DataTypeTag::Geometry || t == DataTypeTag::Geography) {
      // Tests the source itself, not its peeled type, so a dictionary of binary values is not
      // accepted as WKB and ends in the error below. Text is peeled first, so encoded text gets
      // the same refusal as plain text.
      if (is_binary_family_arrow(source)) {
        set(CastStep::Wkb);
      } else if (is_text_arrow(peeled(source))) {
        refuse("casting text to " + std::string(keyword()) +
               " would need the WKT parser this workspace deliberately does not have yet");
      } else {
        return unsupported_of(dtype(), "expected a binary column of WKB payloads to cast into " +
                                           std::string(keyword()) + ", got " + source.ToString());
      }
      return {};
    }
    // Rule 7.
    if (t == DataTypeTag::Variant) {
      if (Field::is_variant_storage(source)) {
        set(CastStep::ArrowCast);
        return {};
      }
      return unsupported_of(dtype(), "casting " + source.ToString() +
                                         " to variant: a variant column is the struct of `metadata` and `value` "
                                         "binaries the variant encoding writes, which `Variant::encode` fills");
    }
    // Rule 8.
    if (is_code_tag(t)) {
      // Encoded sources that Arrow can render as utf8 are taken whole by the Code step. This rule
      // returns before plan_nested could decode them.
      if (source.id() == arrow::Type::FIXED_SIZE_BINARY || can_cast(source, *arrow::utf8())) {
        set(CastStep::Code);
        return {};
      }
      return unsupported_of(dtype(), "expected a fixed binary or a column Arrow renders as utf8 to cast into " +
                                         std::string(keyword()) + ", got " + source.ToString());
    }
    // Rule 9.
    if (t == DataTypeTag::FixedBinary || t == DataTypeTag::SizedBinary) {
      // Only FixedBinary has a width to compare. A source of 16 bytes into a target of 20 is an
      // error, not a padded or truncated value. Equal widths have normally left through rule 4
      // already.
      if (t == DataTypeTag::FixedBinary && source.id() == arrow::Type::FIXED_SIZE_BINARY &&
          static_cast<const arrow::FixedSizeBinaryType&>(source).byte_width() != static_cast<int>(dtype().width())) {
        return unsupported_of(dtype(), "a fixed binary of " +
                                           std::to_string(static_cast<const arrow::FixedSizeBinaryType&>(source).byte_width()) +
                                           " bytes holds a different payload than " + std::string(keyword()) +
                                           ", so it is a value change rather than a framing change");
      }
      // Encoded sources are kept out whatever Arrow could do with them, so a dictionary of binary
      // into these targets gives the error below.
      const bool encoded = source.id() == arrow::Type::DICTIONARY || source.id() == arrow::Type::RUN_END_ENCODED;
      if (!encoded && (source.id() == arrow::Type::FIXED_SIZE_BINARY || can_cast(source, *arrow::binary()))) {
        set(CastStep::BytesLayout);
        return {};
      }
      return unsupported_of(dtype(), "expected a column Arrow reads as binary to cast into " + std::string(keyword()) +
                                         ", got " + source.ToString());
    }
    // Rule 10.
    if (is_string_tag(t)) {
      const bool encoded = source.id() == arrow::Type::DICTIONARY || source.id() == arrow::Type::RUN_END_ENCODED;
      // Precedes the other string rules because geospatial storage is plain binary, and copying it
      // into a text column would put raw WKB there instead of readable geometry text.
      if (semantic_.kind == Semantic::Geospatial && variable_utf8_or_ascii(t)) {
        set(CastStep::GeometryText);
        return {};
      }
      // An encoded temporal source skips this branch and reaches plan_nested, which decodes one
      // layer and plans again. A dictionary of timestamps into utf8 thus becomes ArrowCastThen
      // around an inner TemporalText.
      if (is_temporal_arrow(peeled(source)) && variable_utf8_or_ascii(t) && !encoded) {
        set(CastStep::TemporalText);
        return {};
      }
      const bool own_layout = t >= DataTypeTag::LargeUtf8StringView;
      // These sources hold values whose stored form need not be their text, uuid being 16 raw
      // bytes, so they cannot go to Arrow's plain cast. An unmarked source into an ordinary string
      // layout leaves this rule without a step and normally ends in rule 14.
      const bool semantic_text = semantic_.kind == Semantic::Code || semantic_.kind == Semantic::String ||
                                 semantic_.kind == Semantic::Uuid;
      if (!encoded && (own_layout || semantic_text)) {
        if (is_binary_family_arrow(source) || can_cast(source, *arrow::utf8())) {
          set(CastStep::StringLayout);
          // The declared type goes along in the node, since the storage type alone no longer tells
          // that the bytes are a code, a uuid or a bounded string. It is set for each of the three
          // kinds.
          if (semantic_text) declared_ = semantic_.dtype;
          return {};
        }
        return unsupported_of(dtype(), "expected a binary column or a column Arrow renders as utf8 to cast into " +
                                           std::string(keyword()) + ", got " + source.ToString());
      }
      if (is_temporal_arrow(peeled(source)) && variable_utf8_or_ascii(t)) {
        // Encoded temporal text: decoded below, then rendered.
      }
    }
    // Rule 11.
    switch (t) {
      case DataTypeTag::Version:
      case DataTypeTag::Url:
      case DataTypeTag::Urn:
      case DataTypeTag::Timezone:
      case DataTypeTag::MimeType:
      case DataTypeTag::MediaType: {
        // Peeling lets dictionary or run-end encoded text take the parsing step directly, without
        // a separate decoding node.
        if (is_text_arrow(peeled(source))) {
          static constexpr std::pair<DataTypeTag, CastStep> kSteps[] = {
              {DataTypeTag::Version, CastStep::Version},   {DataTypeTag::Url, CastStep::Url},
              {DataTypeTag::Urn, CastStep::Urn},           {DataTypeTag::Timezone, CastStep::Timezone},
              {DataTypeTag::MimeType, CastStep::MimeType}, {DataTypeTag::MediaType, CastStep::MediaType},
          };
          // The table has one row for each case label above, so exactly one row matches. A label
          // added without a row would leave step_ at its Identity default, and the text would pass
          // unparsed.
          for (const auto& [target, step] : kSteps) {
            if (target == t) set(step);
          }
        } else {
          refuse("casting " + source.ToString() + " to " + std::string(keyword()) + " is not supported");
        }
        return {};
      }
      case DataTypeTag::Uuid:
        if (source.id() == arrow::Type::FIXED_SIZE_BINARY || can_cast(source, *arrow::utf8())) {
          set(CastStep::Uuid);
        } else {
          refuse("casting " + source.ToString() + " to uuid is not supported");
        }
        return {};
      default: break;
    }
    // Rule 12: text parsed into decimals and temporal types.
    {
      // Follows the encoding layers of the target. The pointers stay equal only when the target
      // has none, so an encoded target skips this rule, and plan_nested applies it to the value
      // type. Utf8 into a dictionary of decimals becomes ThenArrowCast around an inner
      // ParseDecimal.
      const DataType* plain = &dtype();
      while (plain->tag() == DataTypeTag::Dictionary || plain->tag() == DataTypeTag::RunEndEncoded) {
        plain = plain->tag() == DataTypeTag::Dictionary ? &plain->dictionary().value : &plain->run_end().values.dtype();
      }
      if (plain == &dtype() && is_text_arrow(source)) {
        if (is_temporal_target(t)) {
          set(CastStep::ParseTemporal);
          return {};
        }
        if (is_decimal_tag(t)) {
          set(CastStep::ParseDecimal);
          return {};
        }
      }
    }
    // Rule 13: nested targets and encoded sources.
    TM_ASSIGN_OR_RETURN(const bool nested, plan_nested());
    if (nested) return {};
    // Rule 14: the generic fallback.
    if (contains_struct(dtype())) {
      return unsupported_of(dtype(), "a wrapper/layout change around Struct values is not supported because "
                                     "positional Arrow casting would bypass case-insensitive name reconciliation");
    }
    if (can_cast(source, *target_type_)) {
      set(CastStep::ArrowCast);
    } else if (needs_binary_hop(source, *target_type_)) {
      set(CastStep::ViaBinary);
    } else {
      refuse("Arrow cannot cast source datatype " + source.ToString() + " to target datatype " +
             target_type_->ToString());
    }
    return {};
  }

  // Hands a child to plan_node with a longer path, so an error deep in a nested type names its
  // exact position. Using plan_node and not a Planner directly also gives children the extension
  // unwrapping and the foreign extension check.
  RecordResult<CastNode> child(const Field& field, const ArrowType& type, const Metadata& metadata,
                               std::uint64_t word, PathSegment segment) {
    return plan_node(field, type, metadata, word, extended(chain_, std::move(segment)));
  }

  // Both flags describe one level only: whether nulls are strict here and whether this struct
  // holds map entries. Passed on unchanged, they would make the first child of a struct inside a
  // map's value look like a map key.
  std::uint64_t plain_word() const {
    return word_ & ~(option_bits::kStrictNulls | option_bits::kMapEntries);
  }

  // Pairs a nested target with a source of the same shape and plans the children through child(),
  // whose nodes collect in inner_. Dictionary and run-end targets are tested before encoded
  // sources, so one encoding can be rebuilt as another. Returns false without touching the members
  // when nothing pairs.
  RecordResult<bool> plan_nested() {
    const arrow::DataType& source = *source_;
    const DataTypeTag t = tag();
    const arrow::Type::type sid = source.id();
    const bool source_list = sid == arrow::Type::LIST || sid == arrow::Type::LIST_VIEW ||
                             sid == arrow::Type::LARGE_LIST || sid == arrow::Type::LARGE_LIST_VIEW ||
                             sid == arrow::Type::FIXED_SIZE_LIST;
    // Any of the five Arrow list layouts pairs with any list target, so a large list into a list
    // view is a List step with a planned item.
    if (is_serie_tag(t) && source_list) {
      // Two fixed sizes can be compared from the types alone: 3 items into 4 is refused here. A
      // variable list into a fixed size cannot be judged here, as its row lengths are not part of
      // the type.
      if (t == DataTypeTag::FixedSizeSerie && sid == arrow::Type::FIXED_SIZE_LIST) {
        const int size = static_cast<const arrow::FixedSizeListType&>(source).list_size();
        if (size != dtype().length()) {
          return unsupported_of(dtype(), "a fixed-size list of " + std::to_string(size) +
                                             " items holds a different row than one of " +
                                             std::to_string(dtype().length()) +
                                             " items, so it is a value change rather than a layout change");
        }
      }
      const auto& item = static_cast<const arrow::BaseListType&>(source).value_field();
      TM_ASSIGN_OR_RETURN(CastNode node,
                          child(dtype().item(), item->type(), item->metadata(), plain_word(), PathSegment::item()));
      inner_.push_back(std::move(node));
      // list_layout_ is a plain number in the node: 0 list, 1 large list, 2 list view, 3 large
      // list view and 4 fixed size. list_size_ has a meaning only with 4 and stays 0 otherwise.
      switch (t) {
        case DataTypeTag::Serie: list_layout_ = 0; break;
        case DataTypeTag::LargeSerie: list_layout_ = 1; break;
        case DataTypeTag::SerieView: list_layout_ = 2; break;
        case DataTypeTag::LargeSerieView: list_layout_ = 3; break;
        default:
          list_layout_ = 4;
          list_size_ = dtype().length();
          break;
      }
      set(CastStep::List);
      return true;
    }
    if (t == DataTypeTag::Struct && sid == arrow::Type::STRUCT) {
      if (target_type_->id() != arrow::Type::STRUCT) {
        return ArrowRecordError(rec::Unsupported{"struct", "validated target projected an unexpected Arrow datatype"});
      }
      const std::vector<std::shared_ptr<arrow::Field>>& fields = source.fields();
      std::span<const Field> children = dtype().children();
      // The result has one slot per target child, holding the index of the source field or
      // nothing. The loop follows the target's order, so reordered source fields are planned
      // correctly, and a source field that no child matches gets no plan.
      TM_ASSIGN_OR_RETURN(auto matches, reconcile_field_names(fields, children));
      const bool entries = (word_ & option_bits::kMapEntries) != 0;
      for (std::size_t i = 0; i < children.size(); ++i) {
        const Field& target_child = children[i];
        StructChildPlan plan;
        if (matches[i]) {
          std::uint64_t word = child_options(word_, target_child);
          // Child 0 of a map's entries is the key, and map keys may not be null in Arrow, so this
          // child alone gets strict nulls. child_options has just cleared both flags, which is why
          // the bit is set again.
          if (entries && i == 0) word |= option_bits::kStrictNulls;
          const auto& source_child = fields[*matches[i]];
          TM_ASSIGN_OR_RETURN(CastNode node, child(target_child, source_child->type(), source_child->metadata(), word,
                                                   PathSegment::name(target_child.small_name())));
          plan.source = *matches[i];
          // Must be read before the push. Only matched children have a node, so the index can lag
          // behind the child's position: with children a, b and c and no source for b, a gets node
          // 0 and c gets node 1.
          plan.node = inner_.size();
          inner_.push_back(std::move(node));
        } else {
          // A key cannot be filled with nulls or defaults as other children can, so its absence is
          // an error under either nullability option.
          if (entries && i == 0) return planner_incompatible("map key field is missing from the source entries Struct");
          const std::uint64_t word = child_options(word_, target_child);
          // Uses the child's word and not the parent's, because child_options may have cleared the
          // nullability byte. A nullable child passes even when the byte is 1.
          if (((word >> option_bits::kNullabilityShift) & 0xff) == 1 && !target_child.nullable()) {
            return ArrowRecordError(
                rec::RequiredField{path_text(extended(chain_, PathSegment::name(target_child.small_name()))),
                                   std::nullopt});
          }
          plan.missing = target_child;
          // The default is built during planning. If that fails, the error is not returned:
          // default_array stays empty and planning goes on with only `missing` set.
          if (!target_child.nullable()) {
            auto built = default_array(target_child);
            if (built.ok()) plan.default_array = std::move(*built);
          }
        }
        children_.push_back(std::move(plan));
      }
      target_fields_ = target_type_->fields();
      set(CastStep::Struct);
      return true;
    }
    if ((t == DataTypeTag::Map || t == DataTypeTag::SortedMap) && sid == arrow::Type::MAP) {
      if (target_type_->id() != arrow::Type::MAP) {
        return ArrowRecordError(rec::Unsupported{"map", "validated target projected an unexpected Arrow datatype"});
      }
      const auto& map = static_cast<const arrow::MapType&>(source);
      // Both flags are meant for the entries struct. kMapEntries is what makes the struct branch
      // treat child 0 as the key, and child_options removes it again below that level.
      const std::uint64_t word = plain_word() | option_bits::kStrictNulls | option_bits::kMapEntries;
      // For an Arrow map, value_field() is the entries struct of keys and items and not the item
      // alone. The child plan is therefore an ordinary Struct plan.
      TM_ASSIGN_OR_RETURN(CastNode node, child(dtype().entries(), map.value_field()->type(),
                                               map.value_field()->metadata(), word, PathSegment::entries()));
      inner_.push_back(std::move(node));
      keys_sorted_ = static_cast<const arrow::MapType&>(*target_type_).keys_sorted();
      // The entries field is taken from the source as declared, apart from the target's. It goes
      // into the node beside the source's sort flag, so both sides of the map are described there.
      auto declared = DataType::from_arrow(source);
      if (!declared.ok()) return ArrowRecordError::from_core(std::move(declared).error());
      source_entries_ = declared->entries();
      source_sorted_ = map.keys_sorted();
      // A map stores a single target field, the entries struct, while the struct and union
      // branches store all the fields of the target type.
      target_fields_ = {static_cast<const arrow::MapType&>(*target_type_).value_field()};
      set(CastStep::Map);
      return true;
    }
    if (t == DataTypeTag::Union && (sid == arrow::Type::SPARSE_UNION || sid == arrow::Type::DENSE_UNION)) {
      const auto& unions = static_cast<const arrow::UnionType&>(source);
      const bool dense = sid == arrow::Type::DENSE_UNION;
      // A sparse union pairs only with a sparse target and a dense one with a dense target.
      // Otherwise no step is set here, and the pair falls through to rule 14.
      if (dense == (dtype().union_mode() == UnionMode::Dense)) {
        if (target_type_->id() != arrow::Type::SPARSE_UNION && target_type_->id() != arrow::Type::DENSE_UNION) {
          return ArrowRecordError(rec::Unsupported{"union", "validated target projected an unexpected Arrow datatype"});
        }
        // Runs over the target's members, so each of them needs a source member with the same type
        // ID, while extra source members are simply not planned.
        for (const UnionMember& member : dtype().members()) {
          const int child_id = unions.child_ids()[static_cast<std::uint8_t>(member.type_id)];
          if (member.type_id < 0 || child_id == arrow::UnionType::kInvalidChildId) {
            return planner_incompatible("source union is missing target type ID " + std::to_string(member.type_id));
          }
          // A type ID is not a position, and child_ids translates one into the other. For a source
          // with IDs 5 and 7, ID 7 is child 1.
          const auto& source_member = unions.field(child_id);
          TM_ASSIGN_OR_RETURN(CastNode node, child(member.field, source_member->type(), source_member->metadata(),
                                                   plain_word(), PathSegment::union_member(member.type_id)));
          inner_.push_back(std::move(node));
          // type_ids_ and inner_ grow together, so entry i of each describes the same target
          // member.
          type_ids_.push_back(member.type_id);
        }
        target_fields_ = target_type_->fields();
        set(CastStep::Union);
        return true;
      }
    }
    if (t == DataTypeTag::Dictionary) {
      // A dictionary type holds only a value type, so a nullable field is made up around it to
      // give plan_node a target.
      const Field values("values", dtype().dictionary().value, true);
      if (sid == arrow::Type::DICTIONARY) {
        const auto& dict = static_cast<const arrow::DictionaryType&>(source);
        // Only the dictionary's values are planned. Their metadata is null because the source
        // field's extension entries belong to the column, not to the value type.
        TM_ASSIGN_OR_RETURN(CastNode node,
                            child(values, dict.value_type(), nullptr, plain_word(), PathSegment::dictionary_value()));
        inner_.push_back(std::move(node));
        set(CastStep::Dictionary);
        return true;
      }
      // The source is not a dictionary, so the whole column is cast to the value type first and
      // encoding follows. The metadata goes along, as the column keeps its meaning. A run-end
      // encoded int32 source into a dictionary of utf8 is decoded by this child plan, through the
      // last branch of this function.
      TM_ASSIGN_OR_RETURN(CastNode node, child(values, source_, metadata_, plain_word(), PathSegment::dictionary_value()));
      inner_.push_back(std::move(node));
      set(CastStep::ThenArrowCast);
      return true;
    }
    if (t == DataTypeTag::RunEndEncoded) {
      const Field& values = dtype().run_end().values;
      if (sid == arrow::Type::RUN_END_ENCODED) {
        const auto& ree = static_cast<const arrow::RunEndEncodedType&>(source);
        // As with dictionaries, only the values are planned, without the field's metadata.
        TM_ASSIGN_OR_RETURN(CastNode node,
                            child(values, ree.value_type(), nullptr, plain_word(), PathSegment::run_end_values()));
        inner_.push_back(std::move(node));
        set(CastStep::RunEnd);
        return true;
      }
      TM_ASSIGN_OR_RETURN(CastNode node, child(values, source_, metadata_, plain_word(), PathSegment::run_end_values()));
      inner_.push_back(std::move(node));
      set(CastStep::ThenArrowCast);
      return true;
    }
    if (sid == arrow::Type::DICTIONARY || sid == arrow::Type::RUN_END_ENCODED) {
      const ArrowType decoded = sid == arrow::Type::DICTIONARY
                                    ? static_cast<const arrow::DictionaryType&>(source).value_type()
                                    : static_cast<const arrow::RunEndEncodedType&>(source).value_type();
      // Removes one layer and plans the same target again. The path and the full option word are
      // kept, not plain_word(), because this is still the same level of the data. The null
      // metadata means that the decoded values are classified as Plain. Further layers are removed
      // by further recursion.
      TM_ASSIGN_OR_RETURN(CastNode node, plan_node(target_, decoded, nullptr, word_, chain_));
      inner_.push_back(std::move(node));
      intermediate_ = decoded;
      set(CastStep::ArrowCastThen);
      return true;
    }
    return false;
  }

  // Must run last and once, since it moves the collected members into the node.
  CastNode assemble() {
    CastNode node(target_);
    node.path = path_text(chain_);
    node.step = step_;
    node.source_type = source_;
    node.target_type = target_type_;
    node.safe = (word_ & 0xff) != 0;
    node.nullability = CastNullability(static_cast<CastNullability::Kind>((word_ >> option_bits::kNullabilityShift) & 1));
    node.representation =
        CastRepresentation(static_cast<CastRepresentation::Kind>((word_ >> option_bits::kRepresentationShift) & 1));
    node.strict_nulls = (word_ & option_bits::kStrictNulls) != 0;
    node.default_is_empty = default_is_empty(dtype());
    // These steps pass their values through or hand them to an inner node, so handling blanks here
    // as well would be wrong or done twice. For a dictionary of utf8 into int32 the outer
    // ArrowCastThen has blank_to_null false, and its inner node, planned from utf8, has it true.
    const bool structural = step_ == CastStep::Identity || step_ == CastStep::Dictionary ||
                            step_ == CastStep::ThenArrowCast || step_ == CastStep::ArrowCastThen ||
                            step_ == CastStep::RunEnd;
    // Utf8 into int32 gets true, because empty text is not a number. Utf8 into binary gets false,
    // because empty text is a value there.
    node.blank_to_null = is_text_arrow(peeled(*source_)) && !structural && !text_like_underlying(dtype());
    node.declared_source = std::move(declared_);
    node.reason = std::move(reason_);
    node.intermediate = std::move(intermediate_);
    node.target_fields = std::move(target_fields_);
    node.children = std::move(children_);
    node.type_ids = std::move(type_ids_);
    node.list_layout = list_layout_;
    node.list_size = list_size_;
    node.keys_sorted = keys_sorted_;
    node.source_entries = std::move(source_entries_);
    node.source_sorted = source_sorted_;
    node.inner = std::move(inner_);
    return node;
  }

  const Field& target_;
  const ArrowType& source_;
  const Metadata& metadata_;
  std::uint64_t word_;
  const Chain& chain_;

  // Filled at the start of plan(), before anything reads it. The members below are results of
  // choose() and plan_nested(), and each keeps its default unless the chosen step uses it.
  SourceSemantic semantic_;
  ArrowType target_type_;
  CastStep step_ = CastStep::Identity;
  std::optional<DataType> declared_;
  std::string reason_;
  ArrowType intermediate_;
  std::vector<std::shared_ptr<arrow::Field>> target_fields_;
  std::vector<StructChildPlan> children_;
  std::vector<std::int8_t> type_ids_;
  std::uint32_t list_layout_ = 0;
  std::int32_t list_size_ = 0;
  bool keys_sorted_ = false;
  std::optional<Field> source_entries_;
  bool source_sorted_ = false;
  // What it holds depends on the step: the matched children for Struct, found through
  // StructChildPlan::node; the members in the order of type_ids_ for Union; one node for lists,
  // maps and encodings; and nothing for the other steps.
  std::vector<CastNode> inner_;
};

}  // namespace

namespace {

std::optional<std::string_view> entry_of(const arrow::KeyValueMetadata* metadata, std::string_view key) {
  if (metadata == nullptr) return std::nullopt;
  const int at = metadata->FindKey(std::string(key));
  if (at < 0) return std::nullopt;
  return std::string_view(metadata->value(at));
}

// A column of an extension type that its field carries only as entries (a
// type of another library, such as pandas' periods and intervals) holds
// its storage under the extension's name and parameters: a value of
// another such extension, or of the same with other parameters, would be
// read under the target's meaning, and is refused.
RecordStatus check_foreign_extension(const Field& target, const arrow::KeyValueMetadata* source,
                                     const std::vector<value::canonical::PathSegment>& chain) {
  const std::optional<std::string_view> wanted = target.metadata().get_by_key(kArrowExtensionNameKey);
  const std::optional<std::string_view> given = entry_of(source, kArrowExtensionNameKey);
  // The check needs a name on both sides. A source without an extension name is accepted on its
  // storage alone, and a target without one makes no demand.
  if (!wanted || !given) return {};
  // Absent parameters equal empty ones. Otherwise the texts are compared exactly, so parameters
  // that mean the same but are written differently are refused.
  const std::string_view wanted_parameters = target.metadata().get_by_key(kArrowExtensionMetadataKey).value_or("");
  const std::string_view given_parameters = entry_of(source, kArrowExtensionMetadataKey).value_or("");
  if (*wanted == *given && wanted_parameters == given_parameters) return {};
  return planner_incompatible("field " + path_text(chain) + " of extension type " + quoted_form(*wanted) + " " +
                              quoted_form(wanted_parameters) + " cannot take values of extension type " +
                              quoted_form(*given) + " " + quoted_form(given_parameters) +
                              ": their values would be read under the other's meaning");
}

}  // namespace

// Entry point and recursion point in one: Planner comes back here for every child and decoded
// layer. The foreign extension check therefore runs at each level and always before planning
// starts.
RecordResult<CastNode> plan_node(const Field& target, const std::shared_ptr<arrow::DataType>& source_type,
                                 const std::shared_ptr<const arrow::KeyValueMetadata>& source_metadata,
                                 std::uint64_t option_word, const std::vector<value::canonical::PathSegment>& chain) {
  if (source_type->id() != arrow::Type::EXTENSION) {
    if (RecordStatus foreign = check_foreign_extension(target, source_metadata.get(), chain); !foreign.ok()) {
      return foreign.error();
    }
    return Planner(target, source_type, source_metadata, option_word, chain).plan();
  }
  // A type of Arrow's extension registry (Arrow's readers answer those typed
  // so) is planned as its storage under the extension entries of its field,
  // as the C data interface spells it; the executor reads its storage.
  const auto& extension = static_cast<const arrow::ExtensionType&>(*source_type);
  // The local pointer keeps the rewritten metadata alive for the whole recursive call, which takes
  // it by reference.
  const std::shared_ptr<const arrow::KeyValueMetadata> metadata =
      arrow_records::extension_spelled_metadata(extension, source_metadata);
  // Calls itself and not Planner, so a storage type that is again an extension is unwrapped too.
  return plan_node(target, extension.storage_type(), metadata, option_word, chain);
}

// Used by rule 14 to keep struct values away from Arrow's positional cast. It descends through
// lists, map entries, run-end values and union members, and for a union one member holding a
// struct is enough. A list of lists of structs therefore answers true.
bool contains_struct(const DataType& dtype) {
  switch (dtype.tag()) {
    case DataTypeTag::Struct: return true;
    case DataTypeTag::Serie:
    case DataTypeTag::SerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::LargeSerieView: return contains_struct(dtype.item().dtype());
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: return contains_struct(dtype.entries().dtype());
    case DataTypeTag::RunEndEncoded: return contains_struct(dtype.run_end().values.dtype());
    case DataTypeTag::Union:
      for (const UnionMember& member : dtype.members()) {
        if (contains_struct(member.field.dtype())) return true;
      }
      return false;
    default: return false;
  }
}

// True only when both ends are text or binary, no direct cast exists, and both halves of the route
// through binary do. Without the first test, unrelated types that Arrow can write to or read from
// binary could be joined into a cast of doubtful meaning.
bool needs_binary_hop(const arrow::DataType& source, const arrow::DataType& target) {
  const auto bytes_or_text = [](const arrow::DataType& t) { return is_binary_family_arrow(t) || is_text_arrow(t); };
  if (!bytes_or_text(source) || !bytes_or_text(target)) return false;
  if (can_cast(source, target)) return false;
  return can_cast(source, *arrow::binary()) && can_cast(*arrow::binary(), target);
}

// Derives the word for one struct child. The level flags are dropped for every child, and the
// nullability byte goes back to 0 for digest holders and transform columns. In plan_nested a
// missing child of that sort then gets a default instead of the RequiredField error, even when the
// parent's byte is 1.
std::uint64_t child_options(std::uint64_t option_word, const Field& child) {
  std::uint64_t word = option_word & ~(option_bits::kStrictNulls | option_bits::kMapEntries);
  const bool holder = (word & option_bits::kDigestHolderFollows) != 0 && child.is_digest_holder();
  // A `TRANSFORM:` declaration: any key of that namespace.
  bool transform = false;
  // The metadata is scanned only when the option says that transforms follow; without it, a
  // TRANSFORM: key has no effect.
  if ((word & option_bits::kTransformFollows) != 0) {
    for (const auto& entry : child.metadata_map()) {
      if (std::string_view(entry.first).starts_with("TRANSFORM:")) transform = true;
    }
  }
  // The literal is 64 bits wide so that the shift and the complement cover the whole option word
  // and leave the other options as they are.
  if (holder || transform) word &= ~(std::uint64_t{0xff} << option_bits::kNullabilityShift);
  return word;
}

}  // namespace tessmar::cast
