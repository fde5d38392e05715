/*
 * Serves one stored object as a random-access file, holding its bytes in memory once something
 * edits it. Reads use the staged copy when there is one and otherwise ask the store. Edits
 * download the object first unless they replace it, then mark the copy dirty for an upload at
 * append, flush, close or destruction. The state is guarded by lock_, and the helpers that take a
 * State& expect the caller to hold it. During a record commit the handle is pinned, so that writes
 * are conditional on the version the commit read or last stored.
 */
#include "s3/file/s3_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "holder/io_base.h"
#include "iobase/byte_stream.h"
#include "iobase/kind_support.h"
#include "iobase/read_target.h"
#include "iobase/stream.h"
#include "media/overwrite.h"
#include "s3/file/location.h"
#include "s3/folder/s3_folder.h"
#include "xxhash/handle_digest.h"

namespace tessmar::s3 {

namespace {

// The most a read reserves before bytes arrive, whatever length it was told.
constexpr std::uint64_t kReadUpFront = 64ull * 1024 * 1024;

// Grows `bytes` to `n` zero-filled bytes, doubling the capacity; a size no
// memory can hold is the unaddressable error.
Status grow_to(std::string& bytes, std::uint64_t n) {
  // A smaller size shrinks the string, which is how truncate cuts a file through this same helper.
  if (n <= bytes.size()) {
    bytes.resize(static_cast<std::size_t>(n));
    return ok_status();
  }
  if (n > bytes.max_size()) return iobase::unaddressable(n);
  try {
    // Both differences are non-negative here, so neither wraps. With capacity 100 and n 101 the
    // reserve asks for 200, which keeps a run of small appends from copying the bytes each time.
    if (bytes.capacity() - bytes.size() < n - bytes.size())
      bytes.reserve(std::max<std::size_t>({bytes.capacity() * 2, static_cast<std::size_t>(n), 8}));
    bytes.resize(static_cast<std::size_t>(n), '\0');
  } catch (const std::bad_alloc&) {
    return iobase::unaddressable(n);
  }
  return ok_status();
}

// A staged object's bytes as a stream source, copied so the stream outlives any later write.
std::unique_ptr<iobase::ByteSource> staged_source(const std::string& staged, std::uint64_t position) {
  // A position past the end is clamped to the size and gives an empty stream; substr would throw
  // on it.
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(position, staged.size()));
  return std::make_unique<iobase::SliceSource>(staged.substr(from));
}

}  // namespace

Result<std::unique_ptr<S3File>> S3File::with_client(std::shared_ptr<StoreClient> client, Url location) {
  // The names are split out before the location is moved into the handle. The other two factories
  // reach this one through handle_at, so a location without a container fails here at the latest.
  TM_ASSIGN_OR_RETURN(auto parts, split_location(location));
  return std::unique_ptr<S3File>(
      new S3File(std::move(client), std::move(location), std::move(parts.first), std::move(parts.second)));
}

Result<std::unique_ptr<S3File>> S3File::from_location(std::string_view text, StoreOptions options) {
  return handle_at<S3File>(parse_location(text), std::move(options));
}

Result<std::unique_ptr<S3File>> S3File::from_parts(Provider provider, std::string_view container, std::string_view key,
                                                   StoreOptions options) {
  return handle_at<S3File>(location_from_parts(provider, container, key), std::move(options));
}

// Uploads what is still dirty, but a destructor cannot report a failure, so the result is dropped.
// Callers that must know whether the bytes were stored call flush or close first.
S3File::~S3File() {
  std::lock_guard<std::mutex> guard(lock_);
  (void)upload_staged(state_);
}

// Forgets bytes and metadata without uploading them. The open flag and the commit's pinned version
// stay as they are.
Status S3File::discard_state() {
  std::lock_guard<std::mutex> guard(lock_);
  state_.staged.reset();
  state_.staged_from.reset();
  state_.dirty = false;
  state_.metadata = Known::Unfetched;
  state_.listed_size.reset();
  return ok_status();
}

bool S3File::is_staged() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_.staged.has_value();
}

// Records a size learned elsewhere, such as from a listing. Metadata that is known takes
// precedence over it in the size lookups.
void S3File::with_known_size(std::uint64_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.listed_size = size;
}

