#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them in turn, one process at a
# time, for the given number of seconds (default 600), then prints a table of
# executions per target. Stops at the first fault and prints its report; the
# input that caused it is kept in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds] [target-name-pattern]
#
# The corpora in build-fuzz/corpus/ grow from run to run; the checked-in
# seeds in fuzz/seeds/<target>/ and the codec's golden texts are read too.
# scripts/test.sh runs this for a short time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages

seconds=${1:-600}
pattern=${2:-}
jobs=$(nproc)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DSATCHEL_FUZZ=ON -DSATCHEL_TESTS=OFF -DSATCHEL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

# Seeds of the codec's targets: its golden texts (up to 65,535 bytes, past
# the expander's 36,864-byte limit) and their streams, written by its golden
# test from the normal build. With -len_control=0 the fuzzers grow inputs to
# the full length from the start.
seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
if [ ! -x build/codec/codec_tests ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target codec_tests
fi
SATCHEL_FUZZ_SEEDS="$PWD/$seeds" build/codec/codec_tests --gtest_filter='LzssGolden.*' >/dev/null

shopt -s nullglob
mkdir -p build-fuzz/logs build-fuzz/artifacts
summary=()
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [ -z "$pattern" ] || [[ "$name" == *$pattern* ]] || continue
  # Absolute: some targets work in a directory of their own.
  corpus=$PWD/build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "-- $name"
  log=build-fuzz/logs/$name.log
  extra=()
  case "$name" in
    fuzz_lzss_*) extra=("$PWD/$seeds" -len_control=0) ;;
  esac
  if [ -d "fuzz/seeds/$name" ]; then
    extra+=("$PWD/fuzz/seeds/$name")
  fi
  if ! "$target" "$corpus" "${extra[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$PWD/build-fuzz/artifacts/$name-" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz target $name found a fault"
    exit 1
  fi
  runs=$({ grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" || echo 0; } | grep -oE '[0-9]+$' | tail -1)
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  # The largest inputs run: the seed corpus's largest file, and the largest
  # input the fuzzer made and kept ("L: n/max" on its NEW lines).
  seed_max=$({ grep -oE 'seed corpus: files: [0-9]+ min: [0-9]+b max: [0-9]+b' "$log" || true; } |
               sed -E 's/.*max: ([0-9]+)b/\1/' | tail -1)
  kept_max=$({ grep -oE ' L: [0-9]+/' "$log" | grep -oE '[0-9]+'; echo 0; } | sort -n | tail -1)
  echo "largest input: seed ${seed_max:-0} bytes, made by the fuzzer $kept_max bytes"
  summary+=("$(printf '%-24s %12s' "$name" "$runs")")
done
echo
echo "target                   executions (${seconds} s each)"
printf '%s\n' "${summary[@]}"
