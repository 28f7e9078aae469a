#!/usr/bin/env bash
# Machines sharing one network file system, on this one host: a server
# network namespace (a bridge, the file system's servers on 10.77.0.1) and
# client namespaces, "a" (10.77.0.2), "b" (10.77.0.3) and so on as
# SATNFS_MACHINES names them (default "a b"), each linked to the bridge by a
# veth pair. Each client's FUSE mount is started with
# `nsenter --net=` only, so it talks over its own namespace's link while its
# mount stays visible on the host, where the door processes run.
#
#   netfs_rig.sh check                  says why this host cannot run it (exit 2) or nothing
#   netfs_rig.sh up DIR moosefs|glusterfs [OPTS]
#                                       servers and both mounts, DIR/a and DIR/b;
#                                       OPTS: "coherent" (glusterfs: direct I/O, no
#                                       attribute or entry cache, client caches off)
#                                       or "plain" (its defaults)
#   netfs_rig.sh kill-client DIR a|b    SIGKILL to that machine's client process
#   netfs_rig.sh cut DIR a|b            takes that machine's link down
#   netfs_rig.sh down DIR               unmounts, kills every daemon, deletes the namespaces
#
# Everything it starts is recorded in DIR (pids, namespace names), so `down`
# undoes exactly that and may run any number of times. SATNFS_OWNER names the
# process the rig belongs to (a test); a rig whose owner is gone (a test
# killed at its time-out) is taken down by the next `up`.
set -uo pipefail

cmd=${1:-}
dir=${2:-}
machines=${SATNFS_MACHINES:-a b}
registry=/run/satnfs

# A failed `up` takes down what it had started.
fail() {
  echo "netfs_rig: $*" >&2
  [ "$cmd" = up ] && down
  exit 1
}

check_host() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root"; return 2; }
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; return 2; }
  local probe="satnfs-probe-$$"
  ip netns add "$probe" 2>/dev/null || { echo "cannot make network namespaces"; return 2; }
  ip netns delete "$probe"
  return 0
}

# ns NAME: this rig's namespace of that role.
ns() { echo "satnfs-$(cat "$dir/id")-$1"; }
in_ns() {
  local n
  n=$(ns "$1")
  shift
  ip netns exec "$n" "$@"
}
record_pid() { echo "$2" >>"$dir/pids.$1"; }

# abort_fuse MOUNT: ends every request waiting on that FUSE mount, as the
# kernel does once its client process is gone (a forced unmount aborts the
# connection even when the mount is busy). A client killed while its link
# is down can linger, its threads stuck in the network, and with it every
# process waiting on the mount.
abort_fuse() {
  grep -q " $1 " /proc/self/mountinfo || return 0
  umount -f "$1" 2>/dev/null
  return 0
}

