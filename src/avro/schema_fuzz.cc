// The schema parser under outside JSON: a schema that parses writes a
// canonical form that parses to the same canonical form and fingerprint, and
// its normalised document parses to the same schema.
#include <string_view>

#include "avro/schema.h"
#include "fuzz/fuzz.h"
#include "json/document.h"

using namespace tessmar;

namespace {

// Whether the schema names types both with and without a namespace. The
// canonical form writes full names bare, so a type of the null namespace
// declared inside a namespaced one reads back into that namespace: only
// schemas whose names all have a namespace, or none has, read back exactly.
void note_names(const avro::AvroNode& node, bool& dotted, bool& bare) {
  std::string_view name;
  if (const avro::AvroRecord* record = node.as_record()) {
    name = record->name.view();
    for (const avro::AvroField& field : record->fields) note_names(field.type, dotted, bare);
  } else if (const avro::AvroEnum* symbols = node.as_enum()) {
    name = symbols->name.view();
  } else if (const avro::AvroFixed* fixed = node.as_fixed()) {
    name = fixed->name.view();
  } else if (const avro::AvroNode* child = node.child()) {
    note_names(*child, dotted, bare);
    return;
  } else {
    for (const avro::AvroNode& branch : node.branches()) note_names(branch, dotted, bare);
    return;
  }
  (name.find('.') != std::string_view::npos ? dotted : bare) = true;
}

bool mixes_namespaces(const avro::AvroSchema& schema) {
  bool dotted = false;
  bool bare = false;
  note_names(schema.root(), dotted, bare);
  return dotted && bare;
}

}  // namespace

TESSMAR_FUZZ_TARGET(avro_schema) {
  codec::DecodeLimits limits;
  limits.max_depth = 64;
  limits.max_nodes = 100000;
  const auto document = json::decode_with_limits(fuzz::as_text(data, size), limits);
  if (!document.ok()) return 0;
  const auto schema = avro::AvroSchema::parse(*document, limits);
  if (!schema.ok()) return 0;
  const std::string& canonical = schema->canonical_form();
  const auto plain = avro::AvroSchema::parse(schema->retained(), limits);
  TESSMAR_FUZZ_CHECK(plain.ok() && plain->canonical_form() == canonical && plain->retained() == schema->retained());
  const auto text = json::decode_with_limits(canonical, {});
  TESSMAR_FUZZ_CHECK(text.ok());
  const auto again = avro::AvroSchema::parse(*text, {});
  if (mixes_namespaces(*schema)) return 0;
  TESSMAR_FUZZ_CHECK(again.ok() && again->canonical_form() == canonical && again->fingerprint() == schema->fingerprint());
  return 0;
}
