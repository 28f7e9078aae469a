#!/usr/bin/env bash
# Writes a small reply packet for the demo BBS, as an offline reader would
# make it: HARBOR.MSG (block 1 naming the BBS, then two replies by JOHN SMITH
# in Main Board, conference 0) zipped into the file named by the argument.
#
#   scripts/sample-rep.sh demo/LOCAL/HARBOR.REP
set -euo pipefail
out=${1:?usage: sample-rep.sh REPFILE}
case $out in /*) ;; *) out=$PWD/$out ;; esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A text field: left-aligned, filled with blanks to its width.
field() { printf "%-$2.$2s" "$1"; }

# One reply: header block, then the text (lines ended by 0xE3) filled with
# blanks to whole blocks of 128 bytes.
reply() {  # to subject line...
  local to=$1 subject=$2
  shift 2
  local text="" line
  for line in "$@"; do
    text+="$line"$'\xe3'
  done
  local blocks=$(((${#text} + 127) / 128))
  {
    printf ' '
    field "" 7
    field "$(date +%m-%d-%y)" 8
    field "$(date +%H:%M)" 5
    field "$to" 25
    field "JOHN SMITH" 25
    field "$subject" 25
    field "" 12
    field "0" 8
    field "$((blocks + 1))" 6
    printf '\xe1\x00\x00   '
    printf '%s' "$text"
    printf "%$((blocks * 128 - ${#text}))s" ""
  } >>"$tmp/HARBOR.MSG"
}

LC_ALL=C
field "HARBOR" 128 >"$tmp/HARBOR.MSG"
reply "ALL" "Hello from the demo" "Hi all," "" "This reply came in a REP packet through the door's U command." "" "John"
reply "ALL" "A second reply" "Two replies, one packet: both are posted."
rm -f "$out"
(cd "$tmp" && zip -q "$out" HARBOR.MSG)
echo "Reply packet written to $out"
