/*
 * Presents a key prefix in an object store as a folder handle: listing, globbing, joining,
 * clearing and removing become requests on a shared StoreClient. Listing data flows from
 * ObjectListing, which pulls pages and hands out single entries, through a FolderCursor into
 * FolderEntries for direct children or FolderWalk for the whole subtree, and child_handle turns
 * the remaining key text into a folder or file handle. A prefix that is not empty ends in "/",
 * which the key slicing in both iterators relies on. Pages are fetched while the caller iterates,
 * so a listing can fail midway after good entries were handed out.
 */
#include "s3/folder/s3_folder.h"

#include <algorithm>

#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "iobase/kind_support.h"
#include "media/overwrite.h"
#include "s3/file/location.h"
#include "s3/file/s3_file.h"
#include "s3/file/s3_path.h"
#include "uri/path.h"

namespace tessmar::s3 {

namespace {

// The page size a provider answers: 1..1000 on Google, 1..5000 elsewhere.
std::uint16_t listing_page_size(const StoreClient& client) {
  const std::uint16_t top = client.settings().provider.kind == Provider::GoogleCloudStorage ? 1000 : 5000;
  // A configured 0 becomes 1, and a configured 8000 becomes 1000 on Google and 5000 elsewhere.
  return std::clamp<std::uint16_t>(client.settings().list_page_size, 1, top);
}

// Tells whether some "/"-separated segment of the key text starts with a dot: "a/.b/c" does,
// "a/b.c" does not. Empty segments, as in "a//b", are stepped over.
bool private_segment(std::string_view rest) {
  std::size_t at = 0;
  // The bound includes rest.size() because a trailing "/" leaves `at` exactly there; substr then
  // gives an empty segment and the missing slash ends the loop.
  while (at <= rest.size()) {
    const std::size_t slash = rest.find('/', at);
    const std::string_view segment = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!segment.empty() && segment.front() == '.') return true;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

}  // namespace

// The page size is read through client_, not the parameter, which has been moved from by then.
// This needs client_ to stay declared before page_size_ and the client to be non-null.
ObjectListing::ObjectListing(std::shared_ptr<StoreClient> client, std::string bucket, std::string prefix,
                             std::optional<std::string> delimiter)
    : client_(std::move(client)),
      bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      delimiter_(std::move(delimiter)),
      page_size_(listing_page_size(*client_)) {}

// Appends one page to entries_ and then either stores the token of the following page or sets
// exhausted_. Every failing path sets exhausted_ too, so next() reports the error once and
// afterwards the end, without asking the store again.
Status ObjectListing::next_page() {
  const std::optional<std::string> sent = token_;
  auto page = client_->list_objects(bucket_, prefix_, delimiter_, token_, page_size_);
  if (!page.ok()) {
    exhausted_ = true;
    return std::move(page).error();
  }
  // The objects of a page are queued ahead of its common prefixes. The missing size is what marks
  // a prefix from here on; child_handle picks the handle kind by it.
  for (ListedObject& object : page->objects) entries_.push_back({std::move(object.key), object.size});
  for (std::string& prefix : page->prefixes) entries_.push_back({std::move(prefix), std::nullopt});
  if (!page->truncated) {
    exhausted_ = true;
    return ok_status();
  }
  // A page that says more follow must say where: without a new token the
  // listing would end early (and a clear report success with keys left) or
  // start over for ever.
  if (!page->next_token || page->next_token->empty() || page->next_token == sent) {
    exhausted_ = true;
    // Dropped so that the entries of the rejected page are not handed out after the error has been
    // returned.
    entries_.clear();
    const Provider::Kind provider = client_->settings().provider.kind;
    // Built to describe the failed call to malformed(); this function does not send it.
    const StoreRequest request = StoreRequest::create(
        "GET",
        provider == Provider::AmazonS3             ? StaticText("ListObjectsV2")
        : provider == Provider::GoogleCloudStorage ? StaticText("objects.list")
                                                   : StaticText("ListBlobs"),
        bucket_, "");
    return client_->malformed(request, "a listing page said more follow without a new continuation token");
  }
  token_ = std::move(page->next_token);
  return ok_status();
}

Result<std::optional<ListingEntry>> ObjectListing::next() {
  // A loop rather than a single fetch, since a page may hold no entries and still say that more
  // follow.
  while (entries_.empty()) {
    if (exhausted_) return std::optional<ListingEntry>();
    TM_TRY(next_page());
  }
  ListingEntry entry = std::move(entries_.front());
  entries_.pop_front();
  return std::optional<ListingEntry>(std::move(entry));
}

Result<std::unique_ptr<S3Folder>> S3Folder::with_client(std::shared_ptr<StoreClient> client, Url location) {
  TM_ASSIGN_OR_RETURN(auto parts, split_location(location));
  std::string prefix = std::move(parts.second);
  // "a/b" becomes "a/b/", so that a listing or a clear does not also catch the sibling "a/bc". An
  // empty prefix stays empty and stands for the whole bucket. The location itself keeps the text
  // it came with.
  if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  return std::unique_ptr<S3Folder>(
      new S3Folder(std::move(client), std::move(location), std::move(parts.first), std::move(prefix)));
}

Result<std::unique_ptr<S3Folder>> S3Folder::from_location(std::string_view text, StoreOptions options) {
  return handle_at<S3Folder>(parse_location(text), std::move(options));
}

Result<std::unique_ptr<S3Folder>> S3Folder::from_parts(Provider provider, std::string_view container,
                                                       std::string_view key, StoreOptions options) {
  return handle_at<S3Folder>(location_from_parts(provider, container, key), std::move(options));
}

std::string S3Folder::display() const { return display_location(location_); }

const MediaType& S3Folder::media_type() const { return iobase::directory_media_type(); }

Result<std::size_t> S3Folder::pwrite(std::uint64_t, std::string_view data) {
  return iobase::folder_write_refusal(data.size(), display());
}

Status S3Folder::truncate(std::uint64_t size) {
  if (size != 0) return iobase::folder_truncate_refusal(size, display());
  return client_->create_bucket(bucket_, prefix_);
}

Status S3Folder::replace_whole(std::string_view data) {
  TM_TRY(client_->create_bucket(bucket_, prefix_));
  if (!data.empty()) return iobase::folder_write_refusal(data.size(), display());
  return ok_status();
}

std::optional<iobase::IOBase> S3Folder::parent() const {
  if (prefix_.empty()) return std::nullopt;  // a bucket has no folder above it
  return folder_above(client_, location_);
}

Result<iobase::IOBase> S3Folder::joinpath(std::string_view path) const {
  // The folder's own location may lack the trailing "/": join below it.
  Uri base = location_.uri();
  if (!base.path().ends_with('/')) base.replace_path_text(std::string(base.path()) + "/");
  // Unlike child_handle, this is a real path join: a `path` starting with "/" is read from the
  // bucket's root, not from this folder.
  TM_ASSIGN_OR_RETURN(Uri joined, base.join_path(path));
  TM_ASSIGN_OR_RETURN(Url location, Url::from_uri(std::move(joined)));
  if (location.uri().path().ends_with('/')) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, with_client(client_, std::move(location)));
    return iobase::IOBase(std::move(folder));
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Path> child, S3Path::with_client(client_, std::move(location)));
  return iobase::IOBase(std::move(child));
}

