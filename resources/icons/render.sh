#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the hicolor icons from zelbrik.svg (run by hand after changing
# it; needs Debian's librsvg2-bin). The pictures are kept in the repository,
# so a build needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" zelbrik.svg -o "zelbrik-$size.png"
done
