// Table-metadata documents under outside bytes: a document that reads
// writes a document that reads to equal metadata, and passes through a model
// rebuild; a refusal gives nothing.
#include <string>

#include "codec/decode_limits.h"
#include "fuzz/fuzz.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(iceberg_metadata) {
  const auto document = json::decode_with_limits(fuzz::as_text(data, size), codec::DecodeLimits{});
  if (!document.ok()) return 0;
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
  std::string first;
  std::string second;
  TESSMAR_FUZZ_CHECK(json::encode_to_vec(*written, first).ok() && json::encode_to_vec(*rewritten, second).ok());
  TESSMAR_FUZZ_CHECK(first == second);
  return 0;
}
