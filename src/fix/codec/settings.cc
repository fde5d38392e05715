#include "fix/codec/settings.h"

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/direction.h"
#include "fix/msgtype.h"
#include "fix/registry.h"
#include "mime_type/line_class.h"
#include "parallel/processors.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix::codec {

namespace {

tessmar::Field field_of_tag(const FixRegistry& registry, std::uint32_t tag, std::string_view name) {
  if (const tessmar::Field* found = registry.field_by_tag(tag)) return *found;
  FieldMetadata metadata;
  metadata.insert("FIX:tag", std::to_string(tag));
  return tessmar::Field(SmallString(name), DataType(DataTypeTag::Utf8String), false, std::move(metadata));
}

bool space_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The registry's field for a tag, non-nullable; a UTF-8 text field of the
// name carrying the tag when it holds none.
tessmar::Field codec_field(const FixRegistry& registry, std::uint32_t tag, std::string_view name) {
  tessmar::Field field = field_of_tag(registry, tag, name);
  field.set_nullable(false);
  return field;
}

std::shared_ptr<const std::vector<std::string>> normalised(const FixCodec& codec, std::span<const std::string> codes) {
  if (!codec.registry) return std::make_shared<const std::vector<std::string>>(codes.begin(), codes.end());
  return msgtype::msgtype_set(*codec.registry, codes);
}

}  // namespace

FixCodec default_codec(std::shared_ptr<const FixRegistry> registry) {
  FixCodec codec;
  codec.beginstring = codec_field(*registry, 8, "beginstring");
  codec.directions = FixDirections::compile(*registry);
  codec.direction = codec.directions->field();
  codec.direction_pin = codec.directions->send();
  codec.registry = std::move(registry);
  codec.null_values.assign(std::begin(kDefaultNullValues), std::end(kDefaultNullValues));
  codec.capture_names = std::make_shared<const std::vector<std::string>>();
  codec.captures = std::make_shared<const std::vector<CaptureTarget>>();
  codec.include_msgtypes = std::make_shared<const std::vector<std::string>>();
  codec.exclude_msgtypes = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"0", "1", "unknown"});
  codec.threads = static_cast<std::size_t>(std::max<std::uint64_t>(parallel::available_processors(), 1));
  return codec;
}

Status with_direction(FixCodec& codec, std::string_view text) {
  if (!codec.directions) {
    if (!codec.registry) return Error(err::Parse{"msgdirection", 0, "one of S, R"});
    codec.directions = FixDirections::compile(*codec.registry);
  }
  TM_ASSIGN_OR_RETURN(codec.direction_pin, codec.directions->pin(text));
  return Status();
}

Status with_default_sending_time(FixCodec& codec, const Scalar& value) {
  const DataType expected = DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
  if (value.kind() == ScalarKind::DateTime64) {
    const auto temporal = value.as_temporal();
    const auto zone = value.as_timezone();
    if (temporal && temporal->second == TimeUnit::Nanosecond && zone && *zone == Timezone::utc()) {
      codec.default_sending_time = temporal->first;
      return Status();
    }
  }
  return Error(err::InvalidRecord{"default_sending_time", "expected " + expected.display() + ", got " + value.debug()});
}

void with_include_msgtypes(FixCodec& codec, std::span<const std::string> codes) {
  codec.include_msgtypes = normalised(codec, codes);
  if (!codec.exclude_stated) codec.exclude_msgtypes = std::make_shared<const std::vector<std::string>>();
}

void with_exclude_msgtypes(FixCodec& codec, std::span<const std::string> codes) {
  codec.exclude_msgtypes = normalised(codec, codes);
  codec.exclude_stated = true;
}

CaptureTarget resolve_capture_name(const FixCodec& codec, std::string_view name) {
  static constexpr std::string_view kContext[] = {
      "currunix",  "creaunix",   "execunix",    "recdunix",      "exprtime",      "prevunix",
      "snapunix",  "curruuid",   "crossuuid",   "crosscode",     "currhashcode",  "crosshashcode",
      "prevuuid",  "seqnum",     "srcuuids",    "state"};
  CaptureTarget target;
  if (string::names_match_loosely(name, "beginstring")) {
    target.kind = CaptureTarget::Kind::Version;
    target.tag = 8;
    return target;
  }
  for (const std::string_view context : kContext) {
    if (string::names_match_loosely(name, context)) {
      target.kind = CaptureTarget::Kind::Context;
      return target;
    }
  }
  if (!codec.registry) return target;
  const tessmar::Field* field = codec.registry->field_by_name(name);
  if (field == nullptr) return target;
  const auto tag = field->metadata().get_by_key("FIX:tag");
  const auto number = tag ? catalog::parse_tag(*tag) : std::nullopt;
  if (!number || *number == 65026) return target;
  target.kind = CaptureTarget::Kind::Field;
  target.field = field;
  target.tag = static_cast<std::uint32_t>(*number);
  return target;
}

