// A small tag=value dictionary the frame tests and the frame fuzz target
// build against: a few body and header fields, the counter NoPartyIDs(453),
// an integer field stated under two alternate spellings and, when asked, the
// Parties group as a compiled group with its nested PartySubIDs.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::testing {

// The counter 802 sits in the serie's own "FIX:counter" metadata, so it is not a member of the
// item, which holds just 523 and 803.
inline tessmar::Field party_sub_ids() {
  tessmar::Field item("item", DataType::struct_unchecked({tagged("PartySubID", 523), tagged("PartySubIDType", 803)}),
                      false);
  return make_field("PartySubIDs", DataType::new_serie(std::move(item)), {{"FIX:counter", "802"}});
}

// Nests party_sub_ids() as the last member of a party, so the serie counted by 802 is declared
// inside the item of the one counted by 453.
inline tessmar::Field frame_parties() {
  tessmar::Field item("item",
                      DataType::struct_unchecked({tagged("PartyID", 448), tagged("PartyIDSource", 447),
                                                  tagged("PartyRole", 452, DataType(DataTypeTag::Int64)),
                                                  party_sub_ids()}),
                      false);
  return make_field("Parties", DataType::new_serie(std::move(item)), {{"FIX:counter", "453"}});
}

// Files the fields into a fresh registry and hands it out as shared const, so tests cannot edit it
// by accident. With compiled_parties false the party tags and both counters are still filed as
// plain fields; just the Parties group is left out.
inline std::shared_ptr<const FixRegistry> frame_dictionary(bool compiled_parties = true) {
  FixRegistry registry = FixRegistry::fresh();
  const DataType integer(DataTypeTag::Int64);
  std::vector<tessmar::Field> fields = {
      tagged("BeginString", 8), tagged("BodyLength", 9, integer), tagged("SenderCompID", 49),
      tagged("TargetCompID", 56), tagged("MsgSeqNum", 34, integer), tagged("CheckSum", 10), tagged("Symbol", 55), tagged("Price", 44, DataType::decimal128(38, 18).value()), tagged("MsgType", 35),
      tagged("PartyID", 448), tagged("PartyIDSource", 447), tagged("PartyRole", 452, integer),
      tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int32)), tagged("NoPartySubIDs", 802, DataType(DataTypeTag::Int32)), tagged("PartySubID", 523),
      tagged("PartySubIDType", 803), tagged("ApplVerID", 1128), tagged("SenderSubID", 50), tagged("TargetSubID", 57),
      tagged("Text", 58), tagged("OrderQty", 38, DataType::decimal128(38, 18).value()), tagged("ClOrdID", 11),
      make_field("ClientName", DataType(DataTypeTag::Utf8String),
                 {{"FIX:tag", "20001"}, {"FIX:names", "[\"NameA\",\"NameB\"]"}})};
  if (compiled_parties) fields.push_back(frame_parties());
  // Each field is moved into the registry, so the vector's entries are not to be read after this
  // loop.
  for (tessmar::Field& field : fields) {
    auto filed = registry::insert(registry, std::move(field));
    // One refused field abandons the whole dictionary, so no caller gets a partly filled one.
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

}  // namespace tessmar::fix::testing
