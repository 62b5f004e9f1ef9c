"""Sizes as the benchmark scripts take them on their command lines and write them in reports."""

import argparse
import re


def parse_size(text):
    """Bytes, or with a K, M or G suffix (binary units, an optional B or iB after it)."""
    match = re.fullmatch(r"\s*(\d+)\s*([KMGkmg]?)(i?B)?\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text}")
    return int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]


def human(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} bytes"
