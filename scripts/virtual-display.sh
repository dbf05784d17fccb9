# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that need a display of their own.
#
# start_virtual_display WIDTHxHEIGHT [openbox] [trayer]
# Starts Xvfb on a free display (it picks the number itself and writes it to
# a pipe) and exports DISPLAY; then, when named, openbox and a trayer
# notification area, each waited for. Every process started is appended to
# the caller's pids array, for its clean-up to stop. Returns 1 with a message
# when a part does not come up.
start_virtual_display() {
  local size=$1 part fd number
  shift
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  if ! read -r -t 30 -u "$fd" number; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  exec {fd}<&-
  export DISPLAY=":$number"
  for part in "$@"; do
    case $part in
      openbox)
        openbox --sm-disable >/dev/null 2>&1 &
        pids+=($!)
        # A window mapped while openbox is still starting can be left
        # unmapped by it: nothing is started before it is up.
        _virtual_display_wait 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
          { echo "openbox did not start" >&2; return 1; }
        ;;
      trayer)
        trayer --edge bottom --align right --widthtype request >/dev/null 2>&1 &
        pids+=($!)
        _virtual_display_wait "xdotool search --onlyvisible --pid $! >/dev/null 2>&1" ||
          { echo "trayer did not start" >&2; return 1; }
        ;;
      *)
        echo "start_virtual_display: unknown part $part" >&2
        return 1
        ;;
    esac
  done
}

# Up to 10 s for the command to succeed.
_virtual_display_wait() {
  local _
  for _ in $(seq 100); do
    sh -c "$1" && return 0
    sleep 0.1
  done
  return 1
}
