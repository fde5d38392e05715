// The way between our table-metadata documents and our Iceberg model. Two
// things of our documents have no place in the model and travel around it:
// the "manifests" arrays of version-1 snapshots (the model sees a
// placeholder manifest list instead) and the "unknown" and "variant" column
// types (the model sees "binary"). `to_official` sets them aside,
// `from_official` puts them back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "error/error.h"
#include "iceberg/official/table_metadata.h"
#include "iceberg/type_names.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::official {

/// The manifest paths of version-1 snapshots by snapshot id, in array order.
using DirectManifests = std::map<std::int64_t, std::vector<std::string>>;
/// The column types the model saw as "binary", by schema and field id.
using SavedSchemaTypes = schema::TypeNameMemory;

/// A document carried into the model with what was set aside on the way.
struct OfficialMetadata {
  TableMetadata metadata;
  DirectManifests direct_manifests;
  SavedSchemaTypes saved_types;
};

/// The value its compact JSON text decodes to under `limits`, made without
/// the text; nothing when it holds a kind that does not rebuild plainly or
/// its text might pass a limit (the text round trip then answers).
std::optional<Scalar> decoded_form(const Scalar& value, const codec::DecodeLimits& limits);

/// The manifest list the model holds for a snapshot with direct manifests:
/// "file:///__iceberg_v1_direct_manifests/<id>.avro". No file has that name.
std::string direct_manifests_placeholder(std::int64_t snapshot_id);

/// The texts of one "manifests" array, in order.
Result<std::vector<std::string>> direct_manifest_paths(const ScalarList& items);

/// Our document in the model; the model's refusal is the JSON kind.
Result<OfficialMetadata> to_official(const Scalar& document);
/// The model's metadata as our document: decoded under the JSON limits,
/// with the direct manifests (which only a version-1 table may keep) and
/// the saved column types back in place.
Result<Scalar> from_official(const TableMetadata& metadata, const DirectManifests& direct_manifests,
                             const SavedSchemaTypes& saved_types);
/// Whether the model takes the document.
Status check_official(const Scalar& document);

}  // namespace tessmar::iceberg::official
