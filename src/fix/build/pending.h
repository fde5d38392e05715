// The state of a message under construction: what a frame stated for each
// dictionary field it reached, and settling that into typed (field, value)
// pairs of the content row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix::build {

struct PendingField;

/// The values a frame stated for one field, in arrival order. Most fields
/// state one value, which is kept inline; a second moves them all into one
/// list. Reads see one contiguous run either way.
class PendingValues {
 public:
  PendingValues() = default;
  PendingValues(const PendingValues&) = default;
  PendingValues& operator=(const PendingValues&) = default;
  /// Leaves the source empty.
  PendingValues(PendingValues&& other) noexcept
      : one_(std::move(other.one_)), list_(std::move(other.list_)), held_(other.held_), spilled_(other.spilled_) {
    other.clear();
  }
  PendingValues& operator=(PendingValues&& other) noexcept {
    if (this != &other) {
      one_ = std::move(other.one_);
      list_ = std::move(other.list_);
      held_ = other.held_;
      spilled_ = other.spilled_;
      other.clear();
    }
    return *this;
  }

  std::size_t size() const { return spilled_ ? list_.size() : (held_ ? 1 : 0); }
  bool empty() const { return size() == 0; }
  Scalar* begin() { return spilled_ ? list_.data() : &one_; }
  Scalar* end() { return begin() + size(); }
  const Scalar* begin() const { return spilled_ ? list_.data() : &one_; }
  const Scalar* end() const { return begin() + size(); }
  Scalar& operator[](std::size_t at) { return begin()[at]; }
  const Scalar& operator[](std::size_t at) const { return begin()[at]; }
  Scalar& front() { return *begin(); }
  const Scalar& front() const { return *begin(); }
  Scalar& back() { return end()[-1]; }
  const Scalar& back() const { return end()[-1]; }

  void push_back(Scalar value) {
    if (!spilled_ && !held_) {
      one_ = std::move(value);
      held_ = true;
      return;
    }
    spill();
    list_.push_back(std::move(value));
  }
  void clear() {
    one_ = Scalar();
    held_ = false;
    list_.clear();
    spilled_ = false;
  }
  /// Grows with nulls or shrinks to `count` values.
  void resize(std::size_t count) {
    if (!spilled_ && count <= 1) {
      if (count == 0) one_ = Scalar();
      held_ = count == 1;
      return;
    }
    spill();
    list_.resize(count);
  }
  /// `count` copies of a value in place of what was held.
  void assign(std::size_t count, const Scalar& value) {
    clear();
    if (count == 1) {
      push_back(value);
    } else if (count > 1) {
      list_.assign(count, value);
      spilled_ = true;
    }
  }
  friend bool operator==(const PendingValues& a, const ScalarList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  /// The values as a list, leaving none.
  ScalarList take_list() {
    ScalarList out;
    if (spilled_) {
      out = std::move(list_);
    } else if (held_) {
      out.push_back(std::move(one_));
    }
    clear();
    return out;
  }

 private:
  void spill() {
    if (spilled_) return;
    if (held_) list_.push_back(std::move(one_));
    one_ = Scalar();
    held_ = false;
    spilled_ = true;
  }

  // While not spilled, `one_` holds the value when `held_`; once spilled,
  // every value is in `list_` and `one_` stays null.
  Scalar one_;
  ScalarList list_;
  bool held_ = false;
  bool spilled_ = false;
};

/// One occurrence of a repeating group: its members in arrival order.
using PendingOccurrence = std::vector<PendingField>;

/// What a frame stated for one field.
struct PendingField {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  /// The alternate spelling the values were stated under; none for the own name.
  std::optional<std::string> alias;
  /// Nothing (empty), one value, or the values of a repeated tag in arrival order.
  PendingValues values;
  /// A group's occurrences in frame order.
  std::vector<PendingOccurrence> occurrences;
  std::uint32_t tag = 0;
  bool carries_tag = false;
  bool is_group = false;
  /// The registry definition the field was copied from (the typing memo's
  /// key); null for a field made for an unknown key.
  const void* identity = nullptr;

  bool absent() const { return values.empty(); }
};

/// The unit that lands in a row.
struct SettledPair {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  Scalar value;
};

/// The pair a pending field settles into; the first member or entry-type
/// error of a group ends the whole field.
Result<SettledPair> settle_field(PendingField&& pending);

/// Settles a pending field into the row being built: the field and value
/// `settle_field` answers, appended to `fields` and `values`.
Status settle_into(PendingField&& pending, std::vector<tessmar::Field>& fields, ScalarList& values);

/// The field a repeated value or a group lands under: `field`'s name and
/// metadata over a serie of `item`, not nullable.
tessmar::Field repeated_field(const tessmar::Field& field, tessmar::Field item);

/// The name of the Struct one occurrence of a group forms: the item's name of
/// a serie or large serie, else the group's occurrence key.
std::string group_entry_name(const tessmar::Field& group);

}  // namespace tessmar::fix::build
