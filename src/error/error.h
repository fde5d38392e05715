// The one error value of the core library and the Result type that carries it.
//
// Every fallible core operation answers `Result<T>`: its value or an `Error`.
// Errors travel up unchanged as values; nothing is thrown across core layers.
// The binding layer turns them into Python exceptions in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessmar {

/// A text fixed in the program (a string literal or a table entry that lives
/// for the whole run). The error refers to it and never copies or frees it.
class StaticText {
 public:
  constexpr StaticText() = default;
  template <std::size_t N>
  consteval StaticText(const char (&literal)[N]) : view_(literal, N - 1) {}  // NOLINT
  /// For texts held in static tables: the caller vouches for their lifetime.
  static constexpr StaticText from_static(std::string_view text) {
    StaticText t;
    t.view_ = text;
    return t;
  }
  constexpr std::string_view view() const { return view_; }
  constexpr operator std::string_view() const { return view_; }  // NOLINT
  friend constexpr bool operator==(StaticText a, StaticText b) { return a.view_ == b.view_; }

 private:
  std::string_view view_;
};

/// The kinds of `Error`, numbered in their fixed order.
enum class ErrorKind : std::uint16_t {
  EmptyMetadataKey = 0,
  DuplicateMetadataKey = 1,
  InvalidMetadataValue = 2,
  UnknownDataType = 3,
  InvalidDataType = 4,
  InvalidRecord = 5,
  InvalidArithmetic = 6,
  ArithmeticOverflow = 7,
  DivisionByZero = 8,
  InexactArithmetic = 9,
  Parse = 10,
  Json = 11,
  Codec = 12,
  Absent = 13,
  Conflict = 14,
  Unsupported = 15,
  InvalidSecret = 16,
  NotAtomic = 17,
  Remote = 18,
  Io = 19,
  Arrow = 20,
  Iceberg = 21,
};

/// Number of error kinds.
inline constexpr std::size_t kErrorKindCount = 22;

/// The name of a kind as the debug form writes it ("InvalidDataType").
std::string_view error_kind_name(ErrorKind kind);

/// The JSON reader's error: a message and a 1-based position (line 0 when unknown).
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  /// "{message} at line {line} column {column}", or the message alone when line is 0.
  std::string display() const;
};

/// The platform kinds of an input-output error.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  TimedOut,
  WouldBlock,
  BrokenPipe,
  NotConnected,
  OutOfMemory,
  Unsupported,
  Other,
};

/// An operating-system input-output error: a kind and either an errno or a message.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_errno = 0;  ///< 0 when the error carries a message instead
  std::string message;

  /// The error of an operating-system error number; the kind is derived from it.
  static IoError from_errno(int os_errno);
  /// An error of a kind with a message of its own.
  static IoError with_message(IoKind kind, std::string message);
  /// The operating system's text ("No such file or directory (os error 2)") or the message.
  std::string display() const;
};

/// The error of the Arrow library, as text: its status code name and message.
struct ArrowError {
  std::string code;     ///< "Invalid", "IOError", "External error", ... (empty: message alone)
  std::string message;
  /// "{code}: {message}", or the message alone when there is no code.
  std::string display() const;
  /// The external-error variant that boxes another error's text.
  static ArrowError external(std::string text) { return {"External error", std::move(text)}; }
};

/// A boxed, type-erased, thread-safe error (the source of an Iceberg error).
class BoxedError {
 public:
  virtual ~BoxedError();
  virtual std::string display() const = 0;
  virtual std::string debug() const { return display(); }
};

/// The library error inside a core error, borrowed from it: the JSON
/// reader's, the input-output one, the Arrow library's, or the source an
/// Iceberg error carries. A chain of causes walks from a core error to it.
class ErrorSource {
 public:
  using Ref = std::variant<const JsonError*, const IoError*, const ArrowError*, const BoxedError*>;
  explicit ErrorSource(Ref ref) : ref_(ref) {}
  /// The error of that type, or null when the source is of another.
  template <class T>
  const T* as() const {
    const T* const* held = std::get_if<const T*>(&ref_);
    return held == nullptr ? nullptr : *held;
  }
  /// Its display text.
  std::string display() const;

 private:
  Ref ref_;
};

/// The context of each kind, in declared field order.
namespace err {
struct EmptyMetadataKey {};
struct DuplicateMetadataKey { std::string key; };
struct InvalidMetadataValue { std::string key; std::string reason; };
struct UnknownDataType { std::string name; };
struct InvalidDataType { StaticText kind; std::string reason; };
struct InvalidRecord { std::string path; std::string reason; };
struct InvalidArithmetic {
  StaticText operation;
  StaticText left;
  std::optional<StaticText> right;
  std::string reason;
};
struct ArithmeticOverflow { StaticText operation; StaticText kind; };
struct DivisionByZero { StaticText operation; };
struct InexactArithmetic { StaticText operation; StaticText kind; };
struct Parse { StaticText target; std::uint64_t position; std::string reason; };
struct Json { JsonError error; };
struct Codec { StaticText format; std::uint64_t position; std::string reason; };
struct Absent { StaticText expected; std::string path; };
struct Conflict { StaticText expected; StaticText actual; std::string path; };
struct Unsupported { StaticText operation; std::string filesystem; };
struct InvalidSecret { StaticText algorithm; std::uint64_t required; std::uint64_t actual; };
struct NotAtomic { StaticText operation; StaticText kind; std::string path; };
struct Remote {
  StaticText service;
  StaticText operation;
  std::uint16_t status;
  std::string code;
  std::string message;
  std::string path;
};
struct Io { IoError error; };
struct Arrow { ArrowError error; };
struct Iceberg { std::string reason; std::shared_ptr<const BoxedError> source; };
}  // namespace err

