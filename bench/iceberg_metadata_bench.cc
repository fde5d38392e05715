// Iceberg table metadata: `TableMetadata::from_json` of a 5 MB version-2
// document (10,000 snapshots, 100 schemas, full logs), decoding included,
// against pyiceberg's `TableMetadataUtil.parse_raw` of the same bytes, goal
// >= 5x; and `add_snapshot` on it against pyiceberg's metadata update adding
// the same snapshot to "main", goal >= 3x. Both are timed by
// src/iceberg/iceberg_peer.py in the same run; a ratio is pyiceberg's time
// over ours, above 1 meaning ours is faster.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <string>

#include "bench_util.h"
#include "codec/decode_limits.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

using namespace tessmar;

namespace {

constexpr int kSnapshots = 10'000;
constexpr int kSchemas = 100;
constexpr int kMetadataLog = 1'000;
constexpr std::int64_t kFirstTimestamp = 1'600'000'000'000;
constexpr std::int64_t kFirstSnapshotId = 4'000'000'000'000'000'000;

std::string schema(int id) {
  std::string out = R"({"type":"struct","schema-id":)" + std::to_string(id) + R"(,"identifier-field-ids":[1],"fields":[)";
  out += R"({"id":1,"name":"id","required":true,"type":"long"},{"id":2,"name":"ts","required":false,"type":"timestamptz"})";
  for (int field = 3; field <= 10 + id; ++field) {
    out += R"(,{"id":)" + std::to_string(field) + R"(,"name":"c)" + std::to_string(field) +
           R"(","required":false,"type":)" + (field % 3 == 0 ? R"("string")" : field % 3 == 1 ? R"("double")" : R"x("decimal(18, 2)")x") + "}";
  }
  return out + "]}";
}

std::string document() {
  const std::int64_t last = kFirstTimestamp + static_cast<std::int64_t>(kSnapshots) * 1000;
  std::string out = R"({"format-version":2,"table-uuid":"5b6c4bd9-6a5a-4bc2-9d8b-2d3c1c5c0b0e","location":"s3://bucket/warehouse/db/events",)"
                    R"("last-sequence-number":)" + std::to_string(kSnapshots) + R"(,"last-updated-ms":)" + std::to_string(last) +
                    R"(,"last-column-id":)" + std::to_string(10 + kSchemas - 1) + R"(,"current-schema-id":)" + std::to_string(kSchemas - 1) +
                    R"(,"schemas":[)";
  for (int id = 0; id < kSchemas; ++id) out += (id ? "," : "") + schema(id);
  out += R"(],"partition-specs":[{"spec-id":0,"fields":[{"name":"ts_day","transform":"day","source-id":2,"field-id":1000}]}],)"
         R"("default-spec-id":0,"last-partition-id":1000,"sort-orders":[{"order-id":0,"fields":[]},{"order-id":1,"fields":[)"
         R"({"source-id":1,"transform":"identity","direction":"asc","null-order":"nulls-first"}]}],"default-sort-order-id":1,)"
         R"("properties":{"owner":"bench","write.metadata.previous-versions-max":"1000"},"current-snapshot-id":)" +
         std::to_string(kFirstSnapshotId + kSnapshots - 1) + R"(,"snapshots":[)";
  std::int64_t records = 0;
  for (int i = 0; i < kSnapshots; ++i) {
    const std::string id = std::to_string(kFirstSnapshotId + i);
    records += 100;
    out += std::string(i ? "," : "") + R"({"snapshot-id":)" + id +
           (i ? R"(,"parent-snapshot-id":)" + std::to_string(kFirstSnapshotId + i - 1) : std::string()) +
           R"(,"sequence-number":)" + std::to_string(i + 1) + R"(,"timestamp-ms":)" + std::to_string(kFirstTimestamp + i * 1000LL) +
           R"(,"manifest-list":"s3://bucket/warehouse/db/events/metadata/snap-)" + id +
           R"(-1-0f6c2a1e-8d2b-4c1e-9b6a-3e1f2d4c5b6a.avro","summary":{"operation":"append","added-data-files":"1",)"
           R"("added-records":"100","added-files-size":"4096","total-records":")" + std::to_string(records) +
           R"(","total-data-files":")" + std::to_string(i + 1) + R"("},"schema-id":)" + std::to_string(kSchemas - 1) + "}";
  }
  out += R"(],"snapshot-log":[)";
  for (int i = 0; i < kSnapshots; ++i) {
    out += std::string(i ? "," : "") + R"({"timestamp-ms":)" + std::to_string(kFirstTimestamp + i * 1000LL) +
           R"(,"snapshot-id":)" + std::to_string(kFirstSnapshotId + i) + "}";
  }
  out += R"(],"metadata-log":[)";
  for (int i = 0; i < kMetadataLog; ++i) {
    out += std::string(i ? "," : "") + R"({"timestamp-ms":)" + std::to_string(kFirstTimestamp + i * 10LL) +
           R"(,"metadata-file":"s3://bucket/warehouse/db/events/metadata/)" + std::to_string(i) + R"(-0f6c2a1e.metadata.json"})";
  }
  out += R"(],"refs":{"main":{"snapshot-id":)" + std::to_string(kFirstSnapshotId + kSnapshots - 1) + R"(,"type":"branch"}}})";
  return out;
}

