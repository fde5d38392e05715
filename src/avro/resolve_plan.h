// Schema resolution compiled once for a writer and a reader schema, and the
// datums read through it: every decision (promotions, field matches, skipped
// fields, defaults, symbol maps, union branches, recursion) is taken while
// the plan is built, so reading only follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "avro/datum.h"
#include "avro/schema.h"
#include "error/error.h"

namespace tessmar::avro::resolve {

/// The most node compilations one plan may take: nested unions of records
/// that fail deep down would otherwise recompile exponentially.
inline constexpr std::uint64_t kCompileStepBudget = 1'000'000;

/// How a writer leaf is laid out in the binary encoding.
enum class EncodingClass : std::uint8_t { Null, Boolean, Int, Long, Float, Double, Bytes, String, Fixed };

struct RecordPlan;
struct EnumPlan;

/// One node of a plan.
struct ResolutionNode {
  enum class Kind : std::uint8_t { Named, Leaf, Record, Array, Map, Enum, WriterUnion, Unresolvable };
  Kind kind = Kind::Unresolvable;
  // Leaf: the writer's class and fixed size, and the reader node.
  EncodingClass writer_class = EncodingClass::Null;
  std::uint64_t writer_size = 0;
  AvroNode reader;
  // Named: the pair looked up in the plan's compiled records.
  std::string writer_name;
  std::string reader_name;
  std::shared_ptr<const RecordPlan> record;
  std::shared_ptr<const ResolutionNode> child;  ///< array items, map values
  std::shared_ptr<const EnumPlan> enumeration;
  std::shared_ptr<const std::vector<ResolutionNode>> branches;  ///< writer union, in writer order
  std::string text;  ///< unresolvable: the display of the failure
};

/// What happens to one writer field's bytes.
struct FieldStep {
  bool skip = false;
  AvroNode skipped;  ///< the writer field's type, for a skip
  ResolutionNode node;
  std::size_t reader_index = 0;
};

struct RecordPlan {
  std::vector<FieldStep> steps;  ///< one per writer field, in writer order
  std::vector<std::pair<std::size_t, Scalar>> defaults;  ///< in reader field order
  std::vector<SmallString> names;  ///< the reader's field names (field-names shape)
  bool variant = false;
  std::size_t metadata_index = 0;  ///< variant shape
  std::size_t value_index = 0;
};

struct EnumPlan {
  std::vector<std::optional<SmallString>> symbols;  ///< per writer symbol
  std::optional<SmallString> default_symbol;
  std::shared_ptr<const std::vector<SmallString>> writer_symbols;
};

/// A compiled plan; immutable, shared by any number of readers.
struct ResolutionPlan {
  ResolutionPlan(AvroSchema writer_schema, AvroSchema reader_schema)
      : writer(std::move(writer_schema)), reader(std::move(reader_schema)) {}
  ResolutionNode root;
  /// Finished record plans by writer name, a NUL byte, reader name.
  std::unordered_map<std::string, std::shared_ptr<const RecordPlan>> compiled;
  AvroSchema writer;
  AvroSchema reader;
};

/// The plan of a writer against a reader schema; every fault is `Codec`
/// "avro" at 0.
Result<std::shared_ptr<const ResolutionPlan>> compile_plan(const AvroSchema& writer, const AvroSchema& reader);

/// Whether the reader may stand for the writer by name.
bool names_match(const AvroNode& writer, const AvroNode& reader);

/// What every datum read through one plan shares.
struct ReadContext {
  ReadContext(const ResolutionPlan& plan, const codec::DecodeLimits& limits)
      : plan(plan), writer(plan.writer.named_types(), limits) {}
  const ResolutionPlan& plan;
  datum::DecodeContext writer;  ///< the writer's named types and the limits, for skips
};

/// One datum read through a node of the plan.
Result<Scalar> read_resolved(const ReadContext& context, const ResolutionNode& node, datum::DatumCursor& cursor,
                             std::uint64_t level, std::uint64_t& budget);

}  // namespace tessmar::avro::resolve
