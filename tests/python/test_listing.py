"""Listings below handles: lazy children and recursive walks, globs on the
unbound (location) and bound (file-system path) roads, partition filters,
tabular detection, and the peers' answers over generated trees."""
import glob as pyglob
import gzip
import os
import pathlib
import uuid

import fsspec
import pyarrow as pa
import pyarrow.fs as pafs
import pyarrow.parquet as pq
import pytest

import tessmar._native as native


def local_names(items, root):
    return [pathlib.Path(os.fspath(item)).relative_to(root).as_posix() for item in items]


def make_tree(root, paths):
    for path in paths:
        target = root / path
        if path.endswith("/"):
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(b"x\n")


@pytest.fixture
def tree(tmp_path):
    make_tree(tmp_path, ["b", "a", "B", ".hidden", "sub/c.csv", "sub/deep/x.csv", "x.csv", "top.csv", ".h.csv",
                         ".cache/y.csv", "sub/.z.csv"])
    return tmp_path


class Recording(pafs.FSSpecHandler):
    """An fsspec memory handler that records the calls a walk makes."""

    def __init__(self, fs, fail_selector=False):
        super().__init__(fs)
        self.calls = []
        self.fail_selector = fail_selector

    def get_file_info(self, paths):
        self.calls.append(("info", tuple(paths)))
        return super().get_file_info(paths)

    def get_file_info_selector(self, selector):
        self.calls.append(("selector", selector.base_dir, selector.recursive))
        if self.fail_selector:
            raise PermissionError("listing refused")
        return super().get_file_info_selector(selector)


@pytest.fixture
def bound():
    memfs = fsspec.filesystem("memory")
    base = f"/w50-{uuid.uuid4().hex}"
    for path in ["b", "a", "B", ".hidden", "sub/c.csv", "sub/deep/x.csv", "x.csv", "top.csv", "x/.y/z"]:
        memfs.pipe(f"{base}/{path}", b"x\n")
    handler = Recording(memfs)
    yield pafs.PyFileSystem(handler), handler, base
    memfs.rm(base, recursive=True)


def bound_names(items, base):
    return sorted(item.path[len(base) + 1:] for item in items)


# ----- children -------------------------------------------------------------


def test_local_children_are_in_byte_order_and_skip_private_names(tree):
    folder = native.LocalFolder(tree)
    assert local_names(folder.iterdir(), tree) == ["B", "a", "b", "sub", "top.csv", "x.csv"]
    assert local_names(folder, tree) == ["B", "a", "b", "sub", "top.csv", "x.csv"]
    assert local_names(folder.iterdir(include_private=True), tree)[:4] == [".cache", ".h.csv", ".hidden", "B"]
    kinds = {name: type(item).__name__ for name, item in zip(local_names(folder.ls(), tree), folder.ls())}
    assert kinds["sub"] == "LocalFolder" and kinds["a"] == "LocalFile"


def test_recursive_listing_is_depth_first_pre_order(tmp_path):
    make_tree(tmp_path, ["b/c", "d", ".cache/e", "b/.f"])
    folder = native.LocalFolder(tmp_path)
    assert local_names(folder.ls(recursive=True), tmp_path) == ["b", "b/c", "d"]
    assert local_names(folder.ls(recursive=True, include_private=True), tmp_path) == [
        ".cache", ".cache/e", "b", "b/.f", "b/c", "d"]
    assert local_names(native.IOBase(tmp_path).ls(recursive=True), tmp_path) == ["b", "b/c", "d"]


def test_missing_folders_and_leaves_list_nothing(tmp_path):
    (tmp_path / "f.txt").write_bytes(b"1")
    leaves = [native.LocalFile(tmp_path / "f.txt"), native.IOBase.from_bytes(b"abc"),
              native.IOBase(str(tmp_path / "f.txt"))]
    for handle in leaves:
        for recursive in (False, True):
            for private in (False, True):
                assert list(handle.ls(recursive=recursive, include_private=private)) == []
    assert list(native.LocalFolder(tmp_path / "missing").ls(recursive=True)) == []
    assert list(native.IOBase(str(tmp_path / "missing") + "/").iterdir()) == []


