// Publishing the next metadata version (claim, check, version name, hint,
// claim removal) and the optimistic commit loop around it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "coding/coding_stream.h"
#include "fs/location.h"
#include "iceberg/official/table_metadata.h"
#include "iceberg/table/table.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "iobase/kind_support.h"
#include "iobase/transfer.h"
#include "json/encode.h"
#include "local/local_file.h"
#include "log/log.h"
#include "media/partition/attempts.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg {
namespace {

constexpr std::string_view kCommitLog = "tessmar::iceberg::table";
constexpr std::string_view kCodecProperty = "write.metadata.compression-codec";

Error commit_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

// A clock set before the epoch gives 0; a plain cast would turn the negative count into a huge
// one.
std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<iobase::IOBase> metadata_child(const iobase::IOBase& root, std::string_view name) {
  TM_ASSIGN_OR_RETURN(iobase::IOBase joined, root.joinpath("metadata/" + std::string(name)));
  return table::as_file(std::move(joined));
}

// Removes a file; what the removal answers is the caller's to keep or drop.
Status remove_file(const iobase::IOBase& root, std::string_view name) {
  TM_ASSIGN_OR_RETURN(iobase::IOBase file, metadata_child(root, name));
  return file.remove(false);
}

// Pads to at least five digits, so 7 becomes "00007" while 123456 stays as it is. Only claim names
// are padded; the published name uses the bare number, as in "v7".
std::string zero_padded(std::uint32_t version) {
  std::string digits = std::to_string(version);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return digits;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A uniform 64-bit draw: SipHash-1-3 under this thread's keys (the first
// advanced per draw) of the wall clock and the conflict count.
std::uint64_t backoff_draw(std::uint32_t conflicts) {
  // The inputs are laid out byte by byte with shifts, eight for the clock and four for the count,
  // so the layout does not depend on the host's byte order.
  std::array<unsigned char, 12> bytes{};
  const std::uint64_t now = std::min<std::uint64_t>(wall_clock_ms(), INT64_MAX);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<unsigned char>(conflicts >> (8 * i));
  return iobase::keyed_hash(bytes);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// A wait of 0 never reaches the sleeper. Longer waits are capped because the duration is built
// from a signed count, and a value above INT64_MAX would turn negative.
void wait_ms(std::uint64_t ms) {
  if (ms == 0) return;
  const auto capped = std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(INT64_MAX));
  media::partition::pause_sleeper()(std::chrono::milliseconds(static_cast<std::int64_t>(capped)));
}

// The table's state before the first attempt. The three members describe one version and are put
// back together through replace_state, never singly.
struct SavedState {
  TableMetadata metadata;
  std::uint32_t version = 0;
  std::string document_name;
};

// The document current on storage, when there is one that parses.
std::optional<std::pair<TableMetadata, CurrentDocument>> readable_current(const iobase::IOBase& folder) {
  Result<std::optional<CurrentDocument>> current = Table::read_current_metadata(folder);
  // A failed lookup, a folder without a version and a document without content all give nullopt.
  // Callers therefore cannot tell them apart and fall back on the state they hold.
  if (!current.ok() || !current->has_value() || !(*current)->content) return std::nullopt;
  Result<TableMetadata> parsed = TableMetadata::from_json(*(*current)->content);
  if (!parsed.ok()) return std::nullopt;
  return std::make_pair(std::move(*parsed), std::move(**current));
}

// Log text only. The id is named when the metadata also lists that snapshot; a current id without
// a matching entry adds nothing.
std::string snapshot_suffix(const TableMetadata& metadata) {
  if (!metadata.current_snapshot_id) return "";
  const std::int64_t id = *metadata.current_snapshot_id;
  const bool known = std::any_of(metadata.snapshots.begin(), metadata.snapshots.end(),
                                 [id](const Snapshot& snapshot) { return snapshot.snapshot_id == id; });
  return known ? ", snapshot " + std::to_string(id) : "";
}

}  // namespace

// Decides whether commit may try again. A lost race shows up either as a conflict, which
// write_metadata_document returns when it finds another name for its version, or as an I/O error
// saying that a file already exists. Any other error ends the commit.
bool is_lost_commit_race(const Error& error) {
  if (error.kind() == ErrorKind::Conflict) return true;
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::AlreadyExists;
}

namespace table {

// Builds a version 7 UUID: six bytes of milliseconds, most significant first, then random bytes.
// Because the time leads, texts made in different milliseconds sort by creation time as long as
// the clock does not step back.
std::string new_uuid_text() {
  Uuid::Bytes bytes{};
  iobase::random_bytes(bytes.data() + 6, bytes.size() - 6);
  const std::uint64_t ms = wall_clock_ms() & 0xFFFF'FFFF'FFFFULL;
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // The version and variant bits overwrite random ones, so this must follow the random fill. A
  // random 0xAB in byte 6 becomes 0x7B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid(bytes).to_text();
}

Result<MetadataCodecChoice> metadata_codec(const TableMetadata& metadata) {
  for (const auto& [key, value] : metadata.properties) {
    if (key != kCodecProperty) continue;
    // The parser is given this one property alone, so a malformed value under another key cannot
    // stop a metadata write.
    const std::map<std::string, std::string> one{{key, value}};
    official::ModelResult<official::TableProperties> read = official::TableProperties::from(one);
    if (!read.ok()) return read.error().into_error();
    using Model = official::TableProperties::MetadataCodec;
    // Anything but none and gzip becomes Other, and the name travels along so that the writer can
    // quote it in its error.
    const MetadataCodec codec = read->metadata_codec == Model::None   ? MetadataCodec::None
                                : read->metadata_codec == Model::Gzip ? MetadataCodec::Gzip
                                                                      : MetadataCodec::Other;
    return MetadataCodecChoice{codec, read->metadata_codec_name};
  }
  return MetadataCodecChoice{};
}

// Collects the names in the folder that parse as this version, sorted so that a conflict message
// lists them in a stable order. The writer takes its own claim out of the result; whatever remains
// belongs to the version already or competes for it.
Result<std::vector<std::string>> metadata_names_of_version(const iobase::IOBase& folder, std::uint32_t version) {
  std::vector<std::string> names;
  iobase::ChildListing listing = folder.children(false, false);
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<iobase::IOBase> child, iobase::fused_next(listing));
    if (!child) break;
    const std::optional<std::string> text = child->url_text();
    // Children without a URL text and those ending in a slash have no file name to parse and are
    // passed over.
    if (!text || text->empty() || text->back() == '/') continue;
    const std::size_t slash = text->rfind('/');
    std::string name = slash == std::string::npos ? *text : text->substr(slash + 1);
    if (parse_metadata_file_name(name) == version) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Error version_overflow_error(std::uint32_t version) {
  return commit_error("cannot commit metadata after version " + std::to_string(version) +
                      ": the version overflows u32");
}

Error stale_metadata_error(std::string_view name) {
  return commit_error("expected the newer metadata document " + std::string(name) + " to be read, got none");
}

}  // namespace table

// ---- the metadata write ----

Status Table::write_metadata_document(const std::function<void()>& on_published) {
  // Everything up to the claim's name happens in memory: the rules are checked on the metadata as
  // given and again on the prepared version, then it is encoded and compressed. A failure in these
  // steps leaves no file behind.
  TM_TRY(metadata_.check_version_rules());
  std::optional<std::string> previous;
  std::uint32_t next = 1;
  // Version 0 means nothing has been published yet, so the first document is version 1 and has no
  // predecessor. At version 7 the next is 8, and the location of 7 is handed on as the previous
  // one.
  if (version_ != 0) {
    previous = metadata_location();
    if (version_ == UINT32_MAX) return table::version_overflow_error(version_);
    next = version_ + 1;
  }
  TM_ASSIGN_OR_RETURN(TableMetadata prepared, metadata_.prepare_version(std::move(previous)));
  TM_ASSIGN_OR_RETURN(const table::MetadataCodecChoice codec, table::metadata_codec(prepared));
  TM_TRY(prepared.check_version_rules());
  TM_ASSIGN_OR_RETURN(const Scalar document, TableMetadata::to_json(prepared));
  TM_ASSIGN_OR_RETURN(std::string bytes, json::encode_to_string(document, codec::Indent::compact()));
  std::string suffix;
  switch (codec.codec) {
    case table::MetadataCodec::None:
      break;
    case table::MetadataCodec::Gzip: {
      TM_ASSIGN_OR_RETURN(bytes, coding::encode_all(ContentCoding::Gzip, bytes, 6));
      suffix = ".gz";
      break;
    }
    case table::MetadataCodec::Other:
      return commit_error("unsupported Iceberg metadata compression codec " + codec.name +
                          "; expected none or gzip");
  }

  // The UUID gives each writer a claim file of its own, even when several aim at the same version.
  // For version 8 with gzip the claim is "00008-", the UUID and ".gz.metadata.json", and the
  // published name is "v8.gz.metadata.json".
  const std::string claim = zero_padded(next) + "-" + table::new_uuid_text() + suffix + ".metadata.json";
  TM_ASSIGN_OR_RETURN(const iobase::IOBase folder, metadata_folder(root_));
  {
    TM_ASSIGN_OR_RETURN(iobase::IOBase claim_file, metadata_child(root_, claim));
    TM_TRY(claim_file.write_bytes(std::string_view(bytes)));
  }
  // The claim has to be on storage before this listing. If writers listed first and claimed
  // afterwards, two of them could both find the version free.
  Result<std::vector<std::string>> names = table::metadata_names_of_version(folder, next);
  if (!names.ok()) {
    (void)remove_file(root_, claim);
    return names.error();
  }
  std::erase(*names, claim);
  if (!names->empty()) {
    // The claim is removed before standing back, since it would otherwise count as a rival in
    // every later listing for this version. If the removal fails, its error is returned in place
    // of the conflict.
    TM_TRY(remove_file(root_, claim));
    return Error::conflict("Iceberg metadata version", "Iceberg metadata version",
                           std::to_string(next) + ": " + joined_names(*names));
  }

  const std::string version_name = "v" + std::to_string(next) + suffix + ".metadata.json";
  {
    TM_ASSIGN_OR_RETURN(iobase::IOBase version_file, metadata_child(root_, version_name));
    TM_ASSIGN_OR_RETURN(const iobase::IOBase claim_file, metadata_child(root_, claim));
    // A listing may miss a claim renamed into the folder while it is read, so
    // two writers can both pass the check above. On a local disk the version
    // is therefore published as a link to the claim, which fails when the name
    // is taken: the later writer loses the race instead of replacing the
    // version the earlier one published.
    local::LinkOutcome published = local::LinkOutcome::Unsupported;
    // Linking needs both files to be local ones. For other storage the outcome stays Unsupported
    // and the document is written out below.
    const auto* local_version = version_file.as<local::LocalFile>();
    const auto* local_claim = claim_file.as<local::LocalFile>();
    if (local_version != nullptr && local_claim != nullptr) {
      Result<local::LinkOutcome> linked = local::link_new_name(local_claim->path(), local_version->path());
      if (!linked.ok()) {
        (void)remove_file(root_, claim);
        return linked.error();
      }
      published = *linked;
    }
    if (published == local::LinkOutcome::NameTaken) {
      TM_TRY(remove_file(root_, claim));
      return Error::conflict("Iceberg metadata version", "Iceberg metadata version",
                             std::to_string(next) + ": " + version_name);
    }
    // Without a link the same bytes are written a second time, now under the version's name.
    if (published == local::LinkOutcome::Unsupported) {
      if (Status written = version_file.write_bytes(std::string_view(bytes)); !written.ok()) {
        (void)remove_file(root_, claim);
        return written;
      }
    }
  }
  // From here on the version exists, so the callback runs before the hint is written and has
  // already run if writing the hint fails.
  if (on_published) on_published();
  {
    TM_ASSIGN_OR_RETURN(iobase::IOBase hint, metadata_child(root_, "version-hint.text"));
    TM_TRY(hint.write_bytes(std::string_view(std::to_string(next))));
  }
  (void)remove_file(root_, claim);
  // The state changes last and takes the prepared metadata, which is what the document holds, not
  // the metadata_ it was derived from. On an earlier return the version and document name still
  // describe the previous version.
  replace_state(std::move(prepared), next, version_name);
  return ok_status();
}

// ---- the commit loop ----

Result<std::uint64_t> Table::note_commit_conflict(const CommitRetryPolicy& policy, CommitRetryState& state,
                                                  std::uint32_t target_version, std::uint32_t seen_version) {
  // k counts the conflicts before this one, so the first conflict waits with a factor of 1. With 4
  // retries, the conflicts k = 0 to 3 may wait and the fifth gives up.
  const std::uint32_t k = state.conflicts;
  if (k == UINT32_MAX) return commit_error("cannot count more than u32::MAX metadata commit conflicts");
  state.conflicts = k + 1;
  if (k >= policy.retries) return fs::location::commit_conflict_error(target_version, k + 1, seen_version);
  // The limit doubles with each conflict until the policy's maximum: a minimum of 100 ms gives
  // 100, 200, 400 and 800, and a maximum of 500 cuts the last to 500. Shifting by 64 or more would
  // be undefined, hence the separate case.
  const std::uint64_t power = k >= 64 ? UINT64_MAX : (std::uint64_t{1} << k);
  const std::uint64_t cap = std::min(policy.max_wait_ms, saturating_mul(policy.min_wait_ms, power));
  std::uint64_t wait = 0;
  if (cap != 0) {
    const std::uint64_t r = backoff_draw(k);
    // The wait is drawn from 0 up to and including the limit, so that competing writers spread
    // out. The largest limit is handled apart because adding 1 would wrap it to 0 and divide by
    // zero.
    wait = cap == UINT64_MAX ? r : r % (cap + 1);
  }
  std::uint64_t total = 0;
  // Only the waits count towards the timeout, not the time spent on attempts. With a timeout of
  // 1000 and 800 already waited, a draw of 200 is still accepted and 201 gives up.
  if (__builtin_add_overflow(state.waited_ms, wait, &total) || total > policy.total_timeout_ms) {
    return fs::location::commit_conflict_error(target_version, k + 1, seen_version);
  }
  state.waited_ms = total;
  return wait;
}

// Each round looks for a newer version, applies the change and tries to publish the result. An
// unbound commit adopts the newer version and applies the change on top of it, so the change may
// run several times and must work from the table it is handed. A bound commit stays at the version
// it started from, and while a newer one exists it only waits and looks again until the policy
// gives up.
Status Table::commit(const CommitRetryPolicy& policy, bool bound, const CommitChange& change,
                     const std::function<void()>& on_published) {
  if (version_ == UINT32_MAX) return table::version_overflow_error(version_);
  const SavedState saved{metadata_, version_, document_name_};
  // Fixed before the loop, so a conflict error names the version first aimed at, even after an
  // unbound commit has moved on to newer ones.
  const std::uint32_t target = version_ + 1;
  TM_ASSIGN_OR_RETURN(const iobase::IOBase folder, metadata_folder(root_));
  CommitRetryState state;

  auto restore = [&](Error error) -> Error {
    replace_state(saved.metadata, saved.version, saved.document_name);
    return error;
  };
  // Used when a write failed for a reason other than a race. The document may have been published
  // by then, for example when only the hint failed, so the table takes up what storage holds; the
  // caller still gets the error.
  auto reload = [&](Error error) -> Error {
    if (auto current = readable_current(folder)) {
      replace_state(std::move(current->first), current->second.version, std::move(current->second.name));
    } else {
      replace_state(saved.metadata, saved.version, saved.document_name);
    }
    return error;
  };

  while (true) {
    Result<std::optional<CurrentDocument>> located = locate_current_version(folder, version_);
    if (!located.ok()) return restore(located.error());
    if (located->has_value() && (*located)->version > version_) {
      CurrentDocument& newer = **located;
      Result<std::uint64_t> wait = note_commit_conflict(policy, state, target, newer.version);
      if (!wait.ok()) return restore(wait.error());
      if (!bound) {
        if (!newer.content) return restore(table::stale_metadata_error(newer.name));
        Result<TableMetadata> parsed = TableMetadata::from_json(*newer.content);
        if (!parsed.ok()) return restore(parsed.error());
        replace_state(std::move(*parsed), newer.version, std::move(newer.name));
      }
      TM_LOG(Debug, kCommitLog,
             "iceberg commit of " + fs::location::mask_credentials(metadata_.location) + " found version " +
                 std::to_string(newer.version) + " already published; retry " + std::to_string(state.conflicts) +
                 ", waiting " + std::to_string(*wait) + " ms");
      // After the wait the loop searches again, since yet another version may have appeared in the
      // meantime.
      wait_ms(*wait);
      continue;
    }

    Result<TableMetadata> next = change(*this);
    if (!next.ok()) return restore(next.error());
    // write_metadata_document works from this member, so it already holds unpublished metadata
    // while version_ is still the old one. Every path that leaves this attempt without success
    // must therefore replace the state.
    metadata_ = std::move(*next);
    Status written = write_metadata_document(on_published);
    if (written.ok()) {
      TM_LOG(Info, kCommitLog,
             "committed iceberg metadata version " + std::to_string(version_) + " of " +
                 fs::location::mask_credentials(metadata_.location) + snapshot_suffix(metadata_));
      return ok_status();
    }
    if (!is_lost_commit_race(written.error())) return reload(written.error());

    std::optional<std::pair<TableMetadata, CurrentDocument>> current = readable_current(folder);
    // Two writers whose claims met both stand back, so nothing newer may be
    // published yet: that is a lost race too, tried again after a wait.
    if (!current) return reload(written.error());
    // This may equal the version the attempt started from, when both writers withdrew their
    // claims; the retry is counted all the same.
    const std::uint32_t seen = current->second.version;
    Result<std::uint64_t> wait = note_commit_conflict(policy, state, target, seen);
    if (!wait.ok()) return restore(wait.error());
    if (!bound) {
      replace_state(std::move(current->first), seen, std::move(current->second.name));
    } else {
      // The change was applied to the metadata; a bound commit retries from
      // the version it started at.
      replace_state(saved.metadata, saved.version, saved.document_name);
    }
    TM_LOG(Debug, kCommitLog,
           "iceberg commit of " + fs::location::mask_credentials(metadata_.location) + " was beaten to version " +
               std::to_string(seen) + " on write; retry " + std::to_string(state.conflicts) + ", waiting " +
               std::to_string(*wait) + " ms");
    wait_ms(*wait);
  }
}

}  // namespace tessmar::iceberg
