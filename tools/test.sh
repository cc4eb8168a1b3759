#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, short fuzz runs, then the whole suite (unit and desktop tests
# against the demo notes service) of the regular build, whose summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

./tools/install-deps.sh
[ -f tools/demo/package-lock.json ] && [ ! -d tools/demo/node_modules ] && (cd tools/demo && npm ci --no-audit --no-fund)

echo "== sanitizer build (unit tests)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR=ON -DTAVRIN_SANITIZE=ON \
  -DTAVRIN_GTK=OFF -DTAVRIN_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j"$jobs"

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (short runs)"
  cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_FUZZ=ON -DTAVRIN_GTK=OFF -DTAVRIN_BENCH=OFF -DTAVRIN_TESTS=ON >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzz_all
  for f in build/fuzz/tests/fuzz/*_fuzz; do
    echo "-- $(basename "$f")"
    mkdir -p "build/fuzz/corpus/$(basename "$f")"
    "$f" -max_total_time="${TAVRIN_FUZZ_SECONDS:-15}" -rss_limit_mb=4096 "build/fuzz/corpus/$(basename "$f")" 2>&1 | tail -n 2
  done
fi

echo "== regular build, whole suite"
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_WERROR=ON \
  -DTAVRIN_SERVICE_URL=http://127.0.0.1:"${TAVRIN_DEMO_PORT:-8765}" >/dev/null
cmake --build build/main -j"$jobs"
ctest --test-dir build/main --output-on-failure -j"$jobs"