def test_a_listing_is_lazy_and_outlives_its_handle(tmp_path):
    make_tree(tmp_path, ["a", "b"])
    folder = native.LocalFolder(tmp_path)
    listing = folder.iterdir()
    (tmp_path / "c").write_bytes(b"late")  # read at the first pull, not at the call
    cache = folder.buffered()  # consumes the folder object
    with pytest.raises(ValueError, match="consumed"):
        folder.iterdir()
    assert local_names(listing, tmp_path) == ["a", "b", "c"]
    assert list(listing) == []
    assert type(listing) is native.Listing
    assert local_names(cache.iterdir(), tmp_path) == ["a", "b", "c"]


def test_a_failing_selector_raises_at_the_first_step_then_ends():
    memfs = fsspec.filesystem("memory")
    handler = Recording(memfs, fail_selector=True)
    listing = native.FsFolder(pafs.PyFileSystem(handler), "/w50-refused").ls(recursive=True)
    assert [c[0] for c in handler.calls] == ["selector"]  # asked when the listing is made
    with pytest.raises(PermissionError, match="listing refused"):
        next(listing)
    with pytest.raises(StopIteration):
        next(listing)


def test_file_system_listings_skip_private_segments_and_the_folder_itself(bound):
    fs, _, base = bound
    folder = native.FsFolder(fs, base)
    assert bound_names(folder.ls(), base) == ["B", "a", "b", "sub", "top.csv", "x", "x.csv"]
    everything = bound_names(folder.ls(recursive=True), base)
    assert "x/.y/z" not in everything and "x/.y" not in everything and "" not in everything
    assert "sub/deep/x.csv" in everything
    assert "x/.y/z" in bound_names(folder.ls(recursive=True, include_private=True), base)
    kinds = {item.path[len(base) + 1:]: type(item).__name__ for item in folder.ls()}
    assert kinds["sub"] == "FsFolder" and kinds["a"] == "FsFile"
    assert bound_names(native.IOBase(fs, base).iterdir(), base) == bound_names(folder.iterdir(), base)


def test_a_symbolic_link_loop_ends(tmp_path):
    make_tree(tmp_path, ["d/e/f.txt"])
    os.symlink(tmp_path, tmp_path / "d" / "e" / "up")
    os.symlink("..", tmp_path / "d" / "back")
    folder = native.LocalFolder(tmp_path)
    names = local_names(folder.ls(recursive=True), tmp_path)
    assert names == ["d", "d/back", "d/e", "d/e/f.txt", "d/e/up"]
    assert local_names(folder.glob("**/f.txt"), tmp_path) == ["d/e/f.txt"]
    assert local_names(folder.children_where({}), tmp_path) == ["d/e/f.txt"]
    assert not folder.is_tabular()


def test_a_listed_folder_named_like_a_glob_lists_its_entries(tmp_path, bound):
    make_tree(tmp_path, ["[draft]/t.csv", "d", "r/x"])
    folder = native.LocalFolder(tmp_path)
    assert local_names(folder.ls(recursive=True), tmp_path) == ["[draft]", "[draft]/t.csv", "d", "r", "r/x"]
    assert local_names(folder.children_where({}), tmp_path) == ["[draft]/t.csv", "d", "r/x"]
    assert native.LocalFolder(tmp_path / "r").is_tabular() is False and folder.is_tabular()
    fs, _, base = bound
    fsspec.filesystem("memory").pipe(f"{base}/g/[x]/t.csv", b"1")
    assert native.FsFolder(fs, base + "/g").is_tabular()


# ----- globs ------------------------------------------------------------------


