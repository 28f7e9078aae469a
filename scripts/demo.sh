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
echo "Demo BBS written to $demo. Log on as JOHN SMITH: S sets the conference queue, C your settings, D downloads a QWK packet (it lands in $demo/LOCAL), U uploads the reply packet $demo/LOCAL/HARBOR.REP, Q quits, G says goodbye (F9 ends the door at once)."
sleep 2
# The door finds its archiver front ends (pkunzip unpacks the REP) and
# hxprot in its helper directory, build/lib/satchel.
cd "$demo/SATCHEL"
exec "$OLDPWD/build/app/satchel" SATCH1.CFG LOCAL
