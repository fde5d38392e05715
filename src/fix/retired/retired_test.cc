/*
 * Checks the retired table, its lookup and the matching of entries against values. The render
 * overloads turn actions and entries into one line of text, so a whole row can be compared with a
 * literal and a mismatch can be read directly. The first test holds the table against kExpected,
 * the second probes find_retired at, beside and far from the stored tags, and the third runs
 * sample values through first_applying, which tries the entries in table order. A change to the
 * table therefore needs the same change in kExpected.
 */
#include "fix/retired/retired.h"

#include "fix/replacements.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::fix::retired {
namespace retired_test {

// Declared ahead because the Group case below calls this overload for its nested actions, while
// its definition in turn calls the one for a single action.
std::string render(std::span<const RetiredAction> actions);

// Gives each kind its own leading word and prints just the fields that kind uses, so a wrong kind
// shows up as well as a wrong tag. A Group calls back into the span overload, and nested groups
// become nested brackets.
std::string render(const RetiredAction& a) {
  switch (a.kind) {
    case RetiredAction::Kind::Set:
      return "Set " + std::to_string(a.tag) + " \"" + std::string(a.text) + "\"";
    case RetiredAction::Kind::Move:
      return "Move " + std::to_string(a.tag);
    case RetiredAction::Kind::Copy:
      return "Copy " + std::to_string(a.tag) + " from " + std::to_string(a.source_tag);
    case RetiredAction::Kind::Compose: {
      std::string out = "Compose " + std::to_string(a.tag) + " from ";
      // Parts are printed as (kind, source tag) in stored order, so 205 reads "Compose 541 from
      // (0, 200), (1, 205)" and swapped parts would fail the comparison.
      for (std::size_t i = 0; i < a.parts().size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::to_string(a.parts()[i].kind) + ", " + std::to_string(a.parts()[i].source_tag) + ")";
      }
      return out;
    }
    case RetiredAction::Kind::Group:
      return "Group \"" + std::string(a.group) + "\" [" + render(a.actions) + "]";
  }
  // Each of the five kinds returns inside the switch; this covers a value outside the enumeration.
  return {};
}

// Joins the actions with "; " in stored order, so the order is part of what the table test
// compares. An empty span gives an empty string.
std::string render(std::span<const RetiredAction> actions) {
  std::string out;
  // An empty result marks the first action. This works because every rendered action of a known
  // kind has text, so from the second one on the separator is added.
  for (const RetiredAction& a : actions) out += (out.empty() ? "" : "; ") + render(a);
  return out;
}

// Builds the test first and the actions after the colon, as in: equals "0" in "J": Set 626 "1".
// Message type and group limits appear only when the entry has them, so an unexpected limit
// changes the text too.
std::string render(const RetiredEntry& e) {
  std::string out = e.match == RetiredMatch::Any ? "any" : e.match == RetiredMatch::Equals ? "equals" : "contains";
  // An any entry has no text to test, so none is printed, not even empty quotes.
  if (e.match != RetiredMatch::Any) out += " \"" + std::string(e.text) + "\"";
  for (std::size_t i = 0; i < e.msgtypes().size(); ++i) {
    // The first type brings the word "in" and later ones a comma, giving: any in "AE", "AR".
    out += (i == 0 ? " in \"" : ", \"") + std::string(e.msgtypes()[i]) + "\"";
  }
  if (!e.group.empty()) out += " inside \"" + std::string(e.group) + "\"";
  return out + ": " + render(e.actions());
}

// The table as the FIX editions state it, written out independently.
const std::pair<int, std::string> kExpected[] = {
    {18, R"(contains "T": Set 835 "1"; Set 840 "1"; Set 18 "R" / contains "L": Set 1094 "1" / contains "M": Set 1094 "2" / contains "O": Set 1094 "3" / contains "P": Set 1094 "4" / contains "R": Set 1094 "5" / contains "W": Set 1094 "7" / contains "a": Set 1094 "8" / contains "d": Set 1094 "9")"},
    {20, R"(equals "1": Set 150 "H" / equals "2": Set 150 "G" / equals "3": Set 150 "I")"},
    {37, R"(any in "r": Move 1369)"},
    {40, R"(equals "5": Set 40 "1"; Set 59 "7" / equals "A": Set 40 "1"; Set 59 "7" / equals "B": Set 40 "2"; Set 59 "7" / equals "C": Set 40 "1"; Set 460 "4" / equals "F": Set 40 "2"; Set 460 "4" / equals "H": Set 40 "D"; Set 460 "4")"},
    {46, R"(any: Move 55)"},
    {47, R"(equals "A": Set 528 "A" / equals "B": Set 528 "A" / equals "C": Set 528 "P"; Set 529 "1 3" / equals "D": Set 528 "P"; Set 529 "1 2" / equals "E": Set 528 "P" / equals "F": Set 528 "W" / equals "H": Set 528 "I" / equals "I": Set 528 "I" / equals "J": Set 528 "I"; Set 529 "1 2" / equals "K": Set 528 "I"; Set 529 "1 3" / equals "L": Set 528 "P"; Set 529 "4" / equals "M": Set 528 "W"; Set 529 "1 2" / equals "N": Set 528 "W"; Set 529 "1 3" / equals "O": Set 528 "P"; Set 529 "4" / equals "P": Set 528 "P" / equals "R": Set 528 "A"; Set 529 "4" / equals "S": Set 528 "P"; Set 529 "5" / equals "T": Set 528 "W"; Set 529 "5" / equals "U": Set 528 "A"; Set 529 "1 2" / equals "W": Set 528 "W" / equals "X": Set 528 "W"; Set 529 "4" / equals "Y": Set 528 "A"; Set 529 "1 3" / equals "Z": Set 528 "A"; Set 529 "4")"},
    {63, R"(equals "A": Set 63 "2")"},
    {71, R"(equals "0" in "J": Set 626 "1" / equals "3" in "J": Set 71 "0"; Set 626 "2")"},
    {76, R"(any: Group "parties" [Move 448; Set 452 "1"])"},
    {92, R"(any: Group "parties" [Move 448; Set 452 "2"])"},
    {109, R"(any: Group "parties" [Move 448; Set 452 "3"])"},
    {111, R"(any: Move 1138)"},
    {119, R"(any inside "allocgrp": Move 737)"},
    {120, R"(any inside "allocgrp": Move 736)"},
    {150, R"(equals "1": Set 150 "F" / equals "2": Set 150 "F")"},
    {166, R"(equals "CED": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / equals "DTC": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / equals "EUR": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / equals "FED": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / equals "PNY": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / equals "PTC": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"] / any: Group "parties" [Move 448; Set 447 "E"; Set 452 "10"])"},
    {167, R"(equals "UST": Set 167 "TNOTE" / equals "USTB": Set 167 "TBILL")"},
    {198, R"(any in "r": Move 1369)"},
    {204, R"(equals "0": Set 528 "A" / equals "1": Set 528 "P")"},
    {205, R"(any: Compose 541 from (0, 200), (1, 205))"},
    {210, R"(any: Move 1082)"},
    {219, R"(equals "1": Set 220 "USD"; Set 221 "Treasury"; Set 222 "INTERPOLATED" / equals "2": Set 220 "USD"; Set 221 "Treasury"; Set 222 "5Y" / equals "3": Set 220 "USD"; Set 221 "Treasury"; Set 222 "5Y-OLD" / equals "4": Set 220 "USD"; Set 221 "Treasury"; Set 222 "10Y" / equals "5": Set 220 "USD"; Set 221 "Treasury"; Set 222 "10Y-OLD" / equals "6": Set 220 "USD"; Set 221 "Treasury"; Set 222 "30Y" / equals "7": Set 220 "USD"; Set 221 "Treasury"; Set 222 "30Y-OLD" / equals "8": Set 220 "USD"; Set 221 "LIBOR"; Set 222 "3M" / equals "9": Set 220 "USD"; Set 221 "LIBOR"; Set 222 "6M")"},
    {226, R"(equals "1": Set 788 "1" / any: Set 788 "2")"},
    {227, R"(any: Move 44)"},
    {239, R"(any: Move 310)"},
    {240, R"(any: Move 696)"},
    {310, R"(equals "UST": Set 310 "TNOTE" / equals "USTB": Set 310 "TBILL")"},
    {314, R"(any: Compose 542 from (0, 313), (1, 314))"},
    {370, R"(any: Group "hops" [Move 629; Copy 628 from 115])"},
    {439, R"(any: Group "parties" [Move 448; Set 452 "4"])"},
    {440, R"(any: Group "parties" [Set 452 "4"; Group "partysubids" [Move 523]])"},
    {465, R"(equals "6": Set 854 "1" / equals "1": Set 854 "0" / equals "5": Set 854 "0" / equals "8": Set 854 "0")"},
    {540, R"(any: Move 159)"},
    {575, R"(equals "Y": Set 1093 "1")"},
    {609, R"(equals "UST": Set 609 "TNOTE" / equals "USTB": Set 609 "TBILL")"},
    {687, R"(any in "R", "AJ", "AG", "S", "AI", "AB", "8": Move 685 / any in "AE", "AR": Move 1418)"},
    {852, R"(equals "Y": Set 1390 "1" / equals "N": Set 1390 "0")"},
};

