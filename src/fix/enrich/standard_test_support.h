// The standard fixture registry of the enrichment tests: the 51 standard
// fields, the `secaltids` group and the 29 standard texts, with the tweaks
// the tests compare it against.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datatype/timezone.h"
#include "fix/enrich/standard_tables.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::testing {

struct StandardFixture {
  /// Derivations stated at all.
  bool derivations = true;
  /// A blank added at the end of the text of this tag (0: none).
  std::uint32_t blank_after_text_of = 0;
  /// OrderQty typed float64 rather than decimal128(38, 18).
  bool float_order_qty = false;
  /// Further definitions filed after the standard ones.
  std::vector<tessmar::Field> extra;
};

inline DataType standard_kind_type(std::uint8_t kind) {
  switch (kind) {
    case 0: return DataType(DataTypeTag::Boolean);
    case 1: return DataType(DataTypeTag::Country);
    case 2: return DataType(DataTypeTag::Ccy);
    case 3: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
    case 4: return DataType::decimal128(38, 18).value();
    case 5: return DataType(DataTypeTag::Float64);
    case 6: return DataType(DataTypeTag::Int32);
    default: return DataType(DataTypeTag::Utf8String);
  }
}

inline std::shared_ptr<const FixRegistry> standard_registry(const StandardFixture& fixture = {}) {
  FixRegistry registry = FixRegistry::fresh();
  std::vector<tessmar::Field> fields;
  for (const enrich::StandardField& row : enrich::kStandardFields) {
    std::vector<std::pair<std::string, std::string>> entries = {{"FIX:tag", std::to_string(row.tag)}};
    for (const enrich::StandardDerivation& d : enrich::kStandardDerivations) {
      if (d.tag != row.tag || !fixture.derivations) continue;
      std::string text(d.text);
      if (d.tag == fixture.blank_after_text_of) text += " ";
      entries.emplace_back("FIX:derivation", std::move(text));
    }
    DataType dtype = standard_kind_type(row.kind);
    if (row.tag == 38 && fixture.float_order_qty) dtype = DataType(DataTypeTag::Float64);
    fields.push_back(make_field(row.name, std::move(dtype), std::move(entries)));
  }
  tessmar::Field item("secaltid",
                      DataType::struct_unchecked({tagged("securityaltid", 455), tagged("securityaltidsource", 456),
                                                  tagged("symbolpositionnumber", 2957, DataType(DataTypeTag::Int32))}),
                      false);
  fields.push_back(make_field("secaltids", DataType::new_serie(std::move(item)), {{"FIX:counter", "454"}}));
  for (const tessmar::Field& field : fixture.extra) fields.push_back(field);
  for (tessmar::Field& field : fields) {
    auto filed = registry::insert(registry, std::move(field));
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

}  // namespace tessmar::fix::testing
