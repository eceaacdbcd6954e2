#!/usr/bin/env bash
# Builds the engine and the sivo program, renders the default example
# (examples/melody.toml) to melody.wav in the working tree with a summary of
# what came out, and plays it when the machine has an audio output device.
# Pass another patch file to render that one instead. `scripts/demo.sh
# --display` runs the old text demo: every output frame as a bar.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(cmake g++ make pkg-config portaudio19-dev libsndfile1-dev libsamplerate0-dev libtomlplusplus-dev libcli11-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sivo_cli sivo_demo >/dev/null
export JACK_NO_START_SERVER=1

if [ "${1:-}" = "--display" ]; then
  exec ./build/sivo_demo --display 2>/dev/null
fi
patch="${1:-examples/melody.toml}"
out="$(basename "${patch%.toml}").wav"
./build/sivo render "$patch" -o "$out"
if ./build/sivo devices | grep -q 'outputs [1-9]'; then
  ./build/sivo play "$patch"
fi
