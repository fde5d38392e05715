/*
 * Gives one owning handle value the full handle interface by passing each call on to the single
 * concrete kind it holds in a variant. A memory buffer sits in the variant itself; the other kinds
 * are behind a `unique_ptr`, and `visit` hides that difference by presenting either as an
 * `IOHandle`. The forwarding methods keep no state of their own: results, errors and references
 * come back just as the held kind gives them. Only the factories, the `as_` accessors and
 * `handle_kind` look at which alternative is held. The factories for page caches take an existing
 * cache off before putting a new one on. The kinds' headers are needed because the class header
 * only declares them, while casting and deleting them takes complete types.
 */
#include "holder/io_base.h"

#include "coding/coded_handle.h"
#include "fs/fs_handles.h"
#include "field/field.h"
#include "holder/buffered.h"
#include "iomedia/media_handles.h"
#include "parquet/footer_statistics.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "s3/file/s3_file.h"
#include "s3/file/s3_path.h"
#include "s3/folder/s3_folder.h"
#include "zip/leaf.h"
#include "serie/serie_reader.h"
#include "zip/path.h"

namespace tessmar::iobase {
namespace {

// Tells at compile time whether a variant alternative must be dereferenced to reach the handle.
// Only `std::unique_ptr` matches the specialization, so the in-place buffer falls to this false
// case.
template <class T>
struct is_boxed : std::false_type {};
template <class T>
struct is_boxed<std::unique_ptr<T>> : std::true_type {};

// The kind itself: in place, or behind its box.
template <class T>
decltype(auto) held_kind(T& kind) {
  // The const `visit` deduces `T` as a const `unique_ptr`, which the specialization would not
  // match; without stripping const, the box itself would be taken for the handle and the cast in
  // `visit` would not compile.
  if constexpr (is_boxed<std::remove_const_t<T>>::value) {
    // A const `unique_ptr` still yields a mutable pointee, so constness is lost here; the cast to
    // `const IOHandle&` in the const `visit` restores it.
    return *kind;
  } else {
    // Both branches answer an lvalue reference, so the held kind is never copied or moved by
    // looking at it.
    return (kind);
  }
}

}  // namespace

// The return type is deduced from the body, so this definition has to stand before the methods
// that call it.
template <class F>
decltype(auto) IOBase::visit(F&& f) const {
  // The cast gives `f` the same argument type for every alternative, so one lambda serves them all
  // and the return types agree, as `std::visit` requires. `decltype(auto)` lets a reference
  // answered by `f` pass through as a reference; plain `auto` would try to copy it. The box must
  // not be null: a moved-from handle keeps its alternative but has an empty box, so its forwarding
  // methods must not be called.
  return std::visit([&](const auto& kind) -> decltype(auto) { return f(static_cast<const IOHandle&>(held_kind(kind))); },
                    held_);
}

// The same dispatch for operations that change the held kind; overload resolution picks it in the
// non-const methods.
template <class F>
decltype(auto) IOBase::visit(F&& f) {
  return std::visit([&](auto& kind) -> decltype(auto) { return f(static_cast<IOHandle&>(held_kind(kind))); }, held_);
}

// The one kind stored in place: moving the handle moves the buffer object itself, so a pointer
// from `as_buffer` does not follow it to the new handle.
IOBase::IOBase(holder::Buffer buffer) : held_(std::move(buffer)) {}
// This and the boxed constructors below take sole ownership, and the pointee type picks the
// alternative. None checks for null, and `visit` dereferences the box unconditionally, so callers
// must pass a real object.
IOBase::IOBase(std::unique_ptr<holder::Buffered> buffered) : held_(std::move(buffered)) {}
IOBase::IOBase(std::unique_ptr<local::LocalFolder> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<local::LocalPath> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<local::LocalFile> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<fs::FsFolder> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<fs::FsPath> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<fs::FsFile> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<s3::S3Folder> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<s3::S3Path> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<s3::S3File> kind) : held_(std::move(kind)) {}
IOBase::IOBase(std::unique_ptr<zip::ZipFolder> folder) : held_(std::move(folder)) {}
IOBase::IOBase(std::unique_ptr<zip::ZipPath> path) : held_(std::move(path)) {}
IOBase::IOBase(std::unique_ptr<zip::ZipLeaf> leaf) : held_(std::move(leaf)) {}
IOBase::IOBase(std::unique_ptr<coding::CodedHandle> coded) : held_(std::move(coded)) {}
IOBase::IOBase(std::unique_ptr<iomedia::Text> text) : held_(std::move(text)) {}
IOBase::IOBase(std::unique_ptr<iomedia::Media> media) : held_(std::move(media)) {}
// Defaulted here and not in the header, since destroying a `unique_ptr` needs its pointee's
// complete type. The same holds for the two moves below; move assignment destroys the kind held
// before.
IOBase::~IOBase() = default;
IOBase::IOBase(IOBase&&) noexcept = default;
IOBase& IOBase::operator=(IOBase&&) noexcept = default;

IOBase IOBase::buffered(IOBase inner, const holder::BufferedOptions& options) {
  // `std::move` is only a cast here: for a handle that is no cache, `take_cached` answers none and
  // leaves `inner` untouched, so it is still whole for the last return. For a cache with options A
  // over a file, asking for options B gives one cache with B over that file.
  if (std::optional<IOBase> cached = std::move(inner).take_cached()) {
    return IOBase(std::make_unique<holder::Buffered>(std::move(*cached), options));
  }
  return IOBase(std::make_unique<holder::Buffered>(std::move(inner), options));
}

// Wraps `inner` whatever it is, so a page cache passed in directly ends up beneath the coding.
// `under_cache` is the way to apply this and keep the cache outermost.
IOBase IOBase::with_coding(IOBase inner, ContentCoding coding, std::uint8_t level) {
  return IOBase(std::make_unique<coding::CodedHandle>(std::move(inner), coding, level));
}

IOBase IOBase::under_cache(IOBase handle, const std::function<IOBase(IOBase)>& convert) {
  // Points into `handle`, which therefore has to stay in place until the inner handle has been
  // taken out.
  holder::Buffered* cache = handle.as_buffered();
  if (cache == nullptr) return convert(std::move(handle));
  // Copied by value before `take_inner` consumes the cache, as the new cache is built only
  // afterwards.
  const holder::BufferedOptions options = cache->options();
  // For a cache over a file, `convert` receives the file and its answer gets the new cache.
  // Nothing here unwraps that answer, so `convert` should not return a cache itself.
  return IOBase(std::make_unique<holder::Buffered>(convert(std::move(*cache).take_inner()), options));
}

HandleKind IOBase::handle_kind() const {
  // Indexed by position in `Held`, which differs from the numbers of `HandleKind`: a `LocalFolder`
  // is alternative 5 but has enum value 1, and an `S3File` is alternative 16 with value 9. Casting
  // the index to the enum would therefore give wrong kinds, and a change to the order of `Held`
  // has to be repeated here.
  static constexpr HandleKind kinds[] = {HandleKind::Buffer,      HandleKind::Buffered,  HandleKind::ZipFolder,
                                         HandleKind::ZipPath,     HandleKind::ZipLeaf,   HandleKind::LocalFolder,
                                         HandleKind::LocalPath,   HandleKind::LocalFile, HandleKind::FsFolder,
                                         HandleKind::FsPath,      HandleKind::FsFile,    HandleKind::Coded,
                                         HandleKind::Text,        HandleKind::Media,     HandleKind::S3Folder,
                                         HandleKind::S3Path,      HandleKind::S3File};
  // Catches a missing or extra entry only; two entries swapped would still compile.
  static_assert(std::size(kinds) == std::variant_size_v<Held>);
  return kinds[held_.index()];
}

// Works in two steps: `get_if` answers the address of the box, or null when another kind is held,
// and `get` then reaches the object. The pointer is borrowed. As the object lives on the heap, its
// address stays the same when the handle is moved, and the new handle then owns it.
const zip::ZipFolder* IOBase::as_zip_folder() const {
  const auto* boxed = std::get_if<std::unique_ptr<zip::ZipFolder>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}
const zip::ZipPath* IOBase::as_zip_path() const {
  const auto* boxed = std::get_if<std::unique_ptr<zip::ZipPath>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}
const zip::ZipLeaf* IOBase::as_zip_leaf() const {
  const auto* boxed = std::get_if<std::unique_ptr<zip::ZipLeaf>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}
zip::ZipLeaf* IOBase::as_zip_leaf() {
  auto* boxed = std::get_if<std::unique_ptr<zip::ZipLeaf>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}

const holder::Buffered* IOBase::as_buffered() const {
  const auto* boxed = std::get_if<std::unique_ptr<holder::Buffered>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}

// The mutable form is what `take_cached` and `under_cache` use to recognise a cache and take it
// apart.
holder::Buffered* IOBase::as_buffered() {
  auto* boxed = std::get_if<std::unique_ptr<holder::Buffered>>(&held_);
  return boxed != nullptr ? boxed->get() : nullptr;
}

// Callable on an rvalue only, because success consumes the cache: this handle still holds the
// emptied `Buffered` afterwards and should only be destroyed or assigned to. When none is
// answered, nothing was moved.
std::optional<IOBase> IOBase::take_cached() && {
  holder::Buffered* cache = as_buffered();
  if (cache == nullptr) return std::nullopt;
  return std::move(*cache).take_inner();
}

// Removes one layer only: for a page cache this is the cache, not the handle beneath it. The
// reference ends with the held kind, and for an in-place buffer it refers into this very object.
const IOHandle& IOBase::handle() const {
  return visit([](const IOHandle& kind) -> const IOHandle& { return kind; });
}
IOHandle& IOBase::handle_mut() {
  return visit([](IOHandle& kind) -> IOHandle& { return kind; });
}

Result<std::uint64_t> IOBase::row_size() const {
  return visit([](const IOHandle& kind) { return kind.row_size(); });
}
Result<std::uint64_t> IOBase::column_size() const {
  return visit([](const IOHandle& kind) { return kind.column_size(); });
}
Result<RecordOptions> IOBase::record_options() const {
  return visit([](const IOHandle& kind) { return kind.record_options(); });
}
Result<parquet::ParquetFileStatistics> IOBase::read_parquet_statistics() const {
  return visit([](const IOHandle& kind) { return kind.read_parquet_statistics(); });
}
Result<parquet::ParquetGeospatialStatistics> IOBase::read_parquet_geospatial_statistics(std::string_view column) const {
  return visit([&](const IOHandle& kind) { return kind.read_parquet_geospatial_statistics(column); });
}
Result<Field> IOBase::read_arrow_field(const RecordOptions& options) const {
  return visit([&](const IOHandle& kind) { return kind.read_arrow_field(options); });
}
Result<std::shared_ptr<arrow::RecordBatchReader>> IOBase::read_arrow_reader(const RecordOptions& options) const {
  return visit([&](const IOHandle& kind) { return kind.read_arrow_reader(options); });
}
// `options` may be null as far as this layer is concerned: the pointer is passed on without being
// read, so its meaning is left to the held kind.
Result<SerieReader> IOBase::read_arrow(const RecordOptions* options) const {
  return visit([&](const IOHandle& kind) { return kind.read_arrow(options); });
}
// Moving `value` inside the lambda is sound because `std::visit` runs it once, for the alternative
// held. The readers and batches in the methods below are handed over the same way.
Status IOBase::write_arrow(SerieReader value, IOMode mode, const RecordOptions* options) {
  return visit([&](IOHandle& kind) { return kind.write_arrow(std::move(value), mode, options); });
}
Status IOBase::write_container(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.write_container(std::move(reader), options); });
}
Status IOBase::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.overwrite_arrow_reader(std::move(reader), options); });
}
Status IOBase::overwrite_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.overwrite_arrow_batch(std::move(batch), options); });
}
Status IOBase::append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.append_arrow_reader(std::move(reader), options); });
}
Status IOBase::append_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.append_arrow_batch(std::move(batch), options); });
}
Status IOBase::merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.merge_arrow_reader(std::move(reader), options); });
}
Status IOBase::merge_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) {
  return visit([&](IOHandle& kind) { return kind.merge_arrow_batch(std::move(batch), options); });
}

