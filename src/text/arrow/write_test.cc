/*
 * Checks how the body column of record batches becomes terminated text lines, and how those lines
 * are encoded, appended to or put in place of what a handle stores. Small helpers turn a JSON list
 * into a one-column stream and a terminator spelling into options; the tests feed these to the
 * writers and compare the resulting bytes or error text. The first group of tests exercises pure
 * encoding, the second a single append, the third streams cut into commits by `commit_row_size`.
 * Scripted handles also count positional reads and writes, so some tests fix the I/O pattern as
 * well as the result.
 */
#include "text/arrow/write.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "coding/coding_stream.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "iobase/byte_stream.h"
#include "iobase/record_options.h"
#include "media_type/media_type.h"
#include "text/options.h"
#include "text/sep.h"
#include "zip/archive.h"
#include "zip/leaf.h"

namespace tessmar::text::records {
namespace {

using Batches = std::shared_ptr<arrow::RecordBatchReader>;

// The field type and the row count both come from the array, so one helper serves plain, large,
// view and dictionary columns. Passing another `name` tests how the column is looked up.
std::shared_ptr<arrow::RecordBatch> batch_of(const std::shared_ptr<arrow::Array>& body, std::string name = "body") {
  return arrow::RecordBatch::Make(arrow::schema({arrow::field(name, body->type())}), body->length(), {body});
}

// Without an explicit schema the first batch supplies it, so `batches` must then hold at least one
// batch.
Batches stream_of(std::vector<std::shared_ptr<arrow::RecordBatch>> batches,
                  std::shared_ptr<arrow::Schema> schema = nullptr) {
  // Must run before the next line, which moves `batches` away.
  if (!schema) schema = batches.front()->schema();
  return arrow::RecordBatchReader::Make(std::move(batches), std::move(schema)).ValueOrDie();
}

// The rows arrive as a single batch, so a row number in an expected error path is the position in
// the JSON list.
Batches bodies(std::string_view json) { return stream_of({batch_of(ArrayFromJson(arrow::utf8(), json))}); }

// With no spelling `linesep` stays unset and the default terminator applies. A spelling is escaped
// text: "\\r\\n" in the source is the four characters \r\n, which the parser turns into the two
// bytes CR LF.
TextOptions with_linesep(std::optional<std::string_view> spelled) {
  TextOptions options;
  if (spelled) options.linesep = parse_record_terminator(*spelled).value();
  return options;
}

// Comparing this text with "ok" makes a failed assertion print the error itself instead of a bare
// false.
std::string shown(const Status& status) { return status.ok() ? "ok" : status.error().display(); }

// A decoding failure comes back as text, so it shows up as a readable mismatch in the caller's
// comparison rather than ending the test here.
std::string decoded(ContentCoding coding, const std::string& payload) {
  std::unique_ptr<iobase::ByteReader> reader = coding::decoder(coding, std::make_unique<iobase::MemoryReader>(payload));
  std::string out;
  const Status read = reader->read_to_end(out);
  return read.ok() ? out : "undecodable: " + read.error().display();
}

TEST(TextRowsTest, EncodesLinesInEveryCharset) {
  struct Case {
    const char* charset;
    const char* json;
    std::optional<std::string_view> linesep;
    std::string expected;
  };
  // The UTF-16 expectations pass an explicit length because a plain literal would be cut at its
  // first zero byte. In the us-ascii case é is not refused: its two UTF-8 bytes c3 a9 go out
  // unchanged, whereas windows-1252 transcodes é and € to the single bytes e9 and 80. With "<>" as
  // terminator, "a<" and ">b" give a< <> >b <>, joined without the spaces.
  const std::vector<Case> cases = {
      {"utf-8", R"(["a", "b"])", std::nullopt, "a\nb\n"},
      {"utf-16le", R"(["a", "b"])", std::nullopt, std::string("a\0\n\0b\0\n\0", 8)},
      {"utf-16be", R"(["a"])", "\\r\\n", std::string("\0a\0\r\0\n", 6)},
      {"us-ascii", R"(["é"])", std::nullopt, "\xc3\xa9\n"},
      {"windows-1252", R"(["é€"])", std::nullopt, "\xe9\x80\n"},
      // An explicit CRLF leaves a lone line feed inside a body alone.
      {"utf-8", R"(["x\ny"])", "\\r\\n", "x\ny\r\n"},
      {"utf-8", R"([])", std::nullopt, ""},
      // A terminator made only by two neighbouring bodies is in neither.
      {"utf-8", R"(["a<", ">b"])", "<>", "a<<>>b<>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.json);
    const Result<std::string> got = encode_text_records(bodies(c.json), with_linesep(c.linesep),
                                                        Charset::parse(c.charset).value(), ContentCoding::Identity, 6);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(*got, c.expected);
  }
  // A body the charset cannot hold fails with the charset's error.
  const Result<std::string> unheld =
      encode_text_records(bodies(R"(["€"])"), TextOptions(), Charset::Iso8859_1, ContentCoding::Identity, 6);
  ASSERT_FALSE(unheld.ok());
  EXPECT_EQ(unheld.error().kind(), ErrorKind::Codec);
  // Coded results decode to the same lines.
  for (const ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Deflate,
                                     ContentCoding::Zstd}) {
    const std::string payload =
        encode_text_records(bodies(R"(["a", "bc"])"), TextOptions(), Charset::Utf8, coding, 6).value();
    // The comparison is made on decoded text because the exact compressed bytes are up to the
    // compression library.
    EXPECT_EQ(decoded(coding, payload), "a\nbc\n");
  }
}

TEST(TextRowsTest, ReadsEveryTextLayoutOfTheBody) {
  // Keys 1, 0, 1 into the values x, y spell y, x, y, the same rows as the other two columns, so
  // one expected text fits the whole loop.
  const auto dictionary = std::make_shared<arrow::DictionaryArray>(
      arrow::dictionary(arrow::int32(), arrow::utf8()), ArrayFromJson(arrow::int32(), "[1, 0, 1]"),
      ArrayFromJson(arrow::utf8(), R"(["x", "y"])"));
  const std::vector<std::shared_ptr<arrow::Array>> columns = {
      ArrayFromJson(arrow::large_utf8(), R"(["y", "x", "y"])"),
      ArrayFromJson(arrow::utf8_view(), R"(["y", "x", "y"])"),
      dictionary,
  };
  for (const auto& column : columns) {
    SCOPED_TRACE(column->type()->ToString());
    // A slice reads its own rows only, a line feed outside it included.
    const auto padded = ArrayFromJson(column->type()->id() == arrow::Type::DICTIONARY ? arrow::utf8() : column->type(),
                                      R"(["skip\n", "y", "x", "y", "skip\n"])");
    // The slice starts at offset 1 and keeps the three middle rows. Reading from offset 0, or past
    // the slice, would meet "skip\n", whose line feed is refused under the default terminator. For
    // the dictionary column the padded array is plain utf8.
    EXPECT_EQ(encode_text_records(stream_of({batch_of(padded->Slice(1, 3))}), TextOptions(), Charset::Utf8,
                                  ContentCoding::Identity, 0)
                  .value(),
              "y\nx\ny\n");
    // The column is called "Body" here, so this also relies on the name being matched without
    // regard to ASCII case.
    EXPECT_EQ(encode_text_records(stream_of({batch_of(column, "Body")}), TextOptions(), Charset::Utf8,
                                  ContentCoding::Identity, 0)
                  .value(),
              "y\nx\ny\n");
  }
}

TEST(TextRowsTest, RefusesBodiesAndColumnsItCannotWrite) {
  const auto text = [](std::string_view json) { return ArrayFromJson(arrow::utf8(), json); };
  // The null sits in the keys, not in the dictionary's values: row 0 resolves to "x" and row 1 has
  // no key. A null check on the values alone would miss it.
  const auto null_key = std::make_shared<arrow::DictionaryArray>(
      arrow::dictionary(arrow::int8(), arrow::utf8()), ArrayFromJson(arrow::int8(), "[0, null]"), text(R"(["x"])"));
  // Both names match "body" when case is ignored, so the order of the fields decides which one is
  // used. The two arrays must have the same length, as the batch takes its row count from the
  // first.
  const auto two = [](std::shared_ptr<arrow::Array> first, std::shared_ptr<arrow::Array> second) {
    auto schema = arrow::schema({arrow::field("BODY", first->type()), arrow::field("body", second->type())});
    return stream_of({arrow::RecordBatch::Make(schema, first->length(), {first, second})});
  };
  struct Case {
    const char* name;
    Batches stream;
    std::optional<std::string_view> linesep;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"no body", stream_of({batch_of(text(R"(["a"])"), "bodies")}), std::nullopt,
                   "$.body: expected a utf8 body column to encode text rows"});
  // The search stops at "BODY", an int64 column, and fails there; it does not go on to the usable
  // text column behind it.
  cases.push_back({"first match wins", two(ArrayFromJson(arrow::int64(), "[1]"), text(R"(["a"])")), std::nullopt,
                   "$.body: expected a utf8 body column, got int64"});
  cases.push_back({"null key", stream_of({batch_of(null_key)}), std::nullopt, "$[1].body: expected a non-null line body"});
  // Rows count from 0 again in every batch.
  cases.push_back({"second batch", stream_of({batch_of(text(R"(["a"])")), batch_of(text(R"(["a", "b", null])"))}),
                   std::nullopt, "$[2].body: expected a non-null line body"});
  cases.push_back({"empty", bodies(R"([""])"), std::nullopt, "$[0].body: expected a line body, got an empty one"});
  // The default terminator written is a line feed, yet a lone carriage return is refused too. With
  // an explicit terminator only that byte sequence counts, as in the next case.
  cases.push_back({"carriage return", bodies(R"(["a\rb"])"), std::nullopt,
                   "$[0].body: expected one line body without its record terminator"});
  cases.push_back({"explicit terminator", bodies(R"(["a;;b"])"), ";;",
                   "$[0].body: expected one line body without its record terminator"});
  // Offsets that decrease, as an unchecked import may hand them over.
  const std::int32_t offsets[] = {0, 3, 1, 4};
  // The offsets 0, 3, 1, 4 make row 0 bytes 0 to 3, but row 1 would run from 3 back to 1, a length
  // of -2. This constructor does not validate them, so the writer has to notice. Both buffers only
  // point at their bytes, so `offsets` must outlive the stream that uses them.
  const auto backwards = std::make_shared<arrow::StringArray>(
      3, std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(offsets), sizeof offsets),
      std::make_shared<arrow::Buffer>("abcd"));
  // The error names the column, not a row, since the offsets are broken as a whole and no single
  // body is to blame.
  cases.push_back({"decreasing offsets", stream_of({batch_of(backwards)}), std::nullopt,
                   "$.body: expected a utf8 body column, got value offsets that decrease"});
  // The loop variable is not const because each stream is moved into the writer; a reader can be
  // consumed only once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    iobase::StringWriter sink(out);
    // Goes through the streaming writer rather than `encode_text_records`, so the refusals are
    // checked where lines are sent to a `ByteWriter`.
    const Status written = write_text_rows(std::move(c.stream), with_linesep(c.linesep), Charset::Utf8, sink);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), ErrorKind::InvalidRecord);
    EXPECT_NE(written.error().display().find(c.error), std::string::npos) << written.error().display();
  }
  // The rows of the first "BODY" match are the lines; the later "body" is ignored.
  EXPECT_EQ(encode_text_records(two(text(R"(["up"])"), text(R"(["down"])")), TextOptions(), Charset::Utf8,
                                ContentCoding::Identity, 0)
                .value(),
            "up\n");
}

