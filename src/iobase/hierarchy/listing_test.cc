// The listing machinery over scripted listings: the fused filters and walk,
// skipping, the pattern split, the descent, and the zip rows over an
// archive in memory.
#include "iobase/hierarchy/listing.h"

#include <gtest/gtest.h>

#include <deque>

#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "media/partition.h"
#include "mime_type/mime_type.h"
#include "zip/mount.h"
#include "zip/path.h"

namespace tessmar::iobase {
namespace {

// Answers its items in order, then the end; counts its pulls.
class ScriptedListing final : public ChildIterator {
 public:
  // The counter is borrowed, so it must outlive the listing; without one the pulls go uncounted.
  explicit ScriptedListing(std::deque<Result<IOBase>> items, int* pulls = nullptr)
      : items_(std::move(items)), pulls_(pulls) {}
  ListingItem next() override {
    // Counts before looking at the queue, so a pull that only finds the end is counted too.
    if (pulls_ != nullptr) ++*pulls_;
    if (items_.empty()) return std::optional<IOBase>();
    Result<IOBase> item = std::move(items_.front());
    items_.pop_front();
    // The error has already left the queue, so a further pull would hand out the items after it.
    // Stopping at an error is therefore up to the wrapper under test, not to this script.
    if (!item.ok()) return item.error();
    return std::optional<IOBase>(std::move(*item));
  }