std::string S3File::display() const { return display_location(location_); }

// A declared type wins over the one inferred from the path, which is worked out once and kept.
// This does not take lock_, because upload_staged asks for the content type while holding it.
const MediaType& S3File::media_type() const {
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(location_.uri().path()); });
}

std::string S3File::content_type() const { return media_type().fmt(); }

// Downloads the whole object once, before the first edit that keeps some of its bytes. The call
// also fills staged_from, which later makes the upload conditional on what was read here. The copy
// starts clean, so staging alone never causes an upload.
Status S3File::ensure_staged(State& state) const {
  if (state.staged) return ok_status();
  TM_ASSIGN_OR_RETURN(const std::string version, read_version(state));
  TM_ASSIGN_OR_RETURN(std::string bytes, client_->get_object(bucket_, key_, version, &state.staged_from));
  state.staged = std::move(bytes);
  state.dirty = false;
  return ok_status();
}

// Sends the staged bytes if they are dirty, in one request or in parts, and then settles what the
// handle remembers. Clean or absent bytes return at once, so calling it repeatedly costs nothing.
Status S3File::upload_staged(State& state) {
  if (!state.staged || !state.dirty) return ok_status();
  const std::string type = content_type();
  const std::string& bytes = *state.staged;
  const std::uint64_t n = bytes.size();
  const std::uint64_t threshold = single_request_limit();
  // In a commit the condition comes from the pinned version. Outside one it is replaced by
  // staged_from, which is empty after a whole replacement and so leaves the upload unconditional.
  TM_ASSIGN_OR_RETURN(std::optional<WriteCondition> condition, write_condition(state));
  // Bytes built on what was read replace only that.
  if (!state.pinned) condition = state.staged_from;
  const WriteCondition* named = condition ? &*condition : nullptr;
  Result<StoredObject> stored = StoredObject{};
  // A size equal to the limit already goes in parts. The test for zero keeps an empty object on
  // the single request even when the configured threshold is 0.
  if (n > 0 && n >= threshold) {
    iobase::MemoryReader reader(bytes);
    stored = client_->upload_multipart(bucket_, key_, reader, n, type, named);
  } else {
    stored = client_->put_object(bucket_, key_, bytes, type, named);
  }
  if (!stored.ok()) {
    // A commit's bytes are published under its condition or not at all: a
    // later flush, close or drop must not store them over what another
    // writer stored meanwhile.
    // Bytes built on a version since replaced are dropped too: uploaded
    // again they would be refused again.
    const bool overtaken = condition && (is_changed_meanwhile(stored.error()) ||
                                         stored.error().as<err::Conflict>() != nullptr);
    if (state.pinned || overtaken) {
      state.staged.reset();
      state.staged_from.reset();
      state.dirty = false;
      state.metadata = Known::Unfetched;
    }
    // Other failures leave the bytes staged and dirty, so a later flush sends them again.
    return std::move(stored).error();
  }
  // An open handle keeps its bytes and describes them with the answer's version, so the next edit
  // needs no download. A closed one forgets everything, and its next read asks the store again.
  if (state.open) {
    state.dirty = false;
    state.metadata = Known::Known;
    state.meta = ObjectMeta{};
    state.meta.etag = stored->etag;
    state.meta.generation = stored->generation;
    state.meta.content_type = type;
    state.meta.size = n;
    // The bytes held are now the stored version's.
    const std::optional<std::string> version = version_of(state.meta);
    state.staged_from = version ? std::optional<WriteCondition>(WriteCondition{version}) : std::nullopt;
    // The answer is moved away here, so its etag and generation have to be copied into the
    // metadata before this call.
    stored_version(state, std::move(*stored), n);
  } else {
    stored_version(state, std::move(*stored), n);
    state.staged.reset();
    state.staged_from.reset();
    state.dirty = false;
    state.metadata = Known::Unfetched;
    state.listed_size.reset();
  }
  return ok_status();
}

// The largest body sent in one request: 5 GiB by default, 5 TiB on Google and 5000 MiB on Azure,
// lowered further by the configured threshold. A threshold of 8 MiB therefore sends an 8 MiB
// object in parts.
std::uint64_t S3File::single_request_limit() const {
  std::uint64_t limit = 5368709120ull;
  if (client_->settings().provider.kind == Provider::GoogleCloudStorage) limit = 5497558138880ull;
  if (client_->settings().provider.kind == Provider::AzureBlobStorage) limit = 5242880000ull;
  return std::min(limit, client_->settings().multipart_threshold);
}