Status S3Folder::clear() {
  // Without a delimiter the listing yields the keys at every depth, so no walk over subfolders is
  // needed.
  ObjectListing listing(client_, bucket_, prefix_, std::nullopt);
  const std::size_t limit = client_->delete_batch_limit();
  std::vector<std::string> batch;
  batch.reserve(limit);
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<ListingEntry> entry, listing.next());
    if (!entry) break;
    batch.push_back(std::move(entry->key));
    // Keeps a request within the client's limit: with a limit of 1000, 2500 keys go out as 1000
    // and 1000 here and 500 after the loop. Deleting while listing works because the listing moves
    // on by its token. A failure returns at once and leaves the earlier batches deleted.
    if (batch.size() == limit) {
      TM_TRY(client_->delete_objects(bucket_, batch));
      batch.clear();
    }
  }
  if (!batch.empty()) TM_TRY(client_->delete_objects(bucket_, batch));
  return ok_status();
}

Status S3Folder::delete_bucket() const {
  // A folder below the root is nothing but a key prefix, so once its keys are gone there is
  // nothing left to delete, and success is reported without a request.
  if (!prefix_.empty()) return ok_status();
  return client_->delete_bucket(bucket_);
}

// Recursive removal clears the keys first and then deletes the bucket if this is its root. The
// plain form refuses a prefix that still has keys; at a bucket root it skips that check and leaves
// the answer to the store's own bucket delete.
Status S3Folder::remove(bool recursive) {
  if (recursive) {
    const Status cleared = clear();
    // A bucket that is gone has nothing left to clear.
    if (!cleared.ok() && !cleared.error().as<err::Absent>()) return cleared;
    return delete_bucket();
  }
  if (!prefix_.empty()) {
    // One entry is enough to prove the prefix is in use, hence the page size of 1. No delimiter is
    // sent, so a key at any depth counts.
    TM_ASSIGN_OR_RETURN(ListPage page, client_->list_objects(bucket_, prefix_, std::nullopt, std::nullopt, 1));
    if (!page.objects.empty() || !page.prefixes.empty())
      return Error(err::Io{IoError::with_message(
          IoKind::DirectoryNotEmpty, "expected an empty container to remove, got " + display() +
                                         ", which still has children; pass recursive to delete them too")});
  }
  return delete_bucket();
}

