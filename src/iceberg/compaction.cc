/*
 * Feeds compaction counts to a hash sink in fixed order; reordering the writes would change the
 * feed.
 */
#include "iceberg/compaction.h"

#include "datatype/hash_sink.h"

namespace tessmar::iceberg {

void Compaction::hash(HashSink& sink) const {
  sink.write_u64(files_before);
  sink.write_u64(files_after);
  sink.write_i64(bytes_rewritten);
}

std::uint64_t Compaction::stable_hash() const { return tessmar::stable_hash(*this); }

}  // namespace tessmar::iceberg
