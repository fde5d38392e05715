"""The frame tests' peer: simplefix writes tag=value frames and reads ours.

    frame_peer.py write PATH      1,000 frames of 20 message types, one a line
    frame_peer.py check PATH      reads the frames a line each and prints the
                                  (tag, value) pairs simplefix parses, one
                                  frame a line, pairs joined by "|"
"""
import random
import sys

import simplefix

TYPES = ["D", "8", "F", "G", "9", "0", "1", "2", "3", "4", "5", "A", "V", "W", "X", "R", "S", "AE", "AB", "j"]
TEXT = "ABCXYZ0123456789.-/ "


def text(rng, low=1, high=8):
    return "".join(rng.choice(TEXT) for _ in range(rng.randint(low, high))).strip() or "Z"


def frame(rng, index):
    msg = simplefix.FixMessage()
    msg.append_pair(8, "FIX.4.4", header=True)
    msg.append_pair(35, TYPES[index % len(TYPES)], header=True)
    msg.append_pair(49, text(rng), header=True)
    msg.append_pair(56, text(rng), header=True)
    msg.append_pair(34, rng.randint(1, 10**6), header=True)
    body = [(11, lambda: text(rng)), (55, lambda: text(rng)), (58, lambda: text(rng, 1, 20)),
            # Prices in their shortest spelling: a typed decimal re-emits no trailing zero.
            (44, lambda: "%d.%d%d" % (rng.randint(0, 10**6), rng.randint(0, 9), rng.randint(1, 9))),
            (38, lambda: str(rng.randint(1, 10**5))), (5001, lambda: text(rng))]
    for tag, make in rng.sample(body, rng.randint(1, len(body))):
        msg.append_pair(tag, make())
    parties = rng.randint(0, 3)
    if parties:
        msg.append_pair(453, parties)
        for at in range(parties):
            msg.append_pair(448, "P%d-%s" % (at, text(rng, 1, 4)))
            msg.append_pair(447, rng.choice("DCB"))
            msg.append_pair(452, rng.randint(1, 99))
    return msg.encode()


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "write":
        rng = random.Random(137)
        with open(path, "wb") as out:
            for index in range(1000):
                out.write(frame(rng, index) + b"\n")
        return
    with open(path, "rb") as lines:
        for line in lines:
            parser = simplefix.FixParser()
            parser.append_buffer(line.rstrip(b"\n"))
            parsed = parser.get_message()
            if parsed is None:
                print("unparsed")
                continue
            print("|".join("%d=%s" % (int(tag), value.decode("utf-8", "replace")) for tag, value in parsed.pairs))


if __name__ == "__main__":
    main()
