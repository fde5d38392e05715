"""Media types from names, MIME hashes and dataclass rows against the standard library and xxhash.

`MediaType.from_path` over 10,000 file names against `mimetypes.guess_type`
(goal: peer/ours at least 3), `MimeType.stable_hash` against
`xxhash.xxh3_64_intdigest` of the essence (goal 0.8), and `Scalar.from_` of
100,000 dataclass rows against `dataclasses.asdict` (goal 1.0). Prints
peer/ours. Not a test: nothing here fails.
"""
import dataclasses
import mimetypes

import xxhash

from tessmar import MediaType, MimeType, Scalar

from _timing import peer_row as row

EXTENSIONS = ["json", "csv", "parquet", "txt", "json.gz", "csv.zst", "tar.gz", "png", "xml", "bin"]
NAMES = [f"data/part-{k:05d}.{EXTENSIONS[k % len(EXTENSIONS)]}" for k in range(10_000)]
MIMES = [MimeType.CSV, MimeType.JSON, MimeType("application/vnd.example+json"), MimeType.PARQUET] * 2_500
ESSENCES = [str(m).encode() for m in MIMES]


@dataclasses.dataclass
class Row:
    id: int
    name: str
    price: float
    ok: bool


ROWS = [Row(k, f"item{k}", k * 0.5, k % 2 == 0) for k in range(100_000)]
mimetypes.init()


def main():
    row("MediaType.from_path x10k", lambda: [MediaType.from_path(n) for n in NAMES],
        lambda: [mimetypes.guess_type(n) for n in NAMES], 3)
    row("MimeType.stable_hash x10k", lambda: [m.stable_hash() for m in MIMES],
        lambda: [xxhash.xxh3_64_intdigest(e) for e in ESSENCES], 0.8)
    row("Scalar(dataclass) x100k", lambda: [Scalar.from_(r) for r in ROWS],
        lambda: [dataclasses.asdict(r) for r in ROWS], 1.0)


if __name__ == "__main__":
    main()
