/*
 * Exercises code sets through their documents: lists of codes are built into canonical JSON, read
 * back, searched by value, name, alias and note, and merged by wire value. Refusals are checked by
 * their exact message, so a change of wording in an error breaks these tests. The fixed MsgCat set
 * is tested for its content and for the guards that refuse to alter it. Two tests draw their data
 * from generators with fixed seeds, and the last one compares the lookup with a slower reference
 * walk over damaged documents.
 */
#include "fix/codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "string/loose.h"

namespace tessmar::fix {
namespace {

// Leaves group and doc absent; a test that needs either one spells out the whole FixCode.
FixCode code(std::string value, std::string name, std::vector<std::string> aliases = {}) {
  return FixCode{std::move(value), std::move(name), std::nullopt, std::move(aliases), std::nullopt};
}

// An error of another kind comes back as a text that matches no expected reason, so the caller's
// comparison fails and shows the real error. The checks inside are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string parse_reason(const Error& error) {
  const auto* parse = error.as<err::Parse>();
  if (parse == nullptr) return "not a parse error: " + error.display();
  EXPECT_EQ(parse->target.view(), "fix codes");
  EXPECT_EQ(parse->position, 0u);
  return parse->reason;
}

// The three codes cover a full entry, a bare one and one with a doc alone. Absent options and
// empty alias lists are left out of the text rather than written as null or [], and the members
// keep a fixed order, so the document can be compared byte for byte.
TEST(FixCodesTest, WriterProducesTheCanonicalFormTheReaderReadsBack) {
  const std::vector<FixCode> codes = {
      FixCode{"1", "Buy", "side", {"B", "bid\tx"}, "buys \"it\""},
      code("2", "Sell"),
      FixCode{"3", "Cross", std::nullopt, {}, "d"},
  };
  const Result<std::string> text = codes::build_codeset(codes);
  ASSERT_TRUE(text.ok()) << text.error().display();
  EXPECT_EQ(*text,
            R"([{"value":"1","name":"Buy","group":"side","aliases":["B","bid\tx"],"doc":"buys \"it\""},)"
            R"({"value":"2","name":"Sell"},{"value":"3","name":"Cross","doc":"d"}])");
  EXPECT_EQ(*codes::read_codeset(*text), codes);
  // An empty list is valid input and gives an empty array, not an error.
  EXPECT_EQ(*codes::build_codeset(std::vector<FixCode>{}), "[]");
}

TEST(FixCodesTest, WriterRefusesWhatTheReaderCouldNotRead) {
  // The reasons for a bad value and a bad name differ in one word, so they share this tail.
  const std::string word = " to hold a word: non-empty, without a quote, a backslash or a control character";
  const struct {
    std::vector<FixCode> codes;
    std::string reason;
  } cases[] = {
      {{code("", "A")}, "expected every code to state a value and a name, got  and A"},
      {{code("1", "")}, "expected every code to state a value and a name, got 1 and "},
      {{code("1", "Buy"), code("2", "BUY")}, "expected each name once, got BUY twice"},
      {{code("1", "Buy"), code("2", "b_u-y")}, "expected each name once, got b_u-y twice"},
      // A code named by its value is named by exactly that text, unless the other name is loose.
      {{code("A", "A"), code("b", "a")}, "expected each name once, got a twice"},
      {{code("1\"", "A")}, "expected value" + word},
      {{code("1", "A\\B")}, "expected name" + word},
      {{code("1", "A\nB")}, "expected name" + word},
      // Bytes that are not UTF-8 (a doc kept as written by the lenient reader) have no JSON form.
      {{FixCode{"1", "Buy", std::nullopt, {}, "a \\\"do\xF6\\\""}}, "expected UTF-8 text in the doc of code 1"},
      {{code("1", "Buy", {"B\xC3"})}, "expected UTF-8 text in the aliases of code 1"},
  };
  for (const auto& c : cases) {
    const Result<std::string> text = codes::build_codeset(c.codes);
    ASSERT_FALSE(text.ok()) << c.reason;
    EXPECT_EQ(parse_reason(text.error()), c.reason);
  }
  // Two codes that each repeat their own value differ by case and may stand together.
  EXPECT_TRUE(codes::build_codeset(std::vector<FixCode>{code("A", "A"), code("a", "a")}).ok());
  // Aliases take no part in the check.
  EXPECT_TRUE(codes::build_codeset(std::vector<FixCode>{code("1", "Buy", {"Sell"}), code("2", "Sell")}).ok());
}

