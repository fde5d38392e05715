// The datum decoder under outside bytes. The first byte picks a schema: what
// decodes encodes to a datum that decodes to the same value and that the
// skipper steps over whole.
#include <array>

#include "avro/datum.h"
#include "avro/schema.h"
#include "fuzz/fuzz.h"
#include "json/document.h"
#include "scalar/scalar.h"

using namespace tessmar;

namespace {

// Unions here never hold two branches one value could take, so what is
// decoded encodes through the branch it came from.
constexpr std::array<std::string_view, 8> kSchemas = {
    R"("long")",
    R"(["null","string"])",
    R"({"type":"array","items":["null","double"]})",
    R"({"type":"map","values":{"type":"bytes","logicalType":"decimal","precision":10,"scale":2}})",
    R"({"type":"record","name":"Node","fields":[{"name":"value","type":"int"},{"name":"next","type":["null","Node"]}]})",
    R"({"type":"record","name":"Leaves","fields":[
        {"name":"e","type":{"type":"enum","name":"E","symbols":["A","B","C"]}},
        {"name":"f","type":{"type":"fixed","name":"F","size":4}},
        {"name":"u","type":{"type":"string","logicalType":"uuid"}},
        {"name":"d","type":{"type":"int","logicalType":"date"}},
        {"name":"t","type":{"type":"int","logicalType":"time-millis"}},
        {"name":"ts","type":{"type":"long","logicalType":"timestamp-micros"}},
        {"name":"lt","type":{"type":"long","logicalType":"local-timestamp-nanos"}},
        {"name":"dur","type":{"type":"fixed","name":"Dur","size":12,"logicalType":"duration"}},
        {"name":"x","type":"float"},{"name":"b","type":"boolean"},{"name":"raw","type":"bytes"}]})",
    R"({"type":"fixed","name":"D","size":8,"logicalType":"decimal","precision":18,"scale":3})",
    R"({"type":"record","name":"V","logicalType":"variant","fields":[{"name":"metadata","type":"bytes"},
        {"name":"value","type":"bytes"}]})",
};

const avro::AvroSchema& schema_at(std::size_t i) {
  static const std::array<avro::AvroSchema, kSchemas.size()> schemas = [] {
    auto parse = [](std::string_view text) { return *avro::AvroSchema::parse(*json::decode_with_limits(text, {}), {}); };
    return std::array<avro::AvroSchema, kSchemas.size()>{parse(kSchemas[0]), parse(kSchemas[1]), parse(kSchemas[2]),
                                                           parse(kSchemas[3]), parse(kSchemas[4]), parse(kSchemas[5]),
                                                           parse(kSchemas[6]), parse(kSchemas[7])};
  }();
  return schemas[i];
}

}  // namespace

TESSMAR_FUZZ_TARGET(avro_datum) {
  if (size == 0) return 0;
  const avro::AvroSchema& schema = schema_at(data[0] % kSchemas.size());
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  codec::DecodeLimits limits;
  limits.max_nodes = 10000;
  limits.max_depth = 300;
  const avro::datum::DecodeContext context(schema.named_types(), limits);
  avro::datum::DatumCursor cursor{bytes, 0};
  std::uint64_t budget = limits.max_nodes;
  const auto value = avro::datum::decode_value(context, schema.root(), cursor, 0, budget);
  if (!value.ok()) return 0;
  std::string encoded;
  TESSMAR_FUZZ_CHECK(avro::datum::encode_value(context, schema.root(), *value, encoded, 0).ok());
  avro::datum::DatumCursor again{encoded, 0};
  budget = limits.max_nodes;
  const auto back = avro::datum::decode_value(context, schema.root(), again, 0, budget);
  TESSMAR_FUZZ_CHECK(back.ok() && again.position == encoded.size() && *back == *value);
  // Skipping reads no byte size of the outside bytes here: blocks we write carry none.
  avro::datum::DatumCursor skipping{encoded, 0};
  budget = limits.max_nodes;
  TESSMAR_FUZZ_CHECK(avro::datum::skip_value(context, schema.root(), skipping, 0, budget).ok());
  TESSMAR_FUZZ_CHECK(skipping.position == encoded.size());
  return 0;
}
