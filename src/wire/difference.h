// The differences between two data types or two fields as a lazy stream of
// terminal lines, and the texts of those lines. Both trees are walked side by
// side, depth first; children are entered only when the stream reaches them,
// and children both sides literally share are never entered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar::wire {

/// "✓ equal": what a joined report of no line says when asked to.
inline constexpr std::string_view kEqualMarker = "\u2713 equal";

/// "≠ {path}: {left} → {right}": an attribute with another value on the right.
std::string changed_line(std::string_view path, std::string_view left, std::string_view right);
/// "+ {path}: {value}": an element only the right side has.
std::string added_line(std::string_view path, std::string_view value);
/// "− {path}: {value}" (a minus sign, not a hyphen): an element only the left side has.
std::string deleted_line(std::string_view path, std::string_view value);

/// The changed line of a time zone: each side as Timezone("name").
std::string difference_line(std::string_view path, Timezone left, Timezone right);
/// The changed line of a union mode: "sparse" or "dense".
std::string difference_line(std::string_view path, UnionMode left, UnionMode right);
/// The changed line of a temporal unit or interval layout: "ms", "year_month", ...
std::string difference_line(std::string_view path, TimeUnit left, TimeUnit right);
/// The changed line of a signed 32-bit value (a fixed-size serie's length).
std::string difference_line(std::string_view path, std::int32_t left, std::int32_t right);
/// The changed line of a count (a number of children).
std::string difference_line(std::string_view path, std::uint64_t left, std::uint64_t right);

/// The stream of difference lines between two data types or two fields. It
/// owns what it still has to compare (shared by reference count), never fails,
/// and does the work of at most one line per call, plus skipping equal
/// elements; its state grows with the nesting depth, not with list lengths.
class Differences {
 public:
  /// The stream between two data types; empty when `DataType::quick_eq` holds.
  static Differences datatypes(const DataType& left, const DataType& right, bool with_metadata);
  /// The stream between two fields; empty when `Field::quick_eq` holds.
  static Differences fields(const Field& left, const Field& right, bool with_metadata);

  /// The next line, or none once the stream is exhausted (and none ever after).
  std::optional<std::string> next_line();
  /// Every remaining line, separated by one line feed, none at the end; with
  /// no line at all, the equal marker when `return_equal`, else the empty text.
  std::string join(bool return_equal);

  /// How many pairs of elements (fields, data types, list positions, metadata
  /// entries) the stream has looked at so far: the measure of its work.
  std::size_t examined() const { return examined_; }

 private:
  struct FieldPair {
    std::string path;
    Field left;
    Field right;
  };
  struct DataTypePair {
    std::string path;
    DataType left;
    DataType right;
  };
  /// Each side's next entry is at its position in the shared, unchanging map.
  struct MetadataEntries {
    std::string path;
    FieldMetadata left;
    FieldMetadata right;
    std::size_t left_next = 0;
    std::size_t right_next = 0;
  };
  /// The struct types hold the child lists alive.
  struct StructFieldList {
    std::string path;
    DataType left;
    DataType right;
    std::size_t position = 0;
    std::uint8_t stage = 0;
  };
  struct UnionMemberList {
    std::string path;
    DataType left;
    DataType right;
    std::size_t position = 0;
    std::uint8_t stage = 0;
  };
  using DiffTask = std::variant<FieldPair, DataTypePair, MetadataEntries, StructFieldList, UnionMemberList>;

  explicit Differences(bool with_metadata) : with_metadata_(with_metadata) {}

  // Both build the child path only for a pair they push.
  void push_datatype_pair(const DataType& left, const DataType& right, std::string_view parent, std::string_view key);
  void push_field_pair(const Field& left, const Field& right, std::string_view parent, std::string_view key);
  void expand(FieldPair task);
  void expand(DataTypePair task);
  void expand(MetadataEntries task);
  void expand(StructFieldList task);
  void expand(UnionMemberList task);

  std::vector<DiffTask> tasks_;
  std::deque<std::string> lines_;
  bool with_metadata_;
  std::size_t examined_ = 0;
};

}  // namespace tessmar::wire
