#!/usr/bin/env bash
# Installs what is missing, builds, and recovers the files of the built-in sample card
# into a new folder, then lists what was found.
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

scripts/install-deps.sh
scripts/build.sh
demo_headless