// Compares tag and entries by position, so a row that is missing, added or moved fails as surely
// as one with a wrong action.
TEST(RetiredTable, EveryRowAsStated) {
  // Has to be an assertion that ends the test: the loop uses one index for both arrays and would
  // read past kExpected if the table were longer.
  ASSERT_EQ(std::size(kExpected), RETIRED_FIX_DEFINITIONS.size());
  for (std::size_t i = 0; i < RETIRED_FIX_DEFINITIONS.size(); ++i) {
    const RetiredDefinition& row = RETIRED_FIX_DEFINITIONS[i];
    std::string entries;
    // Entries are joined in the order they are tried, so swapping two of them fails even though
    // the set is unchanged. That matters for rows such as 166, where the any entry must stay last.
    for (const RetiredEntry& e : row.entries) entries += (entries.empty() ? "" : " / ") + render(e);
    EXPECT_EQ(row.tag, kExpected[i].first);
    EXPECT_EQ(entries, kExpected[i].second) << "tag " << row.tag;
  }
}

// Covers hits, near misses and values far outside the table.
TEST(RetiredTable, LookupFindsEveryTagAndNothingBetween) {
  for (const RetiredDefinition& row : RETIRED_FIX_DEFINITIONS) {
    // Compares addresses, not just tags: the result must be the row of the exported array itself,
    // not an equal row elsewhere.
    EXPECT_EQ(find_retired(row.tag), &row) << row.tag;
    // A neighbour may be a retired tag in its own right, as 119 and 120 or 204 and 205 are. So
    // null is not required here, only that a row which is found carries the tag that was asked
    // for.
    for (int near : {row.tag - 1, row.tag + 1}) {
      const RetiredDefinition* found = find_retired(near);
      if (found != nullptr) {
        EXPECT_EQ(found->tag, near);
      }
    }
  }
  // These lie below the first tag (18), in the gap between 20 and 37, and above the last (852), up
  // to the largest 32-bit value. They exercise a base that stays at 0 and one that ends on the
  // last row.
  for (int tag : {0, -1, 1, 17, 35, 853, 2147483647}) EXPECT_EQ(find_retired(tag), nullptr) << tag;
  // The registry's watched tags are the table's.
  for (std::int64_t tag = 0; tag < 1000; ++tag) {
    // Two separate functions must agree on which tags are retired, so a tag added to one has to be
    // added to the other. The range runs past 852, the highest tag in the table, and every value
    // in it fits the narrowing cast.
    EXPECT_EQ(replacements::has_builtin_replacements(tag), find_retired(static_cast<std::int32_t>(tag)) != nullptr) << tag;
  }
}

