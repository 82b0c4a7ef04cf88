# Checks of an installed tree, shared by the install and the package tests. Sourced by a
# POSIX shell script that defines fail() and $stage (a scratch folder it removes).

# Where the bundle lies under a prefix; the launcher starts only from a path with
# "Applications" in it.
bundle_dir=lib/kelvarion/Applications/Kelvarion.app

# The bundle under <root><prefix>/lib/kelvarion/Applications and the commands in
# <root><prefix>/bin.
# Usage: check_bundle <root> <prefix>
check_bundle() {
  bundle=$1$2/$bundle_dir
  for program in Kelvarion KelvarionLauncher KelvarionPreview kelvarion-carve; do
    [ -f "$bundle/Contents/MacOS/$program" ] && [ -x "$bundle/Contents/MacOS/$program" ] ||
      fail "$program is not an executable in the bundle"
  done
  [ -f "$bundle/Contents/Resources/kelvarion.pnn" ] || fail "the signature database is not in the resources"
  for command in kelvarion:Kelvarion kelvarion-carve:kelvarion-carve; do
    link=$1$2/bin/${command%%:*}
    [ -L "$link" ] || fail "bin/${command%%:*} is not a link"
    [ "$(readlink -f "$link")" = "$(readlink -f "$bundle/Contents/MacOS/${command#*:}")" ] ||
      fail "bin/${command%%:*} does not lead to ${command#*:} in the bundle"
  done
}

# The command hands over: the launcher accepts the bundle's location and asks the
# elevation command to start the main program.
# Usage: check_handover <root> <prefix>
check_handover() {
  bundle=$1$2/$bundle_dir
  record=$stage/record
  rm -f "$record"
  cat > "$stage/elevate" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" > "$record"
SCRIPT
  chmod +x "$stage/elevate"
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE KELVARION_ELEVATE_COMMAND="$stage/elevate" KELVARION_LAUNCHER_WAIT=0 \
    "$1$2/bin/kelvarion" > "$stage/run.log" 2>&1 || fail "kelvarion did not end with status 0"
  tries=0
  while [ ! -s "$record" ] && [ $tries -lt 200 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ "$(cat "$record" 2>/dev/null)" = "$(printf '%s\n%s' "$bundle/Contents/MacOS/Kelvarion" noadmincheck)" ] ||
    { cat "$stage/run.log" >&2; fail "the hand-over did not start the main program with the marker"; }
}

# The desktop entry runs <prefix>/bin/kelvarion and names the icon.
# Usage: check_desktop_entry <root> <prefix>
check_desktop_entry() {
  desktop=$1$2/share/applications/kelvarion.desktop
  [ -f "$desktop" ] || fail "no desktop entry"
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry: $report"
  [ -z "$report" ] || fail "desktop entry: $report"
  grep -qx "Exec=\"$2/bin/kelvarion\"" "$desktop" || fail "desktop entry does not run $2/bin/kelvarion"
  grep -qx "Icon=kelvarion" "$desktop" || fail "desktop entry names no icon"
}

# The polkit action in <root><actions folder> is valid and lets pkexec start the main
# program at its installed path, with the display.
# Usage: check_polkit_action <root> <prefix> <actions folder> <polkit DTD>
check_polkit_action() {
  case $3 in
    /*) policy=$1$3/org.kelvarion.recover.policy ;;
    *) policy=$1$2/$3/org.kelvarion.recover.policy ;;
  esac
  [ -f "$policy" ] || fail "no polkit action in $3"
  xmllint --noout --nonet --dtdvalid "$4" "$policy" || fail "the polkit action is not valid"
  main=$2/$bundle_dir/Contents/MacOS/Kelvarion
  [ "$(polkit_annotation "$policy" org.freedesktop.policykit.exec.path)" = "$main" ] || fail "exec.path is not $main"
  [ "$(polkit_annotation "$policy" org.freedesktop.policykit.exec.allow_gui)" = "true" ] || fail "allow_gui is not true"
}

polkit_annotation() {
  xmllint --nonet --xpath "string(//action[@id='org.kelvarion.recover']/annotate[@key='$2'])" "$1"
}
