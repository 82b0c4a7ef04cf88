#!/usr/bin/env bash
# What one tool's carved files are worth against the card's ground truth:
#
#   bench/quality.sh TRUTH DIR...
#
# TRUTH is the card builder's list of placed files (first sector, bytes, SHA-256, name);
# DIR... hold the tool's carved files and nothing else. Prints one tab-separated line:
#   files carved, bytes written, then TYPE=EXACT/PLACED for each type of the truth
# where a carved file is exact when it equals a placed file of that type byte for byte
# (same SHA-256). The card holds many copies of each file: EXACT counts each placed copy
# at most once. Only carved files of a placed file's size are hashed.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/quality.sh TRUTH DIR..." >&2; exit 2; }
truth=$1
shift

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
find "$@" -type f -printf '%s\t%p\n' > "$listing"

read -r files bytes < <(awk -F'\t' '{ n++; b += $1 } END { printf "%d %.0f\n", n, b }' "$listing")

# Carved files whose size is a placed size, hashed in parallel; then the placed copies of
# each hash are handed out, one per equal carved file.
awk -F'\t' 'NR == FNR { if ($0 !~ /^#/) size[$2] = 1; next } ($1 in size) { print $2 }' "$truth" "$listing" |
  tr '\n' '\0' | xargs -0 -r -P "$(nproc)" -n 64 sha256sum |
  awk '
    NR == FNR {
      if ($0 ~ /^#/) next
      split($0, f, "\t")
      type = tolower(f[4]); sub(/.*\./, "", type)
      placed[type]++; copies[f[3]]++; typeOf[f[3]] = type
      next
    }
    ($1 in copies) && copies[$1] > 0 { copies[$1]--; exact[typeOf[$1]]++ }
    END { for (type in placed) print type "=" exact[type] + 0 "/" placed[type] }' "$truth" - |
  sort | { printf '%s\t%s' "$files" "$bytes"; while read -r field; do printf '\t%s' "$field"; done; echo; }
