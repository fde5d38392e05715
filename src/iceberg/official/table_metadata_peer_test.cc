// Our Iceberg model against pyiceberg (iceberg_peer.py): the documents its
// own updates write read in the model, what the model writes back pyiceberg
// reads to equal metadata, and the model's updates give what pyiceberg's
// updates give on the same document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iceberg/official/table_metadata.h"
#include "iceberg/peer_testing.h"

namespace tessmar::iceberg::official {
namespace model_peer_test {

using peer_testing::peer;

// The peer returns three documents, each read by from_json and written again by to_json. One line
// of input holds one JSON pair, the peer's text first and ours second, so three verdicts are
// expected back.
TEST(OfficialModelPeer, PyicebergDocumentsReadInTheModelAndComeBackEqual) {
  const std::vector<std::string> documents = peer("metadata");
  ASSERT_EQ(documents.size(), 3u);
  std::string pairs;
  for (const std::string& document : documents) {
    auto m = TableMetadata::from_json(document);
    ASSERT_TRUE(m.ok()) << m.error().display() << "\n" << document;
    auto ours = m->to_json();
    ASSERT_TRUE(ours.ok());
    pairs += "[" + document + "," + *ours + "]\n";
  }
  EXPECT_EQ(peer("same-metadata", pairs), std::vector<std::string>(3, "equal"));
}

TEST(OfficialModelPeer, UpdatesGiveWhatPyicebergsUpdatesGive) {
  const std::vector<std::string> documents = peer("metadata");
  ASSERT_EQ(documents.size(), 3u);
  std::string commits;
  std::string orders;
  std::string ours_after_commit;
  std::string ours_after_order;
  for (const std::string& document : documents) {
    auto base = TableMetadata::from_json(document);
    ASSERT_TRUE(base.ok()) << base.error().display();
    Snapshot s;
    s.snapshot_id = 77;
    s.parent_snapshot_id = base->current_snapshot_id;
    // Version 1 keeps no sequence numbers in the builder, so 0 is given there. For later versions
    // add_snapshot refuses a snapshot with a parent unless its number is above the last one, hence
    // the plus one.
    s.sequence_number = base->format_version == 1 ? 0 : base->last_sequence_number + 1;
    s.timestamp_ms = base->last_updated_ms + 5;
    s.manifest_list = "s3://bucket/t/metadata/snap-77.avro";
    s.summary = Summary{Operation::Append, {{"added-records", "3"}}};
    s.schema_id = base->current_schema_id;
    // The same snapshot as s, spelled by hand as JSON for the peer. A change to a field of s has
    // to be made here too, or the two sides commit different snapshots.
    std::string snapshot = R"({"snapshot-id":77,"parent-snapshot-id":)" + std::to_string(*s.parent_snapshot_id) +
                           R"(,"timestamp-ms":)" + std::to_string(s.timestamp_ms) +
                           R"(,"manifest-list":"s3://bucket/t/metadata/snap-77.avro","summary":{"operation":"append","added-records":"3"},"schema-id":)" +
                           std::to_string(*s.schema_id);
    if (base->format_version > 1) snapshot += R"(,"sequence-number":)" + std::to_string(s.sequence_number);
    if (base->format_version == 3) {
      // The range starts exactly at the table's next row id, since add_snapshot refuses a start
      // behind it. Three added rows then move the counter by 3, which is checked after the build.
      s.row_range = RowRange{static_cast<std::uint64_t>(*base->next_row_id), 3};
      snapshot += R"(,"first-row-id":)" + std::to_string(*base->next_row_id) + R"(,"added-rows":3)";
    }
    snapshot += "}";
    TableMetadataBuilder commit(*base);
    ASSERT_TRUE(commit.set_branch_snapshot(s, kMainBranch).ok());
    auto committed = std::move(commit).build();
    ASSERT_TRUE(committed.ok()) << committed.error().display();
    if (base->format_version == 3) EXPECT_EQ(committed->next_row_id, *base->next_row_id + 3);
    commits += "[" + document + "," + snapshot + "]\n";
    ours_after_commit += *committed->to_json() + "\n";

    // A second builder starts from the untouched base, so the order change is compared without the
    // commit above.
    TableMetadataBuilder order(*base);
    ASSERT_TRUE(order.set_default_sort_order(1).ok());
    auto ordered = std::move(order).build();
    ASSERT_TRUE(ordered.ok()) << ordered.error().display();
    orders += "[" + document + ",1]\n";
    ours_after_order += *ordered->to_json() + "\n";
  }
  // Line i of our output is matched with answer i of the peer, so both must keep the order of the
  // documents. Too few answers make at(i) throw.
  const auto compared = [](const std::vector<std::string>& theirs, const std::string& ours) {
    std::istringstream stream(ours);
    std::string pairs;
    std::size_t i = 0;
    for (std::string line; std::getline(stream, line); ++i) {
      // With a start position of 0, rfind matches only at the front of the line, so "refused"
      // elsewhere in a document does no harm.
      EXPECT_EQ(theirs.at(i).rfind("refused", 0), std::string::npos) << theirs.at(i);
      pairs += "[" + theirs.at(i) + "," + line + ",true]\n";
    }
    return peer("same-metadata", pairs);
  };
  EXPECT_EQ(compared(peer("commit", commits), ours_after_commit), std::vector<std::string>(3, "equal"));
  EXPECT_EQ(compared(peer("default-order", orders), ours_after_order), std::vector<std::string>(3, "equal"));
}

}  // namespace model_peer_test
}  // namespace tessmar::iceberg::official
