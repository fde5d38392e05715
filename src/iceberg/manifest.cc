/*
 * Builds the codec error whose message names the part a map type lacks.
 */
#include "iceberg/manifest.h"

#include <string>

namespace tessmar::iceberg::manifest {

Error missing_map_type_error(std::string_view part) {
  return Error(err::Codec{"iceberg", 0, "expected an Iceberg map " + std::string(part) + " type"});
}

}  // namespace tessmar::iceberg::manifest
