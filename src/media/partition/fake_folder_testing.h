// An in-memory folder family for the partitioned-write tests: a tree of
// paths holding record batches, with failures injected per operation and
// path, call counters, and a sleeper that records its pauses.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/record_batch.h>

#include "error/error.h"
#include "iobase/fused.h"
#include "iokind/iokind.h"
#include "media/partition/attempts.h"
#include "media/partition/group_writer.h"
#include "media_type/media_type.h"
#include "uri/uri.h"

namespace tessmar::media::partition::testing {

using Batch = std::shared_ptr<arrow::RecordBatch>;

// Injected failures are all I/O errors of kind Other, so code that sorts errors by kind sees them
// alike; only the message differs.
inline Error fault(std::string what) { return Error(err::Io{IoError::with_message(IoKind::Other, std::move(what))}); }

// What one path stores. `last_write` is empty for entries a test has put in itself, which tells a
// leaf the code never touched from one it wrote.
struct FakeEntry {
  bool folder = false;
  std::vector<Batch> rows;
  std::string last_write;  // "overwrite", "append", "merge", "clear", "move"
};

class FakeHandle;

// The shared state of one tree. Paths are relative to the root, "" being
// the root itself; a folder entry is implied by the paths below it too.
struct FakeTree {
  // Sorted by path, so listings come in a fixed order and tests can rely on it.
  std::map<std::string, FakeEntry> entries;
  // When false, handles answer no URL, as for storage without a location.
  bool located = true;
  // The answer LeafStorage gives when asked whether a leaf can be replaced in one step.
  bool atomic = true;
  // Failures still to come, by operation ("ls", "overwrite", "append",
  // "merge", "flush", "clear", "move", "remove") and path ("" for ls, "*"
  // for any path: stages have fresh names).
  std::map<std::pair<std::string, std::string>, int> failures;
  // Calls of an operation that pass before its "*" failures begin.
  std::map<std::string, int> pass_first;
  // A failing listing answers this many items first.
  std::size_t ls_fails_after = 0;
  // Counts attempts, including failed ones and those kept out of `log`.
  std::map<std::string, int> calls;
  std::vector<std::string> log;

  // Replaces what the path held before, including its `last_write`.
  void add_leaf(const std::string& path, std::vector<Batch> rows = {}) { entries[path] = {false, std::move(rows), ""}; }
  void add_folder(const std::string& path) { entries[path] = {true, {}, ""}; }
  // Adds to what is still to come: two calls with one failure each make the next two matching
  // operations fail.
  void fail(const std::string& op, const std::string& path, int times = 1) { failures[{op, path}] += times; }

  // The gate that storage operations pass before they change an entry, so an injected failure
  // leaves the tree as it was. The call is counted and logged first, which makes failed tries
  // visible to tests.
  Status call(const std::string& op, const std::string& path, bool logged = true) {
    ++calls[op];
    if (logged) log.push_back(op + " " + path);
    auto found = failures.find({op, path});
    // An entry for the exact path goes first; once it is used up, the "*" entry applies. With
    // `pass_first` at 2 and one "*" failure, calls one and two pass, the third fails and the
    // fourth passes.
    if (found == failures.end() || found->second == 0) {
      found = failures.find({op, "*"});
      if (found != failures.end() && found->second > 0 && pass_first[op] > 0) {
        --pass_first[op];
        return ok_status();
      }
    }
    // Covers both an operation with no failure planned and one whose failures are used up.
    if (found == failures.end() || found->second == 0) return ok_status();
    --found->second;
    return fault(op + " failed at " + path);
  }
};

// Walks a list of handles fixed when the listing was made, so changes to the tree during the walk
// do not show in it.
class FakeListing final : public iobase::FallibleIterator<FakeHandle> {
 public:
  // Defined below FakeHandle: the items' type is complete only there.
  FakeListing(std::vector<FakeHandle> items, std::optional<Error> error, std::size_t fail_after);
  ~FakeListing() override;
  Result<std::optional<FakeHandle>> next() override;

