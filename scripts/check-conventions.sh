#!/usr/bin/env bash
# Checks the conventions of the README that a script can see: the core library has no Qt
# in it, its file names are snake_case, and no room's ui/ folder includes another room's.
# Prints each breach; exit status 1 when there is one, 77 outside a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: no file list to check"
  exit 77
fi
status=0
breach() { echo "$1"; status=1; }

core_files=$(git ls-files 'platform/*' 'catalogue/*' 'devices/*' 'scan/*' 'results/*' 'filesystem/*' | grep -v '/ui/' | grep -E '\.(h|cpp)$')
for file in $core_files; do
  grep -qE '^#include <Q' "$file" && breach "$file: the core includes Qt"
  name=$(basename "$file")
  [[ $name =~ ^[a-z0-9_]+\.(h|cpp)$ ]] || breach "$file: a core file name is snake_case"
done

for file in $(git ls-files '*/ui/*.h' '*/ui/*.cpp'); do
  room=${file%%/*}
  while read -r included; do
    [ "${included%%/*}" = "$room" ] || breach "$file: includes $included of another room's ui/"
  done < <(grep -oE '^#include "[a-z]+/ui/[^"]+"' "$file" | sed -E 's/^#include "(.*)"/\1/')
done
exit $status
