/*
 * Exercises direction rules from their stored text to the matched code: the lenient and the strict
 * reader, the writer, and the compiled rules. Tests that need a code set or stored rules in a
 * registry get one from direction_registry, while the writer and strict reader work on a lone
 * field. Inputs and expected results sit mainly in tables, and a failing row streams its input or
 * name. Where engine text or a byte offset may follow, messages are compared by prefix only.
 */
#include "fix/direction.h"

#include <gtest/gtest.h>

#include "fix/codes.h"
#include "fix/directions.h"
#include "fix/document.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix {
namespace {

using Patterns = std::vector<std::string>;
using direction::DirectionRecord;
using testing::make_field;

TEST(FixDirectionTest, PatternsReadUntilTheFirstMalformedItem) {
  // The rows part two kinds of trouble. Broken structure, such as a missing closing quote, a bare
  // b or a space before the comma, ends the list but keeps what came before it. A bad escape
  // inside a well-formed item ends nothing, and that item is kept as raw text.
  const struct {
    std::string_view text;
    Patterns patterns;
  } cases[] = {
      {R"("a","b")", {"a", "b"}},
      {R"("a","b)", {"a"}},
      {R"("a",b)", {"a"}},
      {R"("a" ,"b")", {"a"}},
      {R"("x\ny")", {"x\ny"}},
      {R"("q\"r","s")", {"q\"r", "s"}},
      {R"("bad\q")", {"bad\\q"}},
      {R"()", {}},
      {R"(a)", {}},
  };
  for (const auto& c : cases) {
    const direction::DirectionRecord record = direction::direction_record("B", c.text);
    EXPECT_EQ(record.code, "B");
    EXPECT_EQ(record.patterns, c.patterns) << c.text;
  }
}

TEST(FixDocumentTest, DecodeStringRefusalNamesContextAndPath) {
  // The input is a backslash followed by q, which is no JSON escape. The context and path
  // arguments have to show up in the message, so a reader can tell which part of which document
  // was refused.
  auto decoded = document::decode_string("\\q", "fix directions", "patterns");
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().display().find("fix directions at patterns"), std::string::npos);
}

// A registry holding MsgDirection(385), with a code set of Send (S),
// Receive (R) and Both (B) when asked, and its metadata as given.
std::shared_ptr<const FixRegistry> direction_registry(bool codeset,
                                                      std::vector<std::pair<std::string, std::string>> metadata = {}) {
  FixRegistry registry = FixRegistry::fresh();
  // The tag is what compile looks the field up by, so it is added whatever metadata the caller
  // passes.
  metadata.emplace_back("FIX:tag", "385");
  if (codeset) {
    // The field refers to its set by name only; compile follows this name to the set that is
    // stored in the registry below.
    metadata.emplace_back("FIX:codeset", "msgdirectioncodeset");
    const std::vector<FixCode> codes = {{"S", "Send", {}, {}, {}}, {"R", "Receive", {}, {}, {}},
                                        {"B", "Both", {}, {}, {}}};
    EXPECT_TRUE(registry.set_codeset("msgdirectioncodeset", codes).ok());
  }
  auto filed = registry::insert(registry, make_field("MsgDirection", DataType(DataTypeTag::Utf8String), metadata));
  EXPECT_TRUE(filed.ok()) << filed.error().display();
  return std::make_shared<const FixRegistry>(std::move(registry));
}

