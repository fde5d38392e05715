// The struct layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "serie/serie.h"
#include "serie/validity.h"

namespace tessmar {

struct FieldSegment;

/// Tag 67: one column per child field in order, the field, the optional validity and the row count.
struct StructSerie {
  std::vector<Serie> children;
  FieldRef field;
  std::optional<Bitmap> validity;
  std::uint64_t len = 0;

  /// The values of child i of canonical struct rows, one per row: a row's
  /// item i, a null row's placeholder (built once; its failure answered).
  static Result<ScalarList> child_rows(const FieldRef& field, std::size_t i, const ScalarList& rows);
  /// The struct's check step: every child's `Serie::check_splice` on its
  /// values of the rows, in child order; the first refusal.
  static Status check_splice(const StructSerie& layout, std::uint64_t start, std::uint64_t end,
                             const ScalarList& rows);
  /// The struct's write step after `check_splice`: every child prepared
  /// before any is written, then the validity and the row count.
  static void write_splice(StructSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows);
  /// Sets one cell: the row check, a null row refused, then the path's first
  /// step names a child (exact name); further steps go into that child,
  /// which must itself be a record column; the last child takes `Serie::set`.
  /// Errors are `InvalidRecord` at the struct's name.
  static Status set_cell(StructSerie& layout, std::span<const FieldSegment> steps, std::uint64_t index,
                         Scalar value);
  /// Replaces the child of the same field name in place, or appends it with
  /// its field. A schema-free run, or a child of another row count, is
  /// refused; a refusal changes nothing.
  static Status set_child(StructSerie& layout, Serie child);
  /// A new layout without the child of that exact name, sharing every other
  /// child, the validity and the row count; an unknown name is refused with
  /// the name quoted. The layout is not changed.
  static Result<StructSerie> without_child(const StructSerie& layout, std::string_view name);
  /// The Arrow struct array of the children's arrays and the validity; no
  /// children give a struct array of no fields of `len` rows.
  static std::shared_ptr<::arrow::Array> to_array(const StructSerie& layout);
};

namespace serie {
class PreparedWrite;
}  // namespace serie

namespace serie::structure {
/// The field of child i of a struct field, sharing the struct field.
FieldRef child_field(const FieldRef& field, std::size_t i);
/// The `serie` scalar of a row's child values in child order, or the null
/// scalar for a null row, after the row check.
Result<Scalar> get(const StructSerie& layout, std::uint64_t row);
/// Whether a row is null, after the row check.
Result<bool> is_null(const StructSerie& layout, std::uint64_t row);
/// Every child cut to the window, the validity likewise, after the window check.
Result<StructSerie> slice(const StructSerie& layout, std::uint64_t offset, std::uint64_t count);
/// The Arrow struct array of the children's arrays, validated.
std::shared_ptr<::arrow::Array> to_array(const StructSerie& layout);
/// The values of child i across the rows: a `struct` row gives its member of
/// the child's name, a sequence row (a map entry) its item i, any other row
/// the child's filler (`union_::filler`), whose error is answered.
Result<ScalarList> member_rows(const StructSerie& layout, const ScalarList& rows, std::size_t i);
/// Every child's splice check on its members of the rows.
Status check_splice(const StructSerie& layout, std::uint64_t start, std::uint64_t end, const ScalarList& rows);
/// Replaces rows start to end - 1 in every child and the validity (a row
/// that is neither a `struct` nor a sequence is null). Run after `check_splice`.
void splice(StructSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows);
/// `splice` in two steps: every child and the validity prepared now, all
/// written at `commit`.
std::unique_ptr<PreparedWrite> prepare_splice(StructSerie& layout, std::uint64_t start, std::uint64_t end,
                                              ScalarList rows);
/// Appends sources[i] to targets[i] in order with `Serie::append_in_place`
/// (empty sources are skipped; sources.size() <= targets.size()). All or
/// none: when one answers false or throws, the targets appended before are
/// cut back to their old rows, then false is answered or the throw passes on.
bool append_children(std::vector<Serie>& targets, std::span<const Serie> sources);
/// The struct arm of `Serie::append_in_place`, on a record held exclusively:
/// other's children join this record's by position (children beyond this
/// record's count are ignored), then its validity and row count. False,
/// nothing changed, when other has fewer children or a child refuses.
bool append(StructSerie& layout, const StructSerie& other);

/// `StructSerie::set_cell` on a record column made its own first; any other
/// column is the not-a-record error ("holds no cell").
Status set_cell(Serie& serie, std::span<const FieldSegment> steps, std::uint64_t index, Scalar value);
/// `StructSerie::set_child` on a record column made its own first; any other
/// column is the not-a-record error ("holds no child").
Status set_child(Serie& serie, Serie child);
/// The record column without the child of that name (`StructSerie::without_child`).
Result<Serie> without_child(const Serie& serie, std::string_view name);
}  // namespace serie::structure

}  // namespace tessmar
