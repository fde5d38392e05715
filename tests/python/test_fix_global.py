"""The process default FIX registry. Each case runs in a fresh interpreter with
HOME and TESSMAR_FIX_REGISTRY set by the test, so nothing of the developer's
own configuration is read and the once-only default starts unresolved."""

import json
import os
import subprocess
import sys
import textwrap

import pytest


def run(code, home, variable=None, *, drop_home=False):
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "USERPROFILE", "TESSMAR_FIX_REGISTRY")}
    if not drop_home:
        env["HOME"] = str(home)
    if variable is not None:
        env["TESSMAR_FIX_REGISTRY"] = variable
    prelude = "import json, threading\nimport tessmar\nfrom tessmar import _native as n\n"
    out = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, env=env, check=False
    )
    assert out.returncode == 0, out.stderr.decode()
    return json.loads(out.stdout)


RESOLVE = """
try:
    r = n.global_registry()
    print(json.dumps({"fresh": r == n.FixRegistry(), "same": r == n.global_registry()}))
except ValueError as e:
    print(json.dumps({"error": str(e)}))
"""


@pytest.mark.parametrize(
    "case",
    ["unset", "no home", "no config folder", "missing", "file", "s3", "empty", "not utf-8"],
)
def test_resolution_from_the_environment(tmp_path, case):
    home = tmp_path / "home"
    home.mkdir()
    plain = tmp_path / "plain"
    plain.write_text("x")
    missing = tmp_path / "missing"
    if case == "no config folder":
        (home / ".config").mkdir()
    variable = {
        "missing": str(missing),
        "file": plain.as_uri(),
        "s3": "s3://bucket/registry",
        "empty": "",
        "not utf-8": os.fsdecode(b"\xffA"),
    }.get(case)
    answer = run(RESOLVE, home, variable, drop_home=case == "no home")
    expected = {
        "missing": f'expected a fix registry folder at "{missing.as_uri()}", got nothing',
        "file": f'expected a fix registry folder at "{plain.as_uri()}", got nothing',
        "s3": 'expected a storage backend at "scheme s3", got nothing',
        "not utf-8": 'invalid text data at byte 0: expected UTF-8 in TESSMAR_FIX_REGISTRY, got "\\xFFA"',
    }
    if case in expected:
        assert answer == {"error": expected[case]}
    elif case == "empty":
        assert "error" in answer and answer["error"]
    else:
        assert answer == {"fresh": True, "same": True}
        # The configuration folder is read, never created.
        assert not (home / ".config" / "fix").exists()
        assert (home / ".config").exists() == (case == "no config folder")


def test_a_failed_resolution_is_not_kept(tmp_path):
    missing = tmp_path / "missing"
    code = f"""
    import os
    answers = []
    try:
        n.global_registry()
    except ValueError as e:
        answers.append(str(e))
    del os.environ["TESSMAR_FIX_REGISTRY"]
    answers.append(n.global_registry() == n.FixRegistry())
    print(json.dumps(answers))
    """
    first, fresh = run(code, tmp_path, str(missing))
    assert first.startswith("expected a fix registry folder") and fresh is True


def test_install_before_resolution_installs_a_copy(tmp_path):
    code = """
    mine = n.FixRegistry()
    mine.set_codeset("sides", [{"value": "1", "name": "Buy"}])
    n.install_global_registry(mine)
    mine.set_codeset("sides", [{"value": "2", "name": "Sell"}])
    held = n.global_registry()
    errors = []
    for registry in (n.FixRegistry(), held):
        try:
            n.install_global_registry(registry)
        except ValueError as e:
            errors.append(str(e))
    print(json.dumps({
        "codes": [c["name"] for c in held.codeset("sides")],
        "errors": errors,
        "still": [c["name"] for c in n.global_registry().codeset("sides")],
    }))
    """
    answer = run(code, tmp_path)
    conflict = "expected to create a fix registry at \"the process default, already resolved\", got an existing fix registry"
    assert answer == {"codes": ["Buy"], "errors": [conflict, conflict], "still": ["Buy"]}


def test_install_after_resolution_is_refused(tmp_path):
    code = """
    first = n.global_registry()
    try:
        n.install_global_registry(n.FixRegistry())
        print(json.dumps("installed"))
    except ValueError as e:
        print(json.dumps([str(e), n.global_registry() == first]))
    """
    text, unchanged = run(code, tmp_path)
    assert text.startswith("expected to create a fix registry") and unchanged is True


def test_the_shared_default_refuses_every_change(tmp_path):
    code = """
    registry = n.global_registry()
    before = registry.stable_hash()
    shared = "this registry is shared with a message or installed as the process default; build a new one"
    field = tessmar.Field("Quote", tessmar.DataType("float64"), metadata={"FIX:tag": "65098"})
    changes = {
        "insert": lambda: registry.insert(field),
        "update": lambda: registry.update(field),
        "remove": lambda: registry.remove(52),
        "remove_by_id": lambda: registry.remove_by_id(1),
        "set_codeset": lambda: registry.set_codeset("sides", [{"value": "1", "name": "Buy"}]),
        "merge_codeset": lambda: registry.merge_codeset("sides", [{"value": "1", "name": "Buy"}]),
        "remove_codeset": lambda: registry.remove_codeset("msgcatcodeset"),
    }
    refused = {}
    for name, change in changes.items():
        try:
            change()
            refused[name] = "changed"
        except ValueError as e:
            refused[name] = str(e) == shared
    print(json.dumps({"refused": refused, "unchanged": registry.stable_hash() == before}))
    """
    answer = run(code, tmp_path)
    assert answer["unchanged"] is True
    assert answer["refused"] == {name: True for name in answer["refused"]}


def test_threads_racing_load_and_install_agree(tmp_path):
    # Each installer marks its registry; every thread must end up with the one
    # registry that won, and a winning installation is the one held.
    code = """
    barrier = threading.Barrier(8)
    seen, installed = [], []
    def mark(registry):
        codes = registry.get_codeset("mark")
        return None if codes is None else codes[0]["value"]
    def load():
        barrier.wait()
        seen.append(mark(n.global_registry()))
    def install(i):
        mine = n.FixRegistry()
        mine.set_codeset("mark", [{"value": str(i), "name": "Mark"}])
        barrier.wait()
        try:
            n.install_global_registry(mine)
            installed.append(str(i))
        except ValueError:
            pass
    threads = [threading.Thread(target=load) if i % 2 else threading.Thread(target=install, args=(i,))
               for i in range(8)]
    for t in threads: t.start()
    for t in threads: t.join()
    print(json.dumps({"installed": installed, "seen": seen, "final": mark(n.global_registry())}))
    """
    answer = run(code, tmp_path)
    assert len(answer["installed"]) <= 1 and len(answer["seen"]) == 4
    assert answer["final"] == (answer["installed"][0] if answer["installed"] else None)
    assert set(answer["seen"]) == {answer["final"]}


def test_fix_schema_tags(native):
    tags = native.fix_schema_tags()
    assert len(tags) == 127 == len(set(tags))
    assert tags[:3] == [65003, 65062, 65063] and tags[-3:] == [10, 65049, 65027]
    assert tags.index(8) == 23 and 65026 not in tags


@pytest.mark.parametrize("value", [None, 3, "registry"])
def test_install_takes_only_a_registry(native, value):
    # Refused by the conversion, before the process default is touched.
    with pytest.raises(TypeError, match="^argument 'registry': expected a FixRegistry, got "):
        native.install_global_registry(value)