// The name check must give one answer whatever the length of the set, so every pair runs alone and
// then within a set of 32 codes.
TEST(FixCodesTest, LongSetsFindTheSameRepeatedNamesAsShortOnes) {
  // Each pair placed in a short set and among 30 other codes, early and
  // late: the same first repeat is named, or none.
  const struct {
    // The order within a pair matters, because the error names the later code: A/A before b/a
    // reports "a", and the reverse reports "A".
    FixCode first, second;
    std::string answer;
  } cases[] = {
      {code("a1", "Buy"), code("a2", "BUY"), "expected each name once, got BUY twice"},
      {code("a1", "Buy"), code("a2", "b_u-y"), "expected each name once, got b_u-y twice"},
      {code("A", "A"), code("b", "a"), "expected each name once, got a twice"},
      {code("b", "a"), code("A", "A"), "expected each name once, got A twice"},
      {code("A", "A"), code("a", "a"), "ok"},
      {code("a1", "Buy", {"Sell"}), code("a2", "Sell"), "ok"},
  };
  const auto answer = [](const std::vector<FixCode>& codes) {
    const Result<std::string> text = codes::build_codeset(codes);
    return text.ok() ? std::string("ok") : parse_reason(text.error());
  };
  // The filler names differ from one another and from the names in the pairs even when folded, so
  // a reported repeat can come only from the inserted pair.
  std::vector<FixCode> others;
  for (int i = 0; i < 30; ++i) others.push_back(code("v" + std::to_string(i), "Name" + std::to_string(i)));
  for (const auto& c : cases) {
    EXPECT_EQ(answer({c.first, c.second}), c.answer) << c.second.name;
    for (std::size_t at : {std::size_t{0}, std::size_t{12}, others.size()}) {
      std::vector<FixCode> codes = others;
      codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(at), c.second);
      // Inserted after the second code but at half its position, the first code still ends up
      // ahead of it. For 12 the first lands at 6 and pushes the second to 13; for 0 they end at 0
      // and 1.
      codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(at / 2), c.first);
      EXPECT_EQ(answer(codes), c.answer) << c.second.name << " at " << at;
    }
  }
  // The earliest code repeating an earlier name is named: Name20 right after
  // NAME20, not name3 further on, though Name3 comes first of all.
  std::vector<FixCode> codes = others;
  // The later position is filled first, so the insertion at 20 is not shifted by it. Afterwards
  // NAME20 stands at 20, Name20 at 21 and name3 at 26. The repeat at 21 is met before the one at
  // 26, although name3 has the earlier partner, Name3 at 3.
  codes.insert(codes.begin() + 25, code("x2", "name3"));
  codes.insert(codes.begin() + 20, code("x1", "NAME20"));
  EXPECT_EQ(answer(codes), "expected each name once, got Name20 twice");
}

TEST(FixCodesTest, NamesCodeMatchesLooselyUnlessTheSpellingIsTheValue) {
  const FixCode buy = code("1", "Buy", {"Purchase", "B"});
  for (std::string_view text : {"Buy", "buy", "B U Y", "b-u_y", "purchase", "b"}) EXPECT_TRUE(codes::names_code(buy, text)) << text;
  // The value "1" is not a name of the code: matching by value is a separate step. An empty text
  // names nothing.
  for (std::string_view text : {"1", "Sell", ""}) EXPECT_FALSE(codes::names_code(buy, text)) << text;
  const FixCode exact = code("A", "A", {"a"});
  EXPECT_TRUE(codes::names_code(exact, "A"));
  EXPECT_TRUE(codes::names_code(exact, "a"));  // the alias differs from the value: loose
  // Without the alias, "a" has only the name "A" to match, and that name equals the value, so case
  // counts.
  EXPECT_FALSE(codes::names_code(code("A", "A"), "a"));
}