@pytest.mark.parametrize(
    "pattern, private, expected",
    [
        ("", False, []),
        ("/", False, []),
        ("*.csv", False, ["top.csv", "x.csv"]),
        ("*.csv", True, [".h.csv", "top.csv", "x.csv"]),
        ("/*.csv", False, ["top.csv", "x.csv"]),
        ("sub//c.csv", False, ["sub/c.csv"]),
        ("sub/*.csv", False, ["sub/c.csv"]),
        ("**/x.csv", False, ["sub/deep/x.csv", "x.csv"]),
        ("**", False, ["B", "a", "b", "sub", "sub/c.csv", "sub/deep", "sub/deep/x.csv", "top.csv", "x.csv"]),
        ("*/x.csv", False, []),
        (".h.csv", False, [".h.csv"]),
        ("missing.csv", False, []),
        ("missing/*.csv", False, []),
    ],
)
def test_unbound_road_glob(tree, pattern, private, expected):
    for handle in (native.LocalFolder(tree), native.IOBase(tree)):
        assert sorted(local_names(handle.glob(pattern, include_private=private), tree)) == expected


@pytest.mark.parametrize("pattern", ["?.txt", "*ü*", "*%*", "q?.txt", "* *", "*.txt", "**/?.txt"])
def test_globs_match_the_names_locations_escape(tmp_path, pattern):
    # A location escapes "ü", a space, "?" and "%" in its path; the glob matches the names, as glob.glob does.
    for name in ("ü.txt", "a b.txt", "q?.txt", "plain.txt", "100%.txt"):
        (tmp_path / name).write_bytes(b"")
    want = sorted(os.path.relpath(p, tmp_path) for p in pyglob.glob(pyglob.escape(str(tmp_path)) + "/" + pattern,
                                                                  recursive=True))
    for handle in (native.LocalFolder(tmp_path), native.FsFolder(pafs.LocalFileSystem(), str(tmp_path))):
        assert sorted(local_names(handle.glob(pattern), tmp_path)) == want, handle


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("*.csv", ["top.csv", "x.csv"]),
        ("/*.csv", ["sub/c.csv", "sub/deep/x.csv", "top.csv", "x.csv"]),
        ("**/x.csv", ["sub/deep/x.csv", "x.csv"]),
        ("sub/*.csv", ["sub/c.csv"]),
        ("sub/**/*.csv", ["sub/c.csv", "sub/deep/x.csv"]),
        ("x.csv", ["x.csv"]),
        ("sub/deep/x.csv", ["sub/deep/x.csv"]),
        (".hidden", [".hidden"]),
        ("missing.csv", []),
        ("missing/*.csv", []),
    ],
)
def test_bound_road_glob(bound, pattern, expected):
    fs, _, base = bound
    for handle in (native.FsFolder(fs, base), native.IOBase(fs, base)):
        assert bound_names(handle.glob(pattern), base) == expected


def test_eager_calls_on_each_road(bound, tree):
    fs, handler, base = bound
    folder = native.FsFolder(fs, base)
    handler.calls.clear()
    literal = folder.glob("x.csv")
    assert handler.calls == [("info", (base + "/x.csv",))]
    assert [type(h).__name__ for h in literal] == ["FsPath"]
    handler.calls.clear()
    prefixed = folder.glob("sub/*.csv")
    assert handler.calls == [("selector", base + "/sub", False)]  # the fixed prefix is joined, never listed
    assert len(list(prefixed)) == 1
    handler.calls.clear()
    one_level = folder.glob("*.csv")
    assert handler.calls == [("selector", base, False)]
    handler.calls.clear()
    list(one_level)
    assert handler.calls == []  # filtering reads nothing more


def test_file_globs_refuse_a_fixed_part(bound):
    fs, handler, base = bound
    leaf = native.FsFile(fs, base + "/x.csv")
    handler.calls.clear()
    assert list(leaf.glob("*.csv")) == [] and handler.calls == []
    for pattern, joined in [("x", "x"), ("sub/*.csv", "sub")]:
        with pytest.raises(NotADirectoryError, match=f"expected a container to resolve {joined} against, got the file"):
            leaf.glob(pattern)
    with pytest.raises(NotADirectoryError):
        native.IOBase.from_bytes(b"abc").glob("a/*.csv")
    assert list(native.IOBase.from_bytes(b"abc").glob("*")) == []


