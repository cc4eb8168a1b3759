#!/usr/bin/env bash
# The desktop benchmark: builds Tavrin for a bench service on loopback and the minimal web-view
# program, then measures both under Xvfb with a private session bus (bench_desktop.py).
#
#   bench/desktop/run.sh [--runs N] [--calls N] [--launches N] [--start-only]
#   (TAVRIN_BENCH_PORT picks another port than 8790, TAVRIN_BENCH_BUILD another build folder)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
port=${TAVRIN_BENCH_PORT:-8790}
build=${TAVRIN_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -DTAVRIN_SERVICE_URL="http://127.0.0.1:$port" >/dev/null
cmake --build "$build" --target tavrin minimal_webview -j"$(nproc)"
exec /usr/bin/python3 "$root/bench/desktop/bench_desktop.py" --port "$port" \
  --tavrin "$build/src/tavrin" --minimal "$build/bench/desktop/minimal_webview" \
  --work "$build/bench-desktop" "$@"
