#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The time a command takes to hand its request to the running copy: from the
# command's start to its end, which comes once the running copy has taken the
# request (it answers before acting on it). `zelbrik --hotkey` (what the key
# bindings zelbrik makes run) stands for them all: against a copy whose
# settings window is shown it starts no capture, so every run finds the copy
# idle (`--capture` would capture there, as the Capture button does); the
# hand-off is the same for `--capture`. Beside it, the same binary's start
# and end without a display (`zelbrik --help`), the floor any command pays.
# Medians of N runs (default 50) against a copy on Xvfb.
# Usage: bench/capture_command.sh [build dir] [N]
set -euo pipefail
build=${1:-build}
N=${2:-50}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../scripts/virtual-display.sh"
start_virtual_display 1280x800
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
"$build/zelbrik" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$work/runtime/zelbrik_qpxr.sock" ] && break
  sleep 0.1
done
[ -S "$work/runtime/zelbrik_qpxr.sock" ] || { echo "the running copy has no socket" >&2; exit 1; }

median_ms() {
  sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.2f", m / 1e6}'
}
run() {
  for _ in $(seq "$N"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $((t1 - t0))
  done
}
capture=$(run "$build/zelbrik" --hotkey | median_ms)
help=$(run env -u DISPLAY "$build/zelbrik" --help | median_ms)
echo "zelbrik --hotkey, to the running copy: median $capture ms of $N"
echo "zelbrik --help (start and end, no display): median $help ms of $N"
awk -v c="$capture" -v h="$help" 'BEGIN { printf "the request itself: %.2f ms over the bare start\n", c - h }'
