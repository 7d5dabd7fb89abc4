#!/usr/bin/env bash
# Build check: corvane_core, the code shared with scripts and the simulated
# module, needs neither Qt Widgets nor Qt Gui.
#   core_without_widgets.sh ARCHIVE "LINK_INTERFACE" QTCORE QTGUI QTWIDGETS SOURCE_DIR CONSUMER...
# ARCHIVE is libcorvane_core.a, LINK_INTERFACE its interface link libraries,
# each CONSUMER an executable that links corvane_core and no widgets
# (vantor-sim, corvane-cli).
set -euo pipefail
archive=$1 interface=$2 qtcore=$3 qtgui=$4 qtwidgets=$5 source=$6
shift 6
[ "$#" -gt 0 ] || { echo "FAIL: no program to check"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# What the library asks its users to link.
echo "link interface: $interface"
case "$interface" in
*Widgets* | *Gui*) fail "corvane_core's link interface names Qt Widgets or Gui" ;;
esac

# What its objects need: no undefined symbol may be one that the Widgets or
# Gui library defines. Some must be Qt Core's, or the check saw nothing.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm --undefined-only --format=just-symbols "$archive" | sort -u >"$tmp/needed"
nm -D --defined-only --format=just-symbols "$qtcore" | sed "s/@.*//" | sort -u >"$tmp/core"
nm -D --defined-only --format=just-symbols "$qtgui" "$qtwidgets" | sed "s/@.*//" | sort -u >"$tmp/gui"
[ -s "$tmp/gui" ] || fail "no symbols read from $qtgui and $qtwidgets"
core_count=$(comm -12 "$tmp/needed" "$tmp/core" | wc -l)
echo "undefined symbols of the archive resolved by Qt Core: $core_count"
[ "$core_count" -gt 0 ] || fail "no Qt Core symbol needed by $archive: wrong file?"
if comm -12 "$tmp/needed" "$tmp/gui" >"$tmp/bad" && [ -s "$tmp/bad" ]; then
    fail "symbols of Qt Widgets or Gui needed by $archive:"
    c++filt <"$tmp/bad" | head -20
fi

# A program built on corvane_core alone loads no widget or GUI library.
for consumer in "$@"; do
    if readelf -d "$consumer" | grep -E 'NEEDED.*libQt5(Widgets|Gui)'; then
        fail "$consumer loads Qt Widgets or Gui"
    fi
    readelf -d "$consumer" | grep -q 'NEEDED.*libQt5Core' || fail "$consumer does not load Qt Core: wrong file?"
done

# No source of the library includes a widget or GUI header, also not through
# the module-qualified form that the Qt base include path would resolve.
if grep -nE '#\s*include\s*[<"](QtWidgets|QtGui)(/|>|")' \
    "$source"/serial/* "$source"/protocol/* "$source"/upgrade/*; then
    fail "a corvane_core source includes a Qt Widgets or Gui header"
fi

[ "$failed" -eq 0 ] && echo "corvane_core needs no Qt Widgets or Gui"
exit "$failed"
