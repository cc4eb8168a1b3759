#!/usr/bin/env bash
# Builds Tavrin against the demo notes service on loopback, starts the service and Tavrin, and
# stops the service (and the private session bus, when it started one) when Tavrin exits. It
# needs a display, and stops at once without one. The notes land in tavrin.db in the data folder
# (TAVRIN_DIR when set, else ~/Documents/Tavrin, else ~/Tavrin).
#
#   tools/run.sh            (TAVRIN_DEMO_PORT picks another port than 8765)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${TAVRIN_DEMO_PORT:-8765}
build="$root/build-demo"

# Whether Tavrin can show a window: a Wayland socket, or an X display that opens.
have_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
    [ -S "$socket" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1
    return
  fi
  # Without xdpyinfo, libX11 itself; 2: it is not there either.
  local status=0
  python3 -c 'import ctypes, sys
try:
    x11 = ctypes.CDLL("libX11.so.6")
except OSError:
    sys.exit(2)
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
sys.exit(0 if x11.XOpenDisplay(None) else 1)' 2>/dev/null || status=$?
  [ "$status" -ne 2 ] && [ "$status" -ne 127 ] && return "$status"
  # Nothing to open it with: at least the display's socket must be there.
  local host=${DISPLAY%%:*} number=${DISPLAY#*:}
  number=${number%%.*}
  [[ $number =~ ^[0-9]+$ ]] || return 1
  if [ -z "$host" ] || [ "$host" = unix ]; then
    [ -S "/tmp/.X11-unix/X$number" ] || grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null
  else
    (exec 3<>"/dev/tcp/$host/$((6000 + number))") 2>/dev/null
  fi
}

if ! have_display; then
  echo "Tavrin needs a graphical session, and no display opens here: run tools/run.sh in a desktop session, or as xvfb-run -a tools/run.sh" >&2
  exit 1
fi

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DTAVRIN_SERVICE_URL="http://127.0.0.1:$port" -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF
cmake --build "$build" --target tavrin -j"$(nproc)"
if [ ! -d "$root/tools/demo/node_modules/sql.js" ]; then
  (cd "$root/tools/demo" && npm ci --no-audit --no-fund)
fi

server=
bus=
stop() {
  for pid in $server $bus; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop EXIT

/usr/bin/python3 "$root/tools/demo/server.py" --port "$port" &
server=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$server" 2>/dev/null || { echo "the demo service did not start" >&2; exit 1; }
  sleep 0.1
done

# Routes go to the demo service; the tray needs a session bus. Without one a private bus is
# started, its own diagnostics in build-demo/session-bus.log rather than on the terminal.
unset TAVRIN_URL
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  log="$build/session-bus.log"
  # The address comes on fd 4, which the daemon closes once written; what it and the services
  # it starts print goes to the log.
  exec 3< <(exec dbus-daemon --session --nofork --nopidfile --print-address=4 4>&1 </dev/null >>"$log" 2>&1)
  bus=$!
  if ! read -r -t 10 address <&3 || [ -z "$address" ]; then
    echo "the private session bus did not start (see $log)" >&2
    exit 1
  fi
  exec 3<&-
  export DBUS_SESSION_BUS_ADDRESS=$address
fi
status=0
"$build/src/tavrin" "$@" || status=$?
exit "$status"
