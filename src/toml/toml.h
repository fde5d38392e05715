// TOML documents: a reader that keeps every value's byte position and the
// source text of numbers and dates, and the writer of values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/decode_limits.h"
#include "codec/indent.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "error/error.h"

namespace tessmar {
namespace iobase {
class ByteReader;
}

class Scalar;

namespace iobase {
class ByteWriter;
}

namespace toml {

/// A date, a time of day or both, with an optional offset, as written.
struct DateTime {
  bool has_date = false;
  bool has_time = false;
  bool has_offset = false;
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  /// The fraction of the second in nanoseconds (digits past nine are dropped).
  std::uint32_t nanosecond = 0;
  /// How many fraction digits the text gave.
  std::uint32_t fraction_digits = 0;
  /// Minutes east of UTC; 0 with `has_offset` for "Z".
  std::int32_t offset_minutes = 0;
};

struct Entry;

/// One value of a TOML document. Texts are views into the document's text
/// or into its tree's own storage: the tree holds no text it can take from
/// the document, so the document's text must outlive it.
class Node {
 public:
  enum class Kind : std::uint8_t {
    String, Integer, Float, Boolean, OffsetDateTime, LocalDateTime, LocalDate, LocalTime, Array, Table,
  };

  Node() = default;
  Node(Kind kind, std::uint64_t offset) : kind_(kind), offset_(offset) {}

  Kind kind() const { return kind_; }
  /// Byte offset in the text where the value starts (a table: its first key or header).
  std::uint64_t offset() const { return offset_; }
  /// A string's decoded text; the source text of a number, boolean or date.
  std::string_view text() const { return text_; }
  std::int64_t integer() const { return kind_ == Kind::Integer ? payload_.integer : 0; }
  double number() const { return kind_ == Kind::Float ? payload_.number : 0; }
  bool boolean() const { return kind_ == Kind::Boolean && payload_.boolean; }
  /// The date-time of the four date-time kinds (all fields unset otherwise).
  const DateTime& datetime() const;
  /// An array's items, in order.
  std::span<const Node> items() const;
  /// A table's entries, in the order their keys were first written.
  std::span<const Entry> entries() const;
  /// A table's entry under a key, or null.
  const Node* find(std::string_view key) const;
  /// Where the key of a table's entry `i` starts.
  std::uint64_t key_offset(std::size_t i) const;

 private:
  friend class Parser;
  bool is_container() const { return kind_ == Kind::Array || kind_ == Kind::Table; }

  // The children of an array (nodes) or a table (entries), in storage of the
  // tree that owns them; tables past a few keys find them through an index
  // of open addressing (entry positions plus one, 0 for a free slot).
  struct Children {
    void* data;
    std::size_t size;
    std::size_t capacity;
    std::size_t* index;
    std::size_t index_slots;
  };
  union Payload {
    Payload() : children{nullptr, 0, 0, nullptr, 0} {}
    std::int64_t integer;
    double number;
    bool boolean;
    DateTime datetime;
    Children children;
  };

  Kind kind_ = Kind::Table;
  // Reading state: how the table or array came to be, so a document cannot
  // define one twice or extend what is closed.
  bool declared_ = false;     // by a header, or an element of an array of tables
  bool frozen_ = false;       // inline tables and arrays
  bool table_array_ = false;  // an array made by [[...]] headers
  std::uint32_t depth_ = 0;
  std::uint32_t dotted_section_ = 0;  // the section whose dotted keys made it; 0 otherwise
  std::uint64_t offset_ = 0;
  std::string_view text_;
  Payload payload_;
};

/// One entry of a table: its key, where the key starts, and its value.
struct Entry {
  std::string_view key;
  std::uint64_t key_offset = 0;
  Node value;
};

inline std::span<const Node> Node::items() const {
  if (kind_ != Kind::Array) return {};
  return {static_cast<const Node*>(payload_.children.data), payload_.children.size};
}

inline std::span<const Entry> Node::entries() const {
  if (kind_ != Kind::Table) return {};
  return {static_cast<const Entry*>(payload_.children.data), payload_.children.size};
}

inline std::uint64_t Node::key_offset(std::size_t i) const {
  const std::span<const Entry> all = entries();
  return i < all.size() ? all[i].key_offset : offset_;
}

/// A document's tree: the root table and the storage of every node below it
/// and of the texts that differ from the document's (escaped strings).
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Node& root() const { return root_; }
  /// The root table's entries and its look-up.
  std::span<const Entry> entries() const { return root_.entries(); }
  const Node* find(std::string_view key) const { return root_.find(key); }

 private:
  friend class Parser;
  struct Storage;
  Document();

