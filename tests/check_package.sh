#!/usr/bin/env bash
# Builds the Debian package from a configured build tree into a temporary
# folder, unpacks it with dpkg-deb -x and checks what a bench PC gets from it:
# every program runs from the unpacked tree, the menu entry, icons, manual
# pages, AppStream metadata, copyright and changelog are in place and valid,
# nothing lies outside /usr, Depends was worked out by dpkg-shlibdeps, and
# lintian reports no error (its warnings are printed).
#
#   check_package.sh BUILD_DIR APPSTREAM_ID PROGRAM...
set -uo pipefail
build=$1
appstream_id=$2
shift 2
programs=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# An environment without a display or a runtime folder, as in a package build.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"

if ! cmake --build "$build" --target corvane_package_contents >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "FAIL: the programs and files of the package could not be built" >&2
  exit 1
fi
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, cpack made: ${debs[*]:-none}" >&2
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane_${version}_${arch}.deb" ] \
  || fail "package file is $(basename "$deb"), expected corvane_${version}_${arch}.deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"

# Depends comes from the libraries the programs link, with versions.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt5core5a libqt5widgets5 libqt5serialport5 libqwt-qt5-6; do
  [[ $depends =~ (^|, )$lib\ \(\>=\ [^\)]+\) ]] || fail "Depends lacks a versioned $lib: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "Description has no long paragraph: $description"

# Every path in the package lies under /usr.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -E '^\./(usr(/.*)?)?$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }

for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is missing or not executable"
  page=$root/usr/share/man/man1/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "manual page usr/share/man/man1/$program.1.gz is missing"
  elif ! gzip -dc "$page" | grep -q "^\.TH \"\{0,1\}${program^^}"; then
    fail "usr/share/man/man1/$program.1.gz is not the manual page of $program"
  elif ! gzip -dc "$page" | grep -q -F "$version"; then
    fail "the manual page of $program does not carry version $version"
  fi
done

# The unpacked programs run from there (no build tree on their paths): each
# answers --help, and those with a --version name the package's version.
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || continue
  if out=$(cd "$work" && "$root/usr/bin/$program" --help 2>&1); then
    grep -q "^Usage: .*$program" <<<"$out" || fail "unpacked $program --help prints no usage: $out"
  else
    fail "unpacked $program --help failed: $out"
  fi
  case $program in
    corvane|corvane-cli)
      if out=$(cd "$work" && "$root/usr/bin/$program" --version 2>&1); then
        grep -q -F "$version" <<<"$out" || fail "$program --version does not print $version: $out"
      else
        fail "unpacked $program --version failed: $out"
      fi ;;
  esac
done

desktop=$root/usr/share/applications/corvane.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects corvane.desktop"
  grep -q '^Exec=corvane$' "$desktop" || fail "the desktop entry does not start corvane"
  grep -q '^Icon=corvane$' "$desktop" || fail "the desktop entry does not name the corvane icon"
  grep -q '^Categories=.*Electronics;' "$desktop" || fail "the desktop entry is not in Electronics"
else
  fail "usr/share/applications/corvane.desktop is missing"
fi

metainfo=$root/usr/share/metainfo/$appstream_id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $(basename "$metainfo")"
  grep -q '<launchable type="desktop-id">corvane.desktop</launchable>' "$metainfo" \
    || fail "the metadata does not launch corvane.desktop"
  grep -q '<screenshot type="default">' "$metainfo" || fail "the metadata has no screenshot"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata names no release $version"
else
  fail "usr/share/metainfo/$appstream_id.metainfo.xml is missing"
fi

icons=$root/usr/share/icons/hicolor
grep -q '<svg' "$icons/scalable/apps/corvane.svg" 2>/dev/null || fail "the scalable icon is missing"
for size in 48 128 256; do
  png=$icons/${size}x${size}/apps/corvane.png
  # Width and height from the PNG header, which must match the folder.
  dims=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png" 2>&1)
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size}/apps/corvane.png: $dims"
done

doc=$root/usr/share/doc/corvane
grep -q "All rights reserved" "$doc/copyright" 2>/dev/null && grep -q "the Corvane developers" "$doc/copyright" \
  || fail "usr/share/doc/corvane/copyright is missing or does not reserve the rights of the Corvane developers"
gzip -dc "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q -F "corvane ($version)" \
  || fail "usr/share/doc/corvane/changelog.gz does not start with version $version"

# lintian: errors fail the check; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
cat "$work/lintian.log"
[ $lintian_status -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked: ${programs[*]}"
