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
#   resize         a 1280x720 screen: the editor opens smaller than 1440x900, inside the
#                  screen, and when the host's window is resized (xdotool) the web view's
#                  window takes the editor's new size and the page fills it to its edges,
#                  down to the editor's smallest size, 960x600 (jalv keeps a window at
#                  least as large as the plug-in's window opened unless that carries a
#                  minimum size).
#   gdk-scale-2    the page at scale 1, then jalv again with GDK_SCALE=2: jalv gives the
#                  editor twice the room in screen pixels, and the editor, its web view and
#                  the page fill it; the page has the layout it had at scale 1 (the
#                  screenshot halved differs little from the first), and its text is drawn
#                  at the screen's resolution, not enlarged: the title's glyph edges have
#                  far fewer half-tone pixels per inked pixel than the first screenshot's
#                  enlarged twice.
#
# Screenshots and the logs of Xvfb, jackd and jalv stay in <work folder>/<case>/.
set -euo pipefail

build=$1 uri=$2 work=$3 case_name=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=jalv-session.sh
source "$here/jalv-session.sh"

for tool in Xvfb jackd jack_wait jalv.gtk3 xwininfo xdotool import convert tesseract; do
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
# The page's background (webapp/styles.css, --bg): what its right and bottom edges show
# when the page fills the editor. The editor's own background is #1B1D22, the LV2 window's
# black.
PAGE_BACKGROUND="#0E1116"
# Host window sizes the resize case asks for, within the 1280x720 screen; then the one that
# leaves the editor at its smallest size.
RESIZES=(1100x690 1270x710 1200x700)
EDITOR_MIN_SIZE=960x600
# gdk-scale-2: the largest root-mean-square difference (0 to 1) between the page at scale 1
# and at scale 2 halved. The same layout: about 0.03 (anti-aliasing, the clock); moved by
# 20 pixels: 0.14; the page squeezed into a quarter of its room: 0.7.
LAYOUT_MAX_RMSE=${LAYOUT_MAX_RMSE:-0.07}
# gdk-scale-2: the title's half-tone pixels per inked pixel at scale 2, at most this part of
# the same at scale 1 enlarged twice (drawn at the screen's resolution: about 0.4; enlarged
# with interpolation: about 1.9).
SHARPNESS_MAX_RATIO=${SHARPNESS_MAX_RATIO:-0.7}
# The page's title ("Overdeck", top left of the header), in CSS pixels.
TITLE_CROP=(130 30 15 25)

session_dir=$work/$case_name
rm -rf "$session_dir"
mkdir -p "$session_dir"
prefix=$(mktemp -d "$session_dir/prefix.XXXXXX")
trap 'session_stop; rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > "$session_dir/install.log"
bundle=$prefix/lib/lv2/Overdeck.lv2
[[ -f "$bundle/manifest.ttl" ]] || { echo "no LV2 bundle installed at $bundle" >&2; exit 1; }

screen=1920x1200
case $case_name in
  web-app)
    min_colours=$WEB_APP_MIN_COLOURS
    ;;
  resize)
    min_colours=$WEB_APP_MIN_COLOURS
    screen=1280x720
    ;;
  gdk-scale-2)
    min_colours=$WEB_APP_MIN_COLOURS
    screen=3200x2000
    unset GDK_SCALE GDK_DPI_SCALE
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

session_start_x "$screen"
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

last=$session_dir/editor-last.png
# Waits for the plug-in's window and for what it must show (the page, or the message), and
# keeps that screenshot as <png>.
wait_until_shown() {
  local colours=0 shot=0
  session_wait_for_editor "$SHOW_TIMEOUT_S"
  session_log "plug-in window: $editor_geometry (width height x y)"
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
  mv "$last" "$1"
}

wait_until_shown "$session_dir/editor-shown.png"

# The colours of a <w>x<h>+<x>+<y> cut of <png>, one per line.
colours_of() {
  convert "$1" -crop "$2" +repage -unique-colors txt:- 2> /dev/null | awk 'NR > 1 {print $3}'
}

# Fails unless the page reaches the right and bottom edges of the editor area in <png>:
# there its padding shows nothing but the page's background. A strip of anything else
# (the editor's own background, black, a cut panel) fails.
check_page_fills() {
  local png=$1 w h edge
  read -r w h _ _ <<< "$editor_geometry"
  # The right edge below the header, and the bottom edge.
  for edge in "4x$((h * 7 / 10))+$((w - 4))+$((h * 3 / 10))" "${w}x4+0+$((h - 4))"; do
    local seen
    seen=$(colours_of "$png" "$edge" | tr '\n' ' ')
    [[ "$seen" == "$PAGE_BACKGROUND " ]] || fail "the edge $edge of the editor area shows $seen, not only the page's background $PAGE_BACKGROUND ($png)"
  done
}

# Fails unless the web view's window has the editor's size and place.
check_webview_follows() {
  local wait_until=$((SECONDS + 20))
  until session_find_editor && session_find_webview && [[ "$webview_geometry" == "$editor_geometry" ]]; do
    ((SECONDS < wait_until)) || fail "the web view's window is ${webview_geometry:-not there}, the editor's ${editor_geometry:-not there} (width height x y)"
    sleep 0.2
  done
}

