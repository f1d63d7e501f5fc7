#!/usr/bin/env bash
# Opens this build's editor in a real host and saves a picture of it, for the README:
#
#   bash scripts/screenshot-editor.sh <build dir> <out.png>
#
# jalv.gtk3 hosts the LV2 bundle of <build dir> (LV2_PATH names only the build tree's LV2
# folder, so nothing installed on the machine is loaded), with JACK on its dummy backend,
# under a private Xvfb: the session of the jalv.gtk3 editor test (tests/gui_host/). Once
# the editor area shows the web app (as many colours as the test asks for), and again
# 3 s later so that the page has settled, the editor window is cut out of the screen and
# written as an 8-bit PNG without metadata (convert -strip).
#
# Xvfb, jackd and jalv are started here and stopped by their process ids, whatever
# happens. The logs stay in a temporary folder, named when something fails.
#
# Needs: Xvfb, jackd, jack_wait, jalv.gtk3, xwininfo, import and convert (ImageMagick);
# scripts/install-deps.sh --with-tests installs them. Build the bundle first:
#   cmake --build <build dir> --target Overdeck_LV2
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <build dir> <out.png>" >&2
  exit 2
fi
[[ -d "$1" ]] || { echo "no build folder $1" >&2; exit 2; }
build=$(cd "$1" && pwd) out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../tests/gui_host/jalv-session.sh
source "$here/../tests/gui_host/jalv-session.sh"

for tool in Xvfb jackd jack_wait jalv.gtk3 xwininfo import convert; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool is not installed (scripts/install-deps.sh --with-tests installs it)" >&2
    exit 2
  fi
done

# The LV2 bundle as the build leaves it: <build>/Overdeck_artefacts/<config>/LV2/Overdeck.lv2.
bundle=$(find "$build/Overdeck_artefacts" -maxdepth 3 -type d -name Overdeck.lv2 -print -quit 2> /dev/null || true)
if [[ -z "$bundle" || ! -f "$bundle/manifest.ttl" ]]; then
  echo "no LV2 bundle under $build/Overdeck_artefacts (cmake --build $build --target Overdeck_LV2)" >&2
  exit 2
fi
# The plug-in's URI: the subject that manifest.ttl declares an lv2:Plugin.
uri=$(awk '/^<[^>]*>[[:space:]]*$/ {subject = $1} /a lv2:Plugin/ {gsub(/[<>]/, "", subject); print subject; exit}' "$bundle/manifest.ttl")
[[ -n "$uri" ]] || { echo "no plug-in URI in $bundle/manifest.ttl" >&2; exit 2; }

# The web app has about 2,700 colours in the editor area, the editor's own failure message
# about 650, a black window 1 (see tests/gui_host/jalv-editor-test.sh).
WEB_APP_MIN_COLOURS=${WEB_APP_MIN_COLOURS:-1300}
SHOW_TIMEOUT_S=${SHOW_TIMEOUT_S:-60}

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/overdeck-screenshot.XXXXXX")
# jalv and the plug-in get a HOME of their own: the plug-in writes its trace there, and
# the page keeps nothing from an earlier run.
export HOME=$session_dir/home
mkdir -p "$HOME/Desktop"
keep_logs=1
finish() {
  session_stop
  if ((keep_logs)); then
    echo "logs: $session_dir" >&2
  else
    rm -rf "$session_dir"
  fi
}
trap finish EXIT

fail() {
  echo "screenshot-editor: $*" >&2
  if [[ -f "$session_dir/jalv.log" ]]; then
    echo "--- jalv.log" >&2
    tail -n 20 "$session_dir/jalv.log" >&2 || true
  fi
  exit 1
}

session_start_x
session_start_jack
session_log "X on $session_display, JACK server $session_jack_name, $uri from $(dirname "$bundle")"
session_start_jalv "$(dirname "$bundle")" "$uri"

session_wait_for_editor "$SHOW_TIMEOUT_S"
session_log "editor window: $editor_geometry (width height x y)"

shot=$session_dir/editor.png
until colours=$(session_editor_colours "$shot") && ((colours >= WEB_APP_MIN_COLOURS)); do
  kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited while the editor was open"
  ((SECONDS < deadline)) || fail "the editor area shows ${colours:-no} colours after ${SHOW_TIMEOUT_S} s, not the web app (at least $WEB_APP_MIN_COLOURS)"
  session_find_editor || true
  sleep 0.5
done
session_log "the web app is drawn ($colours colours); taking the picture in 3 s"

# The page settled: fonts, the keyboard and the chord grid drawn.
sleep 3
kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited after the editor was shown"
session_find_editor || fail "the editor window went away"
read -r w h x y <<< "$editor_geometry"
import -display "$session_display" -window root "$session_dir/screen.png" 2> /dev/null \
  || fail "import could not read the screen"
colours=$(convert "$session_dir/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
((colours >= WEB_APP_MIN_COLOURS)) || fail "the editor area fell back to $colours colours"

mkdir -p "$(dirname "$out")"
convert "$session_dir/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -strip -depth 8 \
  -define png:compression-level=9 -define png:compression-filter=5 "$out"
session_log "saved $out: ${w}x${h}, $colours colours, $(stat -c %s "$out") bytes"
keep_logs=0
