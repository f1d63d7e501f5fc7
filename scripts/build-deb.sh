#!/usr/bin/env bash
# Builds the Debian package overdeck_<version>_<arch>.deb from a Release build:
#
#   bash scripts/build-deb.sh              build build/ (Release), then pack it
#   bash scripts/build-deb.sh --no-build   pack what $BUILD_DIR already holds (the package tests)
#
# The package holds what `cmake --install` puts under /usr (see cmake/Install.cmake),
# stripped, with the documentation Debian asks for. Depends is what dpkg-shlibdeps finds
# in the binaries, plus the X11 libraries that JUCE opens at run time (dlopen) and that no
# binary names. The last line printed is the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
if [[ "${1:-}" != "--no-build" ]]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" -j"$(nproc)" \
    --target Overdeck_VST3 Overdeck_LV2 Overdeck_Standalone overdeck-shared-state
fi

version=$(head -n1 VERSION)
arch=$(dpkg --print-architecture)
maintainer="Veltrane <maintainers@veltrane.example>"
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
work=$BUILD_DIR/deb
root=$work/root
deb=$BUILD_DIR/overdeck_${version}_${arch}.deb
rm -rf "$work" "$deb"
mkdir -p "$root/DEBIAN"

DESTDIR=$root cmake --install "$BUILD_DIR" --prefix /usr > "$work/install.log"

is_elf() { [[ "$(head -c 4 "$1" | tr -d '\0')" == $'\x7fELF' ]]; }

# Binaries: stripped as dh_strip does; shared objects are not executable.
elves=()
while IFS= read -r -d '' file; do
  if is_elf "$file"; then
    elves+=("$file")
    if [[ "$file" == *.so ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
    else
      strip --remove-section=.comment --remove-section=.note "$file"
    fi
  fi
done < <(find "$root/usr" -type f -print0)

find "$root" -type d -exec chmod 0755 {} +
find "$root/usr" -type f -exec chmod 0644 {} +
for file in "${elves[@]}"; do
  [[ "$file" == *.so ]] || chmod 0755 "$file"
done
chmod 0755 "$root/usr/bin/overdeck"

# Documentation: copyright, changelog and manual pages, compressed as Debian wants them.
doc=$root/usr/share/doc/overdeck
mkdir -p "$doc"
install -m 0644 packaging/copyright "$doc/copyright"
date=$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")
printf 'overdeck (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$date" > "$doc/changelog"
gzip -9n "$doc/changelog"
gzip -9n "$root"/usr/share/man/man1/*.1
chmod 0644 "$doc"/* "$root"/usr/share/man/man1/*

# dpkg-shlibdeps reads the package list from debian/control.
mkdir -p "$work/src/debian"
printf 'Source: overdeck\n\nPackage: overdeck\nArchitecture: any\n' > "$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "${elves[@]}" 2> "$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')

# JUCE opens these X11 libraries with dlopen, so no binary lists them; their package and
# minimum version come from the shlibs file of the package that has the library.
dlopened_dep() {
  local path package
  path=$(ldconfig -p | awk -v lib="$1" '$1 == lib && /x86-64/ { print $NF; exit }')
  package=$(dpkg -S "$(readlink -f "$path")" | head -n1 | cut -d: -f1)
  awk -v name="${1%%.so.*}" -v major="${1##*.so.}" \
    '$1 == name && $2 == major { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' \
    "$(dpkg-query --control-path "$package" shlibs)"
}
depends=$shlibs
for lib in libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1; do
  dep=$(dlopened_dep "$lib")
  [[ -n "$dep" ]] || { echo "no shlibs entry for $lib" >&2; exit 1; }
  # A binary may already link the library, and then its package is there.
  grep -qE "(^|, )${dep%% *}( |,|\$)" <<< "$depends" || depends="$depends, $dep"
done

installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<EOF
Package: overdeck
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Suggests: jackd
Section: sound
Priority: optional
Homepage: https://veltrane.example/plugins/overdeck
Description: MIDI scale and chord player (VST3 and LV2 plug-in, standalone app)
 Overdeck keeps a current musical scale and chord, plays configured parts of
 them on the machine's MIDI output ports, tells the host about every scale
 change with two marker notes, and passes audio through untouched. Scale and
 chord are picked in a web app shown in the editor; six automatable parameters
 let a host drive it without the editor.
 .
 This package contains the VST3 and LV2 plug-ins, the standalone app and
 overdeck-shared-state, which prints the published scale record as JSON.
EOF
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null
echo "$deb"
