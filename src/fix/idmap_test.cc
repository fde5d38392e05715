/*
 * Exercises the FIX:idmap records from both ends: map names printed and parsed, records stated on
 * a field, and records read back from a document. The tests share a helper that builds a field
 * with given metadata, and a sink that can be told when to fail. Refused parses and refused
 * records are compared by their full text, so a reworded message in the implementation shows up
 * here. One randomised test covers the writer and the streaming reader together.
 */
#include "fix/idmap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "field/field.h"
#include "text/text_sink.h"

namespace tessmar::fix::idmap {
namespace {

// The entries go into the metadata as raw text without passing through set_idmap, so a test can
// start from a spelling the writer would not produce, such as an explicit follow of false.
tessmar::Field plain(std::vector<std::pair<std::string, std::string>> entries = {}) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString("PartyID"), DataType(DataTypeTag::Utf8String), true, std::move(m));
}

// Takes a number of pieces, then refuses every further one.
class RefusingSink final : public TextSink {
 public:
  explicit RefusingSink(std::size_t accepted) : accepted_(accepted) {}
  Status write(std::string_view text) override {
    // The count is checked before the piece is taken, so a sink built with 0 refuses the first
    // write and one built with 2 refuses the third.
    if (accepted_ == 0) return Error(err::InvalidRecord{"sink", "refused"});
    --accepted_;
    taken += text;
    return ok_status();
  }
  std::string taken;

 private:
  std::size_t accepted_;
};

TEST(FixIdmapTest, KindsDisplayTheirNamesAndParseLoosely) {
  const struct {
    IdMapKind kind;
    std::string_view name;
  } kinds[] = {{IdMapKind::AccountIds, "accountids"}, {IdMapKind::UserIds, "userids"}, {IdMapKind::AltIds, "altids"}};
  for (const auto& c : kinds) {
    std::string out;
    StringTextSink sink(out);
    ASSERT_TRUE(fmt_display(c.kind, sink).ok());
    EXPECT_EQ(out, c.name);
    EXPECT_EQ(*parse_map_kind(c.name), c.kind);
  }
  // With no piece accepted the first write fails, and fmt_display has to pass that failure on.
  RefusingSink refusing(0);
  EXPECT_FALSE(fmt_display(IdMapKind::AltIds, refusing).ok());
  EXPECT_EQ(*parse_map_kind(" AltIDs\t"), IdMapKind::AltIds);
  EXPECT_EQ(*parse_map_kind("\xC2\xA0UserIds\xE2\x80\x83"), IdMapKind::UserIds);  // Unicode blanks trim too
  // White space inside a name is not dropped, and an underscore is not ignored as it is in the
  // name given to field_id.
  for (std::string_view bad : {"alt_ids", "", "alt ids"}) {
    const auto refused = parse_map_kind(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().display(), "invalid fix idmap expression at byte 0: expected map to be accountids, "
                                         "userids or altids, got " + std::string(bad));
  }
}

