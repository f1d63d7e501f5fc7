#!/usr/bin/env bash
# Installs everything Overdeck needs to build and test on Debian 12.
# Skips apt when every package is already present.
set -euo pipefail

BUILD_PACKAGES=(
  cmake g++ ccache pkg-config make python3
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libcurl4-openssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libjson-glib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dpkg-dev
)
TEST_PACKAGES=(
  xvfb xauth x11-utils imagemagick
  chromium
  clang libclang-rt-14-dev
  python3
  # lv2_validate checks the LV2 bundle (it runs sord_validate); lintian the Debian package.
  lv2-dev sordi lintian
  # The GUI host test: jalv.gtk3 opens the plug-in's UI, with JACK on its dummy backend;
  # tesseract reads the editor's own message on its screenshot.
  jalv jackd2 tesseract-ocr tesseract-ocr-eng
  # A second reader of exported MIDI files; xdotool resizes the host's window.
  python3-mido xdotool
  # LV2 MIDI filters the peer benchmark measures the plug-in against.
  x42-plugins
)
HOST_PACKAGES=(ardour)

want=("${BUILD_PACKAGES[@]}")
if [[ "${1:-}" == "--with-tests" ]]; then
  want+=("${TEST_PACKAGES[@]}" "${HOST_PACKAGES[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  # jackd2 asks whether to allow realtime priority; the tests run JACK without it.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "All system packages present."
fi