Result<std::size_t> IOBase::pread(std::uint64_t offset, std::span<char> buffer) const {
  return visit([&](const IOHandle& kind) { return kind.pread(offset, buffer); });
}
Result<ByteStream> IOBase::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  return visit([&](const IOHandle& kind) { return kind.pstream_bytes(position, batch_size); });
}
Result<std::size_t> IOBase::pwrite(std::uint64_t offset, std::string_view data) {
  return visit([&](IOHandle& kind) { return kind.pwrite(offset, data); });
}
// Has no way to report a failure; a caller that must tell an error from a real length uses
// `try_size`.
std::uint64_t IOBase::size() const {
  return visit([](const IOHandle& kind) { return kind.size(); });
}
Result<std::uint64_t> IOBase::try_size() const {
  return visit([](const IOHandle& kind) { return kind.try_size(); });
}
std::uint64_t IOBase::capacity() const {
  return visit([](const IOHandle& kind) { return kind.capacity(); });
}
Status IOBase::reserve(std::uint64_t capacity) {
  return visit([&](IOHandle& kind) { return kind.reserve(capacity); });
}
Status IOBase::truncate(std::uint64_t size) {
  return visit([&](IOHandle& kind) { return kind.truncate(size); });
}
Result<std::uint64_t> IOBase::append_bytes(std::string_view data) {
  return visit([&](IOHandle& kind) { return kind.append_bytes(data); });
}
// The view owns nothing, so it must not be used beyond the life of the bytes it points to.
std::optional<std::string_view> IOBase::memory_bytes() const {
  return visit([](const IOHandle& kind) { return kind.memory_bytes(); });
}
std::optional<SharedBytes> IOBase::shared_memory_bytes() const {
  return visit([](const IOHandle& kind) { return kind.shared_memory_bytes(); });
}
Result<std::string> IOBase::read_bytes() const {
  return visit([](const IOHandle& kind) { return kind.read_bytes(); });
}
Status IOBase::read_bytes_into(ReadTarget& out) const {
  return visit([&](const IOHandle& kind) { return kind.read_bytes_into(out); });
}
Status IOBase::read_range_into(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const {
  return visit([&](const IOHandle& kind) { return kind.read_range_into(offset, length, out); });
}

Result<Tail> IOBase::read_tail(std::uint64_t length) const {
  return visit([&](const IOHandle& kind) { return kind.read_tail(length); });
}
Result<std::string> IOBase::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  return visit([&](const IOHandle& kind) { return kind.read_range_bytes(offset, length); });
}

