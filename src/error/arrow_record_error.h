// The error of Arrow materialisation and casting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "error/error.h"

namespace arrow {
class Status;
}  // namespace arrow

namespace tessmar {

/// Why reserving memory failed.
enum class AllocationFailure : std::uint8_t {
  CapacityOverflow,  ///< the computed capacity exceeded the collection's maximum
  AllocatorError,    ///< the memory allocator returned an error
};

/// The kinds of Parquet library failure a record error carries: its general
/// and end-of-input errors (shown as "Parquet error: " and "EOF: " before the
/// message), and one whose text the library already composed.
enum class ParquetFailure : std::uint8_t { General, Eof, Library };

/// The kinds of `ArrowRecordError`, numbered in their fixed order.
enum class ArrowRecordErrorKind : std::uint64_t {
  Core = 0,
  Arrow = 1,
  Unsupported = 2,
  InvalidValue = 3,
  RequiredField = 4,
  SchemaMismatch = 5,
  InvalidRootField = 6,
  PhysicalLimit = 7,
  Allocation = 8,
  Internal = 9,
  IncompatibleSchema = 10,
  External = 11,
};

namespace rec {
struct Core { Error error; };
struct Arrow { ArrowError error; };
struct Unsupported { StaticText kind; std::string reason; };
struct InvalidValue { std::string path; std::string expected; std::string actual; };
struct RequiredField { std::string path; std::optional<std::uint64_t> nulls; };
struct SchemaMismatch { std::optional<std::uint64_t> index; std::string path; std::string diff; };
struct InvalidRootField {
  StaticText role;
  std::optional<std::string> url;
  std::string name;
  std::string expected;
  std::string actual;
};
struct PhysicalLimit { StaticText kind; std::uint64_t limit; std::uint64_t actual; };
struct Allocation { StaticText context; std::uint64_t requested; AllocationFailure source; };
struct Internal { StaticText site; };
struct IncompatibleSchema { std::string message; };
struct External { std::shared_ptr<const BoxedError> error; };
}  // namespace rec

using ArrowRecordErrorPayload =
    std::variant<rec::Core, rec::Arrow, rec::Unsupported, rec::InvalidValue, rec::RequiredField,
                 rec::SchemaMismatch, rec::InvalidRootField, rec::PhysicalLimit,
                 rec::Allocation, rec::Internal, rec::IncompatibleSchema, rec::External>;

/// The error of building record batches, casting columns and charging the
/// materialisation budget. Converts into a core `Error` by one fixed rule.
class ArrowRecordError {
 public:
  template <class P, class = std::enable_if_t<
                         std::is_constructible_v<ArrowRecordErrorPayload, std::decay_t<P>>>>
  ArrowRecordError(P&& payload)  // NOLINT
      : payload_(std::make_shared<const ArrowRecordErrorPayload>(std::forward<P>(payload))) {}

  /// A core error met while materialising (kind `Core`).
  static ArrowRecordError from_core(Error error) { return rec::Core{std::move(error)}; }
  /// The record error a failed Arrow status stands for: the record error or
  /// core error it carries (see `record_error_status`) comes back as itself,
  /// any other status becomes the `Arrow` kind. Never fails.
  static ArrowRecordError from_arrow_error(const arrow::Status& status);
  /// The same rule under the name the stream failures of writers take.
  static ArrowRecordError from_boxed(const arrow::Status& status) { return from_arrow_error(status); }
  /// A Parquet library failure, boxed as `External` and shown as its own
  /// message (its core error is then of the Arrow kind).
  static ArrowRecordError from_parquet(ParquetFailure kind, std::string message);

  ArrowRecordErrorKind kind() const {
    return static_cast<ArrowRecordErrorKind>(payload_->index());
  }
  const ArrowRecordErrorPayload& payload() const { return *payload_; }
  template <class P>
  const P* as() const { return std::get_if<P>(payload_.get()); }

  /// The display text users read.
  std::string display() const;
  /// A structural rendering for diagnostics.
  std::string debug() const;
  /// The display text of the error this one wraps: the core error of `Core`,
  /// the library error of `Arrow`, the reservation failure of `Allocation`,
  /// the boxed error of `External`; none for the other kinds.
  std::optional<std::string> source() const;

  /// Into a core `Error`: `Core` gives the carried error, `Arrow` the same
  /// Arrow error, every other kind an Arrow external error boxing this one.
  Error into_error() const;

 private:
  std::shared_ptr<const ArrowRecordErrorPayload> payload_;
};

/// `Error::from_arrow_record`.
inline Error error_from_arrow_record(const ArrowRecordError& e) { return e.into_error(); }

/// The text of an allocation failure.
std::string allocation_failure_text(AllocationFailure failure);

}  // namespace tessmar
