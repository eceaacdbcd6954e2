#!/usr/bin/env bash
# Builds the engine and the sivo program, renders the default example
# (examples/melody.toml) to melody.wav in the working tree with a summary of
# what came out, and plays it when the machine has an audio output device.
# Pass another patch file to render that one instead. `scripts/demo.sh
# --display` runs the old text demo: every output frame as a bar.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(cmake g++ make pkg-config portaudio19-dev libsndfile1-dev libsamplerate0-dev libtomlplusplus-dev libcli11-dev liblo-dev librtmidi-dev)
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

# The build's own output goes to a log; the terminal gets its progress, on
# one line that updates itself on a terminal and every tenth otherwise.
mkdir -p build
log=build/demo-build.log
echo "demo: building the library and the sivo program in build/ (a few minutes the first time; log in $log)"
if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "demo: configuring the build failed; the whole log is in $log"
  exit 1
fi
# Reads the build's output and shows its percentage.
show_progress() {
  local line percent next=0
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    if [ -t 1 ]; then
      printf '\rdemo: building... %3d%%' "$percent"
    elif (( percent >= next )); then
      echo "demo: building... $percent%"
      next=$(( percent - percent % 10 + 10 ))
    fi
  done
  if [ -t 1 ]; then echo; fi
}
if ! cmake --build build -j"$(nproc)" --target sivo_cli sivo_demo 2>&1 | tee -a "$log" | show_progress; then
  grep -E 'error|Error' "$log" | head -n 20 || tail -n 30 "$log"
  echo "demo: the build failed; the whole log is in $log"
  exit 1
fi
echo "demo: built build/sivo"
export JACK_NO_START_SERVER=1

if [ "${1:-}" = "--display" ]; then
  exec ./build/sivo_demo --display 2>/dev/null
fi
patch="${1:-examples/melody.toml}"
out="$(basename "${patch%.toml}").wav"
echo "demo: rendering $patch to $out"
./build/sivo render "$patch" -o "$out"
# The device list's own words stay unprinted: they name the sound systems
# probed, which a machine without sound has no use for.
if ./build/sivo devices 2>/dev/null | grep -q 'outputs [1-9]'; then
  echo "demo: playing $patch on the default output device"
  ./build/sivo play "$patch"
else
  echo "demo: not playing: this machine has no audio output device (build/sivo devices lists none);"
  echo "      play $out with any sound file player instead"
fi
echo "demo: the program is build/sivo (build/sivo --help); to run it as sivo from anywhere, see"
echo "      \"Getting started\" in README.md"