TEST(FixCodesTest, LookupByValueAnswersTheSameCodeByTextSearchAndByScan) {
  const std::string long_value(54, 'v');
  const std::string edge_value(53, 'w');
  // The doc of the first code contains what looks like an entry for value 2. Its quotes are
  // escaped in the document, so the raw text there is \"value\":\"2\" and does not equal a real
  // member.
  const std::vector<FixCode> codes = {FixCode{"1", "One", std::nullopt, {}, "{\"value\":\"2\"}"}, code("2", "Two"),
                                      code(long_value, "Long"), code(edge_value, "Edge")};
  const std::string text = *codes::build_codeset(codes);
  EXPECT_EQ(codes::code_by_value(text, "2")->name, "Two");  // not the doc's look-alike
  EXPECT_EQ(codes::code_by_value(text, long_value)->name, "Long");
  EXPECT_EQ(codes::code_by_value(text, edge_value)->name, "Edge");
  EXPECT_FALSE(codes::code_by_value(text, "3"));
  // These sixty characters begin with the whole stored value of 54, so a comparison of prefixes
  // would wrongly find a code.
  EXPECT_FALSE(codes::code_by_value(text, std::string(60, 'v')));
  // The value matches, but the unknown member x makes its entry malformed, and a malformed entry
  // gives no answer.
  EXPECT_FALSE(codes::code_by_value(R"([{"value":"1","name":"A","x":1}])", "1"));
  // The wanted value stands in a sound second entry, yet the first lacks its name and ends the
  // reading before that entry counts. A bare text search would have found it.
  EXPECT_FALSE(codes::code_by_value(R"([{"value":"1"},{"value":")" + long_value + R"(","name":"A"}])", long_value));
}

TEST(FixCodesTest, ResolveByValueNameAliasAndNote) {
  const std::string msgcat = *codes::intrinsic_msgcat_codeset();
  // The set is laid out to collide: Offer is an alias of both 2 and 3, the notes of 4 and 6 both
  // read b once trimmed and folded, and 7 and 8 share the note Z. Code 9 matches "buyback" by name
  // and by alias, but both lead to the same value, so it still resolves.
  const std::string set = *codes::build_codeset(std::vector<FixCode>{
      code("A", "A"), code("1", "Buy", {"Purchase"}), code("2", "Sell", {"Offer"}), code("3", "Cross", {"Offer"}),
      FixCode{"4", "Short", std::nullopt, {}, "Sell short (B)"}, FixCode{"5", "Five", std::nullopt, {}, "numbered (12)"},
      FixCode{"6", "Six", std::nullopt, {}, "twin ( b )"}, FixCode{"7", "Seven", std::nullopt, {}, "twin (Z)"},
      FixCode{"8", "Eight", std::nullopt, {}, "other (Z)"}, code("9", "buy_back", {"BUY BACK"})});
  const struct {
    const std::string* document;
    std::string_view spelling;
    std::optional<std::string_view> value;
  } cases[] = {
      {&msgcat, "ACCT", "1"},  {&msgcat, "acct", "1"},    {&msgcat, "A-C-C-T", "1"}, {&msgcat, "1", "1"},
      {&msgcat, "UNKN", "0"},  {&msgcat, "nope", {}},
      {&set, "A", "A"},        {&set, "a", {}},           // a name equal to its value compares exactly
      {&set, "buy", "1"},      {&set, "PURCHASE", "1"},   {&set, "Offer", {}},  // two values: none
      {&set, "b", {}},         // two notes name b with different values
      {&set, "12", {}},        {&set, "z", {}},           {&set, "Sell", "2"},
      {&set, "buyback", "9"},  {&set, "", {}},
  };
  // Empty braces in a row mean that no code may answer, which covers unknown spellings as well as
  // ambiguous ones.
  for (const auto& c : cases) EXPECT_EQ(codes::resolve_code(*c.document, c.spelling), c.value) << c.spelling;
  const std::string noted = *codes::build_codeset(
      std::vector<FixCode>{code("1", "One"), FixCode{"2", "Two", std::nullopt, {}, "Sell short (B) (C)"}});
  EXPECT_EQ(codes::resolve_code(noted, "b"), "2");
  EXPECT_EQ(codes::resolve_code(noted, "c"), std::nullopt);  // only the first parentheses hold the note
  // A malformed entry ends the walk: what was read before it counts.
  EXPECT_EQ(codes::resolve_code(R"([{"value":"1","name":"One"},{"value":2}])", "one"), "1");
  // The same two entries in the other order: the broken one now comes first, so the code named One
  // is not reached.
  EXPECT_EQ(codes::resolve_code(R"([{"value":2},{"value":"1","name":"One"}])", "one"), std::nullopt);
  // The answer is a slice of the document.
  const auto slice = codes::resolve_code(set, "purchase");
  // Stops the test before the dereferences below when nothing was found.
  ASSERT_TRUE(slice);
  EXPECT_GE(slice->data(), set.data());
  EXPECT_LE(slice->data() + slice->size(), set.data() + set.size());
}

