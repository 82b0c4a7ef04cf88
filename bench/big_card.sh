#!/usr/bin/env bash
# The 6,000-file card through the real window, offscreen: the scan, a preview page step (Next
# Page until the page's pictures are shown, median of 5 steps), sorting the table by size and
# a search filter, in milliseconds, medians over BENCH_ROUNDS runs (default 5).
#
#   bench/big_card.sh                   this tree alone
#   bench/big_card.sh OLD_TREE          against another worktree of the project, interleaved
#                                       (old, new, old, new ...); the driver is copied into that
#                                       tree's bench/ and built in its build/ (scripts/build.sh
#                                       must have run there)
#
# The card (bench/out/big_card.img) is written once by the driver itself (big_card_bench.cpp
# says how it is made), so both trees scan the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
old=${1:-}
rounds=${BENCH_ROUNDS:-5}
export QT_QPA_PLATFORM=offscreen

build_driver() {  # tree
    local tree=$1
    if [[ $tree != "$here" ]]; then
        cp "$here/bench/big_card_bench.cpp" "$here/bench/big_card.cmake" "$tree/bench/"
        grep -q 'include(big_card.cmake)' "$tree/bench/CMakeLists.txt" ||
            printf '\ninclude(big_card.cmake)\n' >>"$tree/bench/CMakeLists.txt"
    fi
    cmake --build "$tree/build" --target big_card_bench >/dev/null
}

build_driver "$here"
[[ -n $old ]] && build_driver "$(cd "$old" && pwd)"

mkdir -p "$here/bench/out"
card=$here/bench/out/big_card.img
[[ -f $card ]] || "$here/build/bench/big_card_bench" --make-card "$card"

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 1; round <= rounds; ++round)); do
    for tree in ${old:+"$old"} "$here"; do
        name=new
        [[ -n $old && $tree == "$old" ]] && name=old
        # The scan's own messages go to stdout too: keep the driver's line.
        line=$("$tree/build/bench/big_card_bench" "$card" 2>/dev/null | sed -n 's/^big_card //p')
        [[ -n $line ]] || { echo "big_card.sh: the $name tree's run failed" >&2; exit 1; }
        echo "round $round $name: $line" >&2
        echo "$name $line" >>"$results"
    done
done

printf '%-5s %6s %10s %14s %9s %11s\n' tree files scan_ms page_step_ms sort_ms filter_ms
for name in ${old:+old} new; do
    awk -v name="$name" '$1 == name' "$results" | python3 -c '
import statistics, sys
rows = [line.split()[1:] for line in sys.stdin]
cols = list(zip(*rows))
print("%-5s %6s %10.0f %14.0f %9.0f %11.0f" % ((sys.argv[1], cols[0][0]) + tuple(statistics.median(map(float, c)) for c in cols[1:])))
' "$name"
done