// Stores a reader's bytes without staging them. Whatever was staged is discarded first, unsaved
// edits included, and does not come back if the upload fails.
Status S3File::upload_from(iobase::ByteReader& reader, std::uint64_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  // The fields are reset by hand because discard_state takes lock_, which is already held. The
  // pinned version is kept, so an upload inside a commit is still conditional.
  state_.staged.reset();
  state_.staged_from.reset();
  state_.dirty = false;
  state_.metadata = Known::Unfetched;
  state_.listed_size.reset();
  const std::string type = content_type();
  TM_ASSIGN_OR_RETURN(const std::optional<WriteCondition> condition, write_condition(state_));
  const WriteCondition* named = condition ? &*condition : nullptr;
  Result<StoredObject> stored = StoredObject{};
  if (size > 0 && size >= single_request_limit()) {
    stored = client_->upload_multipart(bucket_, key_, reader, size, type, named);
  } else {
    // The single request needs the whole body in memory, so a size that does not fit a size_t or
    // cannot be allocated is refused before the reader is touched.
    if (size > std::numeric_limits<std::size_t>::max()) return iobase::unaddressable(size);
    std::string bytes;
    try {
      bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return iobase::unaddressable(size);
    }
    TM_ASSIGN_OR_RETURN(const std::size_t got, reader.read_full(std::span<char>(bytes.data(), bytes.size())));
    // A reader that ends early must not publish a shortened object: 7 bytes where 10 were
    // announced is an error, and nothing is sent.
    if (got != size) {
      return Error(err::Io{IoError::with_message(
          IoKind::UnexpectedEof, "expected " + std::to_string(size) + " bytes to upload, got " + std::to_string(got))});
    }
    stored = client_->put_object(bucket_, key_, bytes, type, named);
  }
  if (!stored.ok()) return std::move(stored).error();
  state_.metadata = Known::Known;
  state_.meta = ObjectMeta{};
  state_.meta.etag = stored->etag;
  state_.meta.generation = stored->generation;
  state_.meta.content_type = type;
  state_.meta.size = size;
  stored_version(state_, std::move(*stored), size);
  return ok_status();
}

// Google objects are told apart by generation, those of the other providers by etag.
// stored_version makes the same choice for an upload's answer.
std::optional<std::string> S3File::version_of(const ObjectMeta& meta) const {
  return client_->settings().provider.kind == Provider::GoogleCloudStorage ? meta.generation : meta.etag;
}

// Asks the store once per commit which version it holds and fixes the commit to it. Outside a
// commit, or once the version is known, it returns without a request. A failed request leaves
// version_known false, so the next call asks again.
Status S3File::learn_version(State& state) const {
  if (!state.pinned || state.version_known) return ok_status();
  TM_ASSIGN_OR_RETURN(std::optional<ObjectMeta> meta, client_->head_object(bucket_, key_, false));
  // A store that names no version of its object leaves the requests unconditional.
  state.version = meta ? version_of(*meta) : std::nullopt;
  // Three outcomes follow. A versioned object gives conditional requests naming its version. A
  // missing object is still conditional but with no version, which differs from having no
  // condition at all. An object without a version gives unconditional requests.
  state.conditional = !meta || state.version.has_value();
  state.version_known = true;
  state.pinned_size = meta ? meta->size : 0;
  // Handles bound again at the object's location read the same version (or none).
  if (state.conditional) client_->pin_version(bucket_, key_, state.version, this);
  // Metadata of an open handle is refreshed from the same answer, unless unsaved bytes make the
  // stored description out of date for it.
  if (state.open && !state.dirty) {
    state.metadata = meta ? Known::Known : Known::Absent;
    if (meta) state.meta = std::move(*meta);
  }
  return ok_status();
}

// The version that reads should name, or an empty text when there is none: outside a commit, for a
// missing object, or for a store that names no versions.
Result<std::string> S3File::read_version(State& state) const {
  TM_TRY(learn_version(state));
  return state.pinned && state.conditional && state.version ? *state.version : std::string();
}