// Runs a merge on lists instead of texts. An empty stored list is passed as a null pointer,
// meaning that no set exists yet, and a merge without a result comes back as an empty list.
std::vector<FixCode> merged(const std::vector<FixCode>& stored, const std::vector<FixCode>& incoming) {
  const std::string base = *codes::build_codeset(stored);
  const std::string in = *codes::build_codeset(incoming);
  const auto out = codes::merge_codeset_documents(stored.empty() ? nullptr : &base, in);
  EXPECT_TRUE(out.ok()) << out.error().display();
  // The outer test is for an error and the inner one for a merge that left no code. Both must hold
  // before the double dereference.
  if (!out.ok() || !*out) return {};
  return *codes::read_codeset(**out);
}

// Codes meet by wire value, and names are compared loosely. In the first case the incoming alias
// BUY adds nothing because it already names the stored Buy, while Purchase is new and is kept as
// an alias.
TEST(FixCodesTest, MergeFoldsCodesByWireValue) {
  // A known value with a new name: the name becomes an alias; group and doc stay the stored ones.
  EXPECT_EQ(merged({FixCode{"1", "Buy", "g", {}, "d"}}, {FixCode{"1", "Purchase", "h", {"BUY"}, "e"}}),
            (std::vector<FixCode>{FixCode{"1", "Buy", "g", {"Purchase"}, "d"}}));
  // A stored placeholder name (the value itself) gives way to the arriving name.
  EXPECT_EQ(merged({code("1", "1")}, {code("1", "Buy")}), (std::vector<FixCode>{code("1", "Buy")}));
  // A new value whose name names another code is dropped; an alias naming another code is dropped.
  EXPECT_EQ(merged({code("1", "Buy")}, {code("2", "buy"), FixCode{"3", "Cross", "x", {"BUY", "X"}, "d"}}),
            (std::vector<FixCode>{code("1", "Buy"), FixCode{"3", "Cross", "x", {"X"}, "d"}}));
  // Into nothing: the incoming codes; nothing into nothing: no set.
  EXPECT_EQ(merged({}, {code("1", "A")}), (std::vector<FixCode>{code("1", "A")}));
  // Having no code left is a success with an empty optional, distinct from a failed merge.
  const auto none = codes::merge_codeset_documents(nullptr, "[]");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST(FixCodesTest, MsgcatDocumentIsFixedAndGuarded) {
  const codes::CodesetText& msgcat = codes::intrinsic_msgcat_codeset();
  ASSERT_NE(msgcat, nullptr);
  EXPECT_TRUE(msgcat->starts_with(R"([{"value":"1","name":"ACCT"},{"value":"2","name":"ALLO"},)"));
  EXPECT_TRUE(msgcat->ends_with(R"({"value":"21","name":"TRAD"},{"value":"0","name":"UNKN"}])"));
  EXPECT_EQ(codes::read_codeset(*msgcat)->size(), 22u);
  // Comparing addresses shows that both calls return the same object and that the document is not
  // rebuilt.
  EXPECT_EQ(&codes::intrinsic_msgcat_codeset(), &msgcat);

  EXPECT_TRUE(codes::guard_msgcat_codeset("msgcatcodeset", *msgcat).ok());
  // Another key passes even when its set is being removed, since the guard concerns MsgCat alone.
  EXPECT_TRUE(codes::guard_msgcat_codeset("sidecodeset", std::nullopt).ok());
  const std::string conflict =
      "expected to create a the fixed MsgCat operation identifiers at \"MsgCat_CodeSet\", got an existing a changed "
      "or removed MsgCat code set";
  // No text stands for a removal and "[]" for a change; both get the same conflict. The key is
  // given unfolded: it must still be recognised as MsgCat's, and the message repeats it as the
  // caller wrote it.
  for (std::optional<std::string_view> text : {std::optional<std::string_view>(), std::optional<std::string_view>("[]")}) {
    const Status refused = codes::guard_msgcat_codeset("MsgCat_CodeSet", text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().display(), conflict);
  }

  // A row may be repeated, and its names fold: "e-x-e-c" is EXEC again and so adds nothing new.
  EXPECT_TRUE(codes::check_msgcat_codes("msgcatcodeset", std::vector<FixCode>{code("8", "exec"), code("8", "EXEC", {"e-x-e-c"})}).ok());
  // Each row breaks one rule. For example, "08" is refused because values are compared byte for
  // byte, and a doc or group is refused even on a correct row.
  for (const FixCode& bad : {code("8", "ORDR"), code("22", "NEWC"), code("08", "EXEC"), code("8", "EXEC", {"X"}),
                             FixCode{"8", "EXEC", std::nullopt, {}, "d"}, FixCode{"8", "EXEC", "g", {}, {}}}) {
    EXPECT_FALSE(codes::check_msgcat_codes("msgcatcodeset", std::vector<FixCode>{bad}).ok()) << bad.value << bad.name;
  }
}

// The conflict carries the key and the definition joined as one place, "sidecodeset on Side".
TEST(FixCodesTest, ReadConflictNamesTheKeyAndTheDefinition) {
  EXPECT_EQ(codes::codeset_read_error("sidecodeset", "Side").display(),
            "expected to create a a FIX code set no field reads by at \"sidecodeset on Side\", got an existing one a "
            "field names");
}

}  // namespace
}  // namespace tessmar::fix

