"""Cases for the C++ tests, answered by Python: `regex` mode for the byte
matcher (by `re`), `repair` mode for the repair of broken UTF-8.

`regex` generates patterns of the syntax both engines share over generated UTF-8
lines and prints one case per line:

    <pattern hex> <line hex> <whole-only 0|1> F <n> <start end>... I <n> <start end>...

F holds the first match (`re.search`) as byte spans, the whole match then one
span per group (-1 -1 for a group that took no part); it is empty when there
is no match. I holds the whole spans of the successive non-overlapping
matches, where an empty match touching the end of the previous match is not
reported and the search moves on by one character. Our `\\z` is written `\\Z`
for `re`.

`repair` prints random byte strings with their repair, `bytes.decode("utf-8")`
with every broken byte read as windows-1252 (its unassigned bytes as U+FFFD):

    <bytes hex> <text hex> <count of broken bytes>

`decimal` prints generated decimal notations of a FIX log (blanks around, a
sign, digit groups split by " ", "'", "," or "_", a point, an exponent, long
fractions and 38-digit values) with the exact value `decimal` gives them,
truncated toward zero at 18 places and written as a count of 10^-18 units, or
the refusal where the value does not fit 38 digits:

    <text hex> ok <units>
    <text hex> err <message>

Usage: python_oracle.py regex|repair|decimal [count] [seed].
"""

from __future__ import annotations

import codecs
import decimal
import random
import re
import sys

ALPHABET = ["a", "b", "c", "A", "B", "1", "2", "_", " ", "-", "é", "É", "€", "\n"]


class Gen:
    def __init__(self, rng: random.Random) -> None:
        self.rng = rng
        self.groups = 0
        # Set when a repeated part can match empty: the engines then agree on
        # the whole match only.
        self.whole_only = False

    def atom(self, depth: int) -> tuple[str, bool]:
        """Pattern text and whether it can match empty."""
        r = self.rng.random()
        if depth > 2 or r < 0.35:
            return self.rng.choice(["a", "b", "c", "é", "1", "-", "\\-", " ", "€"]), False
        if r < 0.45:
            return self.rng.choice(["[abc]", "[^a]", "[a-c]", "[^\\n]", "[é1]", "\\d", "\\w", "\\s", "[^é]"]), False
        if r < 0.52:
            return ".", False
        if r < 0.58:
            return self.rng.choice(["^", "$", "\\A", "\\z"]), True
        if r < 0.80:
            self.groups += 1
            name = f"g{self.groups}"
            inner, empty = self.alternation(depth + 1)
            return f"(?P<{name}>{inner})", empty
        inner, empty = self.alternation(depth + 1)
        return f"(?:{inner})", empty

    def piece(self, depth: int) -> tuple[str, bool]:
        text, empty = self.atom(depth)
        # A repeated part that can match empty is left out: there the
        # backtracking engine and a thread pass may end the loop differently.
        if empty or self.rng.random() < 0.6:
            return text, empty
        op, can_be_empty = self.rng.choice(
            [("*", True), ("+", False), ("?", True), ("{2}", False), ("{1,3}", False), ("{0,2}", True)]
        )
        if self.rng.random() < 0.3:
            op += "?"
        return text + op, can_be_empty

    def concat(self, depth: int) -> tuple[str, bool]:
        parts = [self.piece(depth) for _ in range(self.rng.randint(1, 3))]
        return "".join(p for p, _ in parts), all(e for _, e in parts)

    def alternation(self, depth: int) -> tuple[str, bool]:
        branches = [self.concat(depth) for _ in range(self.rng.choice([1, 1, 2, 3]))]
        return "|".join(b for b, _ in branches), any(e for _, e in branches)


def byte_offsets(text: str) -> list[int]:
    offsets = [0]
    for ch in text:
        offsets.append(offsets[-1] + len(ch.encode()))
    return offsets


def spans(match: re.Match[str], at: list[int], whole_only: bool) -> list[tuple[int, int]]:
    count = 1 if whole_only else (match.re.groups + 1)
    out = []
    for g in range(count):
        s, e = match.span(g)
        out.append((-1, -1) if s < 0 else (at[s], at[e]))
    return out


def iterate(compiled: re.Pattern[str], line: str, at: list[int]) -> list[tuple[int, int]]:
    out: list[tuple[int, int]] = []
    pos = 0
    last_end = None
    while pos <= len(line):
        m = compiled.search(line, pos)
        if m is None:
            break
        s, e = m.span()
        if s == e and last_end is not None and s == last_end:
            if s >= len(line):
                break
            pos = s + 1
            last_end = None
            continue
        out.append((at[s], at[e]))
        last_end = e
        pos = e
    return out


