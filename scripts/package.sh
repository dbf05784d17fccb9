#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package: installs what is missing, builds the program
# alone (no tests, no benchmarks) for /usr in build-deb/, and puts
# zelbrik_VERSION_ARCH.deb into the repository's top folder, ready for
# `sudo apt install ./zelbrik_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DZELBRIK_BENCHMARKS=OFF >/dev/null
cmake --build build-deb -j"$(nproc)"
rm -f build-deb/zelbrik_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/zelbrik_*.deb)
rm -f zelbrik_*.deb
cp "$deb" .
echo "$(basename "$deb")"
