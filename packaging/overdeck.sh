#!/bin/sh
# The app finds its web app and web view helper beside the path it was started with,
# so start it by its full path.
exec "$(dirname "$(readlink -f "$0")")/../lib/overdeck/Overdeck" "$@"