# wait_until SECONDS COMMAND...: polls once a tenth of a second.
wait_until() {
  local tenths=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

make_network() {
  local srv
  srv=$(ns srv)
  ip netns add "$srv" || fail "ip netns add $srv"
  echo "$srv" >>"$dir/namespaces"
  in_ns srv ip link set lo up
  in_ns srv ip link add br0 type bridge
  in_ns srv ip addr add 10.77.0.1/24 dev br0
  in_ns srv ip link set br0 up
  local m n=2
  for m in $machines; do
    local cl
    cl=$(ns "$m")
    ip netns add "$cl" || fail "ip netns add $cl"
    echo "$cl" >>"$dir/namespaces"
    in_ns "$m" ip link set lo up
    in_ns srv ip link add "veth-$m" type veth peer name eth0 netns "$cl"
    in_ns srv ip link set "veth-$m" master br0 up
    in_ns "$m" ip addr add "10.77.0.$n/24" dev eth0
    in_ns "$m" ip link set eth0 up
    n=$((n + 1))
  done
}

moosefs_up() {
  local etc="$dir/mfs/etc" var="$dir/mfs/master" chunks="$dir/mfs/chunks" csvar="$dir/mfs/cs"
  mkdir -p "$etc" "$var" "$chunks" "$csvar"
  cp /var/lib/mfs/metadata.mfs.empty "$var/metadata.mfs"
  echo "10.77.0.0/24 / rw,alldirs,maproot=0" >"$etc/mfsexports.cfg"
  : >"$etc/mfstopology.cfg"
  # A client that vanishes keeps its locks until its session ends, which
  # the master does SESSION_SUSTAIN_TIME after it saw the client go: here
  # a minute, the least it accepts (it raises anything shorter to that and
  # says so in its log), so the faults come to an end within the test.
  cat >"$etc/mfsmaster.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
DATA_PATH = $var
EXPORTS_FILENAME = $etc/mfsexports.cfg
TOPOLOGY_FILENAME = $etc/mfstopology.cfg
MATOML_LISTEN_HOST = 10.77.0.1
MATOCS_LISTEN_HOST = 10.77.0.1
MATOCL_LISTEN_HOST = 10.77.0.1
SESSION_SUSTAIN_TIME = ${SATNFS_SESSION_SECONDS:-60}
EOF
  echo "$chunks" >"$etc/mfshdd.cfg"
  cat >"$etc/mfschunkserver.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
DATA_PATH = $csvar
HDD_CONF_FILENAME = $etc/mfshdd.cfg
HDD_LEAVE_SPACE_DEFAULT = 16MiB
MASTER_HOST = 10.77.0.1
BIND_HOST = 10.77.0.1
EOF
  ip netns exec "$(ns srv)" mfsmaster -f -c "$etc/mfsmaster.cfg" start >"$dir/mfsmaster.log" 2>&1 &
  record_pid srv $!
  wait_until 20 in_ns srv bash -c 'exec 3<>/dev/tcp/10.77.0.1/9421' || fail "mfsmaster did not start: $(tail -5 "$dir/mfsmaster.log")"
  ip netns exec "$(ns srv)" mfschunkserver -f -c "$etc/mfschunkserver.cfg" start >"$dir/mfschunkserver.log" 2>&1 &
  record_pid srv $!
  wait_until 30 in_ns srv bash -c 'exec 3<>/dev/tcp/10.77.0.1/9422' || fail "mfschunkserver did not start: $(tail -5 "$dir/mfschunkserver.log")"
  local m
  for m in $machines; do
    mkdir -p "$dir/$m"
    nsenter --net="/run/netns/$(ns "$m")" mfsmount -f "$dir/$m" -H 10.77.0.1 >"$dir/mfsmount-$m.log" 2>&1 &
    record_pid "$m" $!
    echo "$dir/$m" >>"$dir/mounts"
  done
  for m in $machines; do
    wait_until 30 mountpoint -q "$dir/$m" || fail "mfsmount on $m did not mount: $(tail -5 "$dir/mfsmount-$m.log")"
  done
  # The chunkserver must be registered before a file can take data.
  wait_until 30 bash -c "echo x >'$dir/a/.ready' && rm '$dir/a/.ready'" || fail "no chunkserver registered"
}

glusterfs_up() {
  local mode=${1:-coherent}
  local var="$dir/gluster" brick="$dir/gluster/brick"
  mkdir -p "$var/lib" "$var/run" "$var/log" "$brick" /run/gluster
  # glusterd answers its command line only on its socket in /run/gluster,
  # one for the machine: one GlusterFS rig at a time. A process that lives
  # as long as the rig's daemons holds the lock (`down` ends it).
  exec 9>"$registry/glusterfs.lock"
  flock -w 240 9 || fail "another GlusterFS rig is still up"
  sleep infinity </dev/null >/dev/null 2>&1 &
  record_pid srv $!
  exec 9>&-
  # What comes into /run/gluster while this rig starts is taken away by
  # `down`.
  ls -A /run/gluster >"$var/run-before"
  # glusterd keeps its state in /var/lib/glusterd and its sockets in
  # /var/run/gluster; a private mount namespace over the server's daemons
  # would hide its mounts, so the working directory is given instead.
  cat >"$var/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $var/lib
    option transport-type socket
    option transport.socket.bind-address 10.77.0.1
    option ping-timeout 0
end-volume
EOF
  ip netns exec "$(ns srv)" glusterd -N -f "$var/glusterd.vol" -p "$var/glusterd.pid" --log-file="$var/log/glusterd.log" \
    >"$dir/glusterd.out" 2>&1 &
  record_pid srv $!
  wait_until 30 in_ns srv bash -c 'exec 3<>/dev/tcp/10.77.0.1/24007' || fail "glusterd did not start"
  local cli=(in_ns srv gluster --mode=script --log-file="$var/log/cli.log")
  # glusterd answers its command line only once it has set itself up.
  wait_until 60 "${cli[@]}" volume list || fail "glusterd does not answer: $(tail -3 "$var/log/glusterd.log")"
  "${cli[@]}" volume create bbs 10.77.0.1:"$brick" force >>"$dir/gluster.out" 2>&1 || fail "volume create: $(tail -3 "$dir/gluster.out")"
  if [ "$mode" = coherent ]; then
    local o
    for o in performance.write-behind performance.read-ahead performance.io-cache performance.quick-read \
      performance.stat-prefetch performance.open-behind performance.readdir-ahead performance.nl-cache; do
      "${cli[@]}" volume set bbs "$o" off >>"$dir/gluster.out" 2>&1 || fail "volume set $o: $(tail -3 "$dir/gluster.out")"
    done
  fi
  "${cli[@]}" volume start bbs >>"$dir/gluster.out" 2>&1 || fail "volume start: $(tail -3 "$dir/gluster.out")"
  local f
  for f in /run/gluster/* /run/gluster/.[!.]*; do
    [ -e "$f" ] && ! grep -qxF "${f##*/}" "$var/run-before" && echo "$f" >>"$dir/gluster-run-mine"
  done
  local m extra=()
  [ "$mode" = coherent ] && extra=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0)
  for m in $machines; do
    mkdir -p "$dir/$m"
    nsenter --net="/run/netns/$(ns "$m")" glusterfs -N --process-name fuse --volfile-server=10.77.0.1 \
      --volfile-id=bbs "${extra[@]}" --log-file="$var/log/mount-$m.log" "$dir/$m" >"$dir/glusterfs-$m.out" 2>&1 &
    record_pid "$m" $!
    echo "$dir/$m" >>"$dir/mounts"
  done
  for m in $machines; do
    wait_until 30 mountpoint -q "$dir/$m" || fail "glusterfs on $m did not mount: $(tail -5 "$var/log/mount-$m.log")"
  done
  wait_until 30 bash -c "echo x >'$dir/a/.ready' && rm '$dir/a/.ready'" || fail "volume not writable"
}

