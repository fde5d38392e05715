"""The row tests' peers: the FIX 4.4 dictionary and simplefix's frames.

    rows_peer.py dictionary PATH      the QuickFIX FIX 4.4 data dictionary as a
                                      ZIdudi document (exit 2 when it cannot be had)
    rows_peer.py frames PATH [COUNT]  COUNT frames (1,000 by default) of twenty
                                      message types that simplefix encodes, one a line
    rows_peer.py parse PATH           seconds simplefix's FixParser takes to parse
                                      every frame of PATH into FixMessage objects
"""
import importlib.util
import pathlib
import random
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[3]


def frame_peer():
    spec = importlib.util.spec_from_file_location("frame_peer", ROOT / "src" / "fix" / "build" / "frame_peer.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    command, path = sys.argv[1], pathlib.Path(sys.argv[2])
    if command == "dictionary":
        sys.path.insert(0, str(ROOT / "tests" / "python"))
        import zidudi_peers

        try:
            document, _ = zidudi_peers.zidudi_document("FIX44.xml")
        except FileNotFoundError:
            sys.exit(2)
        path.write_text(document)
    elif command == "frames":
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
        peer = frame_peer()
        rng = random.Random(137)
        with open(path, "wb") as out:
            for index in range(count):
                out.write(peer.frame(rng, index) + b"\n")
    elif command == "parse":
        import simplefix

        lines = path.read_bytes().splitlines()
        start = time.perf_counter()
        for line in lines:
            parser = simplefix.FixParser()
            parser.append_buffer(line)
            parser.get_message()
        print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