Status IOBase::replace_whole(std::string_view data) {
  return visit([&](IOHandle& kind) { return kind.replace_whole(data); });
}

// Taken by value and moved on, so this layer adds no copy of its own.
Status IOBase::adopt_whole(SharedBytes data) {
  return visit([&](IOHandle& kind) { return kind.adopt_whole(std::move(data)); });
}

Result<std::unique_ptr<StagedReplacement>> IOBase::stage_replacement() {
  return visit([](IOHandle& kind) { return kind.stage_replacement(); });
}

Result<std::unique_ptr<CommitHold>> IOBase::hold_for_commit(bool keeps_stored) {
  return visit([&](IOHandle& kind) { return kind.hold_for_commit(keeps_stored); });
}

// Const like the reads, so it can be called through a const handle.
void IOBase::refresh_stored() const {
  visit([](const IOHandle& kind) { kind.refresh_stored(); });
}


Uri IOBase::uri() const {
  return visit([](const IOHandle& kind) { return kind.uri(); });
}
std::optional<Url> IOBase::url() const {
  return visit([](const IOHandle& kind) { return kind.url(); });
}
bool IOBase::has_fs_binding() const {
  return visit([](const IOHandle& kind) { return kind.has_fs_binding(); });
}
const fs::FsBinding* IOBase::fs_binding() const {
  return visit([](const IOHandle& kind) { return kind.fs_binding(); });
}