def test_rglob_is_glob_below_any_depth(tree, bound):
    fs, _, base = bound
    for handle, names in [(native.LocalFolder(tree), lambda it: local_names(it, tree)),
                          (native.FsFolder(fs, base), lambda it: bound_names(it, base))]:
        for pattern in ["*.csv", "x.csv", "deep/*"]:
            assert names(handle.rglob(pattern)) == names(handle.glob("**/" + pattern))


def test_a_folder_at_a_glob_location_lists_its_glob(tree):
    at_glob = native.LocalFolder(native.Url.from_path(str(tree) + "/*.csv"))
    expected = local_names(native.LocalFolder(tree).glob("*.csv"), tree)
    assert local_names(at_glob.ls(), tree) == expected
    assert local_names(at_glob.ls(recursive=True), tree) == expected


def test_a_file_system_folder_at_a_glob_path_lists_its_glob(bound):
    fs, _, base = bound
    at_glob = native.FsFolder(fs, base + "/*.csv")
    assert bound_names(at_glob.ls(), base) == ["top.csv", "x.csv"]
    assert bound_names(native.IOBase(fs, base + "/sub/*.csv").ls(), base) == ["sub/c.csv"]


def test_a_page_cache_glob_walks_the_held_handle_and_leaves_pages_alone(tree):
    (tree / "x.csv").write_bytes(b"a,b\n1,2\n")
    cache = native.LocalFile(tree / "x.csv").buffered(page_size=4)
    cache.read_range_bytes(0, 4)
    before = (cache.cached_pages, cache.cached_bytes)
    assert list(cache.glob("*")) == []
    with pytest.raises(NotADirectoryError):
        cache.glob("a/b")
    assert (cache.cached_pages, cache.cached_bytes) == before
    folder_cache = native.LocalFolder(tree).buffered()
    found = list(folder_cache.glob("x.csv"))
    assert [type(h).__name__ for h in found] == ["LocalFile"]


def test_glob_arguments_are_checked(tree):
    folder = native.LocalFolder(tree)
    with pytest.raises(TypeError):
        folder.glob(b"*.csv")
    with pytest.raises(TypeError):
        folder.ls(recursive=1)


def test_a_coded_handle_lists_and_globs_the_storage_it_reads(tmp_path):
    (tmp_path / "t.csv.gz").write_bytes(gzip.compress(b"a\n1\n"))
    coded = native.LocalFile(tmp_path / "t.csv.gz").into_coded()
    assert coded.is_tabular()
    assert list(coded.ls(recursive=True)) == [] and list(coded.glob("*")) == []
    with pytest.raises(NotADirectoryError):
        coded.glob("a/b")


# ----- partition filters ------------------------------------------------------


@pytest.mark.parametrize(
    "filters, expected",
    [
        ({"year": "2024"}, ["year=2024/month=1/a.csv", "year=2024/month=2/b.csv"]),
        ([("year", "2024")], ["year=2024/month=1/a.csv", "year=2024/month=2/b.csv"]),
        ({"year": "2024", "month": "2"}, ["year=2024/month=2/b.csv"]),
        ({"year": "2025"}, []),
        ({}, ["plain.csv", "year=2023/month=1/c.csv", "year=2023/x/year=2024/d.csv", "year=2024/month=1/a.csv",
              "year=2024/month=2/b.csv"]),
        ([], ["plain.csv", "year=2023/month=1/c.csv", "year=2023/x/year=2024/d.csv", "year=2024/month=1/a.csv",
              "year=2024/month=2/b.csv"]),
    ],
)
def test_children_where(tmp_path, filters, expected):
    make_tree(tmp_path, ["year=2024/month=1/a.csv", "year=2024/month=2/b.csv", "year=2023/month=1/c.csv",
                         "year=2023/x/year=2024/d.csv", "plain.csv", "year=2024/.hidden.csv"])
    assert local_names(native.LocalFolder(tmp_path).children_where(filters), tmp_path) == expected


@pytest.mark.parametrize(
    "filters, error",
    [("year=2024", TypeError), ([("year", "2024", "x")], ValueError), ([["year", "2024"]], TypeError),
     ({"year": 2024}, TypeError), ([("year", 2024)], TypeError), (5, TypeError)],
)
def test_children_where_refuses_other_filters(tmp_path, filters, error):
    with pytest.raises(error):
        native.LocalFolder(tmp_path).children_where(filters)