/// The payload of an error; the alternative's index is its kind number.
using ErrorPayload =
    std::variant<err::EmptyMetadataKey, err::DuplicateMetadataKey, err::InvalidMetadataValue,
                 err::UnknownDataType, err::InvalidDataType, err::InvalidRecord,
                 err::InvalidArithmetic, err::ArithmeticOverflow, err::DivisionByZero,
                 err::InexactArithmetic, err::Parse, err::Json, err::Codec, err::Absent,
                 err::Conflict, err::Unsupported, err::InvalidSecret, err::NotAtomic,
                 err::Remote, err::Io, err::Arrow, err::Iceberg>;
static_assert(std::variant_size_v<ErrorPayload> == kErrorKindCount);

/// The core error: one of 22 kinds with its context. Immutable once built;
/// copies share the payload, so it moves and copies cheaply across threads.
class Error {
 public:
  template <class P,
            class = std::enable_if_t<std::is_constructible_v<ErrorPayload, std::decay_t<P>>>>
  Error(P&& payload)  // NOLINT: every payload struct converts into an Error
      : payload_(std::make_shared<const ErrorPayload>(std::forward<P>(payload))) {}

  /// `Absent` whose path has its credentials masked.
  static Error absent(StaticText expected, std::string_view path);
  /// `Conflict` whose path has its credentials masked.
  static Error conflict(StaticText expected, StaticText actual, std::string_view path);
  /// `Remote` with the service's message cut to its first line and about 512 bytes.
  static Error remote(StaticText service, StaticText operation, std::uint16_t status,
                      std::string code, std::string message, std::string_view path);
  /// `Remote` of a refused batched delete: operation "DeleteObjects" and the
  /// message "a batched delete was refused".
  static Error batch_refused(StaticText service, std::uint16_t status, std::string code, std::string_view location);
  /// The conventional error code of an HTTP status ("AccessDenied" for 403).
  static std::string status_code_name(std::uint16_t status);
  /// `Iceberg` from an error of the Iceberg model.
  static Error iceberg(std::shared_ptr<const BoxedError> source);
  /// `Iceberg` with a reason and no source.
  static Error iceberg(std::string reason) { return err::Iceberg{std::move(reason), nullptr}; }

  ErrorKind kind() const { return static_cast<ErrorKind>(payload_->index()); }
  const ErrorPayload& payload() const { return *payload_; }
  /// The payload of a kind, or null when the error is of another kind.
  template <class P>
  const P* as() const { return std::get_if<P>(payload_.get()); }

  /// The display text users read.
  std::string display() const;
  /// A structural rendering for diagnostics.
  std::string debug() const;
  /// The error it wraps, borrowed from it: Json, Io and Arrow answer theirs,
  /// Iceberg the source it carries; every other kind (and an Iceberg error
  /// of a reason alone) answers none.
  std::optional<ErrorSource> source() const;

 private:
  std::shared_ptr<const ErrorPayload> payload_;
};

/// The quoted form of a text: between double quotes, with quotes, backslashes,
/// control, non-printable and combining characters escaped.
std::string quoted_form(std::string_view text);

/// The quoted form of a text cut at `max_bytes`: a longer text is quoted as its
/// longest prefix of at most that many bytes ending on a UTF-8 character
/// boundary, with "\u2026" written right before the closing quote.
std::string quoted_form_cut(std::string_view text, std::size_t max_bytes);

/// Normalises a remote service's message: its first line, cut after the
/// character that starts at or before byte 512.
std::string normalize_remote_message(std::string_view message);

/// A value or an error value `E`; the core's own errors use `Result`.
template <class T, class E>
class [[nodiscard]] BasicResult {
 public:
  using value_type = T;
  BasicResult(const T& value) : repr_(std::in_place_index<0>, value) {}         // NOLINT
  BasicResult(T&& value) : repr_(std::in_place_index<0>, std::move(value)) {}   // NOLINT
  BasicResult(E error) : repr_(std::in_place_index<1>, std::move(error)) {}     // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_convertible_v<U&&, E> &&
                                              !std::is_same_v<std::decay_t<U>, BasicResult>>>
  BasicResult(U&& value) : repr_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return repr_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(repr_); }
  const T& value() const& { return std::get<0>(repr_); }
  T&& value() && { return std::get<0>(std::move(repr_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(repr_); }
  E&& error() && { return std::get<1>(std::move(repr_)); }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

 private:
  std::variant<T, E> repr_;
};

/// Success or an error value `E`.
template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(E error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

/// A value or an `Error`.
template <class T>
using Result = BasicResult<T, Error>;

using Status = Result<void>;

/// Success.
inline Status ok_status() { return {}; }

}  // namespace tessmar

#define TM_CONCAT_INNER(a, b) a##b
#define TM_CONCAT(a, b) TM_CONCAT_INNER(a, b)

/// Returns the error of a failed `Result`/`Status` expression from the calling function.
#define TM_TRY(expr)                                                  \
  do {                                                                \
    auto&& TM_CONCAT(_tm_try_, __LINE__) = (expr);                    \
    if (!TM_CONCAT(_tm_try_, __LINE__).ok())                          \
      return std::move(TM_CONCAT(_tm_try_, __LINE__)).error();        \
  } while (false)

#define TM_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return std::move(tmp).error();  \
  lhs = std::move(tmp).value()

/// Declares or assigns `lhs` from a `Result` expression, returning its error on failure.
#define TM_ASSIGN_OR_RETURN(lhs, expr) \
  TM_ASSIGN_OR_RETURN_IMPL(TM_CONCAT(_tm_result_, __LINE__), lhs, expr)
