#!/usr/bin/env python3
"""Rewrites the scale points of enumerated LV2 parameters in plain units.

JUCE 7.0.5 writes each choice's scale point as a normalised value (0..1) while the
parameter's range is 0..max in plain units, so hosts show the wrong choice names.
A choice's plain value is its index: round(normalised * max).
"""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8").read()

def fix_block(block):
    if "lv2:enumeration" not in block:
        return block
    maximum = re.search(r"lv2:maximum\s+([-0-9.e]+)", block)
    if not maximum:
        return block
    top = float(maximum.group(1))
    if top <= 1:
        return block
    return re.sub(r"(rdf:value\s+)([-0-9.e]+)",
                  lambda m: m.group(1) + str(int(round(float(m.group(2)) * top))), block)

# Parameter descriptions are separated by blank lines.
blocks = text.split("\n\n")
open(path, "w", encoding="utf-8").write("\n\n".join(fix_block(b) for b in blocks))
