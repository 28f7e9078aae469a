#!/usr/bin/env bash
# Builds Satchel and runs every test: the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each
# fuzz target. Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages

jobs=$(nproc)
fuzz_seconds=${SATCHEL_FUZZ_SECONDS:-30}

echo "== build (release) =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests (release) =="
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build (ASan/UBSan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSATCHEL_SANITIZE=ON \
      -DSATCHEL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests (ASan/UBSan) =="
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz (${fuzz_seconds} s each) =="
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DSATCHEL_FUZZ=ON -DSATCHEL_TESTS=OFF -DSATCHEL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
shopt -s nullglob
mkdir -p build-fuzz/logs
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "-- $name"
  if ! "$target" "$corpus" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        >"build-fuzz/logs/$name.log" 2>&1; then
    tail -40 "build-fuzz/logs/$name.log"
    echo "fuzz target $name found a fault"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "build-fuzz/logs/$name.log" || true
done
echo "all tests passed"
