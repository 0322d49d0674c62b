#!/usr/bin/env bash
# An install as a user makes it: `cmake --install` into a temporary prefix outside
# the build folder. The tree holds exactly the program, its desktop entry, its icons
# and its metadata, which the desktop's own validators accept; the installed copy
# registers launch at login while the build folder's copy does not; and the Debian
# package that CPack makes from the build holds the same files.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
id=app.corvanta.desktop

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$work/" in "$build"/*) echo "the temporary folder lies in the build folder" >&2; exit 1 ;; esac
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree.
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
icons=(16 32 48 64 128 256 512)
expected=(bin/corvanta-desktop share/applications/$id.desktop share/metainfo/$id.metainfo.xml
          share/icons/hicolor/scalable/apps/$id.svg)
for size in "${icons[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -not -type d | sed 's|^\./||' | sort) ||
  fail "the installed tree differs from the expected one (< expected, > installed)"
[ -x "$prefix/bin/corvanta-desktop" ] || fail "the program is not executable"
if readelf -d "$prefix/bin/corvanta-desktop" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
  fail "the installed program looks for libraries in the build folder"
fi

# The entry and the metadata, as the validators see them (hints count as faults).
entry=$prefix/share/applications/$id.desktop
validated=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $validated"
[ -z "$validated" ] || fail "desktop-file-validate: $validated"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli refuses the metadata"
appstreamcli validate-tree --no-net "$prefix" > "$work/tree.txt" 2>&1 || { cat "$work/tree.txt" >&2; fail "appstreamcli refuses the tree"; }
grep -qF "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata's release is not $version"

# The icons: each size as named, and the 256-pixel one the program's artwork (mean
# premultiplied difference under 3 of 255: the SVG draws what the PNG shows).
for size in "${icons[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(vipsheader -f width "$png")x$(vipsheader -f height "$png")" = "${size}x${size}" ] || fail "$png is not $size pixels"
  [ "$(vipsheader -f bands "$png")" = 4 ] || fail "$png has no alpha channel"
done
vips premultiply "$source_dir/ui/src/assets/128x128@2x.png" "$work/artwork.v"
vips premultiply "$prefix/share/icons/hicolor/256x256/apps/$id.png" "$work/icon.v"
vips subtract "$work/artwork.v" "$work/icon.v" "$work/difference.v"
vips abs "$work/difference.v" "$work/distance.v"
distance=$(vips avg "$work/distance.v")
awk -v d="$distance" 'BEGIN { exit !(d < 3) }' || fail "the icon is not the artwork (mean difference $distance)"

# Launch at login: the build folder's copy registers nothing, the installed copy
# writes the autostart entry on its first start. Both start in the background on a
# display of their own, with temporary XDG folders (under_session.sh).
export LSAN_OPTIONS=detect_leaks=0
"$source_dir/tests/shell/under_session.sh" bash "$source_dir/tests/packaging/launch_at_login_check.sh" \
  "$build/src/corvanta-desktop" "$prefix/bin/corvanta-desktop" || fail "launch at login"

# The Debian package, from the build's CPack configuration.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/deb/corvanta-desktop_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "no package corvanta-desktop_${version}_*.deb"
dpkg-deb -c "${debs[0]}" | awk '{ print $6 }' | sed 's|^\./||' | grep -v '/$' | sort > "$work/listed.txt"
diff <(printf 'usr/%s\n' "${expected[@]}" | sort) "$work/listed.txt" ||
  fail "the package's files differ from the install's (< expected, > packaged)"
field() { dpkg-deb -f "${debs[0]}" "$1"; }
[ "$(field Package)" = corvanta-desktop ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version)"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0; do
  field Depends | grep -q "\b$library\b" || fail "Depends lacks $library: $(field Depends)"
done
for plugin in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav; do
  field Recommends | grep -q "\b$plugin\b" || fail "Recommends lacks $plugin: $(field Recommends)"
done
if field Depends | grep -q -- '-dev\b'; then fail "Depends names a -dev package: $(field Depends)"; fi
echo "installed, validated and packaged: ${debs[0]##*/}"
