#!/usr/bin/env bash
# Installs what is missing, builds, and recovers the files of the built-in sample card.
# With a display it opens the wizard with the sample card in its drive list; without one
# it carves the card on the command line into a new folder and lists what was found.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KELVARION_BUILD_DIR:-build}
BUNDLE_CONTENTS="$BUILD_DIR/Kelvarion.app/Contents"
SAMPLE_CARD="$BUNDLE_CONTENTS/Resources/sample-card.img"
CARVER="$BUNDLE_CONTENTS/MacOS/kelvarion-carve"

# A new, empty folder for every run: no earlier result is ever touched.
new_output_folder() {
  mktemp -d "${TMPDIR:-/tmp}/kelvarion-demo.$(date +%Y%m%d-%H%M%S).XXXX"
}

# Carves the sample card on the command line and prints the found files as a table.
demo_headless() {
  local outdir
  outdir=$(new_output_folder)
  echo "Carving the sample card $SAMPLE_CARD into $outdir" >&2
  "$CARVER" "$SAMPLE_CARD" "$outdir" |
    awk -F'\t' 'BEGIN { printf "%-4s  %-14s  %-8s  %-5s  %s\n", "No.", "File", "Size", "Type", "Property" }
                { printf "%-4s  %-14s  %-8s  %-5s  %s\n", $1, $2, $3, $5, $4 }'
  echo
  echo "The carved files are in $outdir"
}

# Opens the wizard with the sample card listed under the disk images. A disk image needs
# no administrator rights, so the window program is started directly, with the marker
# that skips the hand-over to the launcher; the card comes through the setting, not an
# argument.
demo_window() {
  echo "Opening the wizard; choose the sample card under the disk images ($SAMPLE_CARD)" >&2
  KELVARION_DISK_IMAGES="$(realpath "$SAMPLE_CARD")" "$BUNDLE_CONTENTS/MacOS/Kelvarion" noadmincheck
}

scripts/install-deps.sh
scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  demo_window
else
  demo_headless
fi
