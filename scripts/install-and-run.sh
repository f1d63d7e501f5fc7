#!/usr/bin/env bash
# Builds Overdeck in Release, installs the VST3 into ~/.vst3, the LV2 into ~/.lv2 and
# the shared-record reader into ~/.local/bin, then starts the Standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DOVERDECK_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j"$(nproc)" --target Overdeck_VST3 Overdeck_LV2 Overdeck_Standalone overdeck-shared-state

ARTEFACTS="$BUILD_DIR/Overdeck_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Overdeck.vst3" "$HOME/.lv2/Overdeck.lv2"
cp -r "$ARTEFACTS/VST3/Overdeck.vst3" "$HOME/.vst3/"
cp -r "$ARTEFACTS/LV2/Overdeck.lv2" "$HOME/.lv2/"
cp "$BUILD_DIR/tools/shared-state-reader/overdeck-shared-state" "$HOME/.local/bin/" 2>/dev/null || true
echo "Installed: $HOME/.vst3/Overdeck.vst3, $HOME/.lv2/Overdeck.lv2"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display available (DISPLAY is not set): the plug-in is installed, but the Standalone app cannot be shown here." >&2
  exit 2
fi

exec "$ARTEFACTS/Standalone/Overdeck"
