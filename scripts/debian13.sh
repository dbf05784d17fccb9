#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The next desktop generation on this Debian 12 machine: the test command
# (scripts/test.sh) and the package check in a Debian 13 (trixie) root, with
# Qt 6.8, GNOME 48 and sway 1.10.
#
#   bash scripts/debian13.sh              the whole stage (what CI runs)
#   bash scripts/debian13.sh COMMAND...   COMMAND in the root's copy of the tree
#                                         (the build folders kept from before)
#
# The root is made once, with debootstrap from the package archive apt uses
# here, and kept for the next run in $ZELBRIK_DEBIAN13_CACHE/root (default
# /var/cache/zelbrik-debian13, only root may enter it). Its packages are what
# scripts/install-deps.sh lists in it; the file "installed" beside it, written
# last, holds that list, and a root whose list differs gets what is missing.
# Each run copies the source tree to the root's /src/zelbrik and runs there,
# with the root as / of a mount and PID namespace of its own. Every mount is
# made inside that namespace, so none is left on the machine when the run
# ends, however it ends. Needs root (sudo is used otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

# Inside the root, the package's own check: what package-check.sh checks,
# then an install of the package as a user does it and its removal.
if [ "${1:-}" = --package-in-root ]; then
  bash scripts/package-check.sh
  deb=$(ls zelbrik_*.deb)
  # One left by a run that stopped halfway goes first: the install below
  # must be a real one.
  if dpkg-query -W zelbrik >/dev/null 2>&1; then
    dpkg --purge zelbrik
  fi
  echo "== apt-get install ./$deb"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 "./$deb"
  dpkg-query -W -f='${Status}\n' zelbrik | grep -qx 'install ok installed'
  # Every file the package brings is in place, and the program finds its libraries.
  mapfile -t files < <(dpkg -L zelbrik | while read -r f; do [ -d "$f" ] || echo "$f"; done)
  for f in "${files[@]}"; do
    [ -e "$f" ] || { echo "$f is missing after the install" >&2; exit 1; }
  done
  missing=$(ldd /usr/bin/zelbrik | grep 'not found' || true)
  if [ -n "$missing" ]; then
    echo "the installed program lacks libraries:" >&2
    echo "$missing" >&2
    exit 1
  fi
  echo "== apt-get remove zelbrik"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o Dpkg::Use-Pty=0 zelbrik
  if dpkg-query -W -f='${Status}\n' zelbrik 2>/dev/null | grep -q ' installed$'; then
    echo "zelbrik is still installed after apt-get remove" >&2
    exit 1
  fi
  for f in "${files[@]}"; do
    [ ! -e "$f" ] || { echo "$f is left after the removal" >&2; exit 1; }
  done
  echo "installed and removed $deb"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "$0" "$@"
fi

cache=${ZELBRIK_DEBIAN13_CACHE:-/var/cache/zelbrik-debian13}
root=$cache/root
stamp=$cache/installed
src=$root/src/zelbrik

step() {
  local start=$SECONDS code=0
  echo "== debian13: $*"
  "$@" || code=$?
  if [ "$code" -ne 0 ]; then
    echo "== debian13: $* failed (exit $code) after $((SECONDS - start)) s"
    return "$code"
  fi
  echo "== debian13: $* done in $((SECONDS - start)) s"
}

inner=""
# Runs its arguments in the root, in /src/zelbrik, with a clean environment and
# no input. The root is entered with pivot_root, not chroot: the GNOME and
# portal sessions of the tests enter their mount namespaces with nsenter,
# which lands at the namespace's real root; `unshare --propagation private`
# in them needs / to be a mount point; and with a PID namespace of its own
# /proc shows the suite only its own processes and mount tables (the
# document portal's FUSE mounts among them, which the sessions end).
# bash stays the namespace's first process and reaps what is left to it.
in_root() {
  unshare --mount --pid --fork --kill-child --propagation private -- bash -c '
    set -e
    root=$1
    shift
    mount --bind "$root" "$root"
    # A /proc of the new PID namespace, there before pivot_root: the umount
    # below (the root one) reads its mount table.
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o nosuid,nodev,mode=755 run "$root/run"
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp"
    cd "$root"
    pivot_root . .oldroot
    umount -l /.oldroot
    cd /src/zelbrik
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 TERM=dumb "$@"
    exit $?' in-root "$root" "$@" </dev/null &
  inner=$!
  local code=0
  wait "$inner" || code=$?
  inner=""
  return "$code"
}

