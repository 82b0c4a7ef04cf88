#!/usr/bin/env bash
# The test suite under the sanitizers, each in a build tree of its own:
#   1. AddressSanitizer with UndefinedBehaviorSanitizer: every test.
#   2. ThreadSanitizer: the suites that carry the ctest label tsan (the scan, its hand-over
#      to the window, the window's other threads, the carver; see tests/CMakeLists.txt),
#      built through the target tsan_suites.
# Any report fails the run.
#
#   scripts/sanitize.sh [asan|tsan]   (both when no argument is given)
#   KELVARION_ASAN_BUILD_DIR, KELVARION_TSAN_BUILD_DIR  build trees (build-asan, build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
WHICH=${1:-all}
ASAN_DIR=${KELVARION_ASAN_BUILD_DIR:-build-asan}
TSAN_DIR=${KELVARION_TSAN_BUILD_DIR:-build-tsan}
export QT_QPA_PLATFORM=offscreen

# Sanitized trees are optimised lightly and carry line tables only: a report still names
# file and line, and the trees build in far less time (CI may have two cores). Under the
# sanitizers' instrumentation g++ 12 reports "may be used uninitialized" inside its own
# <regex> and <functional>: that warning is left to the plain build, where it is sound.
configure_and_build() {
  local dir=$1 sanitizer=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARION_SANITIZE="$sanitizer" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized" \
      ${KELVARION_CMAKE_ARGS:-}
  fi
  cmake --build "$dir" -j"$(nproc)" "$@"
}

# The window test that starts preview helpers forks while Qt's threads run; now and then the
# leak checker's own thread-stopping faults at that program's exit ("Tracer caught signal
# 11"), after every test in it has passed. It runs with memory errors checked and leaks not.
ASAN_CHECKS=halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
ASAN_NO_LEAK_CHECK='^test_preview_kinds$'

run_asan() {
  configure_and_build "$ASAN_DIR" address,undefined
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ASAN_OPTIONS=$ASAN_CHECKS:detect_leaks=1 \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j"$(nproc)" --timeout 900 -E "$ASAN_NO_LEAK_CHECK"
  ASAN_OPTIONS=$ASAN_CHECKS:detect_leaks=0 \
    ctest --test-dir "$ASAN_DIR" --output-on-failure --timeout 900 -R "$ASAN_NO_LEAK_CHECK"
}

run_tsan() {
  configure_and_build "$TSAN_DIR" thread --target tsan_suites
  # Qt comes from Debian, not built with ThreadSanitizer: it synchronises its own threads
  # (the image scaling pool, queued events) through futexes that the sanitizer cannot see,
  # so the memory calls made from inside Qt are not judged. Every access made by our code,
  # and every lock it takes, still is. The folder check forks a child that only drops to the
  # user and makes system calls before it exits; the sanitizer's own bookkeeping in that
  # child would otherwise count as a new thread after a fork.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0 \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -j"$(nproc)" --timeout 900 -L tsan
}

scripts/install-deps.sh
case "$WHICH" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
