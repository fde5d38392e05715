/*
 * Exercises path lookup, setting and removal on small entry trees. Helpers build paths and entries
 * from plain text, and one of them turns both outcomes of a lookup into a string, so that values
 * and error messages can share one table. The setting test builds its tree from nothing and then
 * checks that refused paths leave it alone. The removal test starts from the sample tree, whose
 * repeated key shows which duplicate is meant.
 */
#include "text/entry.h"

#include <gtest/gtest.h>

#include "expression/field_path.h"

namespace tessmar::text {
namespace {

FieldPath path(std::string_view text) {
  Result<FieldPath> parsed = FieldPath::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return *std::move(parsed);
}

// Both texts are copied out of results that are dereferenced unchecked, so callers must pass text
// that makes a valid line.
TextEntry entry(std::string_view key, std::string_view value) {
  TextEntry e;
  e.key = *bytes::shared_line(key);
  e.value = *bytes::shared_line(value);
  return e;
}

// 35=D, 55=X, 55=Y, 453 holding one group entry 448=P.
TextEntries sample() {
  TextEntries entries = {entry("35", "D"), entry("55", "X"), entry("55", "Y"), entry("453", "1")};
  // Only the last entry gets a nested list, which lets the tests tell an entry without a list from
  // one that can be walked into.
  entries[3].entries = TextEntries{entry("448", "P")};
  return entries;
}

// Gives the value's bytes on success and the error's display otherwise.
std::string reached(const TextEntries& entries, std::string_view text) {
  Result<const TextEntry*> found = entry_by_path(entries, path(text));
  return found.ok() ? std::string((*found)->value.bytes()) : found.error().display();
}

TEST(TextEntries, PathsReachEntries) {
  const TextEntries entries = sample();
  // With four entries, [-4] is the first and [-5] falls off the front, just as [4] falls off the
  // end. The last row names an existing entry that has no nested list, so the step below it fails.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[-1]", "1"},
      {"[-4]", "D"},
      {"[1]", "X"},
      {"[2]", "Y"},
      {"\"55\"", "X"},  // the first of two equal keys
      {"\"453\"[0]", "P"},
      {"['453'].\"448\"", "P"},
      {"[-5]", "invalid record value at $.entries.[-5]: expected an entry at [-5], got none"},
      {"[4]", "invalid record value at $.entries.[4]: expected an entry at [4], got none"},
      {"\"35\".x", "invalid record value at $.entries.\"35\".x: expected an entry at \"35\".x, got none"},
  };
  for (const auto& [text, answer] : cases) EXPECT_EQ(reached(entries, text), answer) << text;
  // An empty path has no text, which leaves the message with nothing after the dot or after "at".
  EXPECT_EQ(entry_by_path(entries, FieldPath{}).error().display(),
            "invalid record value at $.entries.: expected an entry at , got none");
}

TEST(TextEntries, SetCreatesOnTheWayOrRefusesBeforeChangingAnything) {
  TextEntries entries;
  // Neither entry exists yet, so both are appended: "a" with an empty value, only to hold the
  // list, and "b" with the given one.
  ASSERT_TRUE(set_entry_by_path(entries, path("a.b"), *bytes::shared_line("v")).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key.bytes(), "a");
  EXPECT_TRUE(entries[0].value.empty());
  ASSERT_TRUE(entries[0].entries);
  EXPECT_EQ((*entries[0].entries)[0].key.bytes(), "b");
  EXPECT_EQ(reached(entries, "a.b"), "v");

  // Replacing a value keeps the entry in place.
  ASSERT_TRUE(set_entry_by_path(entries, path("a[0]"), *bytes::shared_line("w")).ok());
  // Written by position but read back by name, which shows that both reach the same entry.
  EXPECT_EQ(reached(entries, "a.b"), "w");

  // Each path ends in a position where no entry is. In "x[0]" the name could create an entry, but
  // the position after it could not.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"x[0]", "invalid record value at $.entries.x[0]: expected an entry at position [0], got none; a position "
               "names an entry that is already there"},
      // Past the existing entries a later position is refused too, before
      // x and y are created.
      {"x.y[0]", "invalid record value at $.entries.x.y[0]: expected an entry at position [0], got none; a "
                 "position names an entry that is already there"},
      {"a[5]", "invalid record value at $.entries.a[5]: expected an entry at position [5], got none; a position "
               "names an entry that is already there"},
  };
  for (const auto& [text, message] : refused) {
    const Status status = set_entry_by_path(entries, path(text), TextRange());
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_EQ(status.error().display(), message);
    // Still one entry, so neither "x" nor "x.y" was half created before the refusal.
    EXPECT_EQ(entries.size(), 1u) << text;
  }
  const Status root = set_entry_by_path(entries, FieldPath{}, TextRange());
  EXPECT_EQ(root.error().display(), "invalid record value at $.entries: expected a path naming an entry, got the root");
}

TEST(TextEntries, RemoveClosesTheGapAndKeepsAnEmptyList) {
  TextEntries entries = sample();
  std::optional<TextEntry> removed = remove_entry_by_path(entries, path("\"453\"[0]"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->key.bytes(), "448");
  ASSERT_TRUE(entries[3].entries);
  // Removing the last nested entry leaves a present but empty list, not an absent one.
  EXPECT_TRUE(entries[3].entries->empty());
  // A missing parent and a position past the end both answer nothing and change nothing.
  EXPECT_FALSE(remove_entry_by_path(entries, path("nope.x")));
  EXPECT_FALSE(remove_entry_by_path(entries, path("[9]")));
  EXPECT_EQ(entries.size(), 4u);
  // Index 1 holds the first of the two equal keys; once it is gone, the second moves from index 2
  // to index 1.
  removed = remove_entry_by_path(entries, path("[1]"));
  EXPECT_EQ(removed->value.bytes(), "X");
  EXPECT_EQ(entries[1].value.bytes(), "Y");
}

}  // namespace
}  // namespace tessmar::text
