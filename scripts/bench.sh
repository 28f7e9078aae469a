#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them and prints one table. Every
# figure in it is measured in this run: rates and times by the benchmark
# programs themselves, each ratio from two programs run one after the other
# on the same input. Times are CPU time of the process (user + system), which
# other programs on a busy machine disturb far less than time on the wall;
# the wall time is shown beside it.
#
#   scripts/bench.sh [FILE...]     FILEs: more inputs for the codec's row
#
# SATCHEL_BENCH_ROUNDS (default 3) sets the measured rounds of each program;
# the best round counts. The large BBS is made in a scratch directory under
# TMPDIR (about 600 MB) and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages
rounds=${SATCHEL_BENCH_ROUNDS:-3}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSATCHEL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target packet_bench packet_floor import_bench import_floor \
  codec_bench startup_bench bench_idle satchel >/dev/null
bin=build-bench/bench

scratch=$(mktemp -d "${TMPDIR:-/tmp}/satchel-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
figs=$scratch/figures
: >"$figs"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Making the sample BBS (200 conferences of 5,000 messages) ..." >&2
big=$scratch/big
mkdir -p "$big"
"$bin/packet_bench" setup "$big" >>"$figs"

# System calls of one run of a program, counted by strace -c: the total of
# the "total" line.
syscalls() {
  local out=$scratch/strace.$1
  shift
  strace -f -c -o "$out" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$out"
}

# A program and its floor, run in turn twice on the big BBS, then once each
# under strace for their system calls:
#   beside_floor PROGRAM FLOOR PROGRAM_KEY FLOOR_KEY
beside_floor() {
  for pass in 1 2; do
    "$bin/$1" run "$big" "$rounds" >>"$figs"
    "$bin/$2" "$big" "$rounds" >>"$figs"
  done
  echo "$3.calls $(syscalls "$3" "$bin/$1" run "$big" 0)" >>"$figs"
  echo "$4.calls $(syscalls "$4" "$bin/$2" "$big" 0)" >>"$figs"
}

echo "Packet build and its floor ..." >&2
beside_floor packet_bench packet_floor build floor

echo "Reply import and its floor ..." >&2
beside_floor import_bench import_floor import ifloor

# The same two on a network file system: the BBS copied onto a MooseFS
# mount that tests/e2e/netfs_rig.sh serves from a network namespace of its
# own (skipped where the machine cannot make one). Every lock is a round
# trip to the file system's master there, time the process waits rather
# than computes, so the wall time is the figure to compare.
rig=$scratch/rig
if why=$(tests/e2e/netfs_rig.sh check); then
  echo "Packet build and reply import on MooseFS ..." >&2
  trap 'tests/e2e/netfs_rig.sh down "$rig"; rm -rf "$scratch"' EXIT
  tests/e2e/netfs_rig.sh up "$rig" moosefs >&2
  cp -a "$big" "$rig/a/big"
  "$bin/packet_bench" run "$rig/a/big" "$rounds" | sed 's/^build/nfs.build/' >>"$figs"
  "$bin/import_bench" run "$rig/a/big" "$rounds" | sed 's/^import/nfs.import/' >>"$figs"
  tests/e2e/netfs_rig.sh down "$rig"
else
  echo "No network file system here: $why" >&2
fi
rm -rf "$big"

echo "Start-up ..." >&2
"$bin/startup_bench" setup "$scratch/users-many" 32767 1000
"$bin/startup_bench" setup "$scratch/users-few" 100 1000
"$bin/startup_bench" run build-bench/app/satchel "$scratch/users-many" $((rounds * 3)) | sed 's/^startup/startup.many/' >>"$figs"
"$bin/startup_bench" run build-bench/app/satchel "$scratch/users-few" $((rounds * 3)) | sed 's/^startup/startup.few/' >>"$figs"

echo "Codec ..." >&2
"$bin/codec_bench" "$@" >>"$figs"

echo "Idle door (5 s) ..." >&2
"$bin/bench_idle" 5 | awk '/CPU used/ { sub("%", "", $6); print "idle.percent " $6 }' >>"$figs"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table ----
awk -v nproc="$(nproc)" -v model="$(lscpu | sed -n 's/^Model name: *//p' | head -1)" \
    -v load_before="$load_before" -v load_after="$load_after" '
  # The best (smallest) of repeated time figures; the others as they came.
  { if ($1 ~ /\.(cpu|wall)$/ && ($1 in f)) { if ($2 < f[$1]) f[$1] = $2 } else { f[$1] = $2 } }
  END {
    printf "Satchel benchmarks: %s, %s cores, load average %s before and %s after\n", model, nproc, load_before, load_after
    printf "(times are CPU seconds of the process, the best of the rounds; wall time in brackets)\n\n"
    printf "| figure | measured | floor or plain | ratio | target |\n|---|---|---|---|---|\n"
    m = f["build.messages"]; mb = f["build.bytes"] / 1e6
    printf "| packet build: %d messages of 50 queued conferences, BBS of 200 conferences and %d messages | %.0f messages/s, %.1f MB/s of MESSAGES.DAT (%.3f s CPU [%.3f s]) | %.0f messages/s (%.3f s CPU [%.3f s]) | %.2f | at most 1.5 |\n", \
      m, f["bbs.messages"], m / f["build.cpu"], mb / f["build.cpu"], f["build.cpu"], f["build.wall"], \
      f["floor.messages"] / f["floor.cpu"], f["floor.cpu"], f["floor.wall"], f["build.cpu"] / f["floor.cpu"]
    r = f["import.replies"]
    printf "| reply import: %d replies into 10 conferences of that BBS | %.0f replies/s (%.3f s CPU [%.3f s]) | %.0f replies/s (%.3f s CPU [%.3f s]) | %.2f | at most 2 |\n", \
      r, r / f["import.cpu"], f["import.cpu"], f["import.wall"], f["ifloor.replies"] / f["ifloor.cpu"], f["ifloor.cpu"], f["ifloor.wall"], \
      f["import.cpu"] / f["ifloor.cpu"]
    if ("nfs.build.wall" in f) {
      printf "| packet build, the BBS on MooseFS (one client, its master and chunkserver on this machine) | %.0f messages/s (%.3f s CPU [%.3f s]) | on the local disk [%.3f s] | %.2f (wall) | |\n", \
        f["nfs.build.messages"] / f["nfs.build.wall"], f["nfs.build.cpu"], f["nfs.build.wall"], f["build.wall"], f["nfs.build.wall"] / f["build.wall"]
      printf "| reply import, the BBS on MooseFS | %.0f replies/s (%.3f s CPU [%.3f s]) | on the local disk [%.3f s] | %.2f (wall) | |\n", \
        f["nfs.import.replies"] / f["nfs.import.wall"], f["nfs.import.cpu"], f["nfs.import.wall"], f["import.wall"], f["nfs.import.wall"] / f["import.wall"]
    }
    printf "| start-up to the main menu, 32,767 users and 1,000 conferences (exec to \"Command? \", remote caller on a socket) | %.1f ms [wall], %.1f ms CPU for the whole call | 100 users: %.1f ms [wall], %.1f ms CPU | %.2f (many users / few, CPU) | under 100 ms |\n", \
      f["startup.many.wall"] * 1000, f["startup.many.cpu"] * 1000, f["startup.few.wall"] * 1000, f["startup.few.cpu"] * 1000, \
      f["startup.many.cpu"] / f["startup.few.cpu"]
    n = 0
    for (k in f) if (k ~ /^codec\..*\.bytes$/) { split(k, p, "."); names[++n] = p[2] }
    for (i = 1; i <= n; ++i) {
      c = names[i]; what = c == "messages" ? "message-like text" : f["codec." c ".path"]
      printf "| codec compress, %s (%d bytes, stream %.0f%% of the text, bytes identical: %s) | %.2f MB/s | %.2f MB/s | %.2f | at least 2 |\n", \
        what, f["codec." c ".bytes"], 100 * f["codec." c ".stream_ratio"], f["codec." c ".identical"], \
        f["codec." c ".compress_mbs"], f["codec." c ".compress_plain_mbs"], f["codec." c ".compress_ratio"]
      printf "| codec expand, %s | %.1f MB/s | %.1f MB/s | %.2f | at least 1.5 |\n", \
        what, f["codec." c ".expand_mbs"], f["codec." c ".expand_plain_mbs"], f["codec." c ".expand_ratio"]
    }
    printf "| system calls per packed message (strace -c, whole process) | %.2f | %.2f | %.2f | |\n", \
      f["build.calls"] / m, f["floor.calls"] / f["floor.messages"], (f["build.calls"] / m) / (f["floor.calls"] / f["floor.messages"])
    printf "| system calls per posted reply (strace -c, whole process) | %.1f | %.1f | %.2f | |\n", \
      f["import.calls"] / r, f["ifloor.calls"] / f["ifloor.replies"], (f["import.calls"] / r) / (f["ifloor.calls"] / f["ifloor.replies"])
    printf "| CPU of a door waiting for a key (5 s) | %.3f %% of a core | | | under 0.5 %% |\n", f["idle.percent"]
    printf "| peak resident memory of the %d-message download (the whole process) | %.1f MB | | | under 16 MB |\n", \
      m, f["build.rss_kib"] / 1024
  }' "$figs"
