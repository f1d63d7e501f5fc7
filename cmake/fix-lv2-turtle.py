#!/usr/bin/env python3
"""Mends the Turtle files that JUCE 7.0.5 writes into the LV2 bundle:

    fix-lv2-turtle.py <Overdeck.lv2>

dsp.ttl: JUCE writes each choice's scale point as a normalised value (0..1) while the
parameter's range is 0..max in plain units, so hosts show the wrong choice names. A
choice's plain value is its index: round(normalised * max).

ui.ttl: JUCE lists ui:noUserResize (a feature) as extension data and opts:interface
(extension data) as an optional feature. Both stay listed where they belong
(ui:noUserResize as an optional feature, opts:interface as extension data).
"""
import re
import sys
from pathlib import Path

bundle = Path(sys.argv[1])


def fix_scale_points(block):
    if "lv2:enumeration" not in block:
        return block
    maximum = re.search(r"lv2:maximum\s+([-0-9.e]+)", block)
    if not maximum:
        return block
    top = float(maximum.group(1))
    values = [float(v) for v in re.findall(r"rdf:value\s+([-0-9.e]+)", block)]
    # Plain already (the file was mended before): leave it.
    if top <= 1 or max(values, default=0) > 1:
        return block
    return re.sub(r"(rdf:value\s+)([-0-9.e]+)",
                  lambda m: m.group(1) + str(int(round(float(m.group(2)) * top))), block)


# Objects that the LV2 specifications do not allow for a predicate of the UI.
MISPLACED = {
    "lv2:extensionData": {"ui:noUserResize"},
    "lv2:optionalFeature": {"opts:interface"},
}


def drop_misplaced(text):
    def rewrite(match):
        predicate, objects, end = match.group(1), match.group(2), match.group(3)
        kept = [o.strip() for o in objects.split(",") if o.strip() not in MISPLACED[predicate]]
        if not kept:
            sys.exit(f"{predicate} would be left empty in ui.ttl")
        return "\t" + predicate + "\n\t\t" + " ,\n\t\t".join(kept) + " " + end

    pattern = r"\t(" + "|".join(re.escape(p) for p in MISPLACED) + r")\s+([^;.]+?)\s*([;.])"
    return re.sub(pattern, rewrite, text)


dsp = bundle / "dsp.ttl"
# Parameter descriptions are separated by blank lines.
blocks = dsp.read_text(encoding="utf-8").split("\n\n")
dsp.write_text("\n\n".join(fix_scale_points(b) for b in blocks), encoding="utf-8")

ui = bundle / "ui.ttl"
if ui.exists():
    ui.write_text(drop_misplaced(ui.read_text(encoding="utf-8")), encoding="utf-8")
