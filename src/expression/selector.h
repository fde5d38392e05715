// The select clause of the expression language in its least form: `*`,
// `* exclude (...)`, or a list of plain column names each with an optional
// alias. Richer terms are refused until the language is built; the merge
// keys of record options are one of these.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace arrow {
class Array;
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar {
class Field;
class HashSink;
}  // namespace tessmar

namespace tessmar::expression {

/// One projection: a plain column and the name it is given.
struct Projection {
  std::string column;
  std::optional<std::string> alias;

  /// The canonical text of the projection's term: the column name.
  const std::string& to_text() const { return column; }
  /// The output name: the alias, else the column.
  const std::string& name() const { return alias ? *alias : column; }
  /// The projection as a select clause spells it ("a", "a as b").
  std::string display() const;

  /// A projection from its text: a name, optionally "as" and an alias.
  [[nodiscard]] static Result<Projection> parse(std::string_view text);

  friend bool operator==(const Projection&, const Projection&) = default;
};

class BoundSelector;

/// A select clause: projections and excluded names, both shared between
/// copies; both empty is `*`.
class Selector {
 public:
  /// `*`: every column.
  Selector() = default;
  /// The plain columns in order, none aliased.
  Selector(std::initializer_list<std::string_view> columns);  // NOLINT: keys are written as lists
  /// The projections in order (empty: `*`).
  explicit Selector(std::vector<Projection> projections, std::vector<std::string> excluded = {});

  /// The clause a text spells, "select" first or not; a term other than a
  /// column name is refused as unsupported naming the expression language.
  [[nodiscard]] static Result<Selector> parse(std::string_view text);
  /// The text of a select clause, as `parse`.
  [[nodiscard]] static Result<Selector> from_value(std::string_view text) { return parse(text); }
  /// A sequence of projections, each read by `Projection::parse`; the empty
  /// sequence is `*`.
  [[nodiscard]] static Result<Selector> from_value(std::span<const std::string> projections);

  /// The projections in order; none for `*`.
  std::span<const Projection> projections() const;
  /// The names `* exclude (...)` leaves out.
  std::span<const std::string> excluded() const;
  /// Whether the clause names no projection (`*`, with exclusions or not).
  bool empty() const { return projections().empty(); }
  std::size_t size() const { return projections().size(); }

  /// The projections whose column equals none of `names` (ASCII case
  /// ignored, aliases not consulted), in order, and no exclusions; the same
  /// shared projections when none is left out.
  Selector without_columns(std::span<const std::string> names) const;

  /// The clause's text, which `parse` reads back equal: "*",
  /// "* exclude (a, b)" or the projections joined by ", ".
  std::string display() const;
  /// The stable feed: the projections (column, alias), then the excluded names.
  void hash(HashSink& sink) const;

  /// The clause resolved against a record root (a struct whose children are
  /// the columns): `*` takes every column, `* exclude (...)` the others, a
  /// list the named columns (exact name first, else the one column equal in
  /// ASCII case). A name the root lacks, an exclusion of one, a root that is
  /// no struct and two outputs of one name (ASCII case folded) are refused.
  [[nodiscard]] Result<BoundSelector> bind(const Field& root) const;

  friend bool operator==(const Selector& a, const Selector& b);

 private:
  std::shared_ptr<const std::vector<Projection>> projections_;
  std::shared_ptr<const std::vector<std::string>> excluded_;
};

/// One output column of a bound clause: the root column it reads and its name.
struct BoundProjection {
  int column = 0;
  std::string name;
};

/// A clause bound against a root: the root's schema, the output root (the
/// selected children under their output names, in order) and whether the
/// clause is the identity (every column in order, none renamed).
class BoundSelector {
 public:
  BoundSelector(std::shared_ptr<const arrow::Schema> input, std::shared_ptr<const Field> output,
                std::vector<BoundProjection> projections, bool identity);

  const std::shared_ptr<const arrow::Schema>& input_schema() const { return input_; }
  const Field& output_root() const { return *output_; }
  std::span<const BoundProjection> projections() const { return projections_; }
  bool is_identity() const { return identity_; }

  /// The output columns for a batch of the bound schema, in projection order;
  /// a column the batch lacks, or holds with another type, is refused with
  /// "expected every value to fit the required column " and its name.
  [[nodiscard]] Result<std::vector<std::shared_ptr<arrow::Array>>> apply_batch(const arrow::RecordBatch& batch) const;

 private:
  std::shared_ptr<const arrow::Schema> input_;
  std::shared_ptr<const Field> output_;
  std::vector<BoundProjection> projections_;
  bool identity_ = false;
};

}  // namespace tessmar::expression