@pytest.mark.parametrize("value", ["a b", "x%y", "é", "a%20b"])
def test_partition_pairs_of_a_handle_are_its_stored_names(tmp_path, value):
    make_tree(tmp_path, [f"k={value}/leaf.csv", "k=other/leaf.csv"])
    found = list(native.LocalFolder(tmp_path).children_where({"k": value}))
    assert local_names(found, tmp_path) == [f"k={value}/leaf.csv"]
    assert found[0].partitions == (("k", value),)
    # The location keeps its escapes: the URL's own pairs are its text.
    assert found[0].url.partitions == (("k", str(found[0].url).split("k=")[1].split("/")[0]),)


def test_children_where_on_a_file_system(bound):
    fs, _, base = bound
    memfs = fsspec.filesystem("memory")
    memfs.pipe(f"{base}/t/region=eu/p.csv", b"1")
    memfs.pipe(f"{base}/t/region=us/p.csv", b"1")
    found = list(native.FsFolder(fs, base + "/t").children_where({"region": "eu"}))
    assert [h.path for h in found] == [f"{base}/t/region=eu/p.csv"]


# ----- tabular ------------------------------------------------------------------


def test_is_tabular(tmp_path):
    deep = tmp_path / "deep"
    (deep / "a" / "b" / "c").mkdir(parents=True)
    (deep / "a" / "notes.txt").write_bytes(b"n")
    pq.write_table(pa.table({"x": [1]}), deep / "a" / "b" / "c" / "t.parquet")
    hidden = tmp_path / "hidden"
    (hidden / ".cache").mkdir(parents=True)
    (hidden / ".cache" / "t.csv").write_bytes(b"a\n1\n")
    (hidden / ".t.csv").write_bytes(b"a\n1\n")
    empty = tmp_path / "empty"
    empty.mkdir()
    coded = tmp_path / "coded"
    coded.mkdir()
    (coded / "t.csv.gz").write_bytes(gzip.compress(b"a\n1\n"))
    cases = {deep: True, hidden: False, empty: False, coded: True, tmp_path / "missing": False}
    for path, expected in cases.items():
        assert native.LocalFolder(path).is_tabular() is expected, path
        assert native.IOBase(path).is_tabular() is expected, path
    assert native.LocalFile(coded / "t.csv.gz").is_tabular()
    assert not native.LocalFile(deep / "a" / "notes.txt").is_tabular()


def test_is_tabular_on_a_file_system(bound):
    fs, _, base = bound
    assert native.FsFolder(fs, base).is_tabular()
    memfs = fsspec.filesystem("memory")
    memfs.pipe(f"{base}/plain/n.txt", b"1")
    assert not native.FsFolder(fs, base + "/plain").is_tabular()
    assert not native.IOBase(fs, base + "/plain").is_tabular()


# ----- peers ----------------------------------------------------------------------


def test_the_peers_find_the_same_sets(tmp_path):
    names = [f"d{i}/s{j}/f{k}.{ext}" for i in range(3) for j in range(3) for k in range(3) for ext in ("csv", "txt")]
    make_tree(tmp_path, names + ["top.csv", ".h/x.csv", "d0/.x.csv"])
    folder = native.LocalFolder(tmp_path)
    for pattern in ["*.csv", "**/*.csv", "d1/*/f1.*", "**/s2/*", "d?/s[01]/*.txt", "**"]:
        ours = set(local_names(folder.glob(pattern), tmp_path))
        theirs = {pathlib.Path(p).relative_to(tmp_path).as_posix()
                  for p in pyglob.glob(str(tmp_path / pattern), recursive=True)}
        theirs.discard(".")
        assert ours == theirs, pattern
    assert set(local_names(folder.rglob("*.csv"), tmp_path)) == {
        p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*.csv")
        if not any(part.startswith(".") for part in p.relative_to(tmp_path).parts)}
    selector = pafs.LocalFileSystem().get_file_info(pafs.FileSelector(str(tmp_path), recursive=True))
    assert set(bound_names(native.FsFolder(pafs.LocalFileSystem(), str(tmp_path)).ls(recursive=True),
                           str(tmp_path))) == {
        info.path[len(str(tmp_path)) + 1:] for info in selector
        if not any(part.startswith(".") for part in info.path[len(str(tmp_path)) + 1:].split("/"))}


