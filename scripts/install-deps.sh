#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every package zelbrik needs to build, run and test, on Debian 12
# (bookworm) or 13 (trixie). Only what is missing is installed; nothing is
# touched when all is present. With --list it only prints the packages, one a
# line.
set -euo pipefail

# The one name that differs between the releases: clang's runtimes carry its
# version.
. /etc/os-release
case "${VERSION_CODENAME:-}" in
  bookworm) clang_runtimes=libclang-rt-14-dev ;;
  trixie) clang_runtimes=libclang-rt-19-dev ;;
  *)
    echo "install-deps.sh knows Debian 12 (bookworm) and 13 (trixie); this is ${PRETTY_NAME:-unknown}" >&2
    exit 1
    ;;
esac

PACKAGES=(
  # build
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-keysyms1-dev
  libjpeg62-turbo-dev
  # GNOME's settings, where the hotkey becomes a custom shortcut, and the keys' names
  libglib2.0-dev libxkbcommon-dev
  libgtest-dev libbenchmark-dev
  # a CJK font, so the Chinese texts render on a fresh machine, and Qt's own texts in Chinese
  fonts-wqy-microhei fonts-dejavu-core qt6-translations-l10n
  # a virtual display for machines without one, and the tools the tests drive it with
  xvfb openbox trayer xdotool xclip x11-xserver-utils x11-utils
  xserver-xorg-core xserver-xorg-video-dummy
  libjpeg-turbo-progs imagemagick
  # holds system calls back so that the kill-during-save tests can stop a save between its steps
  strace
  # the Debian package and its checks (scripts/package.sh, scripts/package-check.sh)
  dpkg-dev lintian desktop-file-utils appstream
  # the libFuzzer targets (scripts/fuzz.sh): clang and its fuzzer and sanitizer runtimes
  clang "$clang_runtimes"
  # the Wayland screen grab (wlr-screencopy client code made by wayland-scanner) and the
  # headless sway its tests run on, with swaybg for a known wallpaper
  libwayland-dev libwayland-bin wayland-protocols sway swaybg
  # Qt's Wayland platform plugin, which the program runs on under a Wayland desktop
  qt6-wayland
  # the Wayland test sessions: keys (wtype), the clipboard (wl-paste), a session bus, the
  # screenshot portal with its GNOME, GTK and wlroots backends and the PipeWire daemon the wlroots
  # one needs (with grim, which it runs), the document portal's FUSE unmount, and headless GNOME Shell
  wtype wl-clipboard dbus dbus-bin libglib2.0-bin
  xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk xdg-desktop-portal-wlr
  pipewire grim fuse3 gnome-shell
  # the KDE Plasma test session: KWin (it holds KDE's shortcut service and its own screenshot
  # interface), the KDE portal backend with the QML modules its dialogs load (Qt 5's on Debian 12,
  # Qt 6's on 13), plasmashell for the tray, and the fake-input protocol the tests' input client
  # is made from
  kwin-wayland xdg-desktop-portal-kde plasma-workspace plasma-desktop plasma-wayland-protocols
  $(. /etc/os-release; if [ "${VERSION_CODENAME:-}" = bookworm ]; then
      echo qtwayland5 libkf5globalaccel-bin qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
    else
      echo qml6-module-org-kde-kirigami qml6-module-qtquick-controls qml6-module-qtquick-layouts
    fi)
  # a StatusNotifier host for the Wayland tray tests (waybar's tray on the headless sway), and
  # dconf to read GNOME's settings in the GNOME hotkey tests
  waybar dconf-cli
  # the root the Debian 13 tests run in (scripts/debian13.sh)
  debootstrap
)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "installing: ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