TEST(FixDirectionsTest, BuiltInRulesReadTheProse) {
  // With no field for tag 385 registered, compile has to make up the field and fall back on the
  // built-in rules, and neither counts as a problem worth a warning.
  FixRegistry bare = FixRegistry::fresh();
  std::vector<std::string> warnings;
  const auto rules = FixDirections::compile(bare, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(rules->send(), "S");
  EXPECT_EQ(rules->receive(), "R");
  EXPECT_EQ(rules->field().name(), "msgdirection");
  EXPECT_FALSE(rules->field().nullable());
  EXPECT_EQ(rules->field().metadata().get_by_key("FIX:tag"), std::optional<std::string_view>("385"));
  // The rows without a code show the limits of the rules. In "Resending " no separator stands
  // before sending, in "session IN: " a space is not enough before in, and "Sending then received
  // " fits both codes, which cancel out.
  struct Case {
    std::string_view prose;
    std::optional<std::string_view> code;
  } cases[] = {
      {"12:00:01 [OUT] ", "S"},
      {"(out) ", "S"},
      {"Sending message ", "S"},
      {"sent:", "S"},
      {"outgoing", "S"},
      {"POST request: ", "S"},
      {"Received: ", "R"},
      {"IN: ", "R"},
      {"session IN: ", std::nullopt},
      {"[in] ", "R"},
      {"got response: ", "R"},
      {"Resending ", std::nullopt},
      {"Sending then received ", std::nullopt},
      {"login ok", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rules->direction_of(c.prose), c.code) << c.prose;
}

TEST(FixDirectionsTest, WordsNameCodesAndPinsRefuseTheRest) {
  const auto plain = FixDirections::compile(FixRegistry::fresh());
  // The registry is a temporary that is gone after this statement, so the checks below also show
  // that the rules answer from their own copies.
  const auto coded = FixDirections::compile(*direction_registry(true));
  // "Both" is the row that tells the two objects apart: only a code set can resolve it, to B. The
  // other words get the same answer from the set or from the built-in send and receive words.
  struct Case {
    std::string_view word;
    std::optional<std::string> plain_code;
    std::optional<std::string> coded_code;
  } cases[] = {
      {" RECEIVE ", "R", "R"}, {"send", "S", "S"}, {"s", "S", "S"},   {" R ", "R", "R"},
      {"Both", std::nullopt, "B"}, {"", std::nullopt, std::nullopt}, {"  ", std::nullopt, std::nullopt},
      {"bogus", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain->code_of_word(c.word), c.plain_code) << c.word;
    EXPECT_EQ(coded->code_of_word(c.word), c.coded_code) << c.word;
  }
  // The order is that of the set as it was stored, not a sorted one, which would put B first.
  EXPECT_EQ(coded->codes(), (std::vector<std::string>{"S", "R", "B"}));
  // The star opens the Result, so what is compared is the optional inside: no pin is a success
  // without a code, not an error.
  EXPECT_EQ(*plain->pin(std::nullopt), std::nullopt);
  EXPECT_EQ(*plain->pin(""), std::nullopt);
  EXPECT_EQ(*plain->pin(" R "), std::optional<std::string>("R"));
  const auto refused = plain->pin("sideways");
  ASSERT_FALSE(refused.ok());
  // Without a set the message falls back to the send and receive codes; with one, as checked next,
  // it lists the codes of the set, B included.
  EXPECT_EQ(refused.error().display(), "invalid msgdirection expression at byte 0: one of S, R");
  EXPECT_EQ(coded->pin("x").error().display(), "invalid msgdirection expression at byte 0: one of S, R, B");
}

TEST(FixDirectionsTest, StoredRulesLeaveOutWhatTheyCannotUse) {
  struct Case {
    std::string name;
    std::string document;
    std::vector<std::string> codes;  // the entries kept, in order
    std::vector<std::string> warnings;
  } cases[] = {
      {"code outside the set",
       R"([{"code":"Q","patterns":["q"]},{"code":"R","patterns":["(?i)rx"]}])",
       {"R"},
       {R"(tag 385 FIX:directions: invalid fix directions expression at byte 0: expected a code of the set, one of S, R, B, got "Q")"}},
      {"a code twice",
       R"([{"code":"S","patterns":["tx"]},{"code":"send","patterns":["out"]}])",
       {"S"},
       {R"(tag 385 FIX:directions: invalid fix directions expression at byte 0: expected each code once, got "send" naming "S" twice)"}},
      {"no usable pattern",
       R"([{"code":"S","patterns":["","("]},{"code":"R","patterns":["rx",""]}])",
       {"R"},
       {"tag 385 FIX:directions: invalid fix directions expression at byte 0: expected every pattern to hold a byte "
        "regex, got an empty one",
        "tag 385 FIX:directions: invalid fix directions expression at byte 0: expected a valid byte regex, got \"(\": ",
        "tag 385 FIX:directions: invalid fix directions expression at byte 0: expected every pattern to hold a byte "
        "regex, got an empty one"}},
      {"a bad third record",
       R"([{"code":"S","patterns":["tx"]},{"code":"R","patterns":["rx"]},{"code":"B"}])",
       {"S", "R"},
       {"tag 385 FIX:directions: invalid fix directions expression at byte "}},
  };
  // The number of warnings must match exactly, so each dropped part is reported once. In "no
  // usable pattern", S loses both its patterns and with them its entry, while R loses only the
  // empty one and stays, which makes three warnings.
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const auto rules = FixDirections::compile(*direction_registry(true, {{"FIX:directions", c.document}}), &warnings);
    std::vector<std::string> codes;
    for (const DirectionRecord& entry : rules->entries()) codes.push_back(entry.code);
    EXPECT_EQ(codes, c.codes) << c.name;
    ASSERT_EQ(warnings.size(), c.warnings.size()) << c.name;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << c.name << ": " << warnings[i];
      EXPECT_EQ(warnings[i].find("rx "), std::string::npos);  // never the prose
    }
  }
  const auto rules = FixDirections::compile(
      *direction_registry(true, {{"FIX:directions", R"([{"code":"B","patterns":["both"]},{"code":"R","patterns":["rx"]}])"}}));
  // The pattern rx is not anchored, so it is found after "got " as well.
  EXPECT_EQ(rules->direction_of("got rx"), std::optional<std::string_view>("R"));
  EXPECT_EQ(rules->direction_of("both ways"), std::optional<std::string_view>("B"));
  EXPECT_EQ(rules->direction_of("[OUT]"), std::nullopt);  // stored rules replace the built-in ones
}

TEST(FixDirectionsTest, StoringRulesChecksThemFirst) {
  tessmar::Field field = make_field("MsgDirection", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "385"}});
  const std::vector<DirectionRecord> records = {{"S", {"(?i)sent", "a\"b"}}, {"R", {"rx"}}};
  ASSERT_TRUE(directions::set_directions(field, records).ok());
  const std::optional<std::string_view> stored = field.metadata().get_by_key("FIX:directions");
  ASSERT_TRUE(stored.has_value());
  // The code is written as it stands, while the quote in the second pattern gains a backslash.
  // Records keep their order, and no white space is put between the parts.
  EXPECT_EQ(*stored, R"([{"code":"S","patterns":["(?i)sent","a\"b"]},{"code":"R","patterns":["rx"]}])");
  int faults = 0;
  // Reading back must undo the escaping, so the comparison is with the very records that were
  // stored.
  EXPECT_EQ(direction::read_direction_records(*stored, [&](const Error&) { ++faults; }), records);
  EXPECT_EQ(faults, 0);

  // The first two rows clash with the code S although the strings differ: s by letter case, " S"
  // by its leading space. The message quotes the later code as given, space included.
  struct Refusal {
    std::vector<DirectionRecord> records;
    std::string reason;
  } refusals[] = {
      {{{"S", {"a"}}, {"s", {"b"}}}, R"(expected each code once, got "s" naming "S" twice)"},
      {{{"S", {"a"}}, {" S", {"b"}}}, R"(expected each code once, got " S" naming "S" twice)"},
      {{{"a\"b", {"a"}}},
       R"(expected "code" to hold a non-empty word without quote, backslash or control character, got "a\"b")"},
      {{{"", {"a"}}}, R"(expected "code" to hold a non-empty word without quote, backslash or control character, got "")"},
      {{{"S", {}}}, R"(expected every entry to state at least one pattern, "S" states none)"},
      {{{"S", {""}}}, "expected every pattern to hold a byte regex, got an empty one"},
      {{{"S", {"a("}}}, R"(expected a valid byte regex, got "a(": )"},
  };
  for (const Refusal& r : refusals) {
    const Status refused = directions::set_directions(field, r.records);
    ASSERT_FALSE(refused.ok()) << r.reason;
    EXPECT_TRUE(refused.error().display().starts_with("invalid fix directions expression at byte 0: " + r.reason))
        << refused.error().display();
    // The field still holds the document stored above, so this shows that a refusal leaves the old
    // rules in place rather than clearing or half replacing them.
    EXPECT_EQ(field.metadata().get_by_key("FIX:directions"), stored);
  }
  // An empty list means removal. The view in stored looks into the field's metadata and is not
  // read after this point.
  ASSERT_TRUE(directions::set_directions(field, {}).ok());
  EXPECT_FALSE(field.metadata().get_by_key("FIX:directions").has_value());
}