// Sets both the text encoding and the text options, since the append requires plain-text options.
// `linesep` is spelled the same way as for `with_linesep`.
iobase::RecordOptions text_records(std::optional<std::string_view> linesep = std::nullopt) {
  iobase::RecordOptions options = iobase::RecordOptions::of_encoding(iobase::RecordEncoding::Text);
  options.text = std::make_shared<const TextOptions>(with_linesep(linesep));
  return options;
}

// A scripted handle preloaded with bytes. The media type matters as much as the bytes: its charset
// and encodings parameters decide how new lines are encoded and whether the append is positional
// or a whole rewrite.
struct Stored {
  iobase::testing::ScriptedHandle handle;
  Stored(std::string bytes, std::string_view media = "text/plain") {
    handle.bytes = std::move(bytes);
    handle.set_media_type(MediaType::parse(media).value());
  }
};

TEST(TextAppendTest, RepairsTheFinalTerminatorBeforeNewLines) {
  struct Case {
    const char* name;
    std::string stored;
    const char* media;
    std::optional<std::string_view> linesep;
    const char* json;
    std::string expected;
    // Expected number of positional reads: one to fetch the stored tail, none where the stored
    // size already settles whether a terminator is missing.
    int preads;
  };
  // The tail is compared in the stored charset, so for utf-16le the terminator is the two bytes 0a
  // 00. One stored byte cannot end in CR LF, so that case is repaired without a read. The last
  // expectation is split into two literals because in "\xffb" the b would be taken as another hex
  // digit.
  const std::vector<Case> cases = {
      {"empty handle", "", "text/plain", std::nullopt, R"(["b", "c"])", "b\nc\n", 0},
      {"no final line feed", "a", "text/plain", std::nullopt, R"(["b"])", "a\nb\n", 1},
      {"final line feed", "a\n", "text/plain", std::nullopt, R"(["b"])", "a\nb\n", 1},
      // Stored bytes shorter than the terminator are never read.
      {"crlf over one byte", "a", "text/plain", "\\r\\n", R"(["b"])", "a\r\nb\r\n", 0},
      {"utf-16le tail", std::string("a\0", 2), "text/plain;charset=utf-16le", std::nullopt, R"(["b"])",
       std::string("a\0\n\0b\0\n\0", 8), 1},
      {"utf-16le terminated", std::string("a\0\n\0", 4), "text/plain;charset=utf-16le", std::nullopt, R"(["b"])",
       std::string("a\0\n\0b\0\n\0", 8), 1},
      {"empty commit still repairs", "a", "text/plain", std::nullopt, R"([])", "a\n", 1},
      {"byte terminator kept as is", "a", "text/plain", "\\xff", R"(["b"])", "a\xff" "b\xff", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle per case starts its counters afresh, so `preads` below belongs to this one
    // append.
    Stored target(c.stored, c.media);
    ASSERT_EQ(shown(write_text_lines(target.handle, bodies(c.json), text_records(c.linesep))), "ok");
    EXPECT_EQ(target.handle.bytes, c.expected);
    EXPECT_EQ(target.handle.preads, c.preads);
  }
}

TEST(TextAppendTest, FailuresLeaveTheStoredBytes) {
  const std::string gzip_a = coding::encode_all(ContentCoding::Gzip, "a", 6).value();
  struct Case {
    const char* name;
    std::string stored;
    const char* media;
    std::optional<std::string_view> linesep;
    const char* json;
    bool size_fails;
    std::string error;
  };
  // In the null case "b" is a good row ahead of the bad one, and still nothing of it may reach the
  // handle. The byte ff is accepted as a terminator where bytes go out as they are, but it is not
  // text and so has no utf-16le form; the error shows it as 255.
  const std::vector<Case> cases = {
      {"null body", "a", "text/plain", std::nullopt, R"(["b", null])", false, "expected a non-null line body"},
      {"undecodable payload", "not gzip", "text/plain;encodings=application/gzip", std::nullopt, R"(["b"])", false,
       ""},
      {"size fails", "a", "text/plain", std::nullopt, R"(["b"])", true, "no size for you"},
      {"size fails coded", gzip_a, "text/plain;encodings=application/gzip", std::nullopt, R"(["b"])", true,
       "no size for you"},
      {"byte terminator into utf-16le", "a", "text/plain;charset=utf-16le", "\\xff", R"(["b"])", false,
       "$.linesep: expected a record terminator that is text, to write it as utf-16le, got [255]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stored target(c.stored, c.media);
    if (c.size_fails) {
      // The kind matters: a resource that is not found is exempt from this failure, while a denied
      // permission must stop the append before it writes.
      target.handle.size_error = Error(err::Io{IoError::with_message(IoKind::PermissionDenied, "no size for you")});
    }
    const Status written = write_text_lines(target.handle, bodies(c.json), text_records(c.linesep));
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().display().find(c.error), std::string::npos) << written.error().display();
    EXPECT_EQ(target.handle.bytes, c.stored);
    // Equal bytes alone would not rule out a write that stored the same content again, hence the
    // count.
    EXPECT_EQ(target.handle.pwrites, 0);
  }
}

TEST(TextAppendTest, RewritesACodedTextWhole) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  for (const ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zstd}) {
    const std::string name(content_coding_name(coding));
    const std::string media = "text/plain;encodings=application/" + name;
    for (const Case& c : std::vector<Case>{{"", "b\n"}, {"a", "a\nb\n"}, {"a\n", "a\nb\n"}}) {
      SCOPED_TRACE(name + " over \"" + c.stored + "\"");
      // An empty stored text skips the encoder, so the handle starts without any payload, not with
      // a compressed empty one.
      Stored target(c.stored.empty() ? "" : coding::encode_all(coding, c.stored, 6).value(), media);
      ASSERT_EQ(shown(write_text_lines(target.handle, bodies(R"(["b"])"), text_records())), "ok");
      EXPECT_EQ(decoded(coding, target.handle.bytes), c.expected);
    }
  }
  // A utf-16le payload compares its decoded tail in the stored charset.
  Stored wide(coding::encode_all(ContentCoding::Gzip, std::string("a\0", 2), 6).value(),
              "text/plain;charset=utf-16le;encodings=application/gzip");
  ASSERT_EQ(shown(write_text_lines(wide.handle, bodies(R"(["b"])"), text_records())), "ok");
  EXPECT_EQ(decoded(ContentCoding::Gzip, wide.handle.bytes), std::string("a\0\n\0b\0\n\0", 8));
}