down() {
  [ -f "$dir/id" ] || return 0
  local mnt pid f
  if [ -f "$dir/mounts" ]; then
    while read -r mnt; do
      abort_fuse "$mnt"
      grep -q " $mnt " /proc/self/mountinfo && umount -l "$mnt" 2>/dev/null
    done <"$dir/mounts"
  fi
  for f in "$dir"/pids.*; do
    [ -f "$f" ] || continue
    while read -r pid; do
      kill -KILL "$pid" 2>/dev/null
    done <"$f"
  done
  # Daemons the servers started themselves (a volume's brick process) live
  # in the server's namespace: whatever runs there is this rig's.
  if [ -f "$dir/namespaces" ]; then
    while read -r n; do
      for pid in $(ip netns pids "$n" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
      done
    done <"$dir/namespaces"
    while read -r n; do
      ip netns delete "$n" 2>/dev/null
    done <"$dir/namespaces"
  fi
  if [ -f "$dir/gluster-run-mine" ]; then
    xargs -d '\n' rm -rf <"$dir/gluster-run-mine"
    rm -f "$dir/gluster-run-mine"
  fi
  rm -f "$dir/mounts" "$dir/namespaces" "$dir"/pids.* "$registry/$(cat "$dir/id")"
}

# Rigs whose owner has ended.
down_stale() {
  local f owner
  for f in "$registry"/*; do
    [ -f "$f" ] || continue
    owner=${f##*/}
    case "$owner" in *[!0-9]*) continue ;; esac
    kill -0 "$owner" 2>/dev/null && continue
    (dir=$(cat "$f") && down)
    rm -f "$f"
  done
}

case "$cmd" in
  check)
    check_host
    ;;
  up)
    [ -n "$dir" ] || fail "usage: $0 up DIR moosefs|glusterfs [coherent|plain]"
    why=$(check_host) || { echo "$why"; exit 2; }
    down_stale
    mkdir -p "$dir" "$registry"
    echo "${SATNFS_OWNER:-$$}" >"$dir/id"
    echo "$dir" >"$registry/$(cat "$dir/id")"
    make_network
    case "${3:-}" in
      moosefs) moosefs_up ;;
      glusterfs) glusterfs_up "${4:-coherent}" ;;
      *) fail "no such file system: ${3:-}" ;;
    esac
    ;;
  kill-client)
    pid=$(head -1 "$dir/pids.$3") && kill -KILL "$pid"
    abort_fuse "$dir/$3"
    ;;
  cut)
    in_ns srv ip link set "veth-$3" down
    ;;
  down)
    down
    ;;
  *)
    fail "usage: $0 check|up|kill-client|cut|down DIR ..."
    ;;
esac