TEST(FixDirectionsTest, ReadingStoredRulesIsAllOrNothing) {
  tessmar::Field field = make_field("MsgDirection", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "385"}});
  // A field without stored rules reads as an empty list, which is a success and not a refusal.
  auto none = directions::read_directions(field);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Quotes and backslashes are the characters that need escaping in JSON, so these patterns test
  // the writer and the strict reader against each other.
  const std::vector<DirectionRecord> records = {{"S", {"a\"b", "\\[OUT\\]"}}, {"R", {"rx"}}};
  ASSERT_TRUE(directions::set_directions(field, records).ok());
  auto read = directions::read_directions(field);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read, records);
  auto escaped = directions::parse_directions(R"([{"code":"S","patterns":["\u0041"]}])");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(*escaped, (std::vector<DirectionRecord>{{"S", {"A"}}}));

  // The lenient reader keeps the records before a fault; the strict one answers none of them.
  for (const std::string_view document : {
           R"([{"code":"S","patterns":["a"]},{"code":"R"}])",
           R"([{"code":"S","patterns":["a"]},{"code":"R","patterns":[1]}])",
           R"([{"code":"S","patterns":["a"]}] )",
           R"([{"code":"S","patterns":["a"]})",
           R"({"code":"S","patterns":["a"]})",
           R"([{"patterns":["a"],"code":"S"}])",
           "",
       }) {
    // The documents fail for different reasons: a record without patterns, a number as pattern, a
    // space after the closing bracket, a missing bracket, an object outside an array, keys in the
    // other order, and no text at all. Even where the first record is sound, nothing of it is
    // returned.
    auto refused = directions::parse_directions(document);
    ASSERT_FALSE(refused.ok()) << document;
    EXPECT_TRUE(refused.error().display().starts_with("invalid fix directions expression at byte "))
        << refused.error().display();
  }
}

}  // namespace
}  // namespace tessmar::fix
