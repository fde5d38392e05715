// Iceberg single values: decoding and comparing 10^6 pairs of long and of
// string bounds with `compare_encoded`, against pyiceberg decoding the same
// pairs with `conversions.from_bytes` and comparing them in a loop (timed by
// src/iceberg/iceberg_peer.py in the same run), goal >= 20x for each; and
// the bucket[16] partition values of 10^6 longs with `partition_value`,
// against pyiceberg's bucket transform called once a value, goal >= 20x.
// A ratio is pyiceberg's time over ours: above 1 means ours is faster.
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "datatype/datatype.h"
#include "iceberg/partition_values.h"
#include "iceberg/single_value.h"
#include "scalar/scalar.h"

using namespace tessmar;

namespace {

constexpr int kPairs = 1'000'000;
constexpr double kGoal = 20;

std::string long_bytes(std::int64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

// The peer's seconds of its "bucket" command.
double peer_bucket_seconds() {
  const std::string command =
      std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ICEBERG_PEER + "\" bucket " + std::to_string(kPairs);
  double seconds = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "bucket %lf", &seconds) != 1) seconds = 0;
    ::pclose(pipe);
  }
  return seconds;
}

// bucket[16] of the peer's longs (i * 7919 - 5000000) through the partition column plan.
double ours_bucket() {
  std::vector<Scalar> values;
  values.reserve(kPairs);
  for (int i = 0; i < kPairs; ++i) values.push_back(Scalar::i64(static_cast<std::int64_t>(i) * 7919 - 5000000));
  const auto plan = iceberg::partition::PartitionColumnPlan::of(
      iceberg::PartitionTransform{iceberg::PartitionTransform::Kind::Bucket, 16}, DataType(DataTypeTag::Int64));
  if (!plan.ok()) return 0;
  return timing::best_seconds(3, [&] {
    std::int64_t total = 0;
    for (const Scalar& value : values) total += iceberg::partition::partition_value(*plan, value)->as_i64().value_or(-1);
    if (total < 0) std::printf("wrong bucket\n");
  });
}

// The peer's seconds for "long" and "string", from its "time" command.
std::pair<double, double> peer_seconds() {
  const std::string command =
      std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ICEBERG_PEER + "\" time " + std::to_string(kPairs);
  FILE* pipe = ::popen(command.c_str(), "r");
  double long_s = 0, string_s = 0;
  if (pipe != nullptr) {
    char name[16];
    double seconds;
    while (std::fscanf(pipe, "%15s %lf", name, &seconds) == 2) {
      (std::strcmp(name, "long") == 0 ? long_s : string_s) = seconds;
    }
    ::pclose(pipe);
  }
  return {long_s, string_s};
}

double ours(const std::vector<std::pair<std::string, std::string>>& pairs, const DataType& dtype) {
  return timing::best_seconds(3, [&] {
    std::size_t less = 0;
    for (const auto& [low, high] : pairs) less += iceberg::types::compare_encoded(low, high, dtype) < 0;
    if (less != pairs.size()) std::printf("wrong order\n");
  });
}

}  // namespace

int main() {
  std::vector<std::pair<std::string, std::string>> longs, strings;
  longs.reserve(kPairs);
  strings.reserve(kPairs);
  char text[32];
  for (int i = 0; i < kPairs; ++i) {
    const std::int64_t v = static_cast<std::int64_t>(i) * 7919 - 5000000;
    longs.emplace_back(long_bytes(v), long_bytes(v + 1));
    std::snprintf(text, sizeof text, "value-%07d", i);
    std::string low = text;
    std::snprintf(text, sizeof text, "value-%07d", i + 1);
    strings.emplace_back(std::move(low), text);
  }
  const double long_ours = ours(longs, DataType(DataTypeTag::Int64));
  const double string_ours = ours(strings, DataType(DataTypeTag::Utf8String));
  const double bucket_ours = ours_bucket();
  const auto [long_peer, string_peer] = peer_seconds();
  const double bucket_peer = peer_bucket_seconds();
  int below = 0;
  for (const auto& [what, peer, mine] : {std::tuple{"long bounds", long_peer, long_ours},
                                         std::tuple{"string bounds", string_peer, string_ours},
                                         std::tuple{"bucket[16]", bucket_peer, bucket_ours}}) {
    const double ratio = peer / mine;
    std::printf("%-14s pyiceberg %.3f s  ours %.3f s  ratio %.1f (goal >= %.0f)%s\n", what, peer, mine, ratio, kGoal,
                ratio >= kGoal ? "" : "  BELOW");
    below += ratio < kGoal;
  }
  if (below != 0) std::printf("%d ratio(s) below goal (timings on a shared machine vary)\n", below);
  return 0;
}
