// Table-metadata documents under outside bytes: a document that reads
// writes a document that reads to equal metadata, and passes through a model
// rebuild; a refusal gives nothing. The snapshot, sort-order and reference
// objects read on their own as well, the document itself and each object a
// document lists.
#include <string>

#include "codec/decode_limits.h"
#include "fuzz/fuzz.h"
#include "iceberg/snapshot.h"
#include "iceberg/sort_order.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "serie/scalar_iter.h"

using namespace tessmar;

namespace {

bool same_text(const Scalar& a, const Scalar& b) {
  std::string first;
  std::string second;
  return json::encode_to_vec(a, first).ok() && json::encode_to_vec(b, second).ok() && first == second;
}

// Read, written under every format version that takes it, read again equal.
void snapshot_round_trip(const Scalar& object) {
  const auto snapshot = iceberg::Snapshot::from_json(object);
  if (!snapshot.ok()) return;
  for (const auto version : {iceberg::FormatVersion::V1, iceberg::FormatVersion::V2, iceberg::FormatVersion::V3}) {
    const auto written = iceberg::Snapshot::to_json(*snapshot, version);
    TESSMAR_FUZZ_CHECK(written.ok() == snapshot->validate_version(version).ok());
    if (!written.ok()) continue;
    const auto again = iceberg::Snapshot::from_json(*written);
    TESSMAR_FUZZ_CHECK(again.ok() && *again == *snapshot);
  }
}

void sort_order_round_trip(const Scalar& object) {
  const auto order = iceberg::SortOrder::from_json(object);
  if (!order.ok()) return;
  const auto written = iceberg::SortOrder::to_json(*order);
  TESSMAR_FUZZ_CHECK(written.ok());
  const auto again = iceberg::SortOrder::from_json(*written);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *order);
}

void ref_round_trip(const Scalar& object) {
  const auto reference = iceberg::SnapshotRef::from_json(object);
  if (!reference.ok()) return;
  const auto written = iceberg::SnapshotRef::to_json(*reference);
  TESSMAR_FUZZ_CHECK(written.ok());
  const auto again = iceberg::SnapshotRef::from_json(*written);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *reference);
}

void objects(const Scalar& document) {
  snapshot_round_trip(document);
  sort_order_round_trip(document);
  ref_round_trip(document);
  for (const auto& [list, each] : {std::pair{"snapshots", &snapshot_round_trip}, std::pair{"sort-orders", &sort_order_round_trip}}) {
    const Scalar* items = document.lookup(list);
    if (items == nullptr || !Scalar::is_sequence_kind(items->kind())) continue;
    ScalarIter iter(*items);
    while (const Scalar* item = iter.next()) each(*item);
  }
  if (const Scalar* refs = document.lookup("refs")) {
    if (const ScalarPairs* entries = refs->entries()) {
      for (const auto& [name, value] : *entries) ref_round_trip(value);
    } else if (const ScalarFields* fields = refs->fields()) {
      for (const auto& [name, value] : *fields) ref_round_trip(value);
    }
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(iceberg_metadata) {
  const auto document = json::decode_with_limits(fuzz::as_text(data, size), codec::DecodeLimits{});
  if (!document.ok()) return 0;
  objects(*document);
  const auto metadata = iceberg::TableMetadata::from_json(*document);
  if (!metadata.ok()) return 0;
  // Every document that reads goes through a model rebuild; one that the
  // model builds writes and reads again.
  const auto prepared =
      metadata->prepare_version("s3://fuzz/metadata/00000.metadata.json", [] { return std::int64_t{1'700'000'000'000}; });
  if (prepared.ok()) {
    const auto prepared_document = iceberg::TableMetadata::to_json(*prepared);
    TESSMAR_FUZZ_CHECK(prepared_document.ok());
    TESSMAR_FUZZ_CHECK(iceberg::TableMetadata::from_json(*prepared_document).ok());
  }
  const auto written = iceberg::TableMetadata::to_json(*metadata);
  TESSMAR_FUZZ_CHECK(written.ok());
  const auto again = iceberg::TableMetadata::from_json(*written);
  TESSMAR_FUZZ_CHECK(again.ok());
  const auto rewritten = iceberg::TableMetadata::to_json(*again);
  TESSMAR_FUZZ_CHECK(rewritten.ok());
  TESSMAR_FUZZ_CHECK(same_text(*written, *rewritten));
  return 0;
}
