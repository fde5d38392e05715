"""Listings and globs over a local tree of 100,000 files in 1,000 folders
against their peers.

Ratios are peer time / our time (higher is faster). Goals:
`ls(recursive=True)` against an os.scandir walk that builds Path objects at
least 0.67; `rglob("*.csv")` against glob.glob("**/*.csv", recursive=True) at
least 1.0 (Path.rglob and fsspec's glob reported beside it); FsFolder.glob
over pyarrow's LocalFileSystem against get_file_info(FileSelector(recursive=
True)) plus fnmatch at least 0.83.
Not a test: nothing here fails.
"""
import fnmatch
import glob
import os
import pathlib
import sys
import tempfile

import fsspec
import pyarrow.fs as pafs
from _timing import best

import tessmar._native as n


def row(name, ours, theirs, goal=None):
    t_ours, t_theirs = best(ours, rounds=3), best(theirs, rounds=3)
    target = f" (goal {goal})" if goal is not None else ""
    print(f"{name:<52} ours {t_ours * 1e3:9.1f} ms  peer {t_theirs * 1e3:9.1f} ms  peer/ours "
          f"{t_theirs / t_ours:5.2f}{target}", flush=True)


def make_tree(root):
    for d in range(1000):
        folder = root / f"d{d // 100:02d}" / f"s{d % 100:02d}"
        folder.mkdir(parents=True)
        for f in range(100):
            (folder / (f"f{f:03d}.csv" if f % 2 == 0 else f"f{f:03d}.txt")).touch()


def scandir_walk(top):
    out = []
    stack = [top]
    while stack:
        with os.scandir(stack.pop()) as entries:
            for entry in entries:
                out.append(pathlib.Path(entry.path))
                if entry.is_dir():
                    stack.append(entry.path)
    return out


def main():
    print(f"Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        make_tree(root)
        folder = n.LocalFolder(root)
        assert sum(1 for _ in folder.ls(recursive=True)) == len(scandir_walk(str(root)))
        row("ls(recursive=True) vs os.scandir walk + Path", lambda: list(folder.ls(recursive=True)),
            lambda: scandir_walk(str(root)), 0.67)
        pattern = str(root / "**" / "*.csv")
        assert sum(1 for _ in folder.rglob("*.csv")) == len(glob.glob(pattern, recursive=True))
        row('rglob("*.csv") vs glob.glob(recursive=True)', lambda: list(folder.rglob("*.csv")),
            lambda: glob.glob(pattern, recursive=True), 1.0)
        row('rglob("*.csv") vs Path.rglob', lambda: list(folder.rglob("*.csv")), lambda: list(root.rglob("*.csv")))
        local = fsspec.filesystem("file")
        row('rglob("*.csv") vs fsspec glob', lambda: list(folder.rglob("*.csv")),
            lambda: local.glob(str(root) + "/**/*.csv"))
        fs = pafs.LocalFileSystem()
        bound = n.FsFolder(fs, str(root))

        def peer_selector():
            infos = fs.get_file_info(pafs.FileSelector(str(root), recursive=True))
            return [i for i in infos if fnmatch.fnmatchcase(i.base_name, "*.csv")]

        assert sum(1 for _ in bound.glob("/*.csv")) == len(peer_selector())
        row('FsFolder.glob("/*.csv") vs FileSelector + fnmatch', lambda: list(bound.glob("/*.csv")), peer_selector,
            0.83)


if __name__ == "__main__":
    main()
