"""The market-line fixture the C++ market-operation tests read is what
tools/fix_market_lines.py makes simplefix write (the fuzz seeds too), and each line reads back
through simplefix with its own BodyLength and CheckSum."""

import importlib.util
from pathlib import Path

import simplefix

TOOL = Path(__file__).resolve().parents[2] / "tools" / "fix_market_lines.py"


def writer():
    spec = importlib.util.spec_from_file_location("fix_market_lines", TOOL)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_fixture_is_what_simplefix_writes():
    module = writer()
    assert module.FIXTURE.read_bytes() == module.lines(), "run tools/fix_market_lines.py to rewrite the fixture"
    for name, seed in module.seeds().items():
        assert (module.SEEDS / name).read_bytes() == seed, name


def test_lines_read_back_with_their_message_types():
    module = writer()
    parser = simplefix.FixParser()
    types = []
    for line in module.FIXTURE.read_bytes().splitlines():
        parser.append_buffer(line)
        message = parser.get_message()
        assert message is not None, line
        types.append(message.get(35).decode())
    assert types == [msgtype for msgtype, _, _ in module.MESSAGES]