class PlainLocal(pafs.LocalFileSystem):
    """pyarrow's local file system under another class: listed through its Python answers."""


def listed(items):
    return [(item.path, type(item).__name__, item.size if type(item) is native.FsFile else None)
            for item in items]


@pytest.mark.parametrize(
    "call, found",
    [
        (lambda folder: folder.ls(), 5),
        (lambda folder: folder.ls(recursive=True), 12),
        (lambda folder: folder.glob("/*.csv"), 5),
        (lambda folder: folder.glob("sub/**"), 6),
        (lambda folder: folder.rglob("*.txt"), 3),
        (lambda folder: folder.joinpath("missing").ls(recursive=True), 0),
        (lambda folder: folder.joinpath("empty").ls(recursive=True), 0),
    ],
    ids=["children", "recursive", "deep-glob", "sub-glob", "rglob", "missing", "empty"],
)
def test_a_local_file_system_lists_as_its_python_answers_say(tmp_path, call, found):
    make_tree(tmp_path, ["a.csv", "b.txt", "sub/c.csv", "sub/deep/d.txt", "sub/deep/e.csv", "empty/", ".h/x.csv",
                         "é/ü.csv"])
    (tmp_path / "sub" / "big.txt").write_bytes(b"y" * 5000)
    (tmp_path / "sub" / "zero.csv").write_bytes(b"")
    direct = listed(call(native.FsFolder(pafs.LocalFileSystem(), str(tmp_path))))
    assert direct == listed(call(native.FsFolder(PlainLocal(), str(tmp_path))))
    assert len(direct) == found


@pytest.mark.skipif(os.name != "posix", reason="symbolic links are POSIX")
@pytest.mark.parametrize("link", ["file", "folder", "broken", "none"])
def test_local_listings_with_links_list_as_the_python_answers_say(tmp_path, link):
    make_tree(tmp_path, ["a.csv", "sub/c.csv", "sub/deep/e.csv", "other/f.csv"])
    targets = {"file": tmp_path / "a.csv", "folder": tmp_path / "other", "broken": tmp_path / "gone"}
    if link in targets:
        os.symlink(targets[link], tmp_path / "sub" / "link.csv")
    for call in (lambda f: f.ls(recursive=True), lambda f: f.glob("/*.csv"), lambda f: f.joinpath("sub").ls()):
        direct = listed(call(native.FsFolder(pafs.LocalFileSystem(), str(tmp_path))))
        assert direct == listed(call(native.FsFolder(PlainLocal(), str(tmp_path))))
    for base in (str(tmp_path) + "/", str(tmp_path) + "/sub/..", str(tmp_path) + "//sub"):
        assert listed(native.FsFolder(pafs.LocalFileSystem(), base).ls(recursive=True)) == \
            listed(native.FsFolder(PlainLocal(), base).ls(recursive=True))


@pytest.mark.skipif(os.name != "posix", reason="byte names and named pipes are POSIX")
def test_local_listings_the_python_answers_refuse_are_refused_alike(tmp_path):
    os.mkfifo(tmp_path / "pipe")
    errors = []
    for fs in (pafs.LocalFileSystem(), PlainLocal()):
        with pytest.raises(Exception) as caught:
            list(native.FsFolder(fs, str(tmp_path)).ls())
        errors.append((type(caught.value), str(caught.value)))
    assert errors[0] == errors[1]
    os.remove(tmp_path / "pipe")
    os.mkdir(os.path.join(os.fsencode(tmp_path), b"\xff"))
    errors = []
    for fs in (pafs.LocalFileSystem(), PlainLocal()):
        with pytest.raises(Exception) as caught:
            list(native.FsFolder(fs, str(tmp_path)).ls())
        errors.append((type(caught.value), str(caught.value)))
    assert errors[0] == errors[1]
