#!/usr/bin/env bash
# Builds Satchel and runs every test: the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each
# fuzz target. Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/stages.sh
satchel_install_packages

jobs=$(nproc)
# Fifteen targets at 20 s each keep the fuzz stage near six minutes;
# scripts/fuzz.sh runs them longer.
fuzz_seconds=${SATCHEL_FUZZ_SECONDS:-20}

stage "build (release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
stage "tests (release)"
ctest --test-dir build --output-on-failure -j "$jobs"
# The cross-machine tests' own lines (replies posted per node, counters
# checked, time taken, what the surviving nodes did), which ctest keeps
# only in its log when they pass.
grep -h '^netfs ' build/Testing/Temporary/LastTest.log || true

stage "build (ASan/UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSATCHEL_SANITIZE=ON \
      -DSATCHEL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
stage "tests (ASan/UBSan)"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "fuzz (${fuzz_seconds} s each)"
scripts/fuzz.sh "$fuzz_seconds"
stage_end
echo "all tests passed ($SECONDS s in all)"
