"""The wheel of `make wheel`, installed where only pyarrow is.

The wheel is repaired: tagged manylinux, with the system libraries the
extension needs copied into tessmar.libs/ and pyarrow's left to the installed
pyarrow. The environment is fresh, holds the pinned pyarrow and the wheel only,
and the demonstration runs there from a folder of its own, isolated (-I) and
with no environment variables: the extension must find pyarrow's libraries and
its own through its rpath. TESSMAR_SKIP_WHEEL_TEST=1 skips this where no
package index is reachable; `make test` builds the wheel first and names its
folder in TESSMAR_WHEEL_DIR, and without it the test runs `make wheel`.
"""

import email.parser
import importlib.resources
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest
from elftools.elf.elffile import ELFFile

ROOT = pathlib.Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(bool(os.environ.get("TESSMAR_SKIP_WHEEL_TEST")),
                                reason="TESSMAR_SKIP_WHEEL_TEST is set")


def pinned(name):
    for line in (ROOT / "requirements.txt").read_text().splitlines():
        if line.split("==")[0].strip().lower() == name:
            return line.strip()
    raise LookupError(name)


def outside_env():
    """This environment less the variables that point an interpreter at other
    packages or preload libraries into it (the network settings stay)."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith("PYTHON") and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH", "VIRTUAL_ENV")}


@pytest.fixture(scope="module")
def wheel():
    folder = os.environ.get("TESSMAR_WHEEL_DIR")
    if not folder:
        subprocess.run(["make", "-C", str(ROOT), "wheel"], check=True, env=outside_env())
        folder = ROOT / "build" / "dist"
    found = sorted(pathlib.Path(folder).glob("tessmar-*.whl"))
    assert len(found) == 1, found
    return found[0]


def platform_tag(wheel):
    return wheel.name.removesuffix(".whl").split("-")[-1]


def archive_text(wheel, suffix):
    with zipfile.ZipFile(wheel) as archive:
        return archive.read(next(n for n in archive.namelist() if n.endswith(suffix))).decode()


def allowed_system_libraries(tag):
    """The libraries a manylinux policy lets a wheel take from the system.

    The list is auditwheel's own (the pinned version in the environment); the
    dynamic loader is glibc's and comes with every system.
    """
    policies = json.loads((importlib.resources.files("auditwheel.policy")
                           / "manylinux-policy.json").read_text())
    name = tag.removesuffix("_x86_64")
    allowed = next(p["lib_whitelist"] for p in policies if p["name"] == name)
    return set(allowed) | {"ld-linux-x86-64.so.2"}


def dynamic_section(path):
    """The NEEDED names of an ELF file and the folders its RPATH or RUNPATH names."""
    with open(path, "rb") as f:
        tags = list(ELFFile(f).get_section_by_name(".dynamic").iter_tags())
    needed = [t.needed for t in tags if t.entry.d_tag == "DT_NEEDED"]
    entries = [e for t in tags if t.entry.d_tag in ("DT_RPATH", "DT_RUNPATH")
               for e in (t.rpath if t.entry.d_tag == "DT_RPATH" else t.runpath).split(":")]
    folders = [pathlib.Path(e.replace("$ORIGIN", str(path.parent))).resolve() for e in entries if e]
    return needed, entries, folders


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory):
    """A fresh environment with the pinned pyarrow and the wheel: its folder and its site-packages."""
    env_dir = tmp_path_factory.mktemp("wheel") / "env"
    setup_env = outside_env()
    subprocess.run([sys.executable, "-m", "venv", str(env_dir)], check=True, env=setup_env)
    python = env_dir / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check",
                    pinned("pyarrow"), str(wheel)], check=True, env=setup_env)
    listed = subprocess.run([str(python), "-m", "pip", "list", "--format=freeze"], check=True,
                            capture_output=True, text=True, env=setup_env).stdout.lower().split()
    installed = {n.split("==")[0] for n in listed} - {"pip", "setuptools"}
    assert installed == {"pyarrow", "tessmar"}
    site = subprocess.run([str(python), "-I", "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                          env={}, capture_output=True, text=True, check=True).stdout.strip()
    return env_dir, pathlib.Path(site).resolve()


def test_wheel_contents_and_metadata(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata_name = next(n for n in names if n.endswith(".dist-info/METADATA"))
        metadata = email.parser.Parser().parsestr(archive.read(metadata_name).decode())
    assert metadata.get_all("Requires-Dist") == ["pyarrow==26.0.*"]
    assert {"tessmar/_native.pyi", "tessmar/py.typed", "tessmar/__init__.py", "tessmar/fix_standard_registry.json"} <= set(names)
    assert [n for n in names if re.fullmatch(r"tessmar/_native\..*\.so", n)]
    # Nothing of the test build: no test or benchmark programs, no static libraries.
    assert not [n for n in names if re.search(r"tessmar_(tests|bench|fuzz)|\.a$|gtest", n)], names

    # Repaired: a manylinux tag in the name and in WHEEL, the system's
    # Zstandard, libdeflate and xxHash libraries inside (under names of their
    # own, so no other copy is taken for them), and none of pyarrow's: two
    # copies of the Arrow libraries in one process would not share their state.
    tag = platform_tag(wheel)
    assert re.fullmatch(r"manylinux_2_\d+_x86_64", tag), tag
    wheel_file = archive_text(wheel, ".dist-info/WHEEL")
    tags = [line.split(":", 1)[1].strip() for line in wheel_file.splitlines() if line.startswith("Tag:")]
    assert tags and all(t.endswith("-" + tag) for t in tags), wheel_file
    vendored = [n.split("/", 1)[1] for n in names if n.startswith("tessmar.libs/") and not n.endswith("/")]
    assert {n.split("-")[0] for n in vendored} >= {"libzstd", "libdeflate", "libxxhash"}, names
    # A version inside a library's stem stays after the hash: libldap-2.5.so.0
    # is vendored as libldap-2-<hash>.5.so.0.
    assert all(re.fullmatch(r"lib[\w+-]+-[0-9a-f]{8}(\.\d+)*\.so(\.\d+)*", n) for n in vendored), vendored
    assert not [n for n in names if re.search(r"lib(arrow|parquet)", n)], names


def test_installed_extension_needs_only_the_wheel_pyarrow_and_the_system(wheel, installed):
    _, site = installed
    native = next((site / "tessmar").glob("_native.*.so"))
    libs, pyarrow = site / "tessmar.libs", site / "pyarrow"
    _, entries, folders = dynamic_section(native)
    # pyarrow's folder first: the repair keeps the entry the build wrote.
    assert entries[:2] == ["$ORIGIN/../pyarrow", "$ORIGIN/../tessmar.libs"], entries
    assert folders[:2] == [pyarrow, libs]

    allowed = allowed_system_libraries(platform_tag(wheel))
    origins = {}
    stray = []
    pending = [native]
    while pending:
        elf = pending.pop()
        needed, _, folders = dynamic_section(elf)
        for name in needed:
            where = next((f / name for f in folders if (f / name).exists()), None)
            if where is not None and where.parent == libs:
                origins[name] = "wheel"
                pending.append(where)
            elif where is not None and where.parent == pyarrow and elf == native:
                origins[name] = "pyarrow"
            elif name in allowed:
                origins[name] = "system"
            else:
                stray.append((elf.name, name, where))
    assert not stray, stray
    kinds = {kind: sorted(n for n, k in origins.items() if k == kind) for kind in ("wheel", "pyarrow")}
    assert {n.split("-")[0] for n in kinds["wheel"]} >= {"libxxhash", "libzstd", "libdeflate"}, origins
    assert "libarrow.so.2600" in kinds["pyarrow"], origins
    # Every file in tessmar.libs is one the extension needs.
    assert sorted(p.name for p in libs.iterdir()) == kinds["wheel"]


def test_wheel_runs_the_demo_in_a_fresh_environment(installed, tmp_path):
    env_dir, site = installed
    python = env_dir / "bin" / "python"
    # The demo alone, away from the source tree; no variables, isolated mode.
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    shutil.copy(ROOT / "examples" / "demo.py", run_dir / "demo.py")
    result = subprocess.run([str(python), "-I", "demo.py"], cwd=run_dir, env={}, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-4000:]
    assert "tessmar " in result.stdout

    # What the loader mapped: the module and the libraries of the wheel from
    # the environment, and no copy of those libraries from the system.
    probe = ("import pathlib, tessmar._native as n; print(n.__file__)\n"
             "print(pathlib.Path('/proc/self/maps').read_text())")
    where, *maps = subprocess.run([str(python), "-I", "-c", probe], cwd=run_dir, env={},
                                  capture_output=True, text=True, check=True).stdout.splitlines()
    assert pathlib.Path(where).is_relative_to(env_dir), where
    mapped = {pathlib.Path(line.split()[-1]).resolve() for line in maps if "/" in line and ".so" in line}
    vendored = sorted((site / "tessmar.libs").iterdir())
    assert vendored and set(vendored) <= mapped, sorted(mapped)
    assert site / "pyarrow" / "libarrow.so.2600" in mapped, sorted(mapped)
    system_copies = [p for p in mapped if not p.is_relative_to(env_dir)
                     and any(p.name.startswith(v.name.split("-")[0] + ".so") for v in vendored)]
    assert not system_copies, system_copies
