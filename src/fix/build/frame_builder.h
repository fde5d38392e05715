// The frame builder: the pending fields of one message under construction,
// the open repeating groups and what placing the pairs recorded, with the
// placement of one pair and the read of a numeric group by its counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "fix/build/pending.h"
#include "fix/codec/settings.h"
#include "fix/source_limits.h"
#include "scalar/scalar.h"
#include "version/version.h"

namespace tessmar::fix {
class FixRegistry;
class MsgType;
namespace group_plan {
struct GroupPlan;
}
}  // namespace tessmar::fix

namespace tessmar::fix::build {

/// How the pair being placed is noted in the arrival record.
enum class NoteState : std::uint8_t { NoteTag, NoteZero, Noted };

/// One repeating group open on the stack of a tag=value frame.
struct OpenGroup {
  std::string name;
  /// The member tags in member order; the first is the delimiter.
  std::vector<std::uint32_t> member_tags;
  std::optional<std::uint64_t> current;
  std::vector<std::uint32_t> seen;
  std::uint64_t base = 0;
};

/// A dotted name of the frame whose part after the first "." names a tagged
/// definition.
struct DottedName {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  std::string name;
  std::uint32_t tag = 0;
  bool invalid_text = false;
};

struct FrameBuilder {
  const FixRegistry* registry = nullptr;
  const codec::CodecSettings* codec = nullptr;
  const MsgType* definition = nullptr;
  std::optional<Version> version;
  bool segment_mode = false;
  std::size_t segment_start = 0;
  std::vector<PendingField> pending;
  std::vector<std::uint64_t> name_hashes;
  std::vector<std::int32_t> arrival;
  NoteState note = NoteState::Noted;
  std::vector<OpenGroup> groups;
  std::vector<DottedName> dotted;
  std::vector<msg::Anomaly> anomalies;
  std::optional<Error> first_clock_failure;
};

/// Places one pair: resolves its key, types its value and records it in the
/// pending fields. Never fails.
void place_pair(FrameBuilder& builder, std::string_view key, std::string_view value);

/// Places pairs in order: those whose value is a null spelling of the codec
/// skipped, each noted as its mark says, and the occurrences of a numeric
/// group read from the pairs after its counter. Never fails.
void place_pairs(FrameBuilder& builder, std::span<const codec::FramePair> pairs);

/// The pending field of a name: the held one, else a new one appended with a
/// copy of the field.
PendingField& pending_field_for(FrameBuilder& builder, const tessmar::Field& field, std::uint32_t tag,
                                bool carries_tag, const void* identity = nullptr);

/// The pending field of a name: the held one, else a new text field of the
/// name carrying no tag, its digits (when they are) ranking it by `tag`.
PendingField& pending_text_field(FrameBuilder& builder, std::string_view name, std::uint32_t tag);

/// Records a dotted name whose part after the first "." reaches a tagged
/// definition; for a clock's name, notes raw bytes that are no UTF-8.
void note_dotted_name(FrameBuilder& builder, const tessmar::Field& field, std::string_view raw);

/// Pushes a value: nothing becomes one, one becomes two, more grows.
void push_slot_value(PendingField& pending, Scalar value);
/// Sets the value at a position, padding with nulls up to it.
void set_slot_at(PendingField& pending, std::size_t position, Scalar value);

/// A text typed under a field with its null spellings, control characters
/// other than TAB and U+FFFD removed first; a refusal is null and an anomaly.
Scalar type_wire_text(FrameBuilder& builder, const tessmar::Field& field, const void* identity,
                      std::string_view raw, std::string_view text);

/// A text typed under the field of a tag key: as `type_wire_text` does,
/// except that the value of a length-prefixed data tag is typed as stated,
/// control characters kept.
Scalar type_tag_text(FrameBuilder& builder, const tessmar::Field& field, const void* identity, std::uint32_t tag,
                     std::string_view raw, std::string_view text);

/// Whether a text holds only what typing removes (control characters other
/// than TAB, U+FFFD): it states nothing a frame could carry again.
bool states_nothing(std::string_view text);

/// Whether a stated value is one of the codec's null spellings as it stands
/// or once typing has cleaned it (control characters other than TAB and
/// U+FFFD removed): no message then holds a text that its own emission could
/// not state again.
bool reads_as_null(const codec::CodecSettings& codec, std::string_view value);
/// The same for the value of a pair: a length-prefixed data tag's value only
/// as it stands, since typing keeps its control characters.
bool reads_as_null(const codec::CodecSettings& codec, std::string_view key, std::string_view value);

/// The folded form of an unknown key: ASCII lower case without spaces,
/// hyphens and underscores; the key itself when that leaves nothing or a
/// tag.
std::string folded_key(std::string_view key);

/// The key as UTF-8 with each invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
/// The bytes themselves when they are valid UTF-8, else their lossy form
/// written into `scratch`.
std::string_view utf8_view(std::string_view bytes, std::string& scratch);

/// Reads the occurrences of a numeric group from the pairs after its counter,
/// advancing `next` past every pair it consumes: a serie of ordered rows.
Scalar read_numeric_group(FrameBuilder& builder, const group_plan::GroupPlan& plan,
                          std::span<const codec::FramePair> pairs, std::size_t& next);

/// A clock value for a field: the field must be a nanosecond UTC clock
/// column; a text is typed (a declared null spelling is null, a refusal the
/// clock failure record), any other value must fit the column as it is.
Result<Scalar> clock_value(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t tag,
                           const Scalar& value);

/// States one captured fact unless the frame already did: a clock that does
/// not type becomes the first clock failure, a value that does not conform is
/// dropped.
void place_capture(FrameBuilder& builder, const tessmar::Field& field, const Scalar& value, std::uint32_t tag);

/// The note state of a pair's arrival mark.
NoteState note_of_mark(const codec::FramePair& pair);

/// The invalid record the first clock value that fails to type is kept as.
Error clock_failure_record(const tessmar::Field& field, std::string_view reason);

}  // namespace tessmar::fix::build