# Mount points at or below a path, in this machine's own table.
mounts_below() {
  awk -v p="$1" '$5 == p || index($5, p "/") == 1 { print $5 }' /proc/self/mountinfo
}

cleanup() {
  local code=$?
  # Killing unshare kills the namespace's first process (--kill-child), and
  # with it every process of the namespace: its mounts go with them.
  if [ -n "$inner" ]; then
    kill -KILL "$inner" 2>/dev/null || true
    wait "$inner" 2>/dev/null || true
  fi
  local left
  left=$(mounts_below "$cache")
  if [ -n "$left" ]; then
    echo "debian13: unmounting what is left under $cache:" >&2
    echo "$left" >&2
    sort -r <<<"$left" | while read -r m; do umount -l "$m" 2>/dev/null || true; done
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Removes a folder of the cache, never anything mounted into it.
remove() {
  if [ -n "$(mounts_below "$1")" ]; then
    echo "debian13: $1 has mounts in it; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1"
}

# The Debian archive apt itself uses here, as its sources name it.
archive() {
  local codename uri
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' "Codename: $codename" \
    'Created-By: Packages' | head -n 1)
  if [ -z "$uri" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    uri=$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' "Codename: $codename" \
      'Created-By: Packages' | head -n 1)
  fi
  if [ -z "$uri" ]; then
    echo "debian13: apt's sources name no Debian archive for $codename" >&2
    exit 1
  fi
  echo "$uri"
}

# A new root from debootstrap, made beside the old place and moved there
# once complete: an interrupted run leaves no half root behind.
make_root() {
  local mirror
  mirror=$(archive)
  echo "debootstrap from $mirror"
  remove "$root.new"
  debootstrap --variant=minbase trixie "$root.new" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 30 "$cache/debootstrap.log" >&2
    return 1
  }
  # No service starts inside the root when its packages are installed.
  printf '#!/bin/sh\nexit 101\n' >"$root.new/usr/sbin/policy-rc.d"
  chmod 755 "$root.new/usr/sbin/policy-rc.d"
  mkdir -p "$root.new/.oldroot" "$root.new/src"
  remove "$root"
  mv "$root.new" "$root"
}

# The source tree in the root; the build folders of an earlier run stay
# only when asked to.
copy_tree() {
  local keep=$1
  mkdir -p "$src"
  if [ "$keep" = keep-builds ]; then
    find "$src" -mindepth 1 -maxdepth 1 ! -name 'build' ! -name 'build-*' -exec rm -rf --one-file-system {} +
  else
    remove "$src"
    mkdir -p "$src"
  fi
  # Times are kept, so that a kept build rebuilds only what changed.
  tar -C . --exclude-vcs --exclude=./build --exclude='./build-*' --exclude='./zelbrik_*.deb' -cf - . |
    tar -C "$src" -xf -
}

# Called where a failure must not end the run at once (set -e does not act
# there): every step returns its failure itself.
install_packages() {
  local wanted
  wanted=$(in_root bash scripts/install-deps.sh --list) || return 1
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    echo "the root has every package the install script lists"
    return 0
  fi
  rm -f "$stamp"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" || return 1
  # A run stopped during an install leaves dpkg half done.
  in_root dpkg --configure -a || return 1
  in_root bash scripts/install-deps.sh || return 1
  echo "$wanted" >"$stamp.new" && mv "$stamp.new" "$stamp"
}

prepare() {
  mkdir -p "$cache"
  chmod 700 "$cache"
  # One run at a time uses the root.
  exec 9>"$cache/lock"
  if ! flock -n 9; then
    echo "debian13: waiting for another run using $root"
    flock 9
  fi
  if [ ! -d "$root" ]; then
    step make_root
  fi
  step copy_tree "$1"
  if ! step install_packages; then
    # A root that can no longer take its packages is made anew, once.
    echo "debian13: the packages do not install in the kept root: making it anew" >&2
    rm -f "$stamp"
    remove "$root"
    step make_root
    step copy_tree "$1"
    step install_packages
  fi
}

bash scripts/install-deps.sh
if [ $# -gt 0 ]; then
  prepare keep-builds
  in_root "$@"
  exit
fi

start=$SECONDS
prepare fresh-builds
# The package is checked whatever the tests gave: one run tells both.
failed=()
step in_root bash scripts/test.sh || failed+=(tests)
step in_root bash scripts/debian13.sh --package-in-root || failed+=(package)
echo "== debian13: the stage took $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== debian13: failed: ${failed[*]}" >&2
  exit 1
fi
