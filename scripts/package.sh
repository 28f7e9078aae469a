#!/usr/bin/env bash
# Builds the Debian package of Satchel: a build in build-package/ (-O2 with
# debugging information, as Debian builds its packages; cpack strips the
# programs) and cpack's DEB generator. Prints the package's path. Installs
# the Debian packages it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
satchel_install_packages

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSATCHEL_TESTS=OFF -DSATCHEL_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
rm -f build-package/satchel_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/satchel_*.deb
