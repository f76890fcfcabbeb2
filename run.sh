#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and runs build/quorvane with the arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target quorvane >/dev/null
exec build/quorvane "$@"
