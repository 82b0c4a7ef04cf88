#!/usr/bin/env bash
# Configures and builds the project into build/ (or $KELVARION_BUILD_DIR).
# KELVARION_CMAKE_ARGS: further configure options (CI turns warnings into errors).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KELVARION_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
    ${KELVARION_CMAKE_ARGS:-} "$@"
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