const fs::FsBinding* IOBase::copy_binding() const {
  return visit([](const IOHandle& kind) { return kind.copy_binding(); });
}
std::optional<std::int64_t> IOBase::modified_time() const {
  return visit([](const IOHandle& kind) { return kind.modified_time(); });
}
// The explicit return type matters: without it the lambda would deduce a `MediaType` by value, and
// this method would return a reference to a temporary. The reference belongs to the held kind and
// lasts no longer than it does.
const MediaType& IOBase::media_type() const {
  return visit([](const IOHandle& kind) -> const MediaType& { return kind.media_type(); });
}
void IOBase::set_media_type(MediaType media_type) {
  visit([&](IOHandle& kind) { kind.set_media_type(std::move(media_type)); });
}
std::vector<PartitionPair> IOBase::partitions() const {
  return visit([](const IOHandle& kind) { return kind.partitions(); });
}

ContentCoding IOBase::codec() const {
  return visit([](const IOHandle& kind) { return kind.codec(); });
}

Result<Digest> IOBase::read_range_digest(std::uint64_t offset, std::uint64_t length, DigestAlgorithm algorithm) const {
  return visit([&](const IOHandle& kind) { return kind.read_range_digest(offset, length, algorithm); });
}

// The defaulted destructor of this class calls neither this nor `close`, so a caller that needs
// the outcome must call them and check the status.
Status IOBase::flush() {
  return visit([](IOHandle& kind) { return kind.flush(); });
}
Status IOBase::open() {
  return visit([](IOHandle& kind) { return kind.open(); });
}
// Asked of the held kind each time; no flag is kept here that could disagree with it.
bool IOBase::opened() const {
  return visit([](const IOHandle& kind) { return kind.opened(); });
}
Status IOBase::close() {
  return visit([](IOHandle& kind) { return kind.close(); });
}