Status S3Folder::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                        const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Folder>(*this, std::move(reader), options);
}

std::optional<iobase::IOBase> folder_above(const std::shared_ptr<StoreClient>& client, const Url& location) {
  std::optional<Uri> up = location.uri().parent();
  if (!up) return std::nullopt;
  auto url = Url::from_uri(std::move(*up));
  // The optional return cannot carry an error, so a parent that fails to become a URL or a folder
  // looks the same to the caller as no parent.
  if (!url.ok()) return std::nullopt;
  auto folder = S3Folder::with_client(client, std::move(*url));
  if (!folder.ok()) return std::nullopt;
  return iobase::IOBase(std::move(*folder));
}

Result<iobase::IOBase> child_handle(const std::shared_ptr<StoreClient>& client, const Url& location,
                                    std::string_view relative, std::optional<std::uint64_t> size) {
  Uri base = location.uri();
  if (!base.path().ends_with('/')) base.replace_path_text(std::string(base.path()) + "/");
  // Keys never become local paths: a ".." segment is escaped, so it stays a key.
  std::string encoded = encode_key_path(relative);
  // Escapes ".." just where it fills a whole segment: "a/../b" becomes "a/%2E%2E/b", while "a..b"
  // stays. After a replacement the index jumps over the six characters written.
  for (std::size_t at = 0; (at = encoded.find("..", at)) != std::string::npos;) {
    const bool start = at == 0 || encoded[at - 1] == '/';
    const bool end = at + 2 == encoded.size() || encoded[at + 2] == '/';
    if (start && end) {
      encoded.replace(at, 2, "%2E%2E");
      at += 6;
    } else {
      at += 2;
    }
  }
  // The same for a lone "." segment: "./x" becomes "%2E/x" and "file.txt" stays. Running after the
  // ".." loop, it finds no dots left in the segments escaped there.
  for (std::size_t at = 0; (at = encoded.find('.', at)) != std::string::npos; ++at) {
    const bool start = at == 0 || encoded[at - 1] == '/';
    const bool end = at + 1 == encoded.size() || encoded[at + 1] == '/';
    if (start && end) encoded.replace(at, 1, "%2E");
  }
  // Appended as text: the rest of a key below "a/" may itself start with
  // "/" ("a//b"), which a path join would read as the bucket's root.
  Uri joined = base;
  joined.replace_path_text(std::string(base.path()) + encoded);
  TM_ASSIGN_OR_RETURN(Url url, Url::from_uri(std::move(joined)));
  // Tests whether a size is present, not its value: an empty object has size 0 and still becomes a
  // file.
  if (!size) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client, std::move(url)));
    // Makes children() and glob() treat the name literally, so a key folder such as "x[1]/" lists
    // its own keys instead of being read as a pattern.
    folder->mark_listed();
    return iobase::IOBase(std::move(folder));
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3File> file, S3File::with_client(client, std::move(url)));
  file->with_known_size(*size);
  return iobase::IOBase(std::move(file));
}

namespace {

// The direct children of a folder: objects and common prefixes under "/",
// in the store's key order, each entry turned into a handle as it is pulled.
class FolderEntries final : public iobase::ChildIterator {
 public:
  FolderEntries(const S3Folder& folder, bool include_private, std::string_view narrowed)
      : at_(folder, include_private, narrowed, std::string("/")) {}

  iobase::ListingItem next() override {
    for (;;) {
      TM_ASSIGN_OR_RETURN(std::optional<ListingEntry> entry, at_.listing.next());
      if (!entry) return std::optional<iobase::IOBase>();
      const std::string& name = entry->key;
      // The prefix's own marker object and anything outside it are passed over.
      if (name.size() <= at_.prefix.size() || !name.starts_with(at_.prefix)) continue;
      const std::string_view rest = std::string_view(name).substr(at_.prefix.size());
      // The "/" delimiter leaves one segment in `rest`, so its first character decides: ".git/" is
      // passed over and "a.txt" is kept. FolderWalk sees deeper keys and has to test each segment.
      if (!at_.include_private) {
        std::string_view bare = rest;
        while (bare.ends_with('/')) bare.remove_suffix(1);
        if (!bare.empty() && bare.front() == '.') continue;
      }
      TM_ASSIGN_OR_RETURN(iobase::IOBase child, child_handle(at_.client, at_.location, rest, entry->size));
      return std::optional<iobase::IOBase>(std::move(child));
    }
  }

 private:
  FolderCursor at_;
};

}  // namespace

iobase::ChildListing S3Folder::list(bool recursive, bool include_private) const {
  if (recursive) return std::make_unique<FolderWalk>(*this, include_private);
  return std::make_unique<FolderEntries>(*this, include_private, std::string_view());
}

