/*
 * Tests the YAML decoder from validated characters up to streams of documents. Most tests are
 * tables: an input goes through a decode call, outcome() turns the value or the error into one
 * string, and that string is compared with the expected text, so messages and byte offsets are
 * pinned exactly. The character source is tested by itself through drain(), and TrickleReader cuts
 * input into small reads there and in the stream tests, to show that read sizes change nothing.
 * Inputs often come in pairs, one just inside a limit and one just past it.
 */
#include "yaml/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scalar/scalar.h"
#include "yaml/yaml.h"

namespace tessmar::yaml {
namespace {

// Hands out at most `step` bytes a read.
class TrickleReader final : public iobase::ByteReader {
 public:
  TrickleReader(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  // Answers 0 once the bytes are used up, which is how the consumer learns that the input ended.
  // With a step of 1, a multi-byte character arrives over several reads.
  Result<std::size_t> read(std::span<char> dest) override {
    const std::size_t n = std::min({dest.size(), step_, bytes_.size() - at_});
    std::memcpy(dest.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// Encodes in compact form and drops one trailing newline, so expected values can be written as
// one-line literals. The error text is streamed only when the expectation fails, so error() is not
// asked of a successful status.
std::string flow(const Scalar& value) {
  std::string out;
  Status written = encode_to_vec(value, out, codec::Indent::compact());
  EXPECT_TRUE(written.ok()) << written.error().display();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Folds success and failure into one string, which lets a single table column hold either a value
// or an error message.
std::string outcome(const Result<Scalar>& value) {
  if (!value.ok()) return value.error().display();
  return flow(*value);
}

// The size test asks whether anything follows the opening bracket, so no separator precedes the
// first value, and an empty list gives "[]".
std::string outcome(const Result<std::vector<Scalar>>& values) {
  if (!values.ok()) return values.error().display();
  std::string out = "[";
  for (const Scalar& v : *values) out += (out.size() > 1 ? " | " : "") + flow(v);
  return out + "]";
}

codec::DecodeLimits limits_with(std::uint64_t depth, std::uint64_t nodes = 1'000'000, std::uint64_t bytes = 64 << 20,
                                std::uint64_t documents = 1024) {
  // The struct takes bytes before nodes, while this helper takes nodes before bytes because tests
  // vary the node limit more often. Both are integers, so a swapped pair would still compile.
  return codec::DecodeLimits{depth, bytes, nodes, documents};
}

// What the character source hands on, and the tally's first error.
struct Drained {
  std::string text;
  std::optional<InputTally::InputError> error;
};

Drained drain(std::string bytes, std::uint64_t limit, std::size_t step = 8192) {
  TrickleReader reader(std::move(bytes), step);
  InputTally tally(limit);
  // The last argument replaces the default 8192-byte buffer with one of 16 bytes.
  YamlCharSource source(reader, tally, 16);
  Drained out;
  // Seven bytes leave room for the widest UTF-8 character, which takes four, so an empty fill
  // means the end or a fault and not a lack of space.
  unsigned char buffer[7];
  while (std::size_t n = source.fill(buffer, sizeof buffer)) out.text.append(reinterpret_cast<char*>(buffer), n);
  // Read after the loop, because fill() returns 0 both at a clean end and after a fault; only the
  // tally tells the two apart.
  out.error = tally.error();
  return out;
}

TEST(YamlCharSource, HandsOnValidatedCharactersWithinTheLimit) {
  struct Case {
    const char* name;
    std::string input;
    std::uint64_t limit;
    std::string text;
    const char* message;  // nullptr: no error
    std::uint64_t offset;
  };
  // A character that would cross the limit is withheld whole: with limit 4, "ab" plus a three-byte
  // character would end at byte 5, so only "ab" comes out, and the error is placed at the limit,
  // 4, not at the character's start, 2. Encoding faults are placed at the first byte of the bad
  // character. C0 and C1 could only begin overlong forms, F5 would lie above U+10FFFF, and ED A0
  // 80 would encode a surrogate.
  const Case cases[] = {
      {"exactly the limit", "abcd", 4, "abcd", nullptr, 0},
      {"one byte more", "abcde", 4, "abcd", "input byte limit exceeded", 4},
      {"three bytes across the limit", "ab\xE2\x82\xAC", 4, "ab", "input byte limit exceeded", 4},
      {"continuation byte first", "a\x80", 10, "a", "invalid UTF-8 leading byte", 1},
      {"C0", "ab\xC0\x80", 10, "ab", "invalid UTF-8 leading byte", 2},
      {"C1", "\xC1\xBF", 10, "", "invalid UTF-8 leading byte", 0},
      {"F5", "x\xF5\x80\x80\x80", 10, "x", "invalid UTF-8 leading byte", 1},
      {"cut character", "ab\xC3", 10, "ab", "failed to fill whole buffer", 2},
      {"bad continuation", "a\xE2\x28\xA1", 10, "a", "invalid UTF-8 sequence", 1},
      {"surrogate", "\xED\xA0\x80", 10, "", "invalid UTF-8 sequence", 0},
      {"wide characters pass", "\xC3\xA9\xF0\x9F\x98\x80z", 10, "\xC3\xA9\xF0\x9F\x98\x80z", nullptr, 0},
  };
  for (const Case& c : cases) {
    // Text and error must be the same for every read size, including reads that split a character.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      const Drained got = drain(c.input, c.limit, step);
      EXPECT_EQ(got.text, c.text) << c.name << " step " << step;
      if (c.message == nullptr) {
        EXPECT_FALSE(got.error.has_value()) << c.name;
      } else {
        ASSERT_TRUE(got.error.has_value()) << c.name;
        EXPECT_EQ(got.error->message, c.message) << c.name;
        EXPECT_EQ(got.error->offset, c.offset) << c.name;
        // The limit flag must be set for the byte limit and stay clear for encoding faults.
        EXPECT_EQ(got.error->limit, std::string(c.message) == "input byte limit exceeded") << c.name;
      }
    }
  }
}

// An offset is the position plus the extra bytes of the characters before it. Character 0 adds 1
// and characters 6 and 7 add 3 each, so position 7 is 7 + 1 + 3 = 11 and position 8 is 8 + 1 + 3 +
// 3 = 15.
TEST(YamlCharSource, TallyMapsCharactersToBytesAndKeepsTheFirstError) {
  InputTally tally(100);
  tally.consume(2);         // U+00E9
  tally.consume_ascii(5);   // characters 1 to 5
  tally.consume(4);         // character 6
  tally.consume(4);         // character 7
  tally.consume_ascii(1);   // character 8
  EXPECT_EQ(tally.byte_offset(0), 0u);
  EXPECT_EQ(tally.byte_offset(1), 2u);
  EXPECT_EQ(tally.byte_offset(3), 4u);
  EXPECT_EQ(tally.byte_offset(7), 11u);
  EXPECT_EQ(tally.byte_offset(8), 15u);
  EXPECT_EQ(tally.byte_offset(1000), 16u);  // never past what was consumed
  tally.record_error("first", 3);
  tally.record_error("second", 9, true);
  EXPECT_EQ(tally.error()->message, "first");
  EXPECT_EQ(tally.error()->offset, 3u);

  // One byte per read makes next() gather C3 and A9 from two reads before it can answer U+00E9.
  TrickleReader reader("\xC3\xA9z", 1);
  InputTally counted(10);
  YamlCharSource source(reader, counted);
  EXPECT_EQ(source.next(), std::optional<char32_t>(0xE9));
  EXPECT_EQ(source.next(), std::optional<char32_t>('z'));
  EXPECT_EQ(source.next(), std::nullopt);
}

TEST(YamlReader, OneAndAllDocuments) {
  struct Case {
    const char* input;
    const char* one;
    const char* all;
  };
  // Empty input and a lone comment hold no document at all, whereas a bare "---" opens one whose
  // value is null.
  const char* kNone = "invalid yaml data at byte 0: expected one YAML document";
  // When one document is wanted, a second one is still converted before it is refused, so its
  // duplicate field at byte 13 is reported instead of the trailing data. A third is not reached:
  // the broken "[" shows up only when all documents are read.
  const Case cases[] = {
      {"", kNone, "[]"},
      {"# only a comment\n", kNone, "[]"},
      {"---", "null", "[null]"},
      {"--- 1\n...\n", "1", "[1]"},
      {"a: 1\n---\nb: 2\n", "invalid yaml data at byte 5: expected one YAML document but found trailing data",
       "[{a: 1} | {b: 2}]"},
      {"1\n--- {a: 1, a: 2}\n", "invalid yaml data at byte 13: record contains a duplicate field name",
       "invalid yaml data at byte 13: record contains a duplicate field name"},
      {"1\n--- 2\n--- [\n", "invalid yaml data at byte 2: expected one YAML document but found trailing data",
       "invalid yaml data at byte 14: while parsing a flow node: did not find expected node content"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(decode_with_limits(c.input)), c.one) << c.input;
    EXPECT_EQ(outcome(decode_documents(std::string_view(c.input))), c.all) << c.input;
  }
  // The document limit is checked where a document starts. With limit 1 the second document, at
  // byte 5, is refused for the limit and not as trailing data; with limit 0 even the first is
  // refused.
  const std::string two = "a: 1\n---\nb: 2\n";
  EXPECT_EQ(outcome(decode_with_limits(two, limits_with(128, 1'000'000, 64 << 20, 1))),
            "invalid yaml data at byte 5: document limit exceeded");
  EXPECT_EQ(outcome(decode_with_limits(two, limits_with(128, 1'000'000, 64 << 20, 0))),
            "invalid yaml data at byte 0: document limit exceeded");
  // A count equal to the limit passes; the next call has three documents under the same limit and
  // fails at the third, at byte 8.
  EXPECT_EQ(outcome(decode_documents(two, limits_with(128, 1'000'000, 64 << 20, 2))), "[{a: 1} | {b: 2}]");
  EXPECT_EQ(outcome(decode_documents("1\n--- 2\n--- 3\n", limits_with(128, 1'000'000, 64 << 20, 2))),
            "invalid yaml data at byte 8: document limit exceeded");
}

TEST(YamlReader, ResolvesTagsKeysAndAnchors) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Expected texts are the encoder's output, so quotes mark strings that would otherwise read as
  // something else. Plain yes and No become booleans while y and n stay strings, unknown tags
  // leave no trace in the value, "<<" is ordinary text when quoted or not a key, and an alias
  // takes the latest anchor of its name, so c is 2. A list as a key is kept as a key.
  const Case cases[] = {
      {"a: 1\nb: [x, 'y', \"z\", 2.5, true, null, ~, '']", "{a: 1, b: [x, y, z, 2.5, true, null, null, \"\"]}"},
      {"[yes, No, y, n, 007, -0, 0x1F, 1:30, 2001-12-14]", "[true, false, y, n, 7, 0, 31, \"1:30\", 2001-12-14]"},
      {"[!!str 1, !!int '7', !!float 2, !!bool yes, !!null x, !!binary AAEC/w==, !!timestamp 2001-12-14]",
       "[\"1\", 7, 2.0, true, null, !!binary \"AAEC/w==\", 2001-12-14]"},
      {"!thing {a: 1}", "{a: 1}"},
      {"! 12", "12"},
      {"!!map {a: 1}", "{a: 1}"},
      {"[<<, '<<', !x <<]", "[\"<<\", \"<<\", \"<<\"]"},
      {"{'<<': 1}", "{\"<<\": 1}"},
      {"a: <<", "{a: \"<<\"}"},
      {"a: &x [1, 2]\nb: *x\nc: *x", "{a: [1, 2], b: [1, 2], c: [1, 2]}"},
      {"a: &x 1\nb: &x 2\nc: *x", "{a: 1, b: 2, c: 2}"},
      {"? [1, 2]\n: v\n", "{? [1, 2] : v}"},
      {"key with spaces: value # comment", "{key with spaces: value}"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(decode_with_limits(c.input)), c.expected) << c.input;
}

TEST(YamlReader, Refusals) {
  struct Case {
    std::string input;
    codec::DecodeLimits limits;
    // Text after "invalid yaml data at ", or empty when the input must be accepted.
    std::string expected;
  };
  // The default depth limit shows in the long run of brackets below: 128 are accepted and the
  // next, at byte 128, is refused.
  const codec::DecodeLimits d;
  // Builds nested empty lists, either as brackets or as dashes on lines indented two more spaces
  // per level.
  auto nested = [](std::size_t levels, bool flow) {
    std::string out;
    if (flow) return std::string(levels, '[') + std::string(levels, ']');
    for (std::size_t i = 0; i < levels; ++i) out += std::string(2 * i, ' ') + "-\n";
    return out;
  };
  // Line i takes 2i + 2 bytes, so it starts at byte i * (i + 1). The 385th line, i = 384, starts
  // at 384 * 385 = 147840, and searching from there finds its dash, the first one past the hard
  // limit.
  const std::string block_385 = nested(385, false);
  const std::string flow_256 = nested(256, true);
  // Limits count what a value stands for. In "!t [1]" the tag, the list and the item make three
  // nodes, and the tag takes a depth level of its own, so depth 2 is needed. An alias brings its
  // target's depth and nodes: "b: [*x]" with x two lists deep reaches level 4 and fails under 3.
  // In "[1, 2, 3, 4, 5, 6]" the list is the first node, so the sixth item is the seventh and fails
  // under 6.
  const Case cases[] = {
      {"a: [1, 2", d, "byte 8: while parsing a flow sequence: did not find expected ',' or ']'"},
      {"a: 1\nb: 2\na: 3\n", d, "byte 10: record contains a duplicate field name"},
      {"{1: a, 1: b}", d, "byte 7: mapping contains a duplicate key"},
      {"a: *nothing", d, "byte 3: unknown YAML anchor"},
      {"&a [*a]", d, "byte 4: unknown YAML anchor"},
      {"!!seq {a: 1}", d, "byte 0: YAML core tag does not match container"},
      {"!!str [1]", d, "byte 0: YAML core tag does not match container"},
      {"!!python/tuple [1]", d, "byte 0: YAML core tag does not match container"},
      {"!!seq x", d, "byte 0: unsupported YAML core scalar tag"},
      {"!!int x", d, "byte 0: invalid YAML integer"},
      {"!!binary '*'", d, "byte 0: invalid YAML binary scalar"},
      {"n: 340282366920938463463374607431768211456", d, "byte 3: YAML integer is outside the unsigned 128-bit range"},
      // A collection is complete, and so placed, at its end.
      {"<<: {a: 1}", d, "byte 9: YAML merge keys are not supported"},
      {"<<: 1", d, "byte 4: YAML merge keys are not supported"},
      {"b: 1\n<<: *x", d, "byte 9: unknown YAML anchor"},
      {"x: &m {a: 1}\ny:\n  b: 2\n  <<: *m", d, "byte 29: YAML merge keys are not supported"},
      {"- {<<: [1]}", d, "byte 9: YAML merge keys are not supported"},
      {"\xC3\xA9\xC3\xA9: a: b", d, "byte 7: mapping values are not allowed in this context"},
      {"a: \x01", d, "byte 3: control characters are not allowed"},
      {"a: \xFF", d, "byte 3: invalid UTF-8 leading byte"},
      {"[\n}\xFF", d, "byte 3: invalid UTF-8 leading byte"},
      {"[1]", limits_with(1), ""},
      {"[[1]]", limits_with(1), "byte 1: nesting depth limit exceeded"},
      {"1", limits_with(0), ""},
      {"[]", limits_with(0), "byte 0: nesting depth limit exceeded"},
      {"!t [1]", limits_with(1), "byte 0: nesting depth limit exceeded"},
      {"[!t 1]", limits_with(1), "byte 1: nesting depth limit exceeded"},
      {"!t [1]", limits_with(2), ""},
      {"!t [1]", limits_with(128, 2), "byte 4: decoded node limit exceeded"},
      {"!t [1]", limits_with(128, 3), ""},
      {"a: &x [[1]]\nb: [*x]\n", limits_with(3), "byte 16: nesting depth limit exceeded"},
      {"a: &x [1, 2]\nb: *x\n", limits_with(128, 6), "byte 16: decoded node limit exceeded"},
      {"[1, 2, 3, 4, 5, 6]", limits_with(128, 6), "byte 16: decoded node limit exceeded"},
      {std::string(65, ' '), limits_with(128, 10, 64), "byte 64: input byte limit exceeded"},
      {block_385, limits_with(1000), "byte " + std::to_string(block_385.find("-", 384 * 385)) +
                                         ": YAML nesting exceeds the parser hard limit of 384"},
      {nested(384, false), limits_with(1000), ""},
      {flow_256, limits_with(1000), "byte 255: YAML flow nesting exceeds the parser hard limit of 255"},
      {flow_256, limits_with(255), "byte 255: recursion limit exceeded"},
      {nested(255, true), limits_with(1000), ""},
      {std::string(100000, '['), d, "byte 128: nesting depth limit exceeded"},
      {std::string(100000, '['), limits_with(UINT64_MAX),
       "byte 255: YAML flow nesting exceeds the parser hard limit of 255"},
  };
  for (const Case& c : cases) {
    const Result<Scalar> got = decode_with_limits(c.input, c.limits);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.ok()) << c.input.substr(0, 40) << ": " << got.error().display();
    } else {
      // Only the first 40 characters of an input are printed on failure, since some inputs are
      // 100,000 bytes long.
      EXPECT_EQ(got.ok() ? "no error" : got.error().display(), "invalid yaml data at " + c.expected)
          << c.input.substr(0, 40);
    }
  }
}

// Each line holds 7 more bytes than characters: 1, 2 and 3 from the key's wide characters and 1
// from the value's. After 2000 lines a character position lags the byte offset by 14,000, so an
// unmapped position would be plainly wrong.
TEST(YamlReader, PositionsAfterManyWideCharactersAreBytes) {
  std::string document;
  const std::string line = "k\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (int i = 0; i < 2000; ++i) document += line + std::to_string(i) + ": [v\xC3\xA9, 1]\n";
  const std::size_t duplicate_at = document.size();
  document += line + "7: x\n";
  EXPECT_EQ(outcome(decode_with_limits(document)),
            "invalid yaml data at byte " + std::to_string(duplicate_at) + ": record contains a duplicate field name");
  // Cuts off the duplicate line, so the new last line starts at the same byte and its alias sits 3
  // bytes further on.
  document.resize(duplicate_at);
  document += "z: *nothing\n";
  EXPECT_EQ(outcome(decode_with_limits(document)),
            "invalid yaml data at byte " + std::to_string(duplicate_at + 3) + ": unknown YAML anchor");
}

TEST(YamlReader, AliasesAreBoundedByCountAndSize) {
  // Each level doubles what the next alias stands for.
  std::string bomb = "a0: &a0 [x, x]\n";
  // Level i stands for 2^(i + 2) - 1 nodes, 3 for a0 and 7 for a1, so the last would need 2^41 -
  // 1. The refusal has to come from counting, since expanding that much could not finish.
  for (int i = 1; i < 40; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + "]\n";
  }
  EXPECT_NE(outcome(decode_with_limits(bomb)).find("decoded node limit exceeded"), std::string::npos);

  // The limit is 8,388,608 bytes. Ten uses of a million-byte string go past it and six do not,
  // while the node count stays tiny, so only the size rule can refuse here.
  const codec::DecodeLimits eight_mib = limits_with(128, 1'000'000, 8 << 20);
  auto uses = [](int aliases) {
    std::string doc = "a: &s " + std::string(1'000'000, 'x') + "\nb: [";
    for (int i = 0; i < aliases; ++i) doc += i == 0 ? "*s" : ", *s";
    return doc + "]\n";
  };
  const std::string ten = uses(10);
  Result<Scalar> refused = decode_with_limits(ten, eight_mib);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("alias expansion limit exceeded"), std::string::npos);
  Result<Scalar> six = decode_with_limits(uses(6), eight_mib);
  ASSERT_TRUE(six.ok()) << six.error().display();
  EXPECT_EQ(six->lookup("b")->items()->size(), 6u);
}

TEST(YamlReader, NestedAnchorsShareTheirSubtrees) {
  // 100 anchors each around the last, around 100,000 items: copies per level
  // would hold 10 million items; sharing holds each item once.
  std::string doc = "a0: &a0 [";
  for (int i = 0; i < 100'000; ++i) doc += i == 0 ? "1" : ",1";
  doc += "]\n";
  for (int i = 1; i < 100; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  }
  // The node limit is raised far above the roughly 10 million counted nodes, so that the value
  // gets built. Depth still fits the 128 given: the outer record and 100 nested lists make 101
  // levels.
  Result<Scalar> value = decode_with_limits(doc, limits_with(128, 200'000'000));
  ASSERT_TRUE(value.ok()) << value.error().display();
  const Scalar* deepest = value->lookup("a99");
  ASSERT_NE(deepest, nullptr);
  // Takes 99 steps through one-item lists, from a99 down to the long list of a0.
  for (int i = 0; i < 99; ++i) deepest = &(*deepest->items())[0];
  EXPECT_EQ(deepest->items()->size(), 100'000u);
  // Every use still counts: 100 levels of 100,001 nodes.
  EXPECT_NE(outcome(decode_with_limits(doc)).find("decoded node limit exceeded"), std::string::npos);
}

TEST(YamlDocumentStream, StepsSkipsAndReadsTheSameAsInMemory) {
  const std::string text = "1\n--- [2]\n--- {a: 3}\n--- 4\n";
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{8192}}) {
    // A stream uses up its reader, so each stream below gets a new one over the same text.
    DocumentStream stream = open_document_stream(std::make_unique<TrickleReader>(text, step), {});
    std::optional<Result<Scalar>> first = stream.next_document();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(flow(**first), "1");
    EXPECT_EQ(stream.skip_documents(1), 0u);
    std::optional<Result<Scalar>> third = stream.nth_document(0);
    ASSERT_TRUE(third && third->ok());
    EXPECT_EQ(flow(**third), "{a: 3}");
    // Only the fourth document is left, so one of the five is taken and four are reported as
    // missing.
    EXPECT_EQ(stream.skip_documents(5), 4u);
    EXPECT_FALSE(stream.next_document().has_value());

    DocumentStream past = open_document_stream(std::make_unique<TrickleReader>(text, step), {});
    // Skipping four uses up the whole stream, which leaves no document to answer.
    EXPECT_FALSE(past.nth_document(4).has_value());
    DocumentStream all = open_document_stream(std::make_unique<TrickleReader>(text, step), {});
    EXPECT_EQ(outcome(all.decode_all_documents()), outcome(decode_documents(std::string_view(text))));
    YamlReader one = YamlReader::from_reader(std::make_unique<TrickleReader>("a: 1\n", step), {});
    EXPECT_EQ(outcome(decode_one_document(one, false)), "{a: 1}");
  }
  // The failure is handed out once and then ends the stream, so the document after the broken one
  // is not delivered.
  DocumentStream failing = open_document_stream(std::make_unique<TrickleReader>("1\n--- [\n--- 3\n", 2), {});
  ASSERT_TRUE(failing.next_document()->ok());
  EXPECT_FALSE(failing.next_document()->ok());
  EXPECT_FALSE(failing.next_document().has_value());
}

}  // namespace
}  // namespace tessmar::yaml