double peer_seconds(const std::string& arguments, const char* word) {
  const std::string command = std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ICEBERG_PEER + "\" " + arguments;
  double seconds = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    const std::string format = std::string(word) + " %lf";
    if (std::fscanf(pipe, format.c_str(), &seconds) != 1) seconds = 0;
    ::pclose(pipe);
  }
  return seconds;
}

}  // namespace

int main() {
  const std::string text = document();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("iceberg_metadata_bench_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << text;

  auto read = iceberg::TableMetadata::from_json(*json::decode_with_limits(text, codec::DecodeLimits{}));
  if (!read.ok()) {
    std::printf("the document does not read: %s\n", read.error().display().c_str());
    return 1;
  }
  const double ours_read = timing::best_seconds(3, [&] {
    auto value = json::decode_with_limits(text, codec::DecodeLimits{});
    auto md = iceberg::TableMetadata::from_json(*value);
    if (!md.ok() || md->snapshots.size() != kSnapshots) std::printf("wrong read\n");
  });

  iceberg::Snapshot snapshot;
  snapshot.snapshot_id = 42;
  snapshot.parent_snapshot_id = read->current_snapshot_id;
  snapshot.sequence_number = read->last_sequence_number + 1;
  snapshot.timestamp_ms = iceberg::metadata::now_ms();
  snapshot.manifest_list = "s3://bucket/warehouse/db/events/metadata/snap-42.avro";
  snapshot.summary = {{"operation", "append"}, {"added-data-files", "1"}, {"added-records", "100"}};
  snapshot.schema_id = read->current_schema_id;
  std::string snapshot_text;
  if (!json::encode_to_vec(*iceberg::Snapshot::to_json(snapshot, iceberg::FormatVersion::V2), snapshot_text).ok()) return 1;
  const double ours_commit = timing::best_seconds(3, [&] {
    iceberg::TableMetadata md = *read;
    if (!md.add_snapshot(snapshot).ok() || md.current_snapshot_id != 42) std::printf("wrong commit\n");
  });

  const double peer_read = peer_seconds("parse-time \"" + file.string() + "\"", "parse");
  const double peer_commit = peer_seconds("commit-time \"" + file.string() + "\" '" + snapshot_text + "'", "commit");
  std::filesystem::remove(file);

  std::printf("document: %zu bytes, %d snapshots, %d schemas\n", text.size(), kSnapshots, kSchemas);
  int below = 0;
  for (const auto& [what, peer, mine, goal] : {std::tuple{"from_json", peer_read, ours_read, 5.0},
                                               std::tuple{"add_snapshot", peer_commit, ours_commit, 3.0}}) {
    const double ratio = mine > 0 ? peer / mine : 0;
    if (ratio < goal) ++below;
    std::printf("%-13s pyiceberg %.3f s  ours %.3f s  ratio %.1f (goal >= %.0f)%s\n", what, peer, mine, ratio, goal,
                ratio < goal ? "  BELOW GOAL" : "");
  }
  if (below != 0) std::printf("%d ratio(s) below goal (timings on a shared machine vary)\n", below);
  return 0;
}
