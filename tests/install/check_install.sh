#!/bin/sh
# Installs the build into a staging root and checks what was installed: the bundle,
# the kelvarion and kelvarion-carve commands (kelvarion hands over to the launcher), the
# desktop entry, the icon, and the polkit action against polkit's DTD.
# Usage: check_install.sh <build dir> <cmake> <polkit actions dir> <polkit DTD> <source icon>
set -eu
build=$1 cmake=$2 actions=$3 dtd=$4 icon=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/layout_checks.sh"

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvarion-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
prefix=/opt/kelvarion-check
DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" > "$stage/install.log" ||
  { cat "$stage/install.log" >&2; fail "cmake --install failed"; }

check_bundle "$stage" "$prefix"
check_handover "$stage" "$prefix"
check_desktop_entry "$stage" "$prefix"
if [ -f "$icon" ]; then
  cmp -s "$icon" "$stage$prefix/share/icons/hicolor/256x256/apps/kelvarion.png" || fail "the icon is not installed"
fi
check_polkit_action "$stage" "$prefix" "$actions" "$dtd"
echo "installed layout, commands, desktop entry and polkit action are right"
