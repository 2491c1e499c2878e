"""Ratios of medians for the benchmark's tables, where they mean something:
a median under MEASURABLE seconds is mostly the start of a process and the
machine's noise (two runs of 9 to 15 ms once gave a rerun ratio of 34x),
so a ratio with one is not printed."""

MEASURABLE = 0.050


def ratio(a, b, width=0):
    """a / b as "1.23x", or "-" where either median is under MEASURABLE."""
    text = f"{a / b:.2f}x" if min(a, b) >= MEASURABLE else "-"
    return f"{text:>{width}}"
