#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build
jobs=$(nproc 2>/dev/null || echo 8)
set +e
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
status=$?
exit $status
