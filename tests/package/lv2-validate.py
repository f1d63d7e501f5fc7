#!/usr/bin/env python3
"""Runs lv2_validate on the LV2 bundle's Turtle files and fails on any error that is not
one of the known ones below.

    lv2-validate.py <Overdeck.lv2> <plug-in URI>

Known errors:
- JUCE's own, which an empty JUCE 7.0.5 plug-in has as well: doap:maintainer and
  doap:release on a plug-in that is not declared a doap:Project, and the preset's
  undeclared, unlabelled <URI:Program> property.
- lv2:portProperty (lv2:enumeration, lv2:toggled) on the parameters: its domain is lv2:Port,
  but hosts read it on parameters to show a choice's names (JUCE's LV2 hosting does, see
  tests/host), so it stays.
Exit status 77 (skipped) when lv2_validate or sord_validate is missing.
"""
import glob
import re
import shutil
import subprocess
import sys

bundle, uri = sys.argv[1], sys.argv[2]

for tool in ("lv2_validate", "sord_validate"):
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} is not installed (scripts/install-deps.sh --with-tests installs lv2-dev and sordi)")
        sys.exit(77)

DOAP = "http://usefulinc.com/ns/doap#"
LV2 = "http://lv2plug.in/ns/lv2core#"
PARAMETERS = ("scaleRoot", "scaleClass", "nextChord", "rndAdjacent", "rndPivot", "sketchpadNode")

# (message, predicate, object) -> why it is accepted; None matches anything.
KNOWN = [
    ((f"Subject not in domain <{DOAP}Project>", f"{DOAP}maintainer", None), "JUCE"),
    ((f"Subject not in domain <{DOAP}Project>", f"{DOAP}release", None), "JUCE"),
    (("Use of undefined property", f"{uri}:Program", None), "JUCE"),
    ((f"Property <{uri}:Program> has no label", f"{uri}:Program", None), "JUCE"),
    ((f"Subject not in domain <{LV2}Port>", f"{LV2}portProperty", f"{LV2}enumeration"), "hosts read it"),
    ((f"Subject not in domain <{LV2}Port>", f"{LV2}portProperty", f"{LV2}toggled"), "hosts read it"),
]

files = sorted(glob.glob(f"{bundle}/*.ttl"))
if not files:
    sys.exit(f"no Turtle files in {bundle}")
run = subprocess.run(["lv2_validate", *files], capture_output=True, text=True)
output = run.stdout + run.stderr

summary = re.search(r"Found (\d+) errors among (\d+) files", output)
if not summary:
    print(output)
    sys.exit("lv2_validate printed no summary")

# An error is its message line and up to three indented lines: subject, predicate, object.
errors = []
for chunk in re.split(r"^error: ", output, flags=re.M)[1:]:
    lines = [line.strip() for line in chunk.splitlines()]
    message, rest = lines[0], [line for line in lines[1:4] if line]
    rest += [None] * (3 - len(rest))
    errors.append((message, *rest[:3]))

if len(errors) != int(summary.group(1)):
    print(output)
    sys.exit(f"read {len(errors)} errors, lv2_validate counted {summary.group(1)}")


def reason(error):
    message, subject, predicate, obj = error
    for (known_message, known_predicate, known_object), why in KNOWN:
        if message == known_message and predicate == known_predicate and known_object in (None, obj):
            if why == "hosts read it" and subject not in {f"{uri}:{p}" for p in PARAMETERS}:
                continue
            return why
    return None


unknown = 0
for error in errors:
    why = reason(error)
    unknown += why is None
    print(("known (" + why + ")" if why else "NEW") + ": " + " | ".join(str(part) for part in error))
print(summary.group(0))
sys.exit(1 if unknown else 0)
