#!/usr/bin/env bash
# Runs Ardour scenarios (Lua scripts for ardour7-lua) against the built bundles.
#
#   run-ardour-scenario.sh --vst3 <Overdeck.vst3> --lv2 <Overdeck.lv2> --lv2-uri <uri> \
#                          --work <folder> <scenario.lua>...
#
# For each scenario, in <folder>/<scenario name>/ (emptied first):
#   home/                 HOME for Ardour and the plug-in (Desktop/ for the plug-in's trace)
#   home/.vst3/           a copy of the VST3 bundle, scanned with Ardour's VST3 scanner
#   sessions/             where the scenario creates its sessions
#   ardour.log            everything ardour7-lua printed
#   block-taps/           per plug-in instance, the MIDI each processBlock call handed to
#                         Ardour and the thread that called it (OVERDECK_BLOCK_TAP); shown
#                         when the scenario fails
# A scenario may start further ardour7-lua processes itself (OVERDECK_ARDOUR_LUA); they
# inherit the same environment.
# LV2_PATH points at the built LV2 bundle's folder.
#
# A scenario passes when ardour7-lua exits 0 AND prints "OVERDECK-RESULT <name> PASS"
# (Lua errors do not change ardour7-lua's exit code). Exit codes: 0 all passed, 1 a
# scenario failed, 2 bad usage or broken setup, 77 Ardour is not installed (skipped).
set -u

ARDOUR_LUA=${ARDOUR_LUA:-ardour7-lua}
ARDOUR_LIB_DIR=${ARDOUR_LIB_DIR:-/usr/lib/ardour7}
VST3_SCANNER=${VST3_SCANNER:-$ARDOUR_LIB_DIR/ardour-vst3-scanner}
SCENARIO_TIMEOUT=${SCENARIO_TIMEOUT:-300}

here=$(cd "$(dirname "$0")" && pwd)
vst3= lv2= lv2_uri= work=
scenarios=()
while [ $# -gt 0 ]; do
  case "$1" in
    --vst3) vst3=$2; shift 2 ;;
    --lv2) lv2=$2; shift 2 ;;
    --lv2-uri) lv2_uri=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done
if [ -z "$vst3" ] || [ -z "$lv2" ] || [ -z "$lv2_uri" ] || [ -z "$work" ] || [ ${#scenarios[@]} -eq 0 ]; then
  echo "usage: $0 --vst3 <bundle> --lv2 <bundle> --lv2-uri <uri> --work <folder> <scenario.lua>..." >&2
  exit 2
fi

if ! command -v "$ARDOUR_LUA" > /dev/null || [ ! -x "$VST3_SCANNER" ]; then
  echo "SKIP: $ARDOUR_LUA or $VST3_SCANNER not installed"
  exit 77
fi
for bundle in "$vst3" "$lv2"; do
  if [ ! -d "$bundle" ]; then echo "bundle not built: $bundle" >&2; exit 2; fi
done
vst3=$(cd "$vst3" && pwd)
lv2=$(cd "$lv2" && pwd)

# Ardour lists a VST3 under the name its scanner read from the bundle's factory.
vst3_name=$(basename "$vst3" .vst3)

failed=0
for scenario in "${scenarios[@]}"; do
  scenario=$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")
  name=$(basename "$scenario" .lua)
  dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir/home/Desktop" "$dir/home/.vst3" "$dir/sessions" "$dir/block-taps"
  home=$dir/home

  # Ardour reuses a scanner cache only when it is newer than the module, so keep the
  # bundle's own times (cp -a) rather than giving the copy a fresh time.
  cp -a "$vst3" "$home/.vst3/"
  if ! HOME=$home LD_LIBRARY_PATH=$ARDOUR_LIB_DIR "$VST3_SCANNER" -f -q "$home/.vst3/$(basename "$vst3")" \
       > "$dir/vst3-scan.log" 2>&1; then
    echo "[$name] FAIL: VST3 scan failed"; cat "$dir/vst3-scan.log"; failed=1; continue
  fi

  echo "[$name] ardour7-lua $scenario"
  # With DISPLAY unset the plug-in's GUI library tries display :0, i.e. whatever X server
  # another job runs there, and the process dies when that server goes away. A display
  # name that cannot be opened keeps the plug-in headless.
  DISPLAY=:overdeck-headless \
  HOME=$home \
  LV2_PATH=$(dirname "$lv2") \
  OVERDECK_ARDOUR_LIB=$here/lib/overdeck.lua \
  OVERDECK_ARDOUR_LUA=$ARDOUR_LUA \
  OVERDECK_ARDOUR_WORK=$dir/sessions \
  OVERDECK_LV2_URI=$lv2_uri \
  OVERDECK_VST3_NAME=$vst3_name \
  OVERDECK_SCENARIO=$name \
  OVERDECK_BLOCK_TAP=$dir/block-taps \
    timeout --kill-after=10 "$SCENARIO_TIMEOUT" "$ARDOUR_LUA" "$scenario" < /dev/null > "$dir/ardour.log" 2>&1
  rc=$?
  cat "$dir/ardour.log"

  if [ $rc -ne 0 ]; then
    echo "[$name] FAIL: ardour7-lua exited with $rc"; failed=1
  elif ! grep -qx "OVERDECK-RESULT $name PASS" "$dir/ardour.log"; then
    echo "[$name] FAIL: no PASS result line (Lua error before od.run finished?)"; failed=1
  else
    echo "[$name] PASS"
    continue
  fi
  for tap in "$dir"/block-taps/*.txt; do
    [ -f "$tap" ] || continue
    echo "--- $(basename "$tap") (thread A made the processor)"
    cat "$tap"
  done
done
exit $failed
