"""FIX 4.4 frames into Arrow record batches of fix_schema and back, against simplefix.

simplefix writes 100,000 frames of twenty message types; bench/fix_rows_bench.cc
splits, builds, formats and batches them against the QuickFIX FIX 4.4
dictionary (goal: at least 20x simplefix's FixParser parsing the same bytes
into FixMessage objects), reads the batches back into messages (goal: at least
20x the same peer), and reads them through the batch stream on 4 workers
against 1 (goal: at least 2.5x). One run, ratios printed beside the goals.
Not a test: nothing here fails.
"""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
PEER = ROOT / "src" / "fix" / "schema" / "rows_peer.py"
BENCH = ROOT / "build" / "py" / "tessmar_bench_fix_rows"
FRAMES = 100_000


def peer(*arguments):
    return subprocess.run([sys.executable, str(PEER), *arguments], capture_output=True, text=True)


def main():
    if not BENCH.exists():
        print("bench_fix_rows: build/py/tessmar_bench_fix_rows is not built")
        return
    with tempfile.TemporaryDirectory() as scratch:
        dictionary = pathlib.Path(scratch) / "FIX44.xml"
        frames = pathlib.Path(scratch) / "frames.txt"
        if peer("dictionary", str(dictionary)).returncode != 0:
            print("bench_fix_rows: the QuickFIX FIX 4.4 dictionary could not be had")
            return
        peer("frames", str(frames), str(FRAMES)).check_returncode()
        theirs = min(float(peer("parse", str(frames)).stdout) for _ in range(3))
        run = subprocess.run([str(BENCH), str(dictionary), str(frames)], capture_output=True, text=True)
        if run.returncode != 0:
            print("bench_fix_rows:", run.stderr.strip())
            return
        to_batches, to_messages, one, four, building, formatting, batching = (
            float(line) for line in run.stdout.split())
    print(f"FIX rows, {FRAMES:,} FIX 4.4 frames (simplefix FixParser: {theirs:.3f} s)")
    print(f"  frames -> batches       {to_batches:8.3f} s   peer/ours {theirs / to_batches:6.2f}   goal >= 20")
    print(f"    of which: build {building:.3f} s, format {formatting:.3f} s, batch {batching:.3f} s")
    print(f"  batches -> messages     {to_messages:8.3f} s   peer/ours {theirs / to_messages:6.2f}   goal >= 20")
    print(f"  batch stream 4 workers  {four:8.3f} s   1/4 workers {one / four:6.2f}   goal >= 2.5")


if __name__ == "__main__":
    main()
