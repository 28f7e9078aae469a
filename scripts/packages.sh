#!/usr/bin/env bash
# Installs the Debian packages Satchel needs to build, test and run, when they
# are missing and we are root. Sourced by the test and demo scripts.
satchel_packages=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip arj lhasa jlha-utils arc
  lrzsz telnet
  groff-base dpkg-dev file
  multimail tmux
  strace
  openssh-server inetutils-telnetd lintian
  iproute2 moosefs-master moosefs-chunkserver moosefs-client
  glusterfs-server glusterfs-client
)

satchel_install_packages() {
  local missing=()
  local p
  for p in "${satchel_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The tests start their own sshd and telnetd on a loopback port and stop
  # them again; installing the daemons must not start the system's. A
  # policy-rc.d that refuses every start is put in place for the install
  # when the machine has none.
  local policy=/usr/sbin/policy-rc.d placed=0 status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && placed=1
  fi
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  [ "$placed" -eq 1 ] && rm -f "$policy"
  return "$status"
}