 private:
  std::vector<FakeHandle> items_;
  std::optional<Error> error_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

// A light handle: copies share one tree and differ only in their path, so what one writes the
// others see. It need not have an entry, as a write creates one.
class FakeHandle {
 public:
  FakeHandle(std::shared_ptr<FakeTree> tree, std::string path) : tree_(std::move(tree)), path_(std::move(path)) {
    // Reads the member, because the parameter of the same value has already been moved from.
    media_ = MediaType::from_path(path_);
  }

  const std::string& path() const { return path_; }
  std::optional<Url> url() const {
    if (!tree_->located) return std::nullopt;
    Result<Url> url = Url::parse("s3://tree/root/" + path_);
    // A path that does not parse as a URL looks the same to the caller as a tree without a
    // location.
    if (!url.ok()) return std::nullopt;
    return *url;
  }
  IOKind kind() const {
    const auto found = tree_->entries.find(path_);
    // A directory is only what was added as a folder; a path without an entry answers File.
    return found != tree_->entries.end() && found->second.folder ? IOKind::Directory : IOKind::File;
  }
  const MediaType& media_type() const { return media_; }

  std::unique_ptr<iobase::FallibleIterator<FakeHandle>> children(bool recursive, bool include_private) const {
    std::vector<FakeHandle> items;
    // The slash keeps "a" from claiming "ab/x"; at the root the prefix is empty and matches all
    // paths.
    const std::string prefix = path_.empty() ? "" : path_ + "/";
    for (const auto& [path, entry] : tree_->entries) {
      if (path.empty() || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string below = path.substr(prefix.size());
      // A direct child has no slash left after the prefix, so only such entries pass when not
      // recursive.
      if (!recursive && below.find('/') != std::string::npos) continue;
      bool hidden = false;
      // Looks at the first character of each path segment. In "a/.tmp/x" the segments start at 0,
      // 2 and 7, and the dot at 2 hides the entry. Only segments below this handle count, so a
      // listing started inside a hidden folder still shows its content.
      for (std::size_t at = 0; at <= below.size();) {
        const std::size_t end = std::min(below.find('/', at), below.size());
        if (below[at] == '.') hidden = true;
        at = end + 1;
      }
      if (hidden && !include_private) continue;
      items.emplace_back(tree_, path);
    }
    // The method can only return an iterator, so a planned failure is handed to the listing and
    // comes out of next(). It is filed under the empty path, whichever folder is listed.
    Status listed = tree_->call("ls", "");
    std::optional<Error> error;
    if (!listed.ok()) error = std::move(listed).error();
    return std::make_unique<FakeListing>(std::move(items), std::move(error), tree_->ls_fails_after);
  }

  Result<FakeHandle> joinpath(std::string_view path) const {
    // Counted and open to failure but not logged, so `log` is left to the other operations.
    TM_TRY(tree_->call("joinpath", std::string(path), false));
    // At the root no slash is put in front, since entries are keyed by relative paths.
    return FakeHandle(tree_, path_.empty() ? std::string(path) : path_ + "/" + std::string(path));
  }

  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const iobase::RecordOptions& options) {
    return write("overwrite", std::move(reader), options);
  }
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const iobase::RecordOptions& options) {
    return write("append", std::move(reader), options);
  }
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const iobase::RecordOptions& options) {
    return write("merge", std::move(reader), options);
  }
  Status flush() { return tree_->call("flush", path_); }
  Status clear() {
    TM_TRY(tree_->call("clear", path_));
    const auto found = tree_->entries.find(path_);
    // The entry stays with its folder flag and loses its rows; a path without an entry is not
    // created.
    if (found != tree_->entries.end()) found->second = {found->second.folder, {}, "clear"};
    return ok_status();
  }
  // The flag is ignored and only this exact path goes; entries below it remain.
  Status remove(bool) {
    TM_TRY(tree_->call("remove", path_));
    tree_->entries.erase(path_);
    return ok_status();
  }

  std::shared_ptr<FakeTree> tree() const { return tree_; }