// No value means an unconditional write. A value whose version is empty means the commit found no
// object, so callers must not treat the two alike.
Result<std::optional<WriteCondition>> S3File::write_condition(State& state) const {
  TM_TRY(learn_version(state));
  if (!state.pinned || !state.conditional) return std::optional<WriteCondition>();
  return std::optional<WriteCondition>(WriteCondition{state.version});
}

// Moves the commit's pin to the version just stored. Without this a second upload in the same
// commit would still name the version it had itself replaced. Outside a commit there is no pin to
// move.
void S3File::stored_version(State& state, StoredObject stored, std::uint64_t size) {
  if (!state.pinned) return;
  state.pinned_size = size;
  std::optional<std::string> version =
      client_->settings().provider.kind == Provider::GoogleCloudStorage ? stored.generation : stored.etag;
  if (!version) {
    // An answer that names no version: the store is asked, which another
    // writer could only have reached in the moment since.
    client_->unpin_version(bucket_, key_, this);
    Result<std::optional<ObjectMeta>> meta = client_->head_object(bucket_, key_, false);
    if (meta.ok() && *meta) version = version_of(**meta);
  }
  if (version) {
    client_->pin_version(bucket_, key_, version, this);
  } else {
    client_->unpin_version(bucket_, key_, this);
  }
  // Without any version the commit's later uploads name none.
  state.conditional = version.has_value();
  state.version = std::move(version);
  state.version_known = true;
}

// Held by a record commit: the handle's requests name the version it read
// until it is dropped, and the next commit through the handle may start.
class S3File::CommitTurn final : public iobase::CommitHold {
 public:
  // Holds a plain reference, so the file must outlive the turn.
  explicit CommitTurn(S3File& file) : file_(file) {}
  ~CommitTurn() override { file_.end_commit(); }

 private:
  S3File& file_;
};

// The pin is cleared before the turn is released. In the other order the next commit could set up
// its own pin and have it wiped here. The two mutexes are taken one after the other, never nested,
// and one waiter is woken because one commit can run at a time.
void S3File::end_commit() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.pinned = false;
    state_.conditional = false;
    state_.version.reset();
    state_.version_known = false;
  }
  client_->unpin_version(bucket_, key_, this);
  {
    std::lock_guard<std::mutex> guard(commit_lock_);
    committing_ = false;
  }
  commit_turn_.notify_one();
}

// Waits for its turn, then pins the handle for a record commit until the returned hold is
// destroyed. The version itself is not fetched yet; the first read or write that needs it calls
// learn_version.
Result<std::unique_ptr<iobase::CommitHold>> S3File::hold_for_commit(bool keeps_stored) {
  {
    std::unique_lock<std::mutex> turn(commit_lock_);
    // Waiting here would block the only thread able to end the running commit, so a nested commit
    // on the same thread is an error.
    if (committing_ && committer_ == std::this_thread::get_id()) {
      return Error(err::Io{IoError::with_message(
          IoKind::WouldBlock, "a record commit into " + display() +
                                  " is already running on this thread: it would wait for itself")});
    }
    commit_turn_.wait(turn, [&] { return !committing_; });
    committing_ = true;
    committer_ = std::this_thread::get_id();
  }
  // Created before lock_ is taken, so that if this scope unwinds the guard is released first and
  // end_commit can lock again.
  auto held = std::make_unique<CommitTurn>(*this);
  std::lock_guard<std::mutex> guard(lock_);
  // What the handle holds of the object may be of a version since replaced:
  // the commit reads the one stored now. Its own unpublished bytes stay.
  if (!state_.dirty) {
    state_.staged.reset();
    state_.staged_from.reset();
    state_.metadata = Known::Unfetched;
    state_.listed_size.reset();
  }
  state_.pinned = true;
  state_.conditional = false;
  // Marking the version as known skips the lookup, and with conditional false the first upload
  // goes out unconditionally. stored_version then pins what that upload stored, so later uploads
  // of the commit are conditional.
  state_.version.reset();
  // An overwrite's first upload replaces whatever is stored: it names no version.
  state_.version_known = !keeps_stored;
  return std::unique_ptr<iobase::CommitHold>(std::move(held));
}