namespace tessmar::fix {
namespace {

// Seeded random sets written and read back equal, each code found by its
// value and by its name through the canonical fast reader.
TEST(FixCodesTest, RandomSetsRoundTrip) {
  // A fixed seed and plain remainders instead of library distributions give the same sets on every
  // run, so a failure can be repeated.
  std::mt19937_64 rng(134);
  // Quotes, a backslash, a tab and a control byte force escapes in the document, and parentheses
  // let a random doc hold a note.
  const std::string alphabet = "abcXYZ019 -_.:\"\\\t\x01()";
  // With word set, the characters the writer refuses in a value or name become 'w'. Groups and
  // docs keep them, since those are escaped.
  const auto text = [&](std::size_t max, bool word) {
    std::string out;
    const std::size_t n = 1 + rng() % max;
    for (std::size_t i = 0; i < n; ++i) {
      char c = alphabet[rng() % alphabet.size()];
      if (word && (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)) c = 'w';
      out += c;
    }
    return out;
  };
  std::size_t records = 0;
  // Counts codes, not sets: with 1 to 12 codes a round, the loop ends at the first total of 10000
  // or more.
  while (records < 10000) {
    std::vector<FixCode> codes;
    const std::size_t n = 1 + rng() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      // The index keeps the names apart, as in Name1x and Name11x, so the writer finds no repeat
      // and a lookup by name is not split.
      FixCode code{"v" + std::to_string(i) + text(6, true), "Name" + std::to_string(i) + "x", std::nullopt, {}, std::nullopt};
      if (rng() % 2) code.group = text(10, false);
      for (std::size_t a = rng() % 3; a > 0; --a) code.aliases.push_back("alias" + std::to_string(i) + "_" + std::to_string(a));
      if (rng() % 2) code.doc = text(20, false);
      codes.push_back(std::move(code));
    }
    records += n;
    const auto written = codes::build_codeset(codes);
    ASSERT_TRUE(written.ok()) << written.error().display();
    const auto read = codes::read_codeset(*written);
    ASSERT_TRUE(read.ok()) << *written;
    ASSERT_EQ(*read, codes) << *written;
    for (const FixCode& code : codes) {
      EXPECT_EQ(codes::resolve_code(*written, code.value), code.value) << *written;
      // A random doc may contain a note, but it cannot disturb this lookup, because an unsplit
      // name is taken before any note.
      EXPECT_EQ(codes::resolve_code(*written, code.name), code.value) << *written;
      for (const std::string& alias : code.aliases) EXPECT_EQ(codes::resolve_code(*written, alias), code.value);
    }
  }
}

}  // namespace
}  // namespace tessmar::fix

