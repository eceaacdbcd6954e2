#!/usr/bin/env bash
# Builds the engine if needed and runs the demo: a sine patch rendered without
# a device. Pass --display to see every output frame as a text bar.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ ! -x build/sivo_demo ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target sivo_demo >/dev/null
fi
JACK_NO_START_SERVER=1 exec ./build/sivo_demo "$@"