// Answers from the cache when it can and otherwise asks without holding lock_. An empty result
// means the object does not exist, while a failed request is an error.
Result<std::optional<ObjectMeta>> S3File::metadata() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.metadata == Known::Known) return std::optional<ObjectMeta>(state_.meta);
    if (state_.metadata == Known::Absent) return std::optional<ObjectMeta>();
  }
  TM_ASSIGN_OR_RETURN(std::optional<ObjectMeta> meta, client_->head_object(bucket_, key_));
  std::lock_guard<std::mutex> guard(lock_);
  // Another thread may have filled the cache during the request, so the answer is stored only if
  // it is still unfetched, and only on an open handle.
  if (state_.open && state_.metadata == Known::Unfetched) {
    state_.metadata = meta ? Known::Known : Known::Absent;
    if (meta) state_.meta = *meta;
  }
  return meta;
}

// Takes the cheapest source first: staged bytes, the commit's version, cached metadata, the listed
// size, then a request. It cannot report errors, so a failed lookup reads as 0; try_size is the
// form that tells the two apart.
std::uint64_t S3File::byte_size(State& state) const {
  if (state.staged) return state.staged->size();
  // A commit's sizes are those of the version it reads (0 for none found).
  if (state.pinned && !state.version_known && !learn_version(state).ok()) return 0;
  if (state.pinned && state.conditional) return state.pinned_size;
  if (state.metadata == Known::Known) return state.meta.size;
  if (state.metadata == Known::Absent) return 0;
  if (state.listed_size) return *state.listed_size;
  auto meta = client_->head_object(bucket_, key_);
  if (!meta.ok()) return 0;
  if (state.open) {
    state.metadata = *meta ? Known::Known : Known::Absent;
    if (*meta) state.meta = **meta;
  }
  return *meta ? (*meta)->size : 0;
}

std::uint64_t S3File::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return byte_size(state_);
}

Result<std::uint64_t> S3File::try_size() const {
  // Writes that place bytes after the end need the true size: a failed
  // lookup is an error here, never 0. Readers ask it too (a footer, the
  // empty test), so it costs at most a metadata request, never the object.
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) return static_cast<std::uint64_t>(state_.staged->size());
    if (state_.pinned) {
      TM_TRY(learn_version(state_));
      if (state_.conditional) return state_.pinned_size;
    }
    if (state_.metadata == Known::Known) return state_.meta.size;
    if (state_.metadata == Known::Absent) return std::uint64_t{0};
    if (state_.listed_size) return *state_.listed_size;
  }
  // The block above has released lock_ by now, as metadata takes it again.
  TM_ASSIGN_OR_RETURN(const std::optional<ObjectMeta> meta, metadata());
  return meta ? meta->size : std::uint64_t{0};
}

std::uint64_t S3File::capacity() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) return std::max<std::uint64_t>(state_.staged->capacity(), state_.staged->size());
  }
  return size();
}

// Room can only be reserved in a staged copy, so this may download the object. The copy stays
// clean and is not uploaded because of it.
Status S3File::reserve(std::uint64_t capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  TM_TRY(ensure_staged(state_));
  if (capacity > state_.staged->max_size()) return iobase::unaddressable(capacity);
  try {
    state_.staged->reserve(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return iobase::unaddressable(capacity);
  }
  return ok_status();
}

// Keeps a length that a read's answer happened to carry, sparing an open handle a metadata
// request. Known metadata keeps its other fields; otherwise the record is emptied first so no
// stale etag sits beside the new size.
void S3File::learn_length(std::uint64_t length) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!state_.open) return;
  if (state_.metadata != Known::Known) {
    state_.metadata = Known::Known;
    state_.meta = ObjectMeta{};
  }
  state_.meta.size = length;
}

