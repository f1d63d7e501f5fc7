#!/usr/bin/env bash
# Opens the plug-in's UI in a real GTK host, the way a Linux user would: jalv.gtk3 loads
# the LV2 bundle from an installed layout (cmake --install into a folder of its own),
# with JACK on its dummy backend, all under a private Xvfb. The editor area is then
# judged from outside, on screenshots.
#
#   jalv-editor-test.sh <build dir> <lv2 uri> <work folder> <case>
#
# Cases:
#   web-app        the bundle as installed: the editor area shows the web app.
#   no-helper      the web view helper removed from the bundle: the host stays alive and
#                  the editor area shows the editor's own message, not a black window:
#                  read by OCR, it names the missing helper and offers "Retry".
#
# Screenshots and the logs of Xvfb, jackd and jalv stay in <work folder>/<case>/.
set -euo pipefail

build=$1 uri=$2 work=$3 case_name=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=jalv-session.sh
source "$here/jalv-session.sh"

for tool in Xvfb jackd jack_wait jalv.gtk3 xwininfo import convert tesseract; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh --with-tests installs it)"
    exit 77
  fi
done

# Distinct colours in the editor area (1440x900). The web app, rendered: about 2,700
# (text, controls, the keyboard). A black window: 1. The editor's own failure message (a
# title, a few lines, a button): about 650. 1300, near the geometric middle of the two,
# tells the page from anything the editor draws alone, with a factor of 2 either side.
WEB_APP_MIN_COLOURS=${WEB_APP_MIN_COLOURS:-1300}
# The editor's own message: any anti-aliased text on its background is well above this.
MESSAGE_MIN_COLOURS=${MESSAGE_MIN_COLOURS:-8}
# What the message must say when the helper is missing (case-insensitive, extended
# regular expressions, on the OCR'd text): the helper by its file name, and the button.
MESSAGE_PATTERNS=("webview.?helper" "retry")
# How long the editor may take to show its page (or its message) on a loaded 2-core
# machine; not a speed target, a bound on the wait (see benchmarks/ for the figures).
SHOW_TIMEOUT_S=${SHOW_TIMEOUT_S:-60}

session_dir=$work/$case_name
rm -rf "$session_dir"
mkdir -p "$session_dir"
prefix=$(mktemp -d "$session_dir/prefix.XXXXXX")
trap 'session_stop; rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > "$session_dir/install.log"
bundle=$prefix/lib/lv2/Overdeck.lv2
[[ -f "$bundle/manifest.ttl" ]] || { echo "no LV2 bundle installed at $bundle" >&2; exit 1; }

case $case_name in
  web-app)
    min_colours=$WEB_APP_MIN_COLOURS
    ;;
  no-helper)
    rm "$bundle/overdeck-webview-helper"
    min_colours=$MESSAGE_MIN_COLOURS
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

session_start_x
session_start_jack
session_log "X on $session_display, JACK server $session_jack_name"
session_start_jalv "$prefix/lib/lv2" "$uri"

# The text in <png>, read twice: as it is (upscaled, grey) and reduced to two levels with
# light parts made dark, so text on a dark background and on a light button both read.
read_text() {
  local png=$1
  convert "$png" -colorspace gray -resize 200% "$session_dir/ocr-grey.png"
  convert "$png" -colorspace gray -resize 200% -threshold 60% -negate "$session_dir/ocr-levels.png"
  tesseract "$session_dir/ocr-grey.png" stdout --psm 11 2> /dev/null || true
  tesseract "$session_dir/ocr-levels.png" stdout --psm 11 2> /dev/null || true
}

# 0 when <text> matches every message pattern.
says_message() {
  local pattern
  for pattern in "${MESSAGE_PATTERNS[@]}"; do
    grep -qiE "$pattern" <<< "$1" || return 1
  done
}

text=""
fail() {
  echo "FAIL ($case_name): $*"
  if [[ -f "$session_dir/editor-last.png" ]]; then
    echo "--- main colours of the editor area ($session_dir/editor-last.png)"
    session_main_colours "$session_dir/editor-last.png" || true
  fi
  if [[ -n "$text" ]]; then
    echo "--- text read in the editor area"; grep -v '^ *$' <<< "$text" || true
  fi
  echo "--- jalv.log"; tail -n 40 "$session_dir/jalv.log" || true
  echo "--- Xvfb ($session_display): $(kill -0 "${session_pids[0]}" 2> /dev/null && echo running || echo gone)"
  tail -n 10 "$session_dir/xvfb.log" || true
  echo "--- window tree"; xwininfo -root -tree 2> /dev/null | head -n 40 || true
  exit 1
}

session_wait_for_editor "$SHOW_TIMEOUT_S"
session_log "plug-in window: $editor_geometry (width height x y)"

colours=0 shot=0 last=$session_dir/editor-last.png
while :; do
  shot=$((shot + 1))
  colours=$(session_editor_colours "$last" || echo 0)
  session_log "screenshot $shot: $colours colours in the editor area"
  if ((colours >= min_colours)); then
    [[ $case_name != no-helper ]] && break
    # Colours alone would also pass a "Loading" state that never ends.
    text=$(read_text "$last")
    says_message "$text" && break
    session_log "the text read does not name the helper and \"Retry\" yet"
  fi
  kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited while the editor was open"
  ((SECONDS < deadline)) || fail "the editor area showed $colours colours after ${SHOW_TIMEOUT_S} s, expected at least $min_colours$([[ $case_name == no-helper ]] && echo " and a text matching: ${MESSAGE_PATTERNS[*]}")"
  session_find_editor || true
  sleep 0.5
done
mv "$last" "$session_dir/editor-shown.png"

# The host must survive what the editor does next (a helper that failed, a page that
# keeps running): still there a few seconds later, with the editor still drawn.
sleep 3
kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited after the editor was shown"
session_find_editor || fail "the plug-in window went away after the editor was shown"
colours=$(session_editor_colours "$last" || echo 0)
session_log "3 s later: $colours colours in the editor area"
((colours >= min_colours)) || fail "the editor area fell back to $colours colours"
mv "$last" "$session_dir/editor-later.png"
echo "PASS ($case_name)"