TEST(TextAppendTest, RecordWritesOfAPlainTextBuffer) {
  iobase::IOBase text(holder::Buffer("a", MediaType::parse("text/plain").value()));
  // The same batch serves three writes here, which works because a batch is immutable, unlike a
  // reader.
  const auto batch = batch_of(ArrayFromJson(arrow::utf8(), R"(["b", "c"])"));
  ASSERT_EQ(shown(text.write_arrow_batch(batch, IOMode::Append, text_records())), "ok");
  EXPECT_EQ(text.read_bytes().value(), "a\nb\nc\n");
  // The overwrite drops the earlier text completely, including its line feeds, so no mixture of LF
  // and CR LF remains.
  ASSERT_EQ(shown(text.write_arrow_batch(batch, IOMode::Overwrite, text_records("\\r\\n"))), "ok");
  EXPECT_EQ(text.read_bytes().value(), "b\r\nc\r\n");
  // Any handle kind appends plain text through the shared writer.
  Stored plain("x", "text/plain");
  ASSERT_EQ(shown(plain.handle.append_arrow_batch(batch, text_records())), "ok");
  EXPECT_EQ(plain.handle.bytes, "x\nb\nc\n");
}

TEST(TextCommitsTest, EveryCommitIsStoredBeforeTheNextIsPulled) {
  iobase::RecordOptions options = text_records();
  // Five rows at two per commit make three commits: a b, c d, and e.
  options.commit_row_size = 2;
  // A lambda, because a reader is used up by one pass and two targets need the same rows.
  const auto five = [] { return bodies(R"(["a", "b", "c", "d", "e"])"); };
  // Appends: one positional write per commit, after the repaired terminator.
  Stored appended("x", "text/plain");
  ASSERT_EQ(shown(appended.handle.append_arrow_reader(five(), options)), "ok");
  EXPECT_EQ(appended.handle.bytes, "x\na\nb\nc\nd\ne\n");
  // One write adds the missing line feed after "x" and three store the commits, 4 in total.
  EXPECT_EQ(appended.handle.pwrites, 4);
  // A stream without rows commits nothing: the stored text stays as it is.
  Stored untouched("x", "text/plain");
  // Unlike an empty stream given straight to `write_text_lines`, which still adds the final
  // terminator, here no commit takes place and so the repair does not happen either.
  ASSERT_EQ(shown(untouched.handle.append_arrow_reader(bodies("[]"), options)), "ok");
  EXPECT_EQ(untouched.handle.bytes, "x");
  EXPECT_EQ(untouched.handle.pwrites, 0);
  // Overwrites: the first commit replaces, the later ones append.
  Stored replaced("old text\n", "text/plain");
  ASSERT_EQ(shown(overwrite_text_commits(replaced.handle, five(), options)), "ok");
  EXPECT_EQ(replaced.handle.bytes, "a\nb\nc\nd\ne\n");
  Stored emptied("old text\n", "text/plain");
  // An overwrite without rows still replaces the stored text, leaving the handle empty, whereas
  // the append above changes nothing.
  ASSERT_EQ(shown(overwrite_text_commits(emptied.handle, bodies("[]"), options)), "ok");
  EXPECT_EQ(emptied.handle.bytes, "");
}

