/*
 * Pins the text users read and the conversions of the two error families, the core `Error` and the
 * Arrow record error that converts to and from it. Most tests are tables: rows pair an input with
 * its exact expected string, and one loop compares them. The rest check identity rather than text,
 * such as kind numbers, pointers into a shared payload, and the path an error takes through the
 * `Result` macros. Tests share no state, so they run in any order. A change of wording in the
 * library has to be matched here.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "error/arrow_record_error.h"

namespace tessmar {
namespace {

// `Error` converts implicitly from a payload struct, so a row can start with a bare `err::` value
// or with the result of a factory such as `Error::remote`.
struct DisplayCase {
  Error error;
  std::string text;
};

TEST(ErrorTest, DisplayTextsOfEveryKind) {
  const DisplayCase cases[] = {
      {err::EmptyMetadataKey{}, "metadata keys must not be empty"},
      {err::DuplicateMetadataKey{"a\"b"}, R"(duplicate metadata key "a\"b")"},
      {err::InvalidMetadataValue{"FIELD:enum", "expected a list, got 3"},
       R"(invalid metadata value for "FIELD:enum": expected a list, got 3)"},
      {err::UnknownDataType{"int7"}, R"(unknown datatype "int7")"},
      {err::InvalidDataType{"struct", "duplicate child"}, "invalid struct datatype: duplicate child"},
      {err::InvalidRecord{"$.a[1]", "expected int, got str"},
       "invalid record value at $.a[1]: expected int, got str"},
      {err::InvalidArithmetic{"add", "int8", StaticText("utf8"), "no common type"},
       "invalid add for int8 and utf8: no common type"},
      {err::InvalidArithmetic{"negate", "utf8", std::nullopt, "not numeric"},
       "invalid negate for utf8: not numeric"},
      {err::ArithmeticOverflow{"add", "int8"}, "add overflows int8"},
      {err::DivisionByZero{"division"}, "division by zero"},
      {err::InexactArithmetic{"division", "decimal"}, "division has no exact decimal result"},
      {err::Parse{"datatype", 4, "unexpected ')'"}, "invalid datatype expression at byte 4: unexpected ')'"},
      {err::Json{JsonError{"trailing comma", 3, 7}}, "invalid schema JSON: trailing comma at line 3 column 7"},
      {err::Json{JsonError{"empty input", 0, 0}}, "invalid schema JSON: empty input"},
      {err::Codec{"gzip", 10, "truncated"}, "invalid gzip data at byte 10: truncated"},
      {err::Absent{"file", "/tmp/x"}, R"(expected a file at "/tmp/x", got nothing)"},
      {err::Conflict{"folder", "file", "/tmp/x"}, R"(expected to create a folder at "/tmp/x", got an existing file)"},
      {err::Unsupported{"rename", "zip"}, R"(filesystem "zip" does not support rename)"},
      {err::InvalidSecret{"xxh3", 136, 12}, "expected an xxh3 secret of at least 136 bytes, got 12"},
      {err::NotAtomic{"read", "folder", "s3://b/k"}, R"(expected read on a byte value at "s3://b/k", got a folder)"},
      {Error::remote("s3", "GetObject", 403, "AccessDenied", "denied", "s3://b/k"),
       R"(s3 GetObject at "s3://b/k" failed with 403 AccessDenied: denied)"},
      {err::Io{IoError::from_errno(ENOENT)}, "codec I/O error: No such file or directory (os error 2)"},
      {err::Io{IoError::with_message(IoKind::UnexpectedEof, "early end")}, "codec I/O error: early end"},
      {err::Arrow{ArrowError{"Invalid", "bad"}}, "Arrow schema error: Invalid: bad"},
      {Error::iceberg(std::string("no such snapshot")), "Iceberg error: no such snapshot"},
  };
  // The debug form is printed on failure, because the display text alone may not tell which kind
  // produced it.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << c.error.debug();
}

// `kind()` is the payload variant's index cast to the enum, so swapping two alternatives would
// renumber kinds silently: the header's static_assert compares only the count. These samples catch
// a shift at the first, nineteenth and last positions.
TEST(ErrorTest, KindsKeepTheirNumbers) {
  EXPECT_EQ(Error(err::EmptyMetadataKey{}).kind(), ErrorKind::EmptyMetadataKey);
  EXPECT_EQ(static_cast<int>(Error(err::Iceberg{"x", nullptr}).kind()), 21);
  EXPECT_EQ(static_cast<int>(Error(err::Remote{"s3", "Get", 1, "", "", ""}).kind()), 18);
  EXPECT_EQ(error_kind_name(ErrorKind::NotAtomic), "NotAtomic");
}

TEST(ErrorTest, QuotedForm) {
  // The NUL row passes a length of 5 because a plain literal would end at the NUL. The literal
  // with the non-breaking space is split before "b", which would otherwise be read as another hex
  // digit of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n0", R"("t\tr\rn\n0")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"it's", R"("it's")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      // A combining acute accent is escaped wherever it stands.
      {"e\xcc\x81", R"("e\u{301}")"},
      // A non-breaking space is a separator, not printable.
      {"a\xc2\xa0" "b", R"("a\u{a0}b")"},
      {"\xe2\x80\x8b", R"("\u{200b}")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_form(in), out);
}

// The cut never splits a character, and the ellipsis sits inside the quotes.
TEST(ErrorTest, QuotedFormCut) {
  const std::string ellipsis = "\xe2\x80\xa6";
  // The é occupies bytes 1 and 2, so a limit of 2 falls inside it and the cut moves back to 1,
  // leaving only "h".
  EXPECT_EQ(quoted_form_cut("h\xc3\xa9llo", 2), "\"h" + ellipsis + "\"");
  // The text is exactly 6 bytes long, so it fits and gets no ellipsis.
  EXPECT_EQ(quoted_form_cut("h\xc3\xa9llo", 6), "\"h\xc3\xa9llo\"");
  // The limit counts bytes of the input, before escaping: two bytes are kept, though the quote
  // then takes two characters in the output.
  EXPECT_EQ(quoted_form_cut("a\"b", 2), "\"a\\\"" + ellipsis + "\"");
}

TEST(ErrorTest, RemoteMessageKeepsFirstLineCut) {
  EXPECT_EQ(normalize_remote_message("first\r\nsecond"), "first");
  // A trailing carriage return is dropped even when no newline follows it.
  EXPECT_EQ(normalize_remote_message("only line\r"), "only line");
  EXPECT_EQ(normalize_remote_message(""), "");
  // Offsets count from 0, so the character starting at byte 512 is still kept and the result is
  // 513 bytes long, not 512.
  EXPECT_EQ(normalize_remote_message(std::string(600, 'a')), std::string(513, 'a'));
  EXPECT_EQ(normalize_remote_message(std::string(513, 'a')), std::string(513, 'a'));
  // A four-byte character starting at byte 511 is kept whole.
  const std::string emoji = "\xf0\x9f\x98\x80";
  // The emoji covers bytes 511 to 514 and the "t" after it starts at 515, past the limit, so 515
  // bytes remain.
  const std::string text = std::string(511, 'a') + emoji + "tail";
  EXPECT_EQ(normalize_remote_message(text), std::string(511, 'a') + emoji);
}

TEST(ErrorTest, StatusCodeNames) {
  // 404 answers "Unknown" where the other rows have a name of their own.
  const std::pair<int, std::string> cases[] = {
      {400, "BadRequest"}, {401, "Unauthorized"}, {403, "AccessDenied"},
      {404, "Unknown"},    {405, "MethodNotAllowed"}, {429, "SlowDown"},
      {500, "InternalError"}, {501, "NotImplemented"}, {503, "ServiceUnavailable"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(Error::status_code_name(status), name);
}

TEST(ErrorTest, AbsentAndConflictMaskCredentials) {
  // Masking replaces the whole user and password part but keeps the bucket and key. It is asked of
  // the factories, as an `err::Absent` built directly stores its path as given.
  const Error e = Error::absent("file", "s3://user:secret@bucket/key");
  EXPECT_EQ(e.display(), R"(expected a file at "s3://***@bucket/key", got nothing)");
  // In a query string the parameter name stays readable and only its value is masked.
  const Error c = Error::conflict("file", "folder", "/x?sig=abc");
  EXPECT_EQ(c.display(), R"(expected to create a file at "/x?sig=***", got an existing folder)");
}

// Overrides only `display()`, the one pure virtual member; `debug()` falls back to the same text.
struct IcebergModelError final : BoxedError {
  std::string display() const override { return "snapshot 7 is missing"; }
};

TEST(ErrorTest, SourcesAreTheWrappedLibraryErrorsBorrowed) {
  // Kinds of their own context expose nothing, and neither does an Iceberg
  // error of a reason alone.
  for (const Error& plain : {Error(err::DivisionByZero{"division"}), Error(err::InvalidRecord{"$", "odd"}),
                             Error(err::Codec{"avro", 3, "bad"}), Error::iceberg(std::string("x"))}) {
    EXPECT_FALSE(plain.source()) << plain.debug();
  }
  const Error json = err::Json{JsonError{"bad", 1, 2}};
  const Error io = err::Io{IoError::from_errno(ENOENT)};
  const Error arrow = err::Arrow{ArrowError{"Invalid", "no such column"}};
  // The test keeps its own pointer to the model error so that its address can be compared with the
  // one the source hands back.
  auto model = std::make_shared<const IcebergModelError>();
  const Error iceberg = Error::iceberg(model);
  // Each answers the very object it holds, so a copy of the error shares it.
  const Error copy = io;
  EXPECT_EQ(json.source()->as<JsonError>(), &json.as<err::Json>()->error);
  EXPECT_EQ(io.source()->as<IoError>(), &io.as<err::Io>()->error);
  // Copying an `Error` copies a shared pointer, so both answer the same address; a deep copy of
  // the payload would fail here.
  EXPECT_EQ(copy.source()->as<IoError>(), io.source()->as<IoError>());
  EXPECT_EQ(io.source()->as<IoError>()->kind, IoKind::NotFound);
  EXPECT_EQ(io.source()->as<ArrowError>(), nullptr);
  EXPECT_EQ(arrow.source()->as<ArrowError>(), &arrow.as<err::Arrow>()->error);
  EXPECT_EQ(iceberg.source()->as<BoxedError>(), model.get());
  EXPECT_EQ(json.source()->display(), "bad at line 1 column 2");
  EXPECT_EQ(io.source()->display(), "No such file or directory (os error 2)");
  EXPECT_EQ(arrow.source()->display(), "Invalid: no such column");
  EXPECT_EQ(iceberg.source()->display(), "snapshot 7 is missing");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // The explicit `Error(...)` is needed: going from the payload struct to `Error` and then to
    // `Result` would take two implicit user conversions, and C++ allows one.
    if (v % 2) return Error(err::InvalidRecord{"$", "odd"});
    return v / 2;
  };
  auto quarter = [&](int v) -> Result<int> {
    // The first use declares `h` and the second assigns it. The macro expands to several
    // statements with a temporary named after the line, so it can't be the unbraced body of an
    // `if`, nor appear twice on one line.
    TM_ASSIGN_OR_RETURN(int h, half(v));
    TM_ASSIGN_OR_RETURN(h, half(h));
    return h;
  };
  ASSERT_TRUE(quarter(8).ok());
  // 8 halves to 4, then to 2.
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, so the first step succeeds and the second one returns the error, which arrives
  // with its text unchanged.
  ASSERT_FALSE(quarter(6).ok());
  EXPECT_EQ(quarter(6).error().display(), "invalid record value at $: odd");
  auto check = [&](int v) -> Status {
    // `TM_TRY` discards the value and passes on only the error, which lets a `Result<int>` fail a
    // function returning `Status`.
    TM_TRY(half(v));
    return ok_status();
  };
  EXPECT_TRUE(check(2).ok());
  EXPECT_FALSE(check(3).ok());
}

TEST(ArrowRecordErrorTest, DisplayTexts) {
  // Optional fields choose the wording: a null count of 0 is still reported as a count, while an
  // absent one means the field is missing. Root field names are quoted and escaped, value paths
  // are not.
  const std::pair<ArrowRecordError, std::string> cases[] = {
      {rec::Unsupported{"union", "no sparse"}, "unsupported Arrow record datatype union: no sparse"},
      {rec::InvalidValue{"a.b", "int", "str"}, "invalid Arrow record value at a.b: expected int, got str"},
      {rec::RequiredField{"a", 0}, "required Arrow field a holds 0 null values"},
      {rec::RequiredField{"a", std::nullopt}, "required Arrow field a is missing from the source"},
      {rec::SchemaMismatch{std::nullopt, "root", "- a\n+ b"}, "incompatible Arrow record schema (root):\n- a\n+ b"},
      {rec::SchemaMismatch{2, "root", "d"}, "incompatible Arrow record schema at index 2 (root):\nd"},
      {rec::InvalidRootField{"merge", std::nullopt, "k\"", "int", "utf8"},
       R"(invalid merge field "k\"": expected int, got utf8)"},
      {rec::InvalidRootField{"merge", std::string("s3://b"), "k", "int", "utf8"},
       R"(invalid merge field "k" for s3://b: expected int, got utf8)"},
      {rec::PhysicalLimit{"expanded slots", 1000000, 1000001},
       "Arrow physical materialization exceeds the expanded slots safety limit: expected at most 1000000, got 1000001"},
      {rec::Allocation{"bitmap bytes", 64, AllocationFailure::CapacityOverflow},
       "unable to reserve 64 Arrow bitmap bytes during bounded materialization: memory allocation failed because "
       "the computed capacity exceeded the collection's maximum"},
      {rec::Internal{"take"}, "internal Arrow materialization invariant violated at take; this is a bug in tessmar"},
      {rec::IncompatibleSchema{"no column a"}, "incompatible Arrow record schema: no column a"},
      {rec::Arrow{ArrowError{"Invalid", "x"}}, "Invalid: x"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

TEST(ArrowRecordErrorTest, ConversionToCoreError) {
  const Error core = err::DivisionByZero{"division"};
  // A core error carried through the record error comes back as its own kind instead of being
  // wrapped as `Arrow`.
  const Error back = ArrowRecordError::from_core(core).into_error();
  EXPECT_EQ(back.kind(), ErrorKind::DivisionByZero);
  EXPECT_EQ(back.display(), "division by zero");

  // An Arrow library error keeps its code and message; only the core prefix is added in front.
  const Error arrow = ArrowRecordError(rec::Arrow{ArrowError{"Invalid", "x"}}).into_error();
  EXPECT_EQ(arrow.kind(), ErrorKind::Arrow);
  EXPECT_EQ(arrow.display(), "Arrow schema error: Invalid: x");

  // A record error with no core counterpart becomes an `Arrow` error whose code is "External
  // error" and whose message is the full display text, so its separate fields survive only as
  // text.
  const Error boxed = ArrowRecordError(rec::InvalidValue{"a", "int", "str"}).into_error();
  EXPECT_EQ(boxed.kind(), ErrorKind::Arrow);
  EXPECT_EQ(boxed.display(),
            "Arrow schema error: External error: invalid Arrow record value at a: expected int, got str");
}

}  // namespace
}  // namespace tessmar
