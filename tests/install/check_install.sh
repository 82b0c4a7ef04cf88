#!/bin/sh
# Installs the build into a staging root and checks what was installed: the bundle,
# the kelvarion command (it hands over to the launcher), the desktop entry, the icon,
# and the polkit action against polkit's DTD.
# Usage: check_install.sh <build dir> <cmake> <polkit actions dir> <polkit DTD> <source icon>
set -eu
build=$1 cmake=$2 actions=$3 dtd=$4 icon=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvarion-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
prefix=/opt/kelvarion-check
DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" > "$stage/install.log" ||
  { cat "$stage/install.log" >&2; fail "cmake --install failed"; }
root=$stage$prefix
bundle=$root/Applications/Kelvarion.app
main=$prefix/Applications/Kelvarion.app/Contents/MacOS/Kelvarion

for program in Kelvarion KelvarionLauncher; do
  [ -f "$bundle/Contents/MacOS/$program" ] && [ -x "$bundle/Contents/MacOS/$program" ] ||
    fail "$program is not an executable in the bundle"
done
[ -f "$bundle/Contents/Resources/kelvarion.pnn" ] || fail "the signature database is not in the resources"

[ -L "$root/bin/kelvarion" ] || fail "bin/kelvarion is not a link"
[ "$(readlink -f "$root/bin/kelvarion")" = "$(readlink -f "$bundle/Contents/MacOS/Kelvarion")" ] ||
  fail "bin/kelvarion does not lead to the main program"

# The command hands over: the launcher asks the elevation command to start the main program.
record=$stage/record
cat > "$stage/elevate" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" > "$record"
SCRIPT
chmod +x "$stage/elevate"
env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE KELVARION_ELEVATE_COMMAND="$stage/elevate" KELVARION_LAUNCHER_WAIT=0 \
  "$root/bin/kelvarion" > "$stage/run.log" 2>&1 || fail "kelvarion did not end with status 0"
tries=0
while [ ! -s "$record" ] && [ $tries -lt 200 ]; do sleep 0.1; tries=$((tries + 1)); done
[ "$(cat "$record" 2>/dev/null)" = "$(printf '%s\n%s' "$bundle/Contents/MacOS/Kelvarion" noadmincheck)" ] ||
  { cat "$stage/run.log" >&2; fail "the hand-over did not start the main program with the marker"; }

desktop=$root/share/applications/kelvarion.desktop
[ -f "$desktop" ] || fail "no desktop entry"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry: $report"
[ -z "$report" ] || fail "desktop entry: $report"
grep -qx "Exec=\"$prefix/bin/kelvarion\"" "$desktop" || fail "desktop entry does not run $prefix/bin/kelvarion"
grep -qx "Icon=kelvarion" "$desktop" || fail "desktop entry names no icon"

if [ -f "$icon" ]; then
  cmp -s "$icon" "$root/share/icons/hicolor/256x256/apps/kelvarion.png" || fail "the icon is not installed"
fi

policy=$stage$actions/org.kelvarion.recover.policy
[ -f "$policy" ] || fail "no polkit action in $actions"
xmllint --noout --nonet --dtdvalid "$dtd" "$policy" || fail "the polkit action is not valid"
annotation() { xmllint --nonet --xpath "string(//action[@id='org.kelvarion.recover']/annotate[@key='$1'])" "$policy"; }
[ "$(annotation org.freedesktop.policykit.exec.path)" = "$main" ] || fail "exec.path is not $main"
[ "$(annotation org.freedesktop.policykit.exec.allow_gui)" = "true" ] || fail "allow_gui is not true"
echo "installed layout, command, desktop entry and polkit action are right"