std::optional<IOBase> IOBase::parent() const {
  return visit([](const IOHandle& kind) { return kind.parent(); });
}
Result<IOBase> IOBase::joinpath(std::string_view path) const {
  return visit([&](const IOHandle& kind) { return kind.joinpath(path); });
}
ChildListing IOBase::children(bool recursive, bool include_private) const {
  return visit([&](const IOHandle& kind) { return kind.children(recursive, include_private); });
}
// `filters` is this call's own copy, so it can be moved on although the method is const.
ChildListing IOBase::children_where(std::vector<PartitionPair> filters, bool include_private) const {
  return visit([&](const IOHandle& kind) { return kind.children_where(std::move(filters), include_private); });
}
Result<ChildListing> IOBase::glob(std::string_view pattern, bool include_private) const {
  return visit([&](const IOHandle& kind) { return kind.glob(pattern, include_private); });
}
// Answered by the held object through a call, unlike `handle_kind`, which reads only the variant's
// index.
IOKind IOBase::kind() const {
  return visit([](const IOHandle& kind) { return kind.kind(); });
}
bool IOBase::is_container() const {
  return visit([](const IOHandle& kind) { return kind.is_container(); });
}
bool IOBase::is_atomic() const {
  return visit([](const IOHandle& kind) { return kind.is_atomic(); });
}
bool IOBase::is_tabular() const {
  return visit([](const IOHandle& kind) { return kind.is_tabular(); });
}

// Acts on what the held kind stands for, not on the variant: after this or `remove`, the handle
// still holds the same kind.
Status IOBase::clear() {
  return visit([](IOHandle& kind) { return kind.clear(); });
}
Status IOBase::remove(bool recursive) {
  return visit([&](IOHandle& kind) { return kind.remove(recursive); });
}

}  // namespace tessmar::iobase
