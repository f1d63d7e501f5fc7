#!/usr/bin/env bash
# Unpacks the package into an empty folder (dpkg-deb -x: nothing is installed on the
# machine), checks that it holds what it must and that its binaries find their
# libraries, then loads the plug-in from there through JUCE's hosting, VST3 and LV2.
#   unpacked-deb-loads.sh <build dir> <overdeck_host_tests> <work folder>
set -euo pipefail
build=$1 host_tests=$2 work=$3

debs=("$build"/overdeck_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
  echo "expected one package in $build, found: ${debs[*]}" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/root" "$work/home/Desktop"
root=$work/root
dpkg-deb -x "${debs[0]}" "$root"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

vst3=usr/lib/vst3/Overdeck.vst3
lv2=usr/lib/lv2/Overdeck.lv2
for file in \
    $vst3/Contents/x86_64-linux/Overdeck.so $vst3/Contents/x86_64-linux/overdeck-webview-helper \
    $vst3/Contents/Resources/WebApp/index.html \
    $lv2/manifest.ttl $lv2/dsp.ttl $lv2/ui.ttl $lv2/libOverdeck.so $lv2/overdeck-webview-helper \
    $lv2/Resources/WebApp/index.html \
    usr/lib/overdeck/Overdeck usr/lib/overdeck/overdeck-webview-helper usr/lib/overdeck/Resources/WebApp/index.html \
    usr/bin/overdeck usr/bin/overdeck-shared-state \
    usr/share/applications/overdeck.desktop usr/share/icons/hicolor/scalable/apps/overdeck.svg \
    usr/share/doc/overdeck/copyright; do
  [[ -f "$root/$file" ]] || fail "the package has no /$file"
done
for program in usr/bin/overdeck usr/bin/overdeck-shared-state usr/lib/overdeck/Overdeck \
               usr/lib/overdeck/overdeck-webview-helper $vst3/Contents/x86_64-linux/overdeck-webview-helper \
               $lv2/overdeck-webview-helper; do
  [[ -x "$root/$program" ]] || fail "/$program is not executable"
done

# The launcher starts the app installed beside it.
launched=$(sed -n 's/^exec "\$(dirname "\$(readlink -f "\$0")")\/\(.*\)" "\$@"$/\1/p' "$root/usr/bin/overdeck")
[[ -n "$launched" && -x "$root/usr/bin/$launched" ]] || fail "/usr/bin/overdeck does not start /usr/lib/overdeck/Overdeck"

# Every binary finds its libraries on this machine.
while IFS= read -r -d '' file; do
  if [[ "$(head -c 4 "$file" | tr -d '\0')" == $'\x7fELF' ]] && ldd "$file" | grep -q "not found"; then
    fail "${file#"$root"} misses libraries: $(ldd "$file" | grep "not found" | tr -s ' \t' ' ')"
  fi
done < <(find "$root/usr" -type f -print0)

# The unpacked reader runs: an absent object is its exit status 1.
status=0
"$root/usr/bin/overdeck-shared-state" --name "/overdeck-package-test-$$" > /dev/null 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "/usr/bin/overdeck-shared-state --name <absent> exited $status, expected 1"

# The host tests, pointed at the unpacked bundles and only at them.
HOME=$work/home \
DISPLAY=:-1 \
LV2_PATH=$root/usr/lib/lv2 \
OVERDECK_HOST_VST3_BUNDLE=$root/$vst3 \
OVERDECK_HOST_LV2_BUNDLE=$root/$lv2 \
  "$host_tests" || fail "the plug-in unpacked from the package does not pass the host tests"

exit $failed
