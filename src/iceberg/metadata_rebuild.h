// The one road by which a change of table metadata goes through the model:
// the record written as a document, carried into the model, changed by its
// builder, built, brought back, read into a new record, and each schema root
// given back the metadata entries the document does not keep.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "iceberg/metadata_sections.h"
#include "iceberg/official/bridge.h"
#include "iceberg/official/table_metadata.h"

namespace tessmar::iceberg {
struct TableMetadata;
}

namespace tessmar::iceberg::metadata {

/// One change the model's builder applies.
using BuilderChange = std::function<official::ModelResult<bool>(official::TableMetadataBuilder&)>;

struct RebuildSteps {
  /// Logged at the build, with the starting record's update time.
  std::optional<std::string> previous_metadata_file;
  /// Applied in order; the first refusal ends the rebuild.
  std::vector<BuilderChange> changes;
  /// Direct manifests of snapshots the changes add, beside those set aside.
  official::DirectManifests direct_manifests;
  /// Looks at the built model before it is brought back.
  std::function<Status(const official::TableMetadata&)> inspect_built;
};

/// The model's metadata as a record: what `official::from_official` and then
/// `TableMetadata::from_model_document` answer, the snapshots and both logs
/// taken over from the model rather than written out and read back.
Result<TableMetadata> from_model(official::TableMetadata model, const official::DirectManifests& direct_manifests,
                                 const official::SavedSchemaTypes& saved_types);

/// The new record, or the first failure; `start` is only read.
Result<TableMetadata> rebuild(const TableMetadata& start, RebuildSteps steps, const Clock& clock);

/// Every schema of `next` takes the root metadata entries of the first schema
/// of `previous` with its schema id; the entries `next` holds besides stay.
Status carry_schema_metadata(const TableMetadata& previous, TableMetadata& next);

}  // namespace tessmar::iceberg::metadata