 private:
  Status write(const std::string& op, std::shared_ptr<arrow::RecordBatchReader> reader,
               const iobase::RecordOptions& options) {
    // Noted before anything can fail, so the options of a failed write are seen too.
    last_options() = options;
    std::vector<Batch> rows;
    // The reader is drained before the planned failure is asked for, as a real write may use up
    // its input before it fails. A second try therefore needs a fresh reader.
    for (;;) {
      Batch batch;
      if (!reader->ReadNext(&batch).ok()) return fault("unreadable rows");
      if (batch == nullptr) break;
      rows.push_back(std::move(batch));
    }
    TM_TRY(tree_->call(op, path_));
    FakeEntry& entry = tree_->entries[path_];
    // A merge replaces the rows just as an overwrite does, with no matching by key; tests tell
    // them apart by `last_write`.
    if (op != "append") entry.rows.clear();
    for (Batch& batch : rows) entry.rows.push_back(std::move(batch));
    entry.last_write = op;
    return ok_status();
  }

 public:
  // The options of the last record write, for the tests of leaf options.
  static std::optional<iobase::RecordOptions>& last_options() {
    // One value for the whole process, shared by all trees and tests, so it should be read right
    // after the write in question.
    static std::optional<iobase::RecordOptions> options;
    return options;
  }

 private:
  std::shared_ptr<FakeTree> tree_;
  std::string path_;
  MediaType media_;
};

inline FakeListing::FakeListing(std::vector<FakeHandle> items, std::optional<Error> error, std::size_t fail_after)
    : items_(std::move(items)), error_(std::move(error)), fail_after_(fail_after) {}
inline FakeListing::~FakeListing() = default;

inline Result<std::optional<FakeHandle>> FakeListing::next() {
  // Tested before the end of the list, so a limit equal to the number of items still fails, while
  // a larger one is never reached. With a limit of 2, two items come first; the position then
  // stays put and further calls repeat the error.
  if (error_ && at_ == fail_after_) return *error_;
  if (at_ == items_.size()) return std::optional<FakeHandle>();
  return std::optional<FakeHandle>(items_[at_++]);
}

// The folder handle at the root of a fresh tree.
inline FakeHandle fake_root(std::shared_ptr<FakeTree> tree) { return FakeHandle(std::move(tree), ""); }

// Records the pauses it is asked for instead of sleeping.
struct RecordingSleeper {
  // Shared, so pauses recorded through copies of the sleeper all land in the list the test reads.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  Sleeper sleeper() const {
    // The callback holds the list itself and not this struct, so it may outlive the struct.
    auto out = pauses;
    return [out](std::chrono::milliseconds pause) { out->push_back(pause); };
  }
};

}  // namespace tessmar::media::partition::testing

namespace tessmar::media::partition {

// Lets code written against LeafStorage run on the in-memory tree; it must be visible before that
// code is instantiated for FakeHandle.
template <>
struct LeafStorage<testing::FakeHandle> {
  static Result<testing::FakeHandle> join(const testing::FakeHandle& folder, std::string_view path,
                                          const std::optional<Url>& location) {
    TM_ASSIGN_OR_RETURN(testing::FakeHandle leaf, folder.joinpath(path));
    // Runs on the joined handle's own URL, so a path is judged by where it ended up.
    TM_TRY(check_inside(leaf.url(), location, path));
    return leaf;
  }
  static Status move_over(testing::FakeHandle& stage, testing::FakeHandle& leaf) {
    auto tree = stage.tree();
    // Filed under the stage's path and not the leaf's. A planned failure comes before any change,
    // so the stage is still there for another try.
    TM_TRY(tree->call("move", stage.path()));
    auto found = tree->entries.find(stage.path());
    if (found == tree->entries.end()) return testing::fault("no stage at " + stage.path());
    // Taken out before the erase, which ends the life of the map entry. The leaf's old entry is
    // then replaced as a whole, and a second move of the same stage finds none and fails.
    testing::FakeEntry moved = std::move(found->second);
    moved.last_write = "move";
    tree->entries.erase(found);
    tree->entries[leaf.path()] = std::move(moved);
    return ok_status();
  }
  static bool replaces_atomically(const testing::FakeHandle& leaf) { return leaf.tree()->atomic; }
  // No value means that names may have any length here.
  static std::optional<std::size_t> name_limit(const testing::FakeHandle&) { return std::nullopt; }
  // The tree keeps no lock: its leaves are written one after another.
  static bool parallel_leaves(const testing::FakeHandle&) { return false; }
};

}  // namespace tessmar::media::partition