// Staged bytes are served under the lock; a request runs after it is released, with the version
// copied out beforehand.
Status S3File::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  std::string version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) return iobase::read_held_into(*state_.staged, offset, length, out);
    TM_ASSIGN_OR_RETURN(version, read_version(state_));
    if (state_.open && state_.metadata == Known::Absent) return out.assign_copy({});
    // Nothing is asked past the end an open handle knows.
    if (state_.open && state_.metadata == Known::Known)
      length = offset >= state_.meta.size ? 0 : std::min(length, state_.meta.size - offset);
  }
  if (length == 0) return out.assign_copy({});
  TM_ASSIGN_OR_RETURN(std::optional<RangeBody> range, client_->get_range(bucket_, key_, offset, length, version));
  if (!range) return out.assign_copy({});
  char skip[8192];
  // The body may begin before the wanted offset, so the surplus is read and thrown away. A skip of
  // 20000 takes reads of up to 8192, 8192 and 3616 bytes. A body that ends inside it holds nothing
  // of the range.
  for (std::uint64_t left = range->skip; left > 0;) {
    TM_ASSIGN_OR_RETURN(std::size_t n, range->body->read_retrying(std::span<char>(skip, std::min<std::uint64_t>(left, sizeof skip))));
    if (n == 0) return out.assign_copy({});
    left -= n;
  }
  std::uint64_t count = length;
  // A declared length also covers the skipped bytes. With 150 declared, 50 skipped and 200 wanted,
  // 100 are expected.
  if (range->content_length)
    count = std::min(count, *range->content_length > range->skip ? *range->content_length - range->skip : 0);
  // The up-front reservation is capped, so a huge requested length does not allocate that much
  // before any byte arrives.
  TM_TRY(iobase::read_growing(out, count, std::min(count, kReadUpFront), [&](std::uint64_t, std::span<char> room) {
    return range->body->read_retrying(room);
  }));
  drain_body(*range->body, 65536);
  if (range->object_length) learn_length(*range->object_length);
  return ok_status();
}

// Reads the end of the object with one suffix request, which brings the size along. When a size is
// already held, the length is 0 or the provider is Azure, the default route is taken instead.
Result<iobase::Tail> S3File::read_tail(std::uint64_t length) const {
  bool asked = length == 0 || client_->settings().provider.kind == Provider::AzureBlobStorage;
  std::string version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!state_.staged) {
      TM_ASSIGN_OR_RETURN(version, read_version(state_));
    }
    asked = asked || state_.staged || state_.metadata != Known::Unfetched || state_.listed_size;
  }
  // A size known here costs no request: the default asks the range alone.
  if (asked) return IOHandle::read_tail(length);
  TM_ASSIGN_OR_RETURN(std::optional<RangeBody> range, client_->get_suffix(bucket_, key_, length, version));
  if (!range) return iobase::Tail{};
  // Without the object's full length the tail cannot be placed, so this answer is given up and the
  // default route is used.
  if (!range->object_length) {
    drain_body(*range->body, 65536);
    return IOHandle::read_tail(length);
  }
  iobase::Tail out;
  out.size = *range->object_length;
  bool reached = true;
  char skip[8192];
  for (std::uint64_t left = range->skip; left > 0 && reached;) {
    TM_ASSIGN_OR_RETURN(std::size_t n, range->body->read_retrying(std::span<char>(skip, std::min<std::uint64_t>(left, sizeof skip))));
    reached = n > 0;
    left -= n;
  }
  // A tail longer than the object is the whole object: 8 bytes asked of a 5-byte object give 5.
  const std::uint64_t count = std::min(length, out.size);
  if (reached && count > 0) {
    iobase::StringTarget target(out.bytes);
    TM_TRY(iobase::read_growing(target, count, count, [&](std::uint64_t, std::span<char> room) {
      return range->body->read_retrying(room);
    }));
  }
  drain_body(*range->body, 65536);
  learn_length(out.size);
  return out;
}

Result<std::size_t> S3File::pread(std::uint64_t offset, std::span<char> buffer) const {
  std::string version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) {
      const std::uint64_t n = state_.staged->size();
      // Reading at or past the end is an empty read, and it also keeps n - offset below from
      // wrapping.
      if (offset >= n) return std::size_t{0};
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), n - offset));
      std::memcpy(buffer.data(), state_.staged->data() + offset, count);
      return count;
    }
    TM_ASSIGN_OR_RETURN(version, read_version(state_));
    if (state_.open && state_.metadata == Known::Absent) return std::size_t{0};
    if (state_.open && state_.metadata == Known::Known && offset >= state_.meta.size) return std::size_t{0};
  }
  TM_ASSIGN_OR_RETURN(auto got, client_->read_range_into(bucket_, key_, offset, buffer, version));
  if (got.second) learn_length(*got.second);
  return got.first;
}