 private:
  std::deque<Result<IOBase>> items_;
  int* pulls_;
};

IOBase buffer(std::string_view bytes) { return IOBase(holder::Buffer(bytes)); }

// The kind and message are never compared; the helpers below reduce it to "error".
Error failure() { return Error(err::Io{IoError::with_message(IoKind::PermissionDenied, "third entry")}); }

// Pulls through the fused step until the end, naming items by their bytes
// (folders by their path) and errors as "error".
std::vector<std::string> drain(ChildListing listing) {
  std::vector<std::string> out;
  // The bound turns a listing that never ends into a failed check below instead of a hanging test.
  for (int guard = 0; guard < 100; ++guard) {
    ListingItem item = fused_next(listing);
    if (!item.ok()) {
      out.push_back("error");
      // Going on after an error lets any item yielded behind it show up in the result and break
      // the comparison.
      continue;
    }
    if (!item->has_value()) break;
    const IOBase& handle = **item;
    // Files bound to a file system are named by path as well, so it does not matter that put()
    // stores the same single byte in all of them.
    if (const fs::FsBinding* binding = handle.fs_binding()) {
      out.push_back(binding->raw_path());
    } else {
      out.push_back(*handle.read_bytes());
    }
  }
  // The fused step drops the listing once it has ended; a loop stopped by its guard would leave it
  // set.
  EXPECT_EQ(listing, nullptr);
  return out;
}

// One file system shared by every handle made here, so what put() stores is seen by the folders,
// whichever is made first.
struct Memory {
  std::shared_ptr<fs::MemoryFileSystem> memory = std::make_shared<fs::MemoryFileSystem>();
  void put(const std::string& path) {
    fs::FsFile file(*fs::FsBinding::make(memory, path, std::nullopt));
    // The written byte brings the file into being, and the folders on its path then appear in
    // listings without a step of their own. A failed assertion leaves only this helper; the test
    // goes on.
    ASSERT_TRUE(file.pwrite(0, "x").ok());
  }
  // Only makes a handle: nothing is created or looked up, so the path may name a folder that holds
  // nothing.
  IOBase folder(const std::string& path) {
    return IOBase(std::make_unique<fs::FsFolder>(*fs::FsBinding::make(memory, path, std::nullopt)));
  }
};

TEST(ListingTest, ShapesAndSkipping) {
  ChildListing empty = empty_listing();
  EXPECT_EQ(empty->size_hint().upper, 0u);
  EXPECT_FALSE(empty->next()->has_value());

  ChildListing one = one_item_listing(buffer("a"));
  EXPECT_EQ(one->size_hint().lower, 1u);
  EXPECT_EQ(drain(std::move(one)), std::vector<std::string>{"a"});
  EXPECT_EQ(drain(one_error_listing(failure())), std::vector<std::string>{"error"});

  std::deque<Result<IOBase>> items;
  for (const char* name : {"a", "b", "c", "d"}) items.push_back(buffer(name));
  ChildListing four = std::make_unique<ScriptedListing>(std::move(items));
  // The answer is the number of steps that could not be taken, so 0 means all were. This one skips
  // "a"; nth(1) then skips "b" and answers "c", which leaves "d" for the next call.
  EXPECT_EQ(four->advance_by(1), 0u);
  EXPECT_EQ(*(*four->nth(1))->read_bytes(), "c");
  EXPECT_EQ(four->advance_by(5), 4u);  // one left of the five asked
  EXPECT_FALSE(four->nth(0)->has_value());
}

TEST(ListingTest, DeferredListingRunsItsRecipeOnceAtTheFirstPull) {
  int runs = 0;
  ChildListing deferred = deferred_listing([&] {
    ++runs;
    return one_item_listing(buffer("made"));
  });
  // Building the listing must not run the recipe, which holds the counter by reference.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(drain(std::move(deferred)), std::vector<std::string>{"made"});
  EXPECT_EQ(runs, 1);
}

TEST(ListingTest, FilterPassesErrorsAndEndsAfterThem) {
  std::deque<Result<IOBase>> items;
  items.push_back(buffer("keep1"));
  items.push_back(buffer("drop"));
  items.push_back(failure());
  items.push_back(buffer("keep2"));
  int pulls = 0;
  ChildListing filtered = filter_listing(std::make_unique<ScriptedListing>(std::move(items), &pulls),
                                         [](const IOBase& h) { return h.read_bytes()->starts_with("keep"); });
  EXPECT_EQ(drain(std::move(filtered)), (std::vector<std::string>{"keep1", "error"}));
  // The three pulls are "keep1", "drop" and the error; "keep2" stays in the script although
  // drain() asks again after the error.
  EXPECT_EQ(pulls, 3);  // nothing pulled past the error

  std::deque<Result<IOBase>> more;
  for (const char* name : {"x1", "y", "x2", "x3"}) more.push_back(buffer(name));
  ChildListing counting = filter_listing(std::make_unique<ScriptedListing>(std::move(more)),
                                         [](const IOBase& h) { return h.read_bytes()->starts_with("x"); });
  // Takes "x1", passes over "y" and takes "x2", so the source has given three items for two steps
  // and only "x3" is left.
  EXPECT_EQ(counting->advance_by(2), 0u);  // two kept items, the dropped one not counted
  EXPECT_EQ(drain(std::move(counting)), std::vector<std::string>{"x3"});
}

TEST(ListingTest, MimeAndPruningFilters) {
  Memory m;
  for (const char* path : {"t/region=eu/a.csv", "t/region=us/b.csv", "t/c.csv", "t/d.json"}) m.put(path);
  IOBase table = m.folder("t");
  // The recursive listing also holds the two region folders; the media type filter drops them
  // along with d.json, yet the files beneath them stay.
  EXPECT_EQ(drain(hierarchy::mime_filter(table.children(true, false), *MimeType::parse("text/csv"))),
            (std::vector<std::string>{"t/c.csv", "t/region=eu/a.csv", "t/region=us/b.csv"}));
  const std::vector<PartitionPair> eu{{"region", "eu"}};
  // A handle is dropped only when its path gives the column another value. The region=us folder
  // and its file go, while c.csv and d.json, whose paths name no region, are kept, as is the
  // region=eu folder.
  EXPECT_EQ(drain(filter_listing(table.children(true, false),
                                 [&](const IOBase& h) { return media::partition::admits_partitions(h, eu); })),
            (std::vector<std::string>{"t/c.csv", "t/d.json", "t/region=eu", "t/region=eu/a.csv"}));
}

// Pruning reads the stored names along the whole path; the first pair of a
// column decides, as it is the one a partitioned read widens the rows with.
TEST(ListingTest, PruningTakesTheFirstStoredPair) {
  Memory m;
  for (const char* path : {"t/k=1/k=2/a.csv", "t/k=2/k=1/b.csv", "t/k=a b/c.csv", "t/d.csv"}) m.put(path);
  const auto kept = [&](std::vector<PartitionPair> pins) {
    return drain(filter_listing(hierarchy::mime_filter(m.folder("t").children(true, false), *MimeType::parse("text/csv")),
                                [&](const IOBase& h) { return media::partition::admits_partitions(h, pins); }));
  };
  // The path k=1/k=2 counts as 1 and is kept; k=2/k=1 counts as 2 and is dropped, though a later
  // segment says 1. The file d.csv has no such column and passes every pin.
  EXPECT_EQ(kept({{"k", "1"}}), (std::vector<std::string>{"t/d.csv", "t/k=1/k=2/a.csv"}));
  EXPECT_EQ(kept({{"k", "a b"}}), (std::vector<std::string>{"t/d.csv", "t/k=a b/c.csv"}));
  // The pin is compared as it stands with the stored name, so an escaped spelling does not match
  // the folder "k=a b".
  EXPECT_EQ(kept({{"k", "a%20b"}}), (std::vector<std::string>{"t/d.csv"}));
  EXPECT_EQ(kept({{"t", "x"}}).size(), 4u);  // the folder's own name spells no pair
  // Starting lower down does not shorten the path that is judged: k=2 comes from the starting
  // folder itself, so the k=1 folder beneath it and its file are both refused.
  EXPECT_EQ(drain(filter_listing(m.folder("t/k=2").children(true, false),
                                 [](const IOBase& h) { return media::partition::admits_partitions(h, {{"k", "1"}}); })),
            std::vector<std::string>{});
}

// A table's root and its data folder are tabular by the table lookup, before
// any of their files is listed.
TEST(ListingTest, TablesAreTabularByTheirMetadata) {
  Memory m;
  m.put("t/metadata/v1.metadata.json");
  m.put("t/data/k=1/x.bin");
  // The same file name without a metadata folder beside it, which shows that x.bin is not what
  // makes the other folders tabular.
  m.put("plain/x.bin");
  EXPECT_TRUE(m.folder("t").is_tabular());
  EXPECT_TRUE(m.folder("t/data/k=1").is_tabular());
  EXPECT_FALSE(m.folder("plain").is_tabular());
}

TEST(ListingTest, WalkIsDepthFirstAndEndsAtTheFirstError) {
  Memory m;
  m.put("B/g");
  m.put("B/C/k");
  std::deque<Result<IOBase>> items;
  items.push_back(buffer("f"));
  items.push_back(m.folder("B"));
  items.push_back(buffer("h"));
  // A folder comes before its contents, and a nested folder is finished before its next sibling:
  // B, then B/C with k, then B/g, and only then the scripted "h".
  EXPECT_EQ(drain(walk_listing(std::make_unique<ScriptedListing>(std::move(items)), false)),
            (std::vector<std::string>{"f", "B", "B/C", "B/C/k", "B/g", "h"}));

  std::deque<Result<IOBase>> failing;
  failing.push_back(buffer("f"));
  failing.push_back(failure());
  failing.push_back(buffer("h"));
  EXPECT_EQ(drain(walk_listing(std::make_unique<ScriptedListing>(std::move(failing)), false)),
            (std::vector<std::string>{"f", "error"}));
}

// The memory file system keeps "d/x/" (the folder of the empty name in
// "d/x//y") apart from "d/x"; dropping the trailing '/' makes both name
// "d/x", which a listing yields once.
TEST(ListingTest, FileSystemListingsYieldEachChildOnce) {
  Memory m;
  // "d/x2e//x3" puts a file below an empty name. The listings are expected to show d/x2e once and
  // x3 not at all.
  for (const char* path : {"x1", "d/x2e//x3", ".x4"}) m.put(path);
  const IOBase root = m.folder("");
  EXPECT_EQ(drain(root.children(true, true)), (std::vector<std::string>{".x4", "d", "d/x2e", "x1"}));
  // The "**" also stands for no segment, so x1 at the root matches next to d/x2e.
  EXPECT_EQ(drain(*root.glob("**/x*", true)), (std::vector<std::string>{"d/x2e", "x1"}));
  EXPECT_EQ(drain(*root.glob("d/**", true)), (std::vector<std::string>{"d/x2e"}));
  EXPECT_EQ(drain(m.folder("d").children(true, true)), (std::vector<std::string>{"d/x2e"}));
}

TEST(ListingTest, SplitGlob) {
  struct Case {
    std::string_view pattern, prefix;
    // No value means the pattern is literal throughout and the prefix holds all of it.
    std::optional<std::string_view> rest;
  };
  const Case cases[] = {
      {"a/b/*.csv", "a/b", "*.csv"}, {"*.csv", "", "*.csv"}, {"/*.csv", "", "*.csv"}, {"a//*.csv", "a/", "*.csv"},
      {"//x*", "/", "x*"},           {"a/b", "a/b", std::nullopt}, {"", "", std::nullopt}, {"a/[b]/c", "a", "[b]/c"},
  };
  for (const Case& c : cases) {
    const hierarchy::GlobSplit split = hierarchy::split_glob(c.pattern);
    EXPECT_EQ(split.prefix, c.prefix) << c.pattern;
    EXPECT_EQ(split.rest, c.rest) << c.pattern;
  }
}

TEST(ListingTest, DescendJoinsEachSegmentInTurn) {
  Memory m;
  IOBase root = m.folder("r");
  // No segments is not an error: the call succeeds and answers no handle.
  EXPECT_FALSE(hierarchy::descend(root, {})->has_value());
  Result<std::optional<IOBase>> joined = hierarchy::descend(root, {"a", "b.csv"});
  ASSERT_TRUE(joined.ok() && joined->has_value());
  // Nothing is stored in this file system, so the joins build the path without asking whether it
  // exists.
  EXPECT_EQ((*joined)->fs_binding()->raw_path(), "r/a/b.csv");
  IOBase leaf(std::make_unique<fs::FsFile>(*fs::FsBinding::make(m.memory, "f", std::nullopt)));
  // A file is no container, so joining a segment to it is refused.
  EXPECT_FALSE(hierarchy::descend(leaf, {"a"}).ok());
  // The fixed part "a" is joined during the call, so the refusal comes from glob itself and not as
  // the listing's first item.
  EXPECT_FALSE(buffer("x").glob("a/*", false).ok());
}

// ----- zip rows ---------------------------------------------------------------

struct Archive {
  // Mounted over no bytes, the root starts as an archive without members and takes new ones
  // through put().
  IOBase root = zip::mount_handle(IOBase(holder::Buffer("")));
  void put(std::string_view member) {
    Result<IOBase> leaf = root.joinpath(member);
    ASSERT_TRUE(leaf.ok());
    ASSERT_TRUE(leaf->write_bytes("x").ok());
  }
};

// The counterpart of drain() for archive handles. Folders and paths get a trailing '/', leaves
// their plain key, so the expected lists tell "a/" the folder from a member.
std::vector<std::string> members(ChildListing listing) {
  std::vector<std::string> out;
  for (;;) {
    ListingItem item = fused_next(listing);
    if (!item.ok()) {
      out.push_back("error");
      continue;
    }
    if (!item->has_value()) return out;
    const IOBase& h = **item;
    if (const zip::ZipFolder* folder = h.as_zip_folder()) out.push_back(folder->path() + "/");
    if (const zip::ZipPath* path = h.as_zip_path()) out.push_back(path->path() + "/");
    if (const zip::ZipLeaf* leaf = h.as_zip_leaf()) out.push_back(leaf->key());
  }
}

TEST(ListingTest, ZipFoldersListLazilyAndGlobByMemberPath) {
  Archive a;
  for (const char* member : {"a/b/c.txt", "a/x.csv", "a/y.csv", "top.csv", ".hidden", "a/.h.csv"}) a.put(member);
  // No member called "a/" was written; the folder follows from the names below it. The names
  // starting with a dot are left out.
  EXPECT_EQ(members(a.root.children(false, false)), (std::vector<std::string>{"a/", "top.csv"}));
  EXPECT_EQ(members(a.root.children(true, false)),
            (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "a/x.csv", "a/y.csv", "top.csv"}));
  const auto glob = [&](const IOBase& at, std::string_view pattern, bool include_private = false) {
    Result<ChildListing> listing = at.glob(pattern, include_private);
    EXPECT_TRUE(listing.ok());
    return members(std::move(*listing));
  };
  EXPECT_EQ(glob(a.root, "a/*.csv"), (std::vector<std::string>{"a/x.csv", "a/y.csv"}));
  // The split gives an empty prefix and "*.csv", and the match then reaches into a/ as well as the
  // top level.
  EXPECT_EQ(glob(a.root, "/*.csv"), (std::vector<std::string>{"a/x.csv", "a/y.csv", "top.csv"}));
  EXPECT_EQ(glob(a.root, "top.csv"), std::vector<std::string>{"top.csv"});
  // A literal pattern that names nothing gives an empty listing, not an error.
  EXPECT_EQ(glob(a.root, "missing.csv"), std::vector<std::string>{});
  EXPECT_EQ(glob(a.root, ".hidden"), std::vector<std::string>{});
  EXPECT_EQ(glob(a.root, ".hidden", true), std::vector<std::string>{".hidden"});
  IOBase dir = *a.root.joinpath("a");
  EXPECT_EQ(glob(dir, "*.csv"), (std::vector<std::string>{"a/x.csv", "a/y.csv"}));
  // With no pairs to match every leaf passes. The listing goes through all levels but leaves out
  // the folder a/b/ itself.
  EXPECT_EQ(members(dir.children_where({}, false)),
            (std::vector<std::string>{"a/b/c.txt", "a/x.csv", "a/y.csv"}));
  // A joined path may hold a wildcard; its children are then the members it matches.
  EXPECT_EQ(members((*a.root.joinpath("a/*.csv")).children(false, false)),
            (std::vector<std::string>{"a/x.csv", "a/y.csv"}));
  // The root has CSV members, while a/b holds just a text file.
  EXPECT_TRUE(a.root.is_tabular());
  EXPECT_FALSE((*a.root.joinpath("a/b")).is_tabular());
}

TEST(ListingTest, ZipListingReadsNothingBeforeItsFirstPullAndReportsABadDirectory) {
  // Mounting does not look at the bytes, so the bad content shows only once a listing is pulled.
  IOBase broken = zip::mount_handle(IOBase(holder::Buffer("not an archive at all")));
  ChildListing listing = broken.children(true, false);
  EXPECT_EQ(members(std::move(listing)), std::vector<std::string>{"error"});
  Result<ChildListing> globbed = broken.glob("x.csv", false);
  ASSERT_TRUE(globbed.ok());  // the call never fails; the read error is the first item
  EXPECT_EQ(members(std::move(*globbed)), std::vector<std::string>{"error"});
  // The answer is a plain bool with no room for an error, so an unreadable archive counts as not
  // tabular.
  EXPECT_FALSE(broken.is_tabular());
}

}  // namespace
}  // namespace tessmar::iobase
