#!/usr/bin/env bash
# Builds Tavrin against the demo notes service on loopback, starts the service and Tavrin, and
# stops the service when Tavrin exits. The notes land in tavrin.db in the data folder
# (TAVRIN_DIR when set, else ~/Documents/Tavrin, else ~/Tavrin).
#
#   tools/run.sh            (TAVRIN_DEMO_PORT picks another port than 8765)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${TAVRIN_DEMO_PORT:-8765}
build="$root/build-demo"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DTAVRIN_SERVICE_URL="http://127.0.0.1:$port" -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF
cmake --build "$build" --target tavrin -j"$(nproc)"
if [ ! -d "$root/tools/demo/node_modules/sql.js" ]; then
  (cd "$root/tools/demo" && npm ci --no-audit --no-fund)
fi

/usr/bin/python3 "$root/tools/demo/server.py" --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$server" 2>/dev/null || { echo "the demo service did not start" >&2; exit 1; }
  sleep 0.1
done

# Routes go to the demo service; the tray needs a session bus.
unset TAVRIN_URL
status=0
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  "$build/src/tavrin" "$@" || status=$?
else
  dbus-run-session -- "$build/src/tavrin" "$@" || status=$?
fi
exit "$status"
