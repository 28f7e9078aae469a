#!/usr/bin/env bash
# Builds Satchel, makes a demo BBS with mkbbs and starts the door on it as a
# local caller in this terminal. Installs missing Debian packages when run
# as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target satchel mkbbs

demo=${SATCHEL_DEMO_DIR:-$PWD/demo}
rm -rf "$demo"
build/tools/mkbbs/mkbbs --out "$demo" --preset demo
# A reply packet for U: a local caller's REP is taken from the BBS's LOCAL
# directory.
scripts/sample-rep.sh "$demo/LOCAL/HARBOR.REP" >/dev/null
instructions="Demo BBS written to $demo. Log on as JOHN SMITH, then type a command letter and Enter: S sets the conference queue, C your settings, D downloads a QWK packet (it lands in $demo/LOCAL), U uploads the reply packet $demo/LOCAL/HARBOR.REP, Q quits, G says goodbye (F9 ends the door at once). The status line shows Security Level 0, the level a LOCAL logon has without a drop file; what JOHN SMITH may read and post follows his own level (50) in USERS.DAT. The sysop's log is the system log (journalctl -t satchel) or, without one, $demo/SATCHEL/SATCHEL.LOG."
echo "$instructions"
# The door's first screen clears the terminal: the instructions wait for
# the sysop to have read them, and come back when the door ends.
if [ -t 0 ]; then
  read -r -p "Press Enter to start the door. " _
fi
# The door finds its archiver front ends (pkunzip unpacks the REP) and
# hxprot in its helper directory, build/lib/satchel.
top=$PWD
cd "$demo/SATCHEL"
status=0
"$top/build/app/satchel" SATCH1.CFG LOCAL || status=$?
echo
echo "The door ended with exit code $status."
echo "$instructions"
exit "$status"