void with_capture_names(FixCodec& codec, std::vector<std::string> names) {
  std::vector<CaptureTarget> targets;
  targets.reserve(names.size());
  for (const std::string& name : names) targets.push_back(resolve_capture_name(codec, name));
  codec.capture_names = std::make_shared<const std::vector<std::string>>(std::move(names));
  codec.captures = std::make_shared<const std::vector<CaptureTarget>>(std::move(targets));
}

void with_snapshot_ns(FixCodec& codec, std::int64_t width) {
  if (width <= 0) {
    codec.snapshot_ns.reset();
  } else {
    codec.snapshot_ns = width;
  }
}

CodecSettings CodecSettings::for_registry(std::shared_ptr<const FixRegistry> registry) {
  CodecSettings settings;
  settings.beginstring = field_of_tag(*registry, 8, "BeginString");
  settings.direction = field_of_tag(*registry, 385, "MsgDirection");
  settings.registry = std::move(registry);
  return settings;
}

bool is_codec_null(const CodecSettings& codec, std::string_view value) {
  if (codec.null_values.empty()) return false;
  while (!value.empty() && space_ascii(value.front())) value.remove_prefix(1);
  while (!value.empty() && space_ascii(value.back())) value.remove_suffix(1);
  for (const std::string& spelling : codec.null_values) {
    if (spelling.size() != value.size()) continue;
    bool equal = true;
    for (std::size_t at = 0; at < value.size() && equal; ++at) equal = lower_ascii(spelling[at]) == lower_ascii(value[at]);
    if (equal) return true;
  }
  return false;
}

namespace {

// The pairs of a plain frame cut, borrowed from the cut bytes.
class BorrowedPairs final : public mime_type::line::TokenSink {
 public:
  BorrowedPairs(std::string_view bytes, SplitFrame& out) : bytes_(bytes), out_(out) {}
  void token(const mime_type::line::TokenSpan& span) override {
    out_.pairs.push_back({bytes_.substr(span.key_start, span.key_end - span.key_start),
                          bytes_.substr(span.value_start, span.value_end - span.value_start)});
  }
  void unread(std::size_t start, std::size_t end) override { out_.malformed.push_back(bytes_.substr(start, end - start)); }

 private:
  std::string_view bytes_;
  SplitFrame& out_;
};

}  // namespace

SplitFrame split_frame(std::string_view bytes, char separator) {
  // The line cutter's frame walk at a separator the caller states, each
  // segment read plainly at its first "=".
  SplitFrame split;
  BorrowedPairs sink(bytes, split);
  const mime_type::line::FrameStart frame{0, mime_type::line::SeparatorClass::Byte, separator,
                                          mime_type::line::KeyKind::Numeric};
  mime_type::line::cut_frame(bytes, frame, mime_type::line::SegmentReading::Plain, sink);
  return split;
}

const MsgType* message_definition(const FixRegistry& registry, std::string_view spelling) {
  const auto& entries = registry.catalog.entries;
  if (const auto found = registry.catalog.code_index.find(spelling); found != registry.catalog.code_index.end()) {
    return found->second < entries.size() ? entries[found->second].message.get() : nullptr;
  }
  const tessmar::Field* field = registry.msgtype_by_code(spelling);
  if (field == nullptr) return nullptr;
  for (const CatalogEntry& entry : registry.catalog.entries) {
    if (&entry.field == field) return entry.message.get();
  }
  return nullptr;
}

FramePairs frame_pairs(const CodecSettings& codec, std::span<const BorrowedPair> pairs) {
  FramePairs out;
  out.pairs.reserve(pairs.size());
  for (const BorrowedPair& pair : pairs) {
    out.pairs.push_back({pair.key, pair.value, 0, true});
    if (!out.msgtype && pair.key == "35") out.msgtype = std::string(pair.value);
  }
  if (out.msgtype && codec.registry) out.definition = message_definition(*codec.registry, *out.msgtype);
  return out;
}

}  // namespace tessmar::fix::codec