iobase::ChildListing S3Folder::children(bool recursive, bool include_private) const {
  // A folder a listing made is a directory whatever its name holds: it lists
  // its keys, never the glob its name would spell.
  if (listed_) return list(recursive, include_private);
  return iobase::hierarchy::folder_children(*this, [&] { return list(recursive, include_private); }, include_private);
}

Result<iobase::ChildListing> S3Folder::glob(std::string_view pattern, bool include_private) const {
  const std::vector<std::string_view> segments = uri::path::segments(pattern);
  // False when the location's own text holds a glob segment and the folder did not come from a
  // listing; its prefix is then a pattern rather than a real key prefix. Such a folder, an empty
  // pattern and a literal first piece go to the general walk.
  const bool own_listing = listed_ || !fs::location::find_glob_segment(location_);
  if (segments.empty() || !iobase::hierarchy::is_glob_piece(segments.front()) || !own_listing) {
    return iobase::hierarchy::glob_walk(*this, pattern, include_private);
  }
  // The literal head of the first piece narrows the keys the store is asked
  // for; the filter still tests every child against the whole pattern.
  const std::string_view first = segments.front();
  // "part-*.csv" gives "part-", while "**" and "[ab]x" give an empty head, which narrows nothing.
  const std::string_view head = first.substr(0, first.find_first_of("*?["));
  // A single piece such as "*.csv" can match direct children alone, so the "/"-delimited listing
  // is enough. A second piece or "**" reaches deeper and needs the walk.
  const bool recursive = segments.size() > 1 || first == "**";
  iobase::ChildListing listing = recursive ? iobase::ChildListing(std::make_unique<FolderWalk>(*this, include_private, head))
                                           : iobase::ChildListing(std::make_unique<FolderEntries>(*this, include_private, head));
  return iobase::hierarchy::url_glob_filter(std::move(listing), location_, pattern);
}

bool S3Folder::is_tabular() const { return iobase::hierarchy::folder_is_tabular(*this); }

// `prefix` stays the folder's own while the listing's prefix is longer by `narrowed`: for "data/"
// narrowed by "pa" the store is asked for "data/pa", yet names are still cut relative to "data/".
// The members are copies, so an iterator does not refer back to the folder it came from.
FolderCursor::FolderCursor(const S3Folder& folder, bool include_private, std::string_view narrowed,
                           std::optional<std::string> delimiter)
    : client(folder.client()),
      location(folder.location()),
      prefix(folder.prefix()),
      include_private(include_private),
      listing(folder.client(), folder.bucket(), folder.prefix() + std::string(narrowed), std::move(delimiter)) {}

FolderWalk::FolderWalk(const S3Folder& folder, bool include_private, std::string_view narrowed)
    : at_(folder, include_private, narrowed, std::nullopt) {}

// One key can produce several handles, its new folders and then the object, so they wait in queue_
// and leave one per call. directories_ holds the chain of folders last opened, as paths relative
// to the walked folder. Reporting a folder once depends on its keys arriving together, as they do
// in key order.
iobase::ListingItem FolderWalk::next() {
  for (;;) {
    if (!queue_.empty()) {
      Result<iobase::IOBase> item = std::move(queue_.front());
      queue_.pop_front();
      // A handle that could not be built was queued as its error, so the failure surfaces in its
      // place in the order, after the handles queued before it.
      if (!item.ok()) return std::move(item).error();
      return std::optional<iobase::IOBase>(std::move(item).value());
    }
    TM_ASSIGN_OR_RETURN(std::optional<ListingEntry> entry, at_.listing.next());
    if (!entry) return std::optional<iobase::IOBase>();
    const std::string& key = entry->key;
    if (key.size() <= at_.prefix.size() || !key.starts_with(at_.prefix)) continue;
    const std::string_view rest = std::string_view(key).substr(at_.prefix.size());
    if (!at_.include_private && private_segment(rest)) continue;
    std::size_t depth = 0;
    std::size_t at = 0;
    // For "a/b/1", "a/b/2", "a/c/3": the first key opens "a/" and "a/b/"; the second matches both
    // and opens nothing; the third matches "a/" but differs at depth 1, so the chain is cut back
    // to "a/" and "a/c/" is added.
    for (std::size_t slash; (slash = rest.find('/', at)) != std::string_view::npos; at = slash + 1, ++depth) {
      const std::string directory(rest.substr(0, slash + 1));
      if (depth < directories_.size() && directories_[depth] == directory) continue;
      directories_.resize(depth);
      directories_.push_back(directory);
      queue_.push_back(child_handle(at_.client, at_.location, directory, std::nullopt));
    }
    // A key ending in "/" leaves nothing after its last slash: it is a folder marker, already
    // covered by the folder queued above, and yields no file.
    if (at < rest.size()) queue_.push_back(child_handle(at_.client, at_.location, rest, entry->size));
  }
}

}  // namespace tessmar::s3
