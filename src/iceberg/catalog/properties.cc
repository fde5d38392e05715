/*
 * Nests the string pairs in a map under "properties", encodes that as JSON and stores it; building
 * the map is the step that refuses a repeated key.
 */
#include "iceberg/catalog/properties.h"

#include "iobase/io_handle.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::catalog {

Status write_properties(iobase::IOHandle& handle, std::vector<std::pair<std::string, std::string>> pairs) {
  ScalarPairs members;
  members.reserve(pairs.size());
  for (auto& [key, value] : pairs) members.emplace_back(Scalar::utf8(key), Scalar::utf8(value));
  TM_ASSIGN_OR_RETURN(Scalar inner, Scalar::map_from_pairs(std::move(members)));
  ScalarPairs outer;
  outer.emplace_back(Scalar::utf8("properties"), std::move(inner));
  TM_ASSIGN_OR_RETURN(const Scalar document, Scalar::map_from_pairs(std::move(outer)));
  std::string text;
  // The text is complete before the handle is touched, so a failed encoding leaves the stored
  // document alone.
  TM_TRY(json::encode_to_vec(document, text));
  return handle.write_bytes(text);
}

}  // namespace tessmar::iceberg::catalog