// A stream over staged bytes gets its own copy, and one over the store opens a reader at the
// position. In a commit the reader is given the pinned version.
Result<iobase::ByteStream> S3File::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  if (batch_size == 0) return iobase::zero_batch_size_error();
  bool known = false;
  std::optional<std::string> version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) return iobase::ByteStream::make(staged_source(*state_.staged, position), batch_size);
    TM_ASSIGN_OR_RETURN(std::string named, read_version(state_));
    if (!named.empty()) version = std::move(named);
    if (state_.open && state_.metadata == Known::Absent)
      return iobase::ByteStream::make(std::make_unique<iobase::EmptySource>(), batch_size);
    // An object this handle saw (open, or listed) that is gone is an error,
    // never an empty read: a copy of it must not empty its target.
    known = (state_.open && state_.metadata == Known::Known) || state_.listed_size.has_value();
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<ObjectReader> reader,
                      ObjectReader::open(client_, bucket_, key_, position, std::nullopt, !known, std::move(version)));
  return iobase::ByteStream::make(std::make_unique<iobase::ReaderSource>(std::move(reader)), batch_size);
}

Result<Digest> S3File::read_range_digest(std::uint64_t offset, std::uint64_t length,
                                         DigestAlgorithm algorithm) const {
  bool held = length == 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    held = held || state_.staged || (state_.open && state_.metadata == Known::Absent);
  }
  // Staged bytes (or a known absence) answer without a request.
  if (held) return IOHandle::read_range_digest(offset, length, algorithm);
  // Otherwise one ranged request for exactly the window, not the open-ended
  // stream: the store sends no byte past it.
  const std::uint64_t end = length - 1 > UINT64_MAX - offset ? UINT64_MAX : offset + (length - 1);
  TM_ASSIGN_OR_RETURN(std::unique_ptr<ObjectReader> reader, ObjectReader::open(client_, bucket_, key_, offset, end));
  Digester state = Digester::with_seed(algorithm, 0);
  // One buffer is reused for the whole range, so memory stays bounded by the digest window however
  // long the range is.
  std::string window(static_cast<std::size_t>(std::min<std::uint64_t>(length, digest::kDigestWindow)), '\0');
  std::uint64_t remaining = length;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, window.size()));
    TM_ASSIGN_OR_RETURN(const std::size_t got, reader->read_retrying(std::span<char>(window.data(), want)));
    // An object that ends inside the range ends the digest too, which then covers the bytes that
    // exist.
    if (got == 0) break;
    state.write(std::string_view(window.data(), got));
    remaining -= got;
  }
  return state.finish();
}

Status S3File::read_bytes_into(iobase::ReadTarget& out) const {
  std::string version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged) return out.assign_copy(*state_.staged);
    TM_ASSIGN_OR_RETURN(version, read_version(state_));
  }
  TM_TRY(client_->get_object_into(bucket_, key_, out, version));
  std::lock_guard<std::mutex> guard(lock_);
  // A full read reveals the size, so an open handle keeps it in the same way as learn_length.
  if (state_.open) {
    if (state_.metadata != Known::Known) {
      state_.metadata = Known::Known;
      state_.meta = ObjectMeta{};
    }
    state_.meta.size = out.size();
  }
  return ok_status();
}

// Changes the staged copy only; the store sees it at the next upload. Writing 3 bytes at offset 15
// of a 10-byte file grows it to 18 with zeros at 10 to 14, while writing them at offset 4 leaves
// the size at 10.
Result<std::size_t> S3File::pwrite(std::uint64_t offset, std::string_view data) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked before staging, so an impossible offset is refused without downloading the object.
  if (data.size() > UINT64_MAX - offset) return iobase::unaddressable(UINT64_MAX);
  TM_TRY(ensure_staged(state_));
  const std::uint64_t end = offset + data.size();
  if (end > state_.staged->size()) TM_TRY(grow_to(*state_.staged, end));
  if (!data.empty()) std::memcpy(state_.staged->data() + offset, data.data(), data.size());
  state_.dirty = true;
  return data.size();
}

