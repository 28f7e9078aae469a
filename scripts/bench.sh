#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; prints the figures the
# README quotes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSATCHEL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target lzss_bench bench_idle qwk_bench rep_import_bench mkbbs
echo "== LZSS codec =="
build-bench/bench/lzss_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== idle door (10 s of real time) =="
build-bench/bench/bench_idle
echo "== packet build, 10,000 messages =="
build-bench/bench/qwk_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== reply import (1,000 replies a round) =="
build-bench/bench/rep_import_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== a BBS of a million messages =="
out=$(mktemp -d)/bbs
/usr/bin/time -f "built in %e s, peak %M KiB" build-bench/tools/mkbbs/mkbbs --out "$out" --preset bench
du -sh "$out"
rm -rf "$(dirname "$out")"