TEST(TextCommitsTest, AFailingRowKeepsTheEarlierCommitsOfAnUncodedTargetOnly) {
  iobase::RecordOptions options = text_records();
  options.commit_row_size = 2;
  // At two rows per commit this splits into a, b and null, d, so the failure falls in the second
  // commit after the first has been stored.
  const auto bad_third = [] { return bodies(R"(["a", "b", null, "d"])"); };
  Stored plain("old\n", "text/plain");
  // The null is the third row of the stream but the first of its commit, and paths count from
  // there: $[0], not $[2].
  EXPECT_NE(shown(plain.handle.append_arrow_reader(bad_third(), options)).find("$[0].body"), std::string::npos);
  EXPECT_EQ(plain.handle.bytes, "old\na\nb\n");
  Stored replaced("old\n", "text/plain");
  ASSERT_FALSE(overwrite_text_commits(replaced.handle, bad_third(), options).ok());
  // The old text is already gone: the first commit replaced it before the second one failed.
  EXPECT_EQ(replaced.handle.bytes, "a\nb\n");
  // A coded target is overwritten as one commit: nothing replaces the old payload.
  const std::string gzip_old = coding::encode_all(ContentCoding::Gzip, "old\n", 6).value();
  Stored coded(gzip_old, "text/plain;encodings=application/gzip");
  ASSERT_FALSE(overwrite_text_commits(coded.handle, bad_third(), options).ok());
  EXPECT_EQ(coded.handle.bytes, gzip_old);
  // So is a handle that decodes what it wraps.
  iobase::IOBase wrapped = iobase::IOBase::with_coding(iobase::IOBase(holder::Buffer(gzip_old)), ContentCoding::Gzip, 6);
  // The media type names no encoding, so the coding can be learned only from the handle itself,
  // not from its type.
  wrapped.set_media_type(MediaType::parse("text/plain").value());
  ASSERT_FALSE(overwrite_text_commits(wrapped, bad_third(), options).ok());
  // This handle decodes on read, so the expected value is the plain text and not the gzip bytes.
  EXPECT_EQ(wrapped.read_bytes().value(), "old\n");
  // Three rows exceed the commit size of two, yet they end up in one payload. It also shows that
  // the failed attempt left the handle usable.
  ASSERT_EQ(shown(overwrite_text_commits(coded.handle, bodies(R"(["a", "b", "c"])"), options)), "ok");
  EXPECT_EQ(decoded(ContentCoding::Gzip, coded.handle.bytes), "a\nb\nc\n");
}

