/*
 * Decodes a whole in-memory container in one pass: magic, header, then blocks until the input is
 * used up. Each block is a row count, a length-prefixed payload and a sync marker; its payload is
 * decompressed into a shared buffer and its rows are appended to one list. A reader schema is
 * compiled once into a plan that all blocks share, otherwise rows follow the writer schema. The
 * first failure ends the decode with an error and no partial container. Decoded containers can
 * also be ordered and hashed.
 */
#include "avro/container/decode.h"

#include <algorithm>
#include <cstring>

#include "datatype/hash_sink.h"

#include "avro/container/format.h"
#include "avro/datum.h"
#include "avro/resolve_plan.h"
#include "holder/buffer.h"

namespace tessmar::avro::container {

namespace {

using MetadataView = std::vector<std::pair<std::string_view, std::string_view>>;

// The result views strings owned by `container`, so it must not outlive it. The stable sort keeps
// entries with the same key in their stored order.
MetadataView sorted_metadata(const AvroContainer& container) {
  MetadataView out;
  out.reserve(container.metadata.size());
  for (const auto& [key, value] : container.metadata) out.emplace_back(key, value);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

// Metadata compares entry by entry, key then value, and length counts only when the shared entries
// are equal. So {a: 2} sorts after {a: 1, b: 0}, although it is shorter. Rows follow the same
// rule.
std::strong_ordering AvroContainer::cmp(const AvroContainer& a, const AvroContainer& b) {
  if (auto order = Scalar::compare(a.schema.retained(), b.schema.retained()); order != 0) return order;
  const MetadataView left = sorted_metadata(a);
  const MetadataView right = sorted_metadata(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto order = left[i].first.compare(right[i].first) <=> 0; order != 0) return order;
    if (auto order = left[i].second.compare(right[i].second) <=> 0; order != 0) return order;
  }
  if (auto order = left.size() <=> right.size(); order != 0) return order;
  for (std::size_t i = 0; i < a.rows.size() && i < b.rows.size(); ++i) {
    if (auto order = Scalar::compare(a.rows[i], b.rows[i]); order != 0) return order;
  }
  return a.rows.size() <=> b.rows.size();
}

void AvroContainer::hash(HashSink& sink) const {
  schema.hash(sink);
  sink.write_text_map(metadata);
  sink.write_list(rows, [&](const Scalar& row) { row.hash(sink); });
}

Result<AvroResolution> AvroResolution::compile(const AvroSchema& writer, const AvroSchema& reader) {
  TM_ASSIGN_OR_RETURN(auto plan, resolve::compile_plan(writer, reader));
  return AvroResolution{std::move(plan)};
}

// Appends to `rows` as it goes, so rows decoded before a failure stay there and the caller must
// discard them. A null `plan` selects plain decoding by the writer schema.
Status decode_block_rows(const AvroSchema& writer, const resolve::ResolutionPlan* plan, std::string_view block,
                         std::uint64_t count, const codec::DecodeLimits& limits, ScalarList& rows) {
  datum::DatumCursor cursor{block, 0};
  if (plan != nullptr) {
    const resolve::ReadContext context(*plan, limits);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The budget starts afresh for each row, so one large row does not use up the allowance of
      // the next.
      std::uint64_t budget = limits.max_nodes;
      TM_ASSIGN_OR_RETURN(Scalar row, resolve::read_resolved(context, plan->root, cursor, 0, budget));
      rows.push_back(std::move(row));
    }
  } else {
    const datum::DecodeContext context(writer.named_types(), limits);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t budget = limits.max_nodes;
      TM_ASSIGN_OR_RETURN(Scalar row, datum::decode_value(context, writer.root(), cursor, 0, budget));
      rows.push_back(std::move(row));
    }
  }
  // Also runs for a count of zero, where the position is still 0, so leftover bytes in a block
  // without rows reach the check too.
  return check_block_end(count, block.size(), cursor.position);
}

Result<AvroContainer> decode_container(std::string_view bytes, const codec::DecodeLimits& limits,
                                       const std::optional<AvroSchema>& reader) {
  if (bytes.size() > limits.max_input_bytes) {
    return container_error(0, "expected a container of at most " + std::to_string(limits.max_input_bytes) +
                                  " bytes, got " + std::to_string(bytes.size()));
  }
  datum::DatumCursor buffer{bytes, 0};
  TM_ASSIGN_OR_RETURN(const std::string_view magic, datum::take_bytes(buffer, kMagic.size()));
  TM_TRY(check_magic(magic));
  TM_ASSIGN_OR_RETURN(AvroHeader header, read_header(buffer, limits));
  // Owns the plan that the raw pointer below refers to, so it must stay in scope until the last
  // block is decoded.
  std::optional<AvroResolution> resolution;
  if (reader) {
    TM_ASSIGN_OR_RETURN(resolution, AvroResolution::compile(header.schema, *reader));
  }
  const resolve::ResolutionPlan* plan = resolution ? resolution->plan.get() : nullptr;
  ScalarList rows;
  std::string block;  // one decoded-block buffer for every block
  // A container that ends right after its header skips the loop and yields no rows.
  while (buffer.position < bytes.size()) {
    TM_ASSIGN_OR_RETURN(const std::int64_t count, datum::read_long(buffer));
    // Must come before the cast to unsigned below, which would turn a negative count into a huge
    // one.
    if (count < 0) return block_count_error(buffer.position, count);
    TM_ASSIGN_OR_RETURN(const std::string_view payload, datum::read_bytes(buffer));
    TM_ASSIGN_OR_RETURN(const std::string_view marker, datum::take_bytes(buffer, kSyncSize));
    // Compared before decompression, so a block with wrong framing fails before its payload is
    // decoded.
    if (std::memcmp(marker.data(), header.sync_marker.data(), kSyncSize) != 0) {
      return sync_marker_error(buffer.position);
    }
    const auto rows_declared = static_cast<std::uint64_t>(count);
    // The first test keeps the subtraction in the second from wrapping. With max_nodes 1,000 and
    // 900 rows held, a block of 100 passes and one of 101 fails, before any of it is decompressed.
    if (rows_declared > limits.max_nodes || rows.size() > limits.max_nodes - rows_declared) {
      return container_error(0, "expected at most " + std::to_string(limits.max_nodes) + " rows in a container");
    }
    // The byte limit applies to each block on its own, not to the sum over blocks.
    TM_TRY(header.codec.decompress_block(payload, limits.max_input_bytes, block));
    TM_TRY(decode_block_rows(header.schema, plan, block, rows_declared, limits, rows));
  }
  // The header's schema is moved out only here because every block above still decodes with it.
  return AvroContainer{std::move(header.schema), std::move(header.metadata), std::move(rows)};
}

Result<AvroContainer> decode_container(const holder::Buffer& input, const codec::DecodeLimits& limits,
                                       const std::optional<AvroSchema>& reader) {
  // Measured before anything is read: an oversized input costs nothing.
  if (input.bytes().size() > limits.max_input_bytes) {
    return container_error(0, "expected a container of at most " + std::to_string(limits.max_input_bytes) +
                                  " bytes, got " + std::to_string(input.bytes().size()));
  }
  return decode_container(input.bytes(), limits, reader);
}

// Without a reader no plan is compiled, so rows keep the shape the writer schema gives them.
Result<AvroContainer> decode_manifest_container(const holder::Buffer& input) {
  return decode_container(input, codec::DecodeLimits{128, 67'108'864, 1'000'000, 1'024}, std::nullopt);
}

}  // namespace tessmar::avro::container