// Returns the first entry that applies, or null when none does. The tag must be in the table,
// since the lookup result is used without a check. The pointer leads into the constant entry
// arrays and stays valid after the call.
const RetiredEntry* first_applying(int tag, std::optional<std::string_view> msgtype, const Scalar& value,
                                   std::optional<std::string_view> group = std::nullopt) {
  for (const RetiredEntry& e : find_retired(tag)->entries) {
    if (entry_applies(msgtype, e, value, group)) return &e;
  }
  return nullptr;
}

TEST(RetiredTable, EntryApplies) {
  // One value in its setting. An empty msgtype means the type is unknown, and an empty group that
  // the field stands in no group.
  struct Case {
    int tag;
    std::optional<std::string_view> msgtype;
    Scalar value;
    std::optional<std::string_view> group;
    const char* applied;  // the rendered entry, or null for none
  };
  // The pairs differ in one thing at a time: text "1" against the integer 1 for 204, a listed, an
  // unlisted and an unknown message type for 687, "allocgrp" against "AllocGrp" for 119. "L T"
  // shows that table order, not the order within the value, picks the entry. Boolean true finds
  // nothing for 575 although the text "Y" does, and a default Scalar finds nothing for 204.
  const Case cases[] = {
      {204, "D", Scalar::utf8("1"), std::nullopt, R"(equals "1": Set 528 "P")"},
      {204, "D", Scalar::i64(1), std::nullopt, R"(equals "1": Set 528 "P")"},
      {204, "D", Scalar::utf8("2"), std::nullopt, nullptr},
      {687, "AE", Scalar::i64(5), std::nullopt, R"(any in "AE", "AR": Move 1418)"},
      {687, "D", Scalar::i64(5), std::nullopt, nullptr},
      {687, std::nullopt, Scalar::i64(5), std::nullopt, nullptr},
      {119, "J", Scalar::i64(5), std::string_view("allocgrp"), R"(any inside "allocgrp": Move 737)"},
      {119, "J", Scalar::i64(5), std::string_view("AllocGrp"), nullptr},
      {119, "J", Scalar::i64(5), std::nullopt, nullptr},
      {18, "D", Scalar::utf8("1 T"), std::nullopt, R"(contains "T": Set 835 "1"; Set 840 "1"; Set 18 "R")"},
      {18, "D", Scalar::utf8("L T"), std::nullopt, R"(contains "T": Set 835 "1"; Set 840 "1"; Set 18 "R")"},
      {18, "D", Scalar::utf8("1"), std::nullopt, nullptr},
      {166, "8", Scalar::utf8("DTC"), std::nullopt, R"(equals "DTC": Group "parties" [Move 448; Set 447 "C"; Set 452 "10"])"},
      {166, "8", Scalar::utf8("XYZ"), std::nullopt, R"(any: Group "parties" [Move 448; Set 447 "E"; Set 452 "10"])"},
      {575, "D", Scalar::boolean(true), std::nullopt, nullptr},
      {575, "D", Scalar::utf8("Y"), std::nullopt, R"(equals "Y": Set 1093 "1")"},
      {204, "D", Scalar(), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const RetiredEntry* applied = first_applying(c.tag, c.msgtype, c.value, c.group);
    if (c.applied == nullptr) {
      EXPECT_EQ(applied, nullptr) << c.tag << " " << c.value.debug();
    } else {
      // Stops the test before the null pointer would be dereferenced in the next line.
      ASSERT_NE(applied, nullptr) << c.tag << " " << c.value.debug();
      // The rendered side is a std::string, so the comparison is by content and not by pointer. It
      // also tells apart entries of one tag that differ only in their actions.
      EXPECT_EQ(render(*applied), c.applied);
    }
  }
}

}  // namespace retired_test
}  // namespace tessmar::fix::retired
