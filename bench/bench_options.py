"""Text options over Arrow streams, and the copy every call with properties pays.

Times `TextOptions.apply_arrow_reader` and then `limit_arrow_reader` (a row
limit above the stream's rows, so every batch passes through the limiting
reader) drained over 10,000 batches of 100 rows, against draining
`pa.RecordBatchReader.from_batches` over the same batches (goal: peer/ours at
least 0.5); and `__copy__` plus three attribute sets against `copy.copy` of a
12-field dataclass and three `setattr` (goal: peer/ours at least 1.0). Prints
peer/ours. Not a test: nothing here fails.
"""
import copy
import dataclasses
import sys

import pyarrow as pa

from tessmar._native import TextOptions

from _timing import fmt, interleaved, peer_row

BATCHES = 10_000
ROWS = 100


@dataclasses.dataclass
class Settings:
    name: str = "row"
    field: object = None
    filter: str = "true"
    select: str = "*"
    merge_by: str = "*"
    safe: bool = False
    batch_row_size: int = 35840
    max_row_size: int | None = None
    max_byte_size: int | None = None
    commit_row_size: int | None = None
    level: int = 6
    framing: bool = False


def main():
    print(f"Python {sys.version.split()[0]}; {BATCHES} batches of {ROWS} rows")
    batch = pa.record_batch({"a": pa.array(range(ROWS), pa.int64()), "b": pa.array([str(i) for i in range(ROWS)])})
    batches = [batch] * BATCHES
    options = TextOptions()
    options.max_row_size = BATCHES * ROWS * 2

    def ours():
        source = pa.RecordBatchReader.from_batches(batch.schema, batches)
        for _ in options.limit_arrow_reader(options.apply_arrow_reader(source)):
            pass

    def theirs():
        for _ in pa.RecordBatchReader.from_batches(batch.schema, batches):
            pass

    peer_row("apply then limit a 10,000-batch reader", ours, theirs, 0.5)

    base = TextOptions()
    plain = Settings()

    def copy_ours():
        made = base.__copy__()
        made.safe = True
        made.max_row_size = 10
        made.level = 3

    def copy_theirs():
        made = copy.copy(plain)
        made.safe = True
        made.max_row_size = 10
        made.level = 3

    t_ours, t_theirs = interleaved(copy_ours, copy_theirs, 20_000, 7)
    print(f"{'copy and three attribute sets':<34} {fmt(t_ours)} {fmt(t_theirs)} peer/ours {t_theirs / t_ours:6.2f} "
          f"(goal >= 1.0)", flush=True)


if __name__ == "__main__":
    main()
