#!/usr/bin/env bash
# clang-tidy over the door's production sources (not the tests, tools,
# benchmarks or fuzz targets) with the tree's .clang-tidy: the bugprone
# checks and the cognitive-complexity limit. Every finding is an error.
#
#   scripts/check-tidy.sh [build-dir]     (default: build)
#
# Reads the build's compile_commands.json; configures the build directory
# first when it has none. Two files at a time by default (SATCHEL_TIDY_JOBS).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${SATCHEL_TIDY_JOBS:-2}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
modules=$(grep -oE '^[a-z_]+:' cmake/layers.txt | tr -d : | paste -sd '|')
# The build's GCC-only warning options mean nothing to clang.
# The modules' own headers are checked with the sources that include them.
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  -header-filter="/($modules)/[a-z0-9_]+\.h\$" "/($modules)/[a-z0-9_]+(?<!_test)\.cpp\$"
