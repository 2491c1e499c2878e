"""Ratios of medians for the benchmark's tables, where they mean something.
The small benchmark (sizes divided, a couple of rounds, as CI runs it) sets
BENCH_MIN_MEDIAN: there a median under 50 ms is mostly the start of a
process and the machine's noise (two runs of 9 to 15 ms once gave a rerun
ratio of 34x), so a ratio with one is not printed. At full size the medians
of ten rounds in turn are compared whatever their size."""

import os

MIN_MEDIAN = float(os.environ.get("BENCH_MIN_MEDIAN", "0"))


def ratio(a, b, width=0):
    """a / b as "1.23x", or "-" where either median is under MIN_MEDIAN."""
    text = f"{a / b:.2f}x" if min(a, b) >= MIN_MEDIAN and b > 0 else "-"
    return f"{text:>{width}}"
