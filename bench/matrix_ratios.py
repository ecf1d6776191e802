#!/usr/bin/env python3
"""Pairs the runs of `host_bench --matrix` round by round.

Usage: bench/matrix_ratios.py FILE NAME0 NAME1 [NAME2 ...]

For every cell (voices, patch, first note): the ratio build 0 / build i of each round, as median
(lower quartile - upper quartile). Then, per build, the ratio of each range over the lowest one
(e.g. 16 voices from 84 over 16 voices from 24), paired within each round the same way.
"""
import collections
import statistics
import sys


def quartiles(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 4], statistics.median(xs), xs[(3 * n) // 4]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    names = sys.argv[2:]
    runs = collections.defaultdict(dict)  # cell -> {(round, build): % of one core}
    cells = []
    with open(sys.argv[1]) as f:
        for line in f:
            p = line.split()
            if len(p) != 6:
                continue
            cell = (int(p[2]), p[3], int(p[4]))
            runs[cell][(int(p[0]), int(p[1]))] = float(p[5])
            if cell not in cells:
                cells.append(cell)

    def paired(a, i, b, j):
        rounds = {r for r, _ in runs[a]} & {r for r, _ in runs[b]}
        return [runs[a][(r, i)] / runs[b][(r, j)] for r in sorted(rounds)
                if (r, i) in runs[a] and (r, j) in runs[b] and runs[b][(r, j)] > 0]

    def text(xs):
        lo, med, hi = quartiles(xs)
        return "%.2f (%.2f-%.2f)" % (med, lo, hi)

    print("%-20s" % "cell" + "".join("%24s" % ("%s/%s" % (names[0], n)) for n in names[1:]))
    for c in cells:
        print("%-20s" % ("%2d %-7s %3d" % c) + "".join("%24s" % text(paired(c, 0, c, b))
                                                       for b in range(1, len(names))))
    print()
    lowest = min(c[2] for c in cells)
    for c in cells:
        if c[2] == lowest or (c[0], c[1], lowest) not in runs:
            continue
        base = (c[0], c[1], lowest)
        print("%-20s" % ("%2d %s %d/%d" % (c[0], c[1], c[2], lowest)) +
              "".join("%28s" % ("%s %s" % (names[b], text(paired(c, b, base, b))))
                      for b in range(len(names))))


if __name__ == "__main__":
    main()
