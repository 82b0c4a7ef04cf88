#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs every target for a bounded time, all at once. Each target starts from its
# seed corpus in tests/fuzz/corpus/ and first replays the inputs of earlier crashes in
# tests/fixtures/fuzz/<target>/. Prints the executions of each target; fails when one
# finds a crash (the input is kept in the build tree's artifacts folder).
#
#   scripts/fuzz.sh [seconds per target, default 30]
#   KELVARION_FUZZ_BUILD_DIR  build tree (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
BUILD_DIR=${KELVARION_FUZZ_BUILD_DIR:-build-fuzz}
SOURCE_DIR=$PWD

# Per target: the largest input worth trying. A database of 64 records, a listing of a
# busy machine, one JPEG header segment with room to chain into the next, the start of a
# file with room for a few of its chunks or boxes, a small photo or the start of a clip, a
# small card with its partition table, boot sectors, tables and first folders.
declare -A MAX_LEN=(
  [fuzz_signature_database]=4096
  [fuzz_lsblk_json]=16384
  [fuzz_mountinfo]=8192
  [fuzz_jpeg_finishing]=131072
  [fuzz_file_ends]=65536
  [fuzz_preview_request]=65536
  [fuzz_card_listing]=262144
)
TARGETS=(fuzz_signature_database fuzz_lsblk_json fuzz_mountinfo fuzz_jpeg_finishing fuzz_file_ends
  fuzz_preview_request fuzz_card_listing)

scripts/install-deps.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVARION_FUZZ=ON -DKELVARION_GUI=OFF -DKELVARION_SANITIZE=address,undefined \
    ${KELVARION_CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target fuzz_targets

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
  local target=$1 work="$BUILD_DIR/fuzz-run/$1" status=0
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  local regressions="$SOURCE_DIR/tests/fixtures/fuzz/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$BUILD_DIR/tests/fuzz/$target" -runs=1 "$regressions"/* >"$work/regressions.log" 2>&1 || {
      echo "$target: an earlier crash input fails again, see $work/regressions.log" >"$work/result"
      return 1
    }
  fi
  local options=()
  local dictionary="$SOURCE_DIR/tests/fuzz/${target#fuzz_}.dict"
  [ -f "$dictionary" ] && options+=(-dict="$dictionary")
  # New inputs go to the build tree's copy; the seeds in the repository stay as they are.
  "$BUILD_DIR/tests/fuzz/$target" "${options[@]}" "$work/corpus" "$SOURCE_DIR/tests/fuzz/corpus/${target#fuzz_}" \
    -max_total_time="$SECONDS_PER_TARGET" -max_len="${MAX_LEN[$target]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -1)
  if [ $status -eq 0 ]; then
    echo "$target: ${runs:-?} executions in ${SECONDS_PER_TARGET}s, no crash" >"$work/result"
  else
    echo "$target: CRASH after ${runs:-?} executions (exit $status): $(ls "$work/artifacts") -- see $work/fuzz.log" >"$work/result"
  fi
  return $status
}

pids=()
for target in "${TARGETS[@]}"; do
  run_target "$target" &
  pids+=($!)
done
failed=0
for i in "${!TARGETS[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$BUILD_DIR/fuzz-run/${TARGETS[$i]}/result"
done
exit $failed
