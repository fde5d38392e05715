// Whole containers held in memory decoded into their writer schema, user
// metadata and every row, with or without a reader schema.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "avro/schema.h"
#include "codec/decode_limits.h"
#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {
class HashSink;
}
namespace tessmar::holder {
class Buffer;
}
namespace tessmar::avro::resolve {
struct ResolutionPlan;
}

namespace tessmar::avro::container {

/// A decoded container.
struct AvroContainer {
  AvroSchema schema;  ///< the writer schema, also when rows were read through a reader schema
  std::vector<std::pair<std::string, std::string>> metadata;
  ScalarList rows;

  /// The total order: schema documents, then the metadata sorted by key
  /// (stored order plays no part), then the rows.
  static std::strong_ordering cmp(const AvroContainer& a, const AvroContainer& b);
  /// The stable feed: the retained schema document, the metadata as a text
  /// map, the rows as a list.
  void hash(HashSink& sink) const;
};

/// The resolution of one writer against one reader schema; the plan keeps
/// both schemas alive.
struct AvroResolution {
  static Result<AvroResolution> compile(const AvroSchema& writer, const AvroSchema& reader);
  std::shared_ptr<const resolve::ResolutionPlan> plan;
};

/// The container in `bytes`: at most max_input_bytes long, at most max_nodes
/// rows in all, each block decoded to at most max_input_bytes.
Result<AvroContainer> decode_container(std::string_view bytes, const codec::DecodeLimits& limits,
                                       const std::optional<AvroSchema>& reader);
/// The same over a memory buffer, its length checked before it is copied.
Result<AvroContainer> decode_container(const holder::Buffer& input, const codec::DecodeLimits& limits,
                                       const std::optional<AvroSchema>& reader);
/// A manifest's container under the default limits and no reader schema.
Result<AvroContainer> decode_manifest_container(const holder::Buffer& input);

/// The rows of one block's decoded bytes: `count` datums by the writer schema
/// or through a plan, which must use the bytes up.
Status decode_block_rows(const AvroSchema& writer, const resolve::ResolutionPlan* plan, std::string_view block,
                         std::uint64_t count, const codec::DecodeLimits& limits, ScalarList& rows);

}  // namespace tessmar::avro::container
