// What a table write settles before it writes a byte: the data format,
// the staging record, the sort keys, the sequence number and the thread
// share of each partition group; and the partitioned writers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>

#include "arrow/pool.h"
#include "datatype/datatype_id.h"
#include "iobase/record_options.h"
#include "iceberg/staging/staging.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"
#include "parallel/worker_pool.h"

namespace tessmar::iceberg {
namespace table {
namespace {

// The largest std::int64_t. next_sequence_number refuses a last number that has reached it, so its
// plus 1 cannot overflow: 9223372036854775806 still gives 9223372036854775807, and nothing follows
// that.
constexpr std::int64_t kLastSequenceNumberLimit = 9223372036854775807LL;
constexpr std::uint64_t kCommitFileLimit = 2147483647ULL;

Error plan_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

}  // namespace

Error data_mime_type_error(const MimeType& mime) {
  return Error(err::InvalidMetadataValue{
      "write.format.default",
      "expected a data MIME type this build encodes (application/vnd.apache.parquet or application/avro), got " +
          std::string(mime.as_str())});
}

// The checks narrow in turn, and each refusal answers the same error. A type without an extension
// falls at the first check, so the optional is read only when it holds a value.
Status require_data_mime_type(const MimeType& mime) {
  const std::optional<std::string_view> extension = mime.extension();
  const bool data_format = extension && (*extension == "avro" || *extension == "orc" || *extension == "parquet" ||
                                         *extension == "puffin");
  if (!data_format) return data_mime_type_error(mime);
  if (!iobase::RecordOptions::for_media_type(mime).ok()) return data_mime_type_error(mime);
  // Of the four formats the record encodings cover Parquet and Avro alone.
  if (!(mime.is(KnownMime::Parquet) || mime.is(KnownMime::Avro))) return data_mime_type_error(mime);
  return ok_status();
}

std::string staging_folder_name(std::int64_t snapshot_id) {
  return "tessmar-iceberg-" + std::to_string(snapshot_id) + "-" + new_uuid_text();
}

// `setting` has three states: absent lets `remote` decide, present without a folder means no
// staging even for a remote root, and present with a folder wins over `remote`.
Result<std::shared_ptr<StagingRecord>> open_staging(const std::optional<WriteStaging>& setting, bool remote,
                                                    std::int64_t snapshot_id) {
  std::optional<std::string> base;
  if (setting) {
    if (setting->folder) {
      TM_ASSIGN_OR_RETURN(base, setting->folder->uri().into_path());
    }
  } else if (remote) {
    // An empty TMPDIR counts as unset, and both fall back to /tmp. A path that cannot be turned
    // into a Url and back fails the call.
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    TM_ASSIGN_OR_RETURN(const Url url, Url::from_path(folder));
    TM_ASSIGN_OR_RETURN(base, url.uri().into_path());
  }
  if (!base) return std::make_shared<StagingRecord>();
  // Trailing slashes are cut and one is put back, so "/var/stage" and "/var/stage//" both become
  // "/var/stage/". The size check keeps "/" from being emptied, and the test after the loop keeps
  // it from becoming "//".
  std::string folder = std::move(*base);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += "/";
  return std::make_shared<StagingRecord>(folder + staging_folder_name(snapshot_id));
}

Result<SortKeys> sort_keys(const SortOrder& order, std::span<const PartitionField> spec_fields, const Field& schema) {
  SortKeys out;
  for (const SortField& field : order.fields) {
    // A source id that does not resolve in the schema fails the whole call; the key is not
    // silently dropped.
    TM_ASSIGN_OR_RETURN(partition::SourceColumn source, partition::source_primitive(schema, field.source_id));
    const bool integer = source.field->dtype().kind() == DataTypeKind::Integer;
    // Only an identity transform proves that the rows of a partition share the column's value, and
    // a shared value cannot change their order. A column partitioned by another transform keeps
    // its key.
    const bool constant = std::any_of(spec_fields.begin(), spec_fields.end(), [&](const PartitionField& p) {
      return p.transform.kind == PartitionTransform::Kind::Identity && p.source_id == field.source_id;
    });
    if (!integer && constant) continue;
    out.keys.push_back(SortKey{std::move(source.path), field.direction == "desc", field.null_order == "nulls-first"});
  }
  // The range is tested before the cast, which would otherwise change a wide id. Keys dropped
  // above do not withhold the id as long as one key remains.
  if (!out.keys.empty() && order.order_id >= INT32_MIN && order.order_id <= INT32_MAX) {
    out.sort_order_id = static_cast<std::int32_t>(order.order_id);
  }
  return out;
}

Result<std::int64_t> next_sequence_number(const TableMetadata& metadata) {
  // Version 1 answers before the limit check, so its stored number is not looked at.
  if (metadata.format_version == FormatVersion::V1) return std::int64_t{0};
  if (metadata.last_sequence_number >= kLastSequenceNumberLimit) {
    return plan_error("expected last-sequence-number below " + std::to_string(kLastSequenceNumberLimit) + ", got " +
                       std::to_string(metadata.last_sequence_number));
  }
  return metadata.last_sequence_number + 1;
}

std::uint64_t threads_per_group(std::uint64_t write_parallelism, std::uint64_t groups) {
  // k is how many groups can run at once; its floor of 1 keeps the division defined when either
  // count is 0. With 10 threads and 4 groups, k is 4 and each group gets 10 / 4 = 2, leaving 2
  // threads unassigned.
  const std::uint64_t k = std::max<std::uint64_t>(std::min(groups, write_parallelism), 1);
  return std::max<std::uint64_t>(write_parallelism / k, 1);
}

Error too_many_files_error(std::uint64_t count) {
  return plan_error("expected fewer than " + std::to_string(kCommitFileLimit) + " files in one commit, got " +
                     std::to_string(count));
}

manifest::ManifestEntry existing_entry(const manifest::ManifestEntry& carried) {
  manifest::ManifestEntry entry = carried;
  entry.status = manifest::EntryStatus::Existing;
  return entry;
}

namespace {

// One task's outcome: not taken yet, its records, or its failure.
using WriterSlot = std::variant<std::monostate, std::vector<manifest::DataFile>, Error>;

// Shared by the writers of one write_groups call. queue_mutex guards queue, slots_mutex guards
// slots, and no writer holds both at once. Slot i belongs to the task queued with index i, so
// outcomes may land in any order and still be read in task order.
struct WriterQueue {
  std::mutex queue_mutex;
  std::deque<std::pair<std::size_t, GroupWriteTask>> queue;
  std::mutex slots_mutex;
  std::vector<WriterSlot> slots;
  std::atomic<bool> stop{false};
};

// One writer thread: takes tasks in order until the queue is empty or a
// failure stops every writer after the task it holds.
void partition_writer(WriterQueue& shared, const WriteContext& context, const GroupWriter& writer) {
  const RetainedMemoryScope retained;
  while (!shared.stop.load(std::memory_order_acquire)) {
    // Declared outside the locked block so that the lock covers just the pop and the writers run
    // side by side.
    std::optional<std::pair<std::size_t, GroupWriteTask>> taken;
    {
      std::lock_guard lock(shared.queue_mutex);
      // The queue is filled before the threads start and gains nothing later, so empty means done.
      if (shared.queue.empty()) return;
      taken.emplace(std::move(shared.queue.front()));
      shared.queue.pop_front();
    }
    Result<std::vector<manifest::DataFile>> written = writer(std::move(taken->second), context);
    // Tasks leave the queue in index order, so every task below a failed one is already taken and
    // will run to its own outcome. That makes the lowest failure independent of timing.
    if (!written.ok()) shared.stop.store(true, std::memory_order_release);
    std::lock_guard lock(shared.slots_mutex);
    if (written.ok()) {
      shared.slots[taken->first] = std::move(written).value();
    } else {
      shared.slots[taken->first] = written.error();
    }
  }
}

}  // namespace

Result<std::vector<manifest::DataFile>> write_groups(std::vector<GroupWriteTask> tasks, const WriteContext& context,
                                                     const GroupWriter& writer) {
  const std::size_t writers =
      static_cast<std::size_t>(std::min<std::uint64_t>(context.options.write_parallelism, tasks.size()));
  // The groups' gathered rows, encoder tables and pages come and go in
  // blocks of much the same sizes: kept from one group to the next, their
  // pages are not handed back to the system and faulted in again.
  const RetainedMemoryScope retained;
  std::vector<manifest::DataFile> files;
  // An empty task list also lands here and gives an empty result. The first failure returns at
  // once, so later tasks do not start and the records gathered so far are dropped.
  if (writers <= 1) {
    for (GroupWriteTask& task : tasks) {
      TM_ASSIGN_OR_RETURN(std::vector<manifest::DataFile> written, writer(std::move(task), context));
      std::move(written.begin(), written.end(), std::back_inserter(files));
    }
    return files;
  }
  WriterQueue shared;
  // Sized before any thread starts; the writers then only assign to elements in place.
  shared.slots.resize(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) shared.queue.emplace_back(i, std::move(tasks[i]));
  tasks.clear();
  const parallel::ScopedRun run =
      parallel::run_scoped(writers, [&](std::size_t) { partition_writer(shared, context, writer); });
  // Checked before the slots, so a failed thread start outranks any task's own failure.
  if (run.spawn_failure) return plan_error(*run.spawn_failure);
  // Slots after a failure may be untaken, but the scan returns at the error before reaching them.
  // If task 1 panics and task 3 fails, the scan stops at slot 1 and the panic is reported; had
  // task 0 failed, that failure would be.
  for (WriterSlot& slot : shared.slots) {
    if (auto* error = std::get_if<Error>(&slot)) return std::move(*error);
    // A task left untaken before any failure: its writer panicked.
    if (std::holds_alternative<std::monostate>(slot) && run.panicked) break;
    if (auto* written = std::get_if<std::vector<manifest::DataFile>>(&slot)) {
      std::move(written->begin(), written->end(), std::back_inserter(files));
    }
  }
  if (run.panicked) return plan_error("an iceberg data-file writer thread panicked");
  return files;
}

}  // namespace table

bool Table::has_remote_root() const {
  // A root without a URL counts as local, just as a file URL does.
  const std::optional<Url> url = root_.url();
  return url && !url->uri().is_file();
}

}  // namespace tessmar::iceberg