TEST(TextCommitsTest, AZipMemberAppendsCommitByCommitAndIsOverwrittenWhole) {
  auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer()));
  zip::ZipLeaf member(archive, "notes/log.txt");
  member.set_media_type(MediaType::parse("text/plain").value());
  // Stored without a final line feed, so the first append has to add one.
  ASSERT_TRUE(member.write_bytes("first").ok());
  iobase::RecordOptions options = text_records();
  // One row per commit, so the append below runs as two commits. The overwrite ignores this split
  // and takes its stream whole.
  options.commit_row_size = 1;
  ASSERT_EQ(shown(member.append_arrow_reader(bodies(R"(["a", "b"])"), options)), "ok");
  // Comes before the archive's storage is read, so that the bytes copied from it include the
  // appended member.
  ASSERT_EQ(shown(archive->flush()), "ok");
  // A fresh archive over the stored bytes reads the member back.
  auto reread = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer(archive->storage().read_bytes().value())));
  EXPECT_EQ(zip::ZipLeaf(reread, "notes/log.txt").read_bytes().value(), "first\na\nb\n");
  ASSERT_EQ(shown(member.overwrite_arrow_reader(bodies(R"(["x", "y"])"), options)), "ok");
  EXPECT_EQ(member.read_bytes().value(), "x\ny\n");
  // A member is compressed whole at every flush, so an overwrite is one
  // commit: a bad row replaces nothing.
  ASSERT_FALSE(member.overwrite_arrow_reader(bodies(R"(["p", null])"), options).ok());
  EXPECT_EQ(member.read_bytes().value(), "x\ny\n");
}

}  // namespace
}  // namespace tessmar::text::records