TEST(FixIdmapTest, StatingChecksEveryRecordBeforeWriting) {
  // The field starts with a valid record, so a refused call that had already cleared or rewritten
  // the property would be noticed below.
  tessmar::Field f = plain({{"FIX:idmap", R"([{"map":"userids","key":"U"}])"}});
  const std::string before(*f.metadata().get_by_key("FIX:idmap"));
  // A repeat is judged by map and key alone: the first case differs in follow and role and is
  // still refused, while the last has one key under two maps and passes. The 33 letters are one
  // more than kMaxKeyLength. A role that is present but empty is refused, where an absent one is
  // accepted.
  const struct {
    std::vector<IdMapKey> records;
    std::string_view reason;  // empty: accepted
  } cases[] = {
      {{{IdMapKind::AltIds, "SECID", false, "3"}, {IdMapKind::AltIds, "SECID", true, "4"}},
       "expected each key once, altids:SECID is stated twice"},
      {{{IdMapKind::AccountIds, "A", true, std::nullopt}},
       "expected follow on altids only, accountids always follows"},
      {{{IdMapKind::UserIds, std::string(33, 'K'), false, std::nullopt}},
       "expected key to be 1 to 32 upper-case ASCII letters or digits, got KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK"},
      {{{IdMapKind::UserIds, "k", false, std::nullopt}},
       "expected key to be 1 to 32 upper-case ASCII letters or digits, got k"},
      {{{IdMapKind::UserIds, "", false, std::nullopt}},
       "expected key to be 1 to 32 upper-case ASCII letters or digits, got "},
      {{{IdMapKind::AltIds, "K", false, ""}}, "expected role to be a PartyRole code, got "},
      // The first broken rule wins, in record order.
      {{{IdMapKind::AltIds, "K", false, "a b"}, {IdMapKind::UserIds, "x", false, std::nullopt}},
       "expected role to be a PartyRole code, got a b"},
      {{{IdMapKind::AltIds, "SECID", false, std::nullopt}, {IdMapKind::UserIds, "SECID", false, std::nullopt}}, ""},
  };
  for (const auto& c : cases) {
    tessmar::Field g = f;
    const Status stated = set_idmap(g, c.records);
    if (c.reason.empty()) {
      ASSERT_TRUE(stated.ok()) << stated.error().display();
      // The earlier userids record U is gone from the expected text, because stating replaces the
      // list and does not append to it.
      EXPECT_EQ(g.metadata().get_by_key("FIX:idmap"),
                R"([{"map":"altids","key":"SECID"},{"map":"userids","key":"SECID"}])");
      continue;
    }
    ASSERT_FALSE(stated.ok()) << c.reason;
    const auto* parse = stated.error().as<err::Parse>();
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->target.view(), "fix idmap");
    EXPECT_EQ(parse->reason, c.reason);
    EXPECT_EQ(g.metadata().get_by_key("FIX:idmap"), before);
  }
  ASSERT_TRUE(set_idmap(f, {}).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:idmap"), std::nullopt);
  // An absent property reads as an empty list, not as an error.
  EXPECT_TRUE(field_idmap(f)->empty());
}

TEST(FixIdmapTest, FollowFalseReadsAsAbsentAndIsNotWrittenBack) {
  const tessmar::Field f = plain({{"FIX:idmap", R"([{"map":"altids","key":"K","follow":false}])"}});
  const auto records = field_idmap(f);
  ASSERT_TRUE(records.ok()) << records.error().display();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_FALSE((*records)[0].follow);
  EXPECT_EQ(write_idmap(*records), R"([{"map":"altids","key":"K"}])");
}

TEST(FixIdmapTest, RandomRecordsRoundTrip) {
  // The fixed seed gives the same sequence on each run, so a failing index can be reproduced.
  std::mt19937_64 random(134);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string role_alphabet = "abcXYZ0129";
  auto text = [&](const std::string& from, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += from[random() % from.size()];
    return out;
  };
  std::vector<IdMapKey> records;
  for (int i = 0; i < 10000; ++i) {
    IdMapKey record;
    record.map = static_cast<IdMapKind>(random() % 3);
    record.key = text(alphabet, 1 + random() % kMaxKeyLength);
    // Follow is drawn for altids alone, since next_entry checks the records and would refuse it on
    // the other maps.
    record.follow = record.map == IdMapKind::AltIds && random() % 2 == 0;
    if (random() % 3 == 0) record.role = text(role_alphabet, 1 + random() % 4);
    records.push_back(std::move(record));
  }
  // The records go through write_idmap and not set_idmap because short random keys repeat among
  // 10000 records, which set_idmap refuses; keys of one character have just 36 spellings for each
  // map.
  const std::string document = write_idmap(records);
  document::ReaderState state{document};
  std::size_t at = 0;
  while (true) {
    const auto read = next_entry(state);
    ASSERT_TRUE(read.ok()) << read.error().display();
    if (!*read) break;
    // Fails here, before records[at] would be read past the end, if the reader yields more records
    // than were written.
    ASSERT_LT(at, records.size());
    EXPECT_EQ(**read, records[at]) << at;
    ++at;
  }
  // A reader that stops early leaves the loop without a failure, so the count is compared as well.
  EXPECT_EQ(at, records.size());
}

}  // namespace
}  // namespace tessmar::fix::idmap
