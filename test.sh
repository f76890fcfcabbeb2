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
# The window tests need an X display: without one, a virtual one serves for this run, on the first
# display number that is free (another run may hold one already).
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    display_file=$(mktemp)
    # -noreset: without it the server restarts whenever its last client leaves, and a test that
    # connects in that moment is refused.
    Xvfb -displayfd 3 -noreset -screen 0 1920x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
fi
set +e
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
status=$?
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
exit $status
