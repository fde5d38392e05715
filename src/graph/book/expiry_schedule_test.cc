/*
 * Tests the expiry schedule: the order of its entries field by field, taking entries at the first
 * instant, and removing one book among several. The checks compare the ordered set with the
 * per-book index, since the two have to agree after each kind of change.
 */
#include "graph/book/expiry_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tessmar::graph::book {
namespace {

// The parameters run in sort order, while `LiveIdentity` is filled with the scope before the
// ticker. A ticker of nullopt stays absent, which is distinct from an empty one.
ExpiryEntry schedule_entry(std::int64_t instant, std::string book, BookSideName side, Uuid128 crossuuid,
                   std::optional<std::string_view> ticker, std::string_view scope, Uuid128 curruuid) {
  LiveIdentity identity{crossuuid, SmallString(scope), std::nullopt};
  if (ticker) identity.ticker = SmallString(*ticker);
  return ExpiryEntry{instant, std::move(book), side, std::move(identity), curruuid};
}

// Only the top bit is set, so it has to sort after small values such as 0, 5 and 9.
constexpr Uuid128 kHighUuid = static_cast<Uuid128>(1) << 127;  // negative if read as signed

TEST(ExpiryScheduleTest, OrdersByEveryFieldInTurn) {
  using enum BookSideName;
  // Ascending: each entry is after the previous one by exactly one field.
  const std::vector<ExpiryEntry> ascending = {
      schedule_entry(-5, "ZZ", Ask, kHighUuid, "Z", "Z", kHighUuid),
      schedule_entry(7, "AB", Ask, 9, "T", "s", 1),
      schedule_entry(7, "Ab", Bid, 1, std::nullopt, "", 0),  // 'B' before 'b'; the side comes after the key
      schedule_entry(7, "Ab\x80", Bid, 0, std::nullopt, "", 0),  // a longer key after its prefix; 0x80 unsigned
      schedule_entry(7, "Ab\x80", Ask, 0, std::nullopt, "", 0),
      schedule_entry(7, "Ab\x80", Ask, 5, std::nullopt, "z", 0),
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, std::nullopt, "", 0),  // crossuuid unsigned
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "", "", 0),             // a present ticker after an absent one
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "A", "z", 0),
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "AA", "z", 0),
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "AA", "\xff", 0),  // bytes unsigned: 0xff after 'z'
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "AA", "\xff", 3),
      schedule_entry(7, "Ab\x80", Ask, kHighUuid, "AA", "\xff", kHighUuid),
      schedule_entry(8, "", Bid, 0, std::nullopt, "", 0),
  };
  // Adding in shuffled order shows that the result comes from the comparison and not from the
  // order of insertion; the seed is fixed to keep the run repeatable.
  std::vector<ExpiryEntry> shuffled = ascending;
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  ExpirySchedule schedule;
  for (const ExpiryEntry& entry : shuffled) EXPECT_TRUE(schedule.add(entry));
  // Equal entries are refused, so the size checked below still matches the list.
  for (const ExpiryEntry& entry : shuffled) EXPECT_FALSE(schedule.add(entry)) << "added twice";
  ASSERT_EQ(schedule.size(), ascending.size());
  // The sizes were compared first because this form of `std::equal` reads as many elements from
  // `ascending` as the schedule holds.
  EXPECT_TRUE(std::equal(schedule.entries().begin(), schedule.entries().end(), ascending.begin()));
  EXPECT_EQ(schedule.next_instant(), -5);
}

TEST(ExpiryScheduleTest, TakesOnlyAtTheFirstInstantAndKeepsTheBookIndex) {
  using enum BookSideName;
  ExpirySchedule schedule;
  // Both entries at 10 are added with B first, yet A must come out first: the book key is compared
  // before the side, so an ask of A precedes a bid of B.
  schedule.add(schedule_entry(10, "B", Bid, 1, std::nullopt, "", 1));
  schedule.add(schedule_entry(10, "A", Ask, 2, std::nullopt, "", 1));
  schedule.add(schedule_entry(20, "A", Bid, 3, std::nullopt, "", 1));
  schedule.add(schedule_entry(30, "B", Bid, 4, std::nullopt, "", 1));

  EXPECT_FALSE(schedule.take_at(20).has_value()) << "20 is not the first instant";
  const auto first = schedule.take_at(10);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->book, "A");
  EXPECT_EQ(schedule.take_at(10)->book, "B");
  EXPECT_FALSE(schedule.take_at(10).has_value());
  // One of A's two entries and one of B's were taken, and the index has to have shrunk with the
  // set.
  EXPECT_EQ(schedule.book_size("A"), 1u);
  EXPECT_EQ(schedule.book_size("B"), 1u);

  EXPECT_EQ(schedule.remove_book("A"), 1u);
  // The slot is gone after the first removal, so the second finds nothing to count.
  EXPECT_EQ(schedule.remove_book("A"), 0u);
  // The entry at 20 belonged to A, which leaves B's at 30 as the first.
  EXPECT_EQ(schedule.next_instant(), 30);
  EXPECT_EQ(schedule.book_size("A"), 0u);
  ASSERT_TRUE(schedule.take_at(30).has_value());
  EXPECT_TRUE(schedule.empty());
  EXPECT_EQ(schedule.book_size("B"), 0u);
  EXPECT_FALSE(schedule.next_instant().has_value());
}

TEST(ExpiryScheduleTest, RemovingABookLeavesTheOthers) {
  ExpirySchedule schedule;
  std::mt19937 random(11);
  // Counts accepted entries only, since 200 draws over 50 instants and 40 identities can repeat.
  std::size_t of_x = 0;
  for (int i = 0; i < 200; ++i) {
    // The key X is also a prefix of XY, so the removal must match whole keys.
    const std::string book = random() % 3 == 0 ? "X" : (random() % 2 ? "XY" : "W");
    const bool added = schedule.add(schedule_entry(static_cast<std::int64_t>(random() % 50), book, BookSideName::Bid,
                                           random() % 40, std::nullopt, "", 0));
    if (added && book == "X") ++of_x;
  }
  const std::size_t before = schedule.size();
  EXPECT_EQ(schedule.book_size("X"), of_x);
  EXPECT_EQ(schedule.remove_book("X"), of_x);
  EXPECT_EQ(schedule.size(), before - of_x);
  for (const ExpiryEntry& entry : schedule.entries()) EXPECT_NE(entry.book, "X");
  // Each surviving entry is still indexed under its own book, so the two counts add up to the size
  // of the set.
  EXPECT_EQ(schedule.book_size("XY") + schedule.book_size("W"), schedule.size());
}

}  // namespace
}  // namespace tessmar::graph::book
