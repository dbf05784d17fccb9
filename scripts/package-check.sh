#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian package as a desktop would see it: builds it
# (scripts/package.sh), validates the installed menu entry and AppStream
# metadata, checks that the installed files carry the licence and the
# application id, runs lintian on it (no error allowed), unpacks it into a
# scratch root, and starts the unpacked program on a private Xvfb: its
# settings window must come up with its Chinese title and the class its menu
# entry names, and Exit must end it with code 0.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"

scratch=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$scratch/root"
echo "== the package holds"
dpkg-deb -c "$deb" | awk '{print $6}'
echo "== its control fields"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

echo "== desktop-file-validate"
desktop-file-validate "$scratch"/root/usr/share/applications/*.desktop
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$scratch"/root/usr/share/metainfo/*.metainfo.xml
for size in 16 32 48 64 128 256; do
  test -s "$scratch/root/usr/share/icons/hicolor/${size}x${size}/apps/zelbrik.png"
done
test -s "$scratch/root/usr/share/icons/hicolor/scalable/apps/zelbrik.svg"
man -l "$scratch/root/usr/share/man/man1/zelbrik.1.gz" >/dev/null

echo "== the licence and the application id"
id=io.github.zelbrik.Zelbrik
metainfo="$scratch/root/usr/share/metainfo/$id.metainfo.xml"
check() { "$@" || { echo "failed: $*" >&2; exit 1; }; }
check test -s "$scratch/root/usr/share/applications/$id.desktop"
check grep -qx "  <id>$id</id>" "$metainfo"
check grep -qx "  <launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check grep -qx "  <project_license>GPL-3.0-or-later</project_license>" "$metainfo"
check grep -qx "  <url type=\"homepage\">https://github.com/zelbrik/zelbrik</url>" "$metainfo"
# Ours under the GPL, version 3 or later; the protocol file keeps its own.
check grep -qx "License: GPL-3.0+" "$scratch/root/usr/share/doc/zelbrik/copyright"
check grep -qx " version 3 can be found in \"/usr/share/common-licenses/GPL-3\"." "$scratch/root/usr/share/doc/zelbrik/copyright"
check test "$(dpkg-deb -f "$deb" Homepage)" = "https://github.com/zelbrik/zelbrik"
echo "GPL-3.0-or-later, $id"

echo "== lintian"
# Root may run lintian on a file it made itself; the report is kept whole.
lintian --allow-root --tag-display-limit 0 "$deb" | tee "$scratch/lintian.txt" || true
if grep -q '^E:' "$scratch/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi

echo "== the unpacked program on Xvfb"
home="$scratch/home"
mkdir -p "$home/.config" "$scratch/run"
chmod 700 "$scratch/run"
source scripts/virtual-display.sh
start_virtual_display 1024x768 openbox
env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$scratch/run" \
  QT_QPA_PLATFORM=xcb "$scratch/root/usr/bin/zelbrik" >"$scratch/zelbrik.log" 2>&1 &
program=$!
title="Orvalt简体免费版V1.01.02"
window=""
# A first start on a busy machine loads fonts for a while.
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the installed program showed no settings window titled $title" >&2
  kill -0 "$program" 2>/dev/null && echo "(it is running)" >&2
  xdotool search --onlyvisible --name . getwindowname %@ >&2 || true
  cat "$scratch/zelbrik.log" >&2
  exit 1
fi
echo "settings window $window: $(xdotool getwindowname "$window")"
# On X11 a desktop finds the menu entry (and its icon) for a window by its
# class, which the entry names (on Wayland Qt gives the entry's id itself).
class=$(xprop -id "$window" WM_CLASS)
echo "$class"
wm_class=$(grep '^StartupWMClass=' "$scratch/root/usr/share/applications/$id.desktop" | cut -d= -f2)
case $class in
  *", \"$wm_class\"") ;;
  *) echo "the window's class is not the menu entry's StartupWMClass ($wm_class)" >&2; exit 1 ;;
esac
# Exit (Alt+Q) from the quality field: the hotkey field would take it.
xdotool windowactivate --sync "$window" key Tab alt+q
code=""
for _ in $(seq 100); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program" && code=0 || code=$?
    break
  fi
  sleep 0.1
done
if [ "$code" != "0" ]; then
  echo "the installed program did not end with code 0 through Exit (code: ${code:-still running})" >&2
  kill "$program" 2>/dev/null || true
  exit 1
fi
echo "ended through Exit with code 0"