Status S3File::truncate(std::uint64_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  // Emptying needs none of the stored bytes, so it skips the download. The staged string must
  // still exist, as an empty one is uploaded and a missing one is not.
  if (size == 0) {
    if (!state_.staged) state_.staged.emplace();
    state_.staged->clear();
    // Nothing of the stored bytes is kept: any object may be replaced.
    state_.staged_from.reset();
  } else {
    // Other sizes need the current bytes: cutting 100 to 40 keeps the first 40, and growing 40 to
    // 100 pads with zeros.
    TM_TRY(ensure_staged(state_));
    TM_TRY(grow_to(*state_.staged, size));
  }
  state_.dirty = true;
  return ok_status();
}

// Returns the offset at which the data begins, which is the size before the append. Unlike pwrite
// it uploads at once, sending the whole object again and not just the added bytes.
Result<std::uint64_t> S3File::append_bytes(std::string_view data) {
  std::lock_guard<std::mutex> guard(lock_);
  TM_TRY(ensure_staged(state_));
  const std::uint64_t at = state_.staged->size();
  if (data.size() > UINT64_MAX - at) return iobase::unaddressable(UINT64_MAX);
  TM_TRY(grow_to(*state_.staged, at + data.size()));
  std::memcpy(state_.staged->data() + at, data.data(), data.size());
  state_.dirty = true;
  TM_TRY(upload_staged(state_));
  return at;
}

Status S3File::replace_whole(std::string_view data) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.staged = std::string(data);
  // Nothing was read, so no earlier version needs protecting and the upload is unconditional
  // outside a commit. Inside one the pinned version still applies.
  state_.staged_from.reset();
  state_.dirty = true;
  return upload_staged(state_);
}

Status S3File::flush() {
  std::lock_guard<std::mutex> guard(lock_);
  return upload_staged(state_);
}

// Looks up the metadata that later reads of the open handle rely on. The flag is set before the
// request, so after a failure the handle counts as open with metadata unfetched, and another call
// asks again.
Status S3File::open() {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_.open && state_.metadata != Known::Unfetched) return ok_status();
  state_.open = true;
  TM_ASSIGN_OR_RETURN(std::optional<ObjectMeta> meta, client_->head_object(bucket_, key_));
  state_.metadata = meta ? Known::Known : Known::Absent;
  if (meta) state_.meta = std::move(*meta);
  return ok_status();
}

bool S3File::opened() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_.open;
}

Status S3File::close() {
  std::lock_guard<std::mutex> guard(lock_);
  // A failed upload returns here and leaves the handle open, so the caller can close it again.
  TM_TRY(upload_staged(state_));
  state_.staged.reset();
  state_.staged_from.reset();
  state_.dirty = false;
  state_.metadata = Known::Unfetched;
  state_.open = false;
  return ok_status();
}

std::optional<iobase::IOBase> S3File::parent() const {
  return folder_above(client_, location_);
}

// Unsaved bytes or a listed size prove a file without a request. Otherwise the metadata decides,
// and both a missing object and a failed lookup give Unknown.
IOKind S3File::kind() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.staged && state_.dirty) return IOKind::File;
    if (state_.metadata == Known::Unfetched && state_.listed_size) return IOKind::File;
  }
  // metadata takes lock_ itself, which is why the block above ends first.
  Result<std::optional<ObjectMeta>> meta = metadata();
  return meta.ok() && meta->has_value() ? IOKind::File : IOKind::Unknown;
}

Result<iobase::IOBase> S3File::joinpath(std::string_view path) const {
  return iobase::join_refusal(path, display(), iobase::JoinQuote::Quoted, iobase::JoinTarget::File);
}

Status S3File::clear() {
  // Unsaved bytes are dropped before the empty object is stored; left dirty, they would be
  // uploaded over it by a later flush or by the destructor.
  TM_TRY(discard_state());
  TM_TRY(client_->put_object(bucket_, key_, "", content_type()));
  return ok_status();
}

Status S3File::remove(bool) {
  // Staged edits have to go first, or dropping the handle would upload them and bring the deleted
  // object back.
  TM_TRY(discard_state());
  return client_->delete_object(bucket_, key_);
}

Status S3File::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                      const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Leaf>(*this, std::move(reader), options);
}

}  // namespace tessmar::s3
