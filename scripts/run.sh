#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts zelbrik. Without a display it
# starts a virtual one (Xvfb with openbox and a tray) and runs the program
# there; everything it started is stopped when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/zelbrik
fi
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/zelbrik
fi

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

source scripts/virtual-display.sh
start_virtual_display 1920x1080 openbox trayer
echo "No display found: started a virtual one (Xvfb $DISPLAY, 1920x1080) with openbox and trayer."
echo "zelbrik is running on DISPLAY=$DISPLAY (see it with: DISPLAY=$DISPLAY import -window root shot.png)."
build/zelbrik