if [[ $case_name == resize ]]; then
  read -r screen_w screen_h <<< "${screen/x/ }"
  top=$(session_top_window)
  read -r top_w top_h top_x top_y <<< "$(session_window_geometry "$top")"
  read -r w h x y <<< "$editor_geometry"
  session_log "host window ${top_w}x${top_h}+${top_x}+${top_y}, editor ${w}x${h}+${x}+${y} on a ${screen} screen"
  ((top_x >= 0 && top_y >= 0 && top_x + top_w <= screen_w && top_y + top_h <= screen_h)) \
    || fail "the host's window ${top_w}x${top_h}+${top_x}+${top_y} does not fit the ${screen} screen"
  ((w < 1440 && h < 900 && w >= 960 && h >= 600)) || fail "the editor opened at ${w}x${h} on a ${screen} screen"
  check_webview_follows
  session_editor_colours "$session_dir/editor-opened.png" > /dev/null || fail "no screenshot"
  check_page_fills "$session_dir/editor-opened.png"
  # Everything of the host's window but the editor: jalv's menu bar.
  bar_h=$((top_h - h))

  read -r min_w min_h <<< "${EDITOR_MIN_SIZE/x/ }"
  for size in "${RESIZES[@]}" "${min_w}x$((min_h + bar_h))"; do
    read -r want_w want_h <<< "${size/x/ }"
    xdotool windowsize "$top" "$want_w" "$want_h"
    wait_until=$((SECONDS + 20))
    until session_find_editor && [[ "$(cut -d' ' -f1-2 <<< "$editor_geometry")" == "$want_w $((want_h - bar_h))" ]]; do
      ((SECONDS < wait_until)) || fail "after resizing the host's window to $size the editor is ${editor_geometry:-gone}, expected $want_w x $((want_h - bar_h))"
      sleep 0.2
    done
    check_webview_follows
    # The page lays itself out again for the new size.
    sleep 1
    shot=$session_dir/editor-$size.png
    colours=$(session_editor_colours "$shot" || echo 0)
    session_log "host window $size: editor and web view $editor_geometry, $colours colours"
    ((colours >= min_colours)) || fail "after resizing to $size the editor area shows $colours colours"
    check_page_fills "$shot"
  done
fi

# Half-tone pixels (a quarter to three quarters of the way from the darkest to the lightest)
# per inked pixel (lighter still) in the grey levels of <png>.
halftone_per_ink() {
  local mid ink
  mid=$(convert "$1" -colorspace gray -normalize -fx "u > 0.25 && u < 0.75" -format "%[fx:mean]" info:)
  ink=$(convert "$1" -colorspace gray -normalize -fx "u >= 0.75" -format "%[fx:mean]" info:)
  awk -v mid="$mid" -v ink="$ink" 'BEGIN { if (ink > 0) printf "%.4f\n", mid / ink; else print "inf" }'
}

if [[ $case_name == gdk-scale-2 ]]; then
  read -r w1 h1 _ _ <<< "$editor_geometry"
  check_webview_follows
  sleep 1
  session_editor_colours "$session_dir/scale-1.png" > /dev/null || fail "no screenshot"
  session_stop_jalv

  # The pointer off the window twice the size, so that no hover or tooltip of the page
  # shows in one screenshot and not in the other.
  xdotool mousemove 3199 1999
  export GDK_SCALE=2
  session_start_jalv "$prefix/lib/lv2" "$uri"
  wait_until_shown "$session_dir/scale-2-shown.png"
  read -r w h _ _ <<< "$editor_geometry"
  session_log "editor ${w1}x${h1} at scale 1, ${w}x${h} at scale 2"
  ((w == 2 * w1 && h == 2 * h1)) || fail "at GDK_SCALE=2 jalv gives the editor ${w}x${h}, expected twice ${w1}x${h1}"
  check_webview_follows
  sleep 1
  session_editor_colours "$session_dir/scale-2.png" > /dev/null || fail "no screenshot"
  check_page_fills "$session_dir/scale-2.png"

  convert "$session_dir/scale-2.png" -scale 50% "$session_dir/scale-2-halved.png"
  # compare's status is 1 for images that differ at all.
  rmse=$(compare -metric RMSE "$session_dir/scale-1.png" "$session_dir/scale-2-halved.png" null: 2>&1 || true)
  rmse=$(sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' <<< "$rmse")
  session_log "scale 2 halved against scale 1: RMSE $rmse"
  awk -v r="$rmse" -v max="$LAYOUT_MAX_RMSE" 'BEGIN { exit !(r != "" && r <= max) }' \
    || fail "the page at scale 2, halved, differs from scale 1 by an RMSE of ${rmse:-?} (at most $LAYOUT_MAX_RMSE): not the same layout"

  read -r cw ch cx cy <<< "${TITLE_CROP[*]}"
  convert "$session_dir/scale-1.png" -crop "${cw}x${ch}+${cx}+${cy}" +repage -scale 200% "$session_dir/title-1-enlarged.png"
  convert "$session_dir/scale-2.png" -crop "$((2 * cw))x$((2 * ch))+$((2 * cx))+$((2 * cy))" +repage "$session_dir/title-2.png"
  ratio_1=$(halftone_per_ink "$session_dir/title-1-enlarged.png")
  ratio_2=$(halftone_per_ink "$session_dir/title-2.png")
  session_log "title: $ratio_1 half-tone pixels per inked pixel at scale 1 enlarged, $ratio_2 at scale 2"
  awk -v a="$ratio_2" -v b="$ratio_1" -v f="$SHARPNESS_MAX_RATIO" 'BEGIN { exit !(a != "inf" && b != "inf" && a <= f * b) }' \
    || fail "the title at scale 2 has $ratio_2 half-tone pixels per inked pixel, scale 1 enlarged $ratio_1: not drawn at the screen's resolution"
fi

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