  std::unique_ptr<Storage> storage_;
  Node root_;
};

/// Reads a TOML document (TOML 1.0) into its tree; a leading byte-order mark
/// is skipped. Nesting past 64 levels (the root table is level 1) fails with
/// "TOML nesting exceeds the parser hard limit of 64" at that container.
/// Failures are the codec error of format "toml" at the byte of the fault.
/// The tree holds views into `text`.
Result<Document> parse(std::string_view text);

/// The count of nodes one document's conversion has made, against its limits.
struct DecodeState {
  codec::DecodeLimits limits;
  std::uint64_t nodes = 1;
};

/// Counts one key or value against the node limit, at `position`.
Status count_node(DecodeState& state, std::uint64_t position);
/// Refuses a container at level `level` (the root table is level 1) past the
/// hard nesting limit or the limits' depth.
Status check_level(const DecodeState& state, std::uint64_t level, std::uint64_t position);

/// The tree of the one document of a text, after the checks a decode makes
/// first: the input length, UTF-8 with `utf8`, the document and node limits.
/// Converting it starts from `DecodeState{limits, 1}` at the root table.
Result<Document> read_document(std::string_view text, const codec::DecodeLimits& limits, bool utf8);

/// A float value's number: every NaN as the one quiet NaN; a finite
/// spelling beyond the f64 range refused.
Result<double> float_number(const Node& value, std::uint64_t position);
/// A table's struct (fields in name order), the table at level `depth` + 1;
/// every key and value counted as one node.
Result<Scalar> decode_table(DecodeState& state, const Node& table, std::uint64_t depth, std::uint64_t position);
/// A value found inside a container at level `depth`: text, i64, f64,
/// boolean, date32, time32/time64, datetime64 (naive, UTC or a fixed
/// offset; the unit from the fraction's value), serie or struct.
Result<Scalar> decode_value(DecodeState& state, const Node& value, std::uint64_t depth, std::uint64_t position);

/// The struct of a document's root table under the limits; checks neither
/// the input length nor UTF-8 (its callers do).
Result<Scalar> decode_with_limits(std::string_view text, const codec::DecodeLimits& limits = {});
/// A whole document read from a byte reader: at most `max_input_bytes` + 1
/// bytes are read, then the length and UTF-8 are tested.
Result<Scalar> decode_reader(iobase::ByteReader& reader, const codec::DecodeLimits& limits);
/// The one document of bytes, as a list (length and UTF-8 tested first).
Result<std::vector<Scalar>> decode_documents(std::string_view bytes, const codec::DecodeLimits& limits);
/// `decode_documents` of text known to be UTF-8.
Result<std::vector<Scalar>> decode_documents_text(std::string_view text, const codec::DecodeLimits& limits);

// The writer: one line per entry of the root record, every key a basic
// string, nested records inline tables, arrays the only values that may
// break over lines. No table headers, dotted or bare keys.

/// The most levels the reader takes: no written value lies deeper.
inline constexpr std::uint64_t kParserDepthLimit = 64;

/// Appends a text between double quotes with the escapes \b, \t, \n, \f,
/// \r, \" and \\, and \uXXXX (upper-case digits) for the other controls
/// below U+0020 and for U+007F; the rest as it is.
void write_basic_string(std::string_view text, std::string& out);
Status write_basic_string(iobase::ByteWriter& out, std::string_view text);

/// The TOML date-time of a date32, date64, time32, time64 or datetime64
/// value: a date of whole days, a time of day within the day, a naive, UTC
/// or fixed-offset instant; nothing for every other value, a named zone, and
/// a year outside 0 to 9999.
std::optional<DateTime> datetime_of(const Scalar& value);
/// The TOML text of a date-time: the fraction's trailing zeros trimmed, "Z"
/// for a zero offset.
std::string datetime_text(const DateTime& value);

/// The root a document writes, after the refusals: the value itself, or
/// the value a variant root decodes to.
class Root {
 public:
  explicit Root(const Scalar& value);
  explicit Root(std::unique_ptr<Scalar> decoded);
  Root(Root&&) noexcept;
  Root& operator=(Root&&) noexcept;
  ~Root();
  const Scalar& value() const { return *value_; }

 private:
  std::unique_ptr<Scalar> decoded_;
  const Scalar* value_;
};

/// Checks a whole document before any byte: the root a record (a struct, or
/// a map whose keys carry text), then every entry by `check_encodable` at
/// depth 1. A limit of 0 is refused.
Result<Root> encode_document(const Scalar& value, std::uint64_t limit);
/// Refuses what TOML cannot hold at `depth`: a null ("TOML cannot represent
/// null"), an integer outside i64 ("TOML integer exceeds i64"), a map key
/// without text ("TOML table keys must be strings") or two keys of the same
/// text ("TOML table keys must be unique"), contents at 65 levels or more
/// ("TOML nesting exceeds the parser limit") or past `limit`.
Status check_encodable(const Scalar& value, std::uint64_t depth, std::uint64_t limit);

// The value writers below exist for a `std::string`, appended to, and an
// `iobase::ByteWriter` (a charset writer among them), written whole.

/// Writes one value in TOML value syntax; with an indent unit (`unit` not
/// null) a non-empty array breaks over lines, `level` units before its
/// closing bracket. A refusal is `Codec` of format "toml" at 0; a sink
/// failure is the sink's error; what was written stays.
Status write_value(std::string& out, const Scalar& value, const std::string_view* unit, std::size_t level);
Status write_value(iobase::ByteWriter& out, const Scalar& value, const std::string_view* unit, std::size_t level);
/// "nan", "inf", "-inf", or the shortest digits with a point or an exponent.
Status write_float(std::string& out, double value);
Status write_float(iobase::ByteWriter& out, double value);
/// A time of day as a basic string, or its count when it has no text; a
/// zone other than the naive one is refused.
Status write_time_of_day(std::string& out, std::int64_t count, TimeUnit unit, Timezone zone);
Status write_time_of_day(iobase::ByteWriter& out, std::int64_t count, TimeUnit unit, Timezone zone);
/// A duration as a basic string of its ISO text, or its count; a zone other
/// than the naive one is refused.
Status write_duration(std::string& out, std::int64_t count, TimeUnit unit, Timezone zone);
Status write_duration(iobase::ByteWriter& out, std::int64_t count, TimeUnit unit, Timezone zone);

/// Appends the document of a value (checked first, limit 128): one line per
/// root entry, arrays broken over lines when the indent breaks lines (a
/// count, 0 included, or a tab; at most 16 spaces a level).
Status encode_to_vec(const Scalar& value, std::string& out, const codec::Indent& indent);
/// The same document, compact, into a byte writer (a charset writer among them).
Status write_document(const Scalar& value, iobase::ByteWriter& out);

}  // namespace toml
}  // namespace tessmar
