# shellcheck shell=bash disable=SC2154
# Sourced by the jalv editor test: a private X server, a private JACK server on its dummy
# backend and jalv.gtk3 hosting the LV2 bundle, each started here and stopped by its
# process id (session_stop, which the caller runs from an EXIT trap).
#
# Callers set, before session_start_*:
#   session_dir   an empty folder for logs and screenshots
# and read back:
#   session_display, session_jack_name, jalv_pid, editor_geometry and webview_geometry
#   ("W H X Y")

session_pids=()

session_log() { echo "[$(date +%T.%3N)] $*"; }

session_stop() {
  local i pid
  # Newest first: jalv, then JACK, then the X server.
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    pid=${session_pids[i]}
    kill -0 "$pid" 2> /dev/null || continue
    kill -TERM "$pid" 2> /dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  session_pids=()
}

# Xvfb on a free display number, reported through -displayfd, with a screen of
# <width>x<height> (1920x1200 unless given).
session_start_x() {
  local number_file=$session_dir/display-number screen=${1:-1920x1200}
  : > "$number_file"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3> "$number_file" \
    > "$session_dir/xvfb.log" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 200); do
    if [[ -s "$number_file" ]] && grep -q '^[0-9]' "$number_file"; then
      session_display=:$(head -n 1 "$number_file" | tr -dc '0-9')
      export DISPLAY=$session_display
      return 0
    fi
    sleep 0.1
  done
  echo "Xvfb reported no display number within 20 s" >&2
  return 1
}

# jackd on the dummy backend, under a server name nobody else uses. JACK_DEFAULT_SERVER
# points every client started from here at it, and JACK_NO_START_SERVER stops a client
# from starting a server of its own when this one is gone.
session_start_jack() {
  session_jack_name=overdeck-gui-host-$$-$RANDOM
  export JACK_DEFAULT_SERVER=$session_jack_name
  export JACK_NO_START_SERVER=1
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -n "$session_jack_name" -d dummy -r 48000 -p 256 \
    > "$session_dir/jackd.log" 2>&1 &
  session_pids+=($!)
  if ! timeout 20 jack_wait -s "$session_jack_name" -w > /dev/null 2>&1; then
    echo "jackd ($session_jack_name) did not come up within 20 s:" >&2
    cat "$session_dir/jackd.log" >&2
    return 1
  fi
}

# jalv.gtk3 hosting <uri> from the LV2 folder <lv2 path> (and from nowhere else), in the
# environment of the caller (GDK_SCALE, say); its output is added to jalv.log.
session_start_jalv() {
  local lv2_path=$1 uri=$2
  LV2_PATH=$lv2_path jalv.gtk3 --jack-name overdeck-gui-host "$uri" \
    < /dev/null >> "$session_dir/jalv.log" 2>&1 &
  jalv_pid=$!
  session_pids+=("$jalv_pid")
}

# Stops jalv alone (the X and JACK servers stay), by its process id.
session_stop_jalv() {
  local i
  kill -TERM "$jalv_pid" 2> /dev/null || true
  for _ in $(seq 50); do
    kill -0 "$jalv_pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$jalv_pid" 2> /dev/null || true
  wait "$jalv_pid" 2> /dev/null || true
  for i in "${!session_pids[@]}"; do
    [[ ${session_pids[i]} == "$jalv_pid" ]] && unset "session_pids[i]"
  done
  session_pids=("${session_pids[@]}")
}

# The plug-in's own window: the largest window below jalv's top-level "Overdeck" window,
# which holds nothing but the menu bar and the plug-in UI. Sets editor_geometry to
# "width height x y" (absolute) and returns 1 while there is none.
session_find_editor() {
  local top tree
  top=$(xwininfo -root -tree 2> /dev/null | awk '/"Overdeck"/ && /x/ {print $1; exit}')
  [[ -n "$top" ]] || return 1
  tree=$(xwininfo -id "$top" -tree 2> /dev/null) || return 1
  local best_area=0 best="" id w h area
  while read -r id w h; do
    area=$((w * h))
    if ((area > best_area)) && ((w >= 100 && h >= 100)); then
      best_area=$area
      best=$id
    fi
  done < <(echo "$tree" | sed -n 's/^ *\(0x[0-9a-f]*\) .* \([0-9]*\)x\([0-9]*\)+-\?[0-9]*+-\?[0-9]*  *+-\?[0-9]*+-\?[0-9]*$/\1 \2 \3/p')
  [[ -n "$best" ]] || return 1
  local info
  info=$(xwininfo -id "$best" 2> /dev/null) || return 1
  grep -q 'Map State: IsViewable' <<< "$info" || return 1
  editor_geometry="$(awk '/^ *Width:/ {print $2}' <<< "$info") $(awk '/^ *Height:/ {print $2}' <<< "$info") \
$(awk '/Absolute upper-left X:/ {print $4}' <<< "$info") $(awk '/Absolute upper-left Y:/ {print $4}' <<< "$info")"
}

# Waits up to <seconds> for the plug-in's window (session_find_editor); calls the caller's
# fail with the reason when jalv ends first or the time passes. Sets deadline (in SECONDS)
# for what the caller waits for next within the same time.
session_wait_for_editor() {
  local seconds=$1
  deadline=$((SECONDS + seconds))
  until session_find_editor; do
    kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited before the plug-in window appeared"
    ((SECONDS < deadline)) || fail "no plug-in window within ${seconds} s"
    sleep 0.2
  done
}

# The geometry ("width height x y", absolute) of <window>, when it is viewable.
session_window_geometry() {
  local info
  info=$(xwininfo -id "$1" 2> /dev/null) || return 1
  grep -q 'Map State: IsViewable' <<< "$info" || return 1
  echo "$(awk '/^ *Width:/ {print $2}' <<< "$info") $(awk '/^ *Height:/ {print $2}' <<< "$info") \
$(awk '/Absolute upper-left X:/ {print $4}' <<< "$info") $(awk '/Absolute upper-left Y:/ {print $4}' <<< "$info")"
}

# jalv's top-level "Overdeck" window.
session_top_window() {
  xwininfo -root -tree 2> /dev/null | awk '/"Overdeck"/ && /x/ {print $1; exit}'
}

# The web view's own X window: the helper's viewable GtkPlug (WM_CLASS of the helper).
# Sets webview_geometry to "width height x y" and returns 1 while there is none.
session_find_webview() {
  local id geometry
  for id in $(xdotool search --class 'overdeck-webview-helper' 2> /dev/null); do
    if geometry=$(session_window_geometry "$id"); then
      # shellcheck disable=SC2034 # read by the caller
      webview_geometry=$geometry
      return 0
    fi
  done
  return 1
}

# Screenshot of the editor area into <png>; prints its number of distinct colours.
session_editor_colours() {
  local png=$1 w h x y
  read -r w h x y <<< "$editor_geometry"
  import -display "$session_display" -window root -crop "${w}x${h}+${x}+${y}" +repage "$png" 2> /dev/null || return 1
  convert "$png" -format %k info: 2> /dev/null
}

# The most frequent colours of <png>, most frequent first, for a failure message.
session_main_colours() {
  convert "$1" -format %c histogram:info: 2> /dev/null | sort -rn | head -n "${2:-5}"
}