def repair(count: int, rng: random.Random) -> None:
    broken = 0

    def cp1252(err: UnicodeDecodeError) -> tuple[str, int]:
        nonlocal broken
        bad = err.object[err.start : err.end]
        broken += len(bad)
        return "".join(bytes([b]).decode("cp1252", errors="replace") for b in bad), err.end

    codecs.register_error("tessmar_cp1252", cp1252)
    pieces = [b"a", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\x80", b"\x81", b"\xe2\x82", b"\xed\xa0\x80"]
    for _ in range(count):
        if rng.random() < 0.5:
            raw = bytes(rng.randrange(256) for _ in range(rng.randint(0, 16)))
        else:
            raw = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 8)))
        broken = 0
        text = raw.decode("utf-8", errors="tessmar_cp1252")
        print(raw.hex() or "-", text.encode().hex() or "-", broken)


def decimal_notation(rng: random.Random) -> tuple[str, str]:
    """A notation and its answer ("ok <units>" or "err <message>")."""
    sign = rng.choice(["", "", "-", "+"])
    int_digits = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 1, 1, 2, 3, 5, 12, 20, 21, 38, 39])))
    frac = None
    if rng.random() < 0.6 or not int_digits:
        frac = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 1, 2, 9, 18, 19, 25, 40])))
        if not int_digits and not frac:
            frac = "5"
    exponent = None
    if rng.random() < 0.3:
        exponent = rng.choice([0, 1, -1, 2, 18, 20, 21, -18, -19, -40, 38, 39, -2147483647, 2147483647])
    # Digit groups of the integer part.
    body = ""
    for i, c in enumerate(int_digits):
        body += c
        if rng.random() < 0.15 and (i + 1 < len(int_digits) or frac is None):
            body += rng.choice([" ", "'", ",", "_"]) * rng.choice([1, 1, 2])
    if frac is not None:
        body += "." + frac
    if exponent is not None:
        body += rng.choice(["e", "E"]) + (rng.choice(["", "+"]) if exponent >= 0 else "") + str(exponent)
    text = rng.choice(["", " ", "\t"]) + sign + body + rng.choice(["", " ", "  \r\n"])

    # The counted digits: 38 significant digits, further fraction digits dropped
    # (truncation toward zero), a 39th integer digit refused.
    significant = int_digits.lstrip("0")
    if len(significant) > 38:
        return text, "err expected at most 38 digits"
    counted = 0
    mantissa_digits = len(significant)
    for c in frac or "":
        if mantissa_digits == 0 and c == "0":
            counted += 1
            continue
        if mantissa_digits >= 38:
            break
        mantissa_digits += 1
        counted += 1
    if (exponent or 0) + 18 - counted >= 39:
        return text, "err expected at most 38 digits"
    context = decimal.Context(prec=500, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)
    value = decimal.Decimal(f"{sign}{int_digits or '0'}.{frac or '0'}E{exponent or 0}")
    units = int(value.scaleb(18, context).to_integral_value(rounding=decimal.ROUND_DOWN, context=context))
    if abs(units) > 10**38 - 1:
        return text, "err expected at most 38 digits"
    return text, f"ok {units}"


def main() -> None:
    mode = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 68)
    if mode == "repair":
        repair(count, rng)
        return
    if mode == "decimal":
        for _ in range(count):
            text, answer = decimal_notation(rng)
            print(text.encode().hex() or "-", answer)
        return
    for _ in range(count):
        gen = Gen(rng)
        pattern, _ = gen.alternation(0)
        flags = rng.choice(["", "", "", "(?s)", "(?i)"])
        pattern = flags + pattern
        line = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))).rstrip("\n")
        if flags == "(?i)" and ("\\w" in pattern or "\\s" in pattern):
            continue
        compiled = re.compile(pattern.replace("\\z", "\\Z"))
        at = byte_offsets(line)
        first = compiled.search(line)
        found = [] if first is None else spans(first, at, gen.whole_only)
        matches = iterate(compiled, line, at)
        fields = [pattern.encode().hex() or "-", line.encode().hex() or "-", "1" if gen.whole_only else "0"]
        fields += ["F", str(len(found))] + [f"{s} {e}" for s, e in found]
        fields += ["I", str(len(matches))] + [f"{s} {e}" for s, e in matches]
        print(" ".join(fields))


if __name__ == "__main__":
    main()