namespace tessmar::fix {
namespace {

// The lookup by the scanner alone, as the lookup's quick reader must answer.
std::optional<std::string_view> scanner_lookup(std::string_view text, std::string_view spelling) {
  // The reference tries the value first, as the lookup must, so "3" finds code 3 even if an edit
  // also made it a name elsewhere.
  if (const auto hit = codes::code_by_value(text, spelling)) return hit->value;
  std::optional<std::string_view> named, noted;
  bool named_split = false, noted_split = false;
  const auto offer = [](std::optional<std::string_view>& held, bool& split, std::string_view value) {
    if (!held) held = value;
    else if (*held != value) split = true;
  };
  document::ReaderState state{text};
  while (true) {
    const auto next = codes::next_array_entry(state);
    // A broken entry is treated like the end of the array. Matches gathered before it still count,
    // which matters here because most edits damage the text partway through.
    if (!next.ok() || !*next) break;
    const codes::CodeEntry& entry = **next;
    if (codes::code_answers(entry, spelling)) offer(named, named_split, entry.value);
    if (!entry.doc) continue;
    // A copy that lives for one iteration: the note points into it, while the values offered point
    // into the document and can be returned.
    const std::string doc = *codes::code_from_entry(entry).doc;
    const std::size_t open = doc.find('(');
    const std::size_t close = open == std::string::npos ? std::string::npos : doc.find(')', open + 1);
    if (close == std::string::npos) continue;
    std::string_view note = std::string_view(doc).substr(open + 1, close - open - 1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.front()))) note.remove_prefix(1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.back()))) note.remove_suffix(1);
    const bool number = std::all_of(note.begin(), note.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!note.empty() && !number && string::names_match_loosely(note, spelling)) offer(noted, noted_split, entry.value);
  }
  // Names and notes are kept apart, so an ambiguous name falls through to the note and a clear
  // name hides it.
  if (named && !named_split) return named;
  if (noted && !noted_split) return noted;
  return std::nullopt;
}

// Broken and reshaped documents (bytes changed, dropped or doubled): the
// quick reader of canonical entries never answers otherwise than the scanner.
TEST(FixCodesTest, QuickReaderAgreesWithTheScannerOnEditedDocuments) {
  // Code 1 has B both as alias and as note, X occurs only as a note, and code A repeats its value
  // as its name. An edit that breaks one route can thus leave another open.
  const std::string base = *codes::build_codeset(std::vector<FixCode>{
      FixCode{"1", "Buy", "side", {"B", "Purchase"}, "buys (B)"}, code("2", "Sell", {"S"}),
      FixCode{"3", "Cross", std::nullopt, {}, "a \"cross\" (X)"}, code("A", "A"), code("4", "buy_back")});
  const std::string_view spellings[] = {"1", "b", "buy", "purchase", "s", "x", "A", "a", "cross", "buyback", "3"};
  // Mostly JSON punctuation, so that a replaced byte often changes the structure and not just a
  // letter.
  const std::string_view bytes = "{}[],:\"\\ a1(x)";
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = bytes[rng() % bytes.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, text[at]); break;
      }
      // The next edit takes its position modulo the size, which must not be zero.
      if (text.empty()) text = "[";
    }
    for (std::string_view spelling : spellings) {
      const auto quick = codes::resolve_code(text, spelling);
      const auto scanned = scanner_lookup(text, spelling);
      // Presence and bytes must both agree. The edited text is printed because it is all that is
      // needed to replay a mismatch.
      ASSERT_EQ(quick, scanned) << text << " / " << spelling;
    }
  }
}

}  // namespace
}  // namespace tessmar::fix
