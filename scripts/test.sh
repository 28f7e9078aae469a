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
# Seeds: the codec's golden texts (up to 65,535 bytes, past the expander's
# 36,864-byte limit) and their streams, written by its golden test. With
# -len_control=0 the fuzzers grow inputs to the full length from the start.
seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
SATCHEL_FUZZ_SEEDS="$PWD/$seeds" build/codec/codec_tests --gtest_filter='LzssGolden.*' >/dev/null
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  # Absolute: some targets work in a directory of their own.
  corpus=$PWD/build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "-- $name"
  log=build-fuzz/logs/$name.log
  # The codec's seeds serve the codec's targets; the others start from
  # their own corpus.
  extra=()
  case "$name" in
    fuzz_lzss_*) extra=("$seeds" -len_control=0) ;;
  esac
  if ! "$target" "$corpus" "${extra[@]}" -max_total_time="$fuzz_seconds" \
        -print_final_stats=1 >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz target $name found a fault"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  # The largest inputs run: the seed corpus's largest file, and the largest
  # input the fuzzer made and kept ("L: n/max" on its NEW lines).
  seed_max=$({ grep -oE 'seed corpus: files: [0-9]+ min: [0-9]+b max: [0-9]+b' "$log" || true; } |
               sed -E 's/.*max: ([0-9]+)b/\1/' | tail -1)
  kept_max=$({ grep -oE ' L: [0-9]+/' "$log" | grep -oE '[0-9]+'; echo 0; } | sort -n | tail -1)
  echo "largest input: seed ${seed_max:-0} bytes, made by the fuzzer $kept_max bytes"
done
echo "all tests passed"
