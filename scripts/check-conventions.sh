#!/usr/bin/env bash
# Checks the conventions of the README that a script can see: the core library has no Qt
# in it, its file names are snake_case, and the includes between rooms point down: a core
# room includes only rooms below it, views/ only the core, and a room's ui/ folder its own
# room, the rooms below it and views/, but no other room's ui/.
# Prints each breach; exit status 1 when there is one, 77 outside a git checkout.
#   scripts/check-conventions.sh --includes   prints the includes between rooms instead,
#                                             one line "room -> room: count" per pair
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: no file list to check"
  exit 77
fi
status=0
breach() { echo "$1"; status=1; }

# The rooms of the core, lowest first.
core_rooms=(platform catalogue devices filesystem store imaging scan results)

# The room a source file or an included path belongs to: its first folder, or that folder's
# ui/ for the Qt classes of a room.
room_of() {
  case $1 in
    */ui/*) echo "${1%%/ui/*}/ui" ;;
    *) echo "${1%%/*}" ;;
  esac
}

# A room's place in the order: the core rooms by their index, then views/, the ui/ folders,
# wizard/ and the programs; empty for a folder that is no room.
rank_of() {
  local i
  for i in "${!core_rooms[@]}"; do
    [ "$1" = "${core_rooms[$i]}" ] && { echo "$i"; return; }
  done
  case $1 in
    views) echo 20 ;;
    */ui) echo 30 ;;
    wizard) echo 40 ;;
    cli | launcher | preview) echo 50 ;;
  esac
}

# Every include of one room's file of another room's header: "from to" per line.
room_includes() {
  local file included
  git ls-files '*.h' '*.cpp' | while read -r file; do
    [ -n "$(rank_of "$(room_of "$file")")" ] || continue
    while read -r included; do
      from=$(room_of "$file")
      to=$(room_of "$included")
      [ -n "$(rank_of "$to")" ] && [ "$from" != "$to" ] && echo "$from $to $file $included"
    done < <(grep -oE '^#include "[a-z]+/[^"]+"' "$file" | sed -E 's/^#include "(.*)"/\1/')
  done
}

if [ "${1:-}" = "--includes" ]; then
  room_includes | while read -r from to _; do
    echo "$(rank_of "$from") $(rank_of "$to") $from $to"
  done | sort -k1,1n -k3,3 -k2,2n -k4,4 | uniq -c | awk '{ print $4 " -> " $5 ": " $1 }'
  exit 0
fi

core_files=$(git ls-files "${core_rooms[@]/%//*}" | grep -v '/ui/' | grep -E '\.(h|cpp)$')
for file in $core_files; do
  grep -qE '^#include <Q' "$file" && breach "$file: the core includes Qt"
  name=$(basename "$file")
  [[ $name =~ ^[a-z0-9_]+\.(h|cpp)$ ]] || breach "$file: a core file name is snake_case"
done

# A core room's rank, or nothing for a folder that is not one.
core_rank() {
  local rank
  rank=$(rank_of "$1")
  if [ -n "$rank" ] && [ "$rank" -lt 20 ]; then echo "$rank"; fi
}

while read -r from to file included; do
  case $from in
    */ui)
      if [[ $to == */ui ]]; then
        breach "$file: includes $included of another room's ui/"
      elif [ "$to" != views ]; then
        own=$(core_rank "${from%/ui}")
        rank=$(core_rank "$to")
        [ -n "$rank" ] && [ -n "$own" ] && [ "$rank" -le "$own" ] || breach "$file: includes $included of $to, above ${from%/ui}"
      fi
      ;;
    views) [ -n "$(core_rank "$to")" ] || breach "$file: includes $included of $to, above views" ;;
    wizard | cli | launcher | preview) ;;
    *)
      rank=$(core_rank "$to")
      [ -n "$rank" ] && [ "$rank" -le "$(rank_of "$from")" ] || breach "$file: includes $included of $to, above $from"
      ;;
  esac
done < <(room_includes)
exit $status
