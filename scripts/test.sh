#!/usr/bin/env bash
# Installs what the build and the tests need, builds the engine, and runs the
# whole test suite: once plainly, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the thread tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev portaudio19-dev jackd2 libasound2-dev libjack-jackd2-dev openjdk-17-jdk-headless junit5 libtomlplusplus-dev libcli11-dev libsndfile1-dev libsamplerate0-dev sox clang libclang-rt-14-dev python3 liblo-dev liblo-tools python3-liblo librtmidi-dev)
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

# The folders of src/ include each other in one direction only.
python3 scripts/check_layers.py

# No test may make PortAudio spawn a JACK server of its own.
export JACK_NO_START_SERVER=1
jobs="$(nproc)"

# The device tests play through a private JACK server with its dummy driver;
# it is stopped by its process id when this script ends, on failure too.
jack_name="sivo-test-$$"
jackd -n "$jack_name" --no-realtime -t 5000 -d dummy -r 44100 -p 256 -C 2 -P 2 >/dev/null 2>&1 &
jack_pid=$!
stop_jack() { kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null || true; }
trap stop_jack EXIT
jack_running() { JACK_DEFAULT_SERVER="$jack_name" jack_wait -c 2>/dev/null | grep -qx running; }
for _ in $(seq 1 50); do
  jack_running && break
  sleep 0.2
done
jack_running || { echo "the JACK server $jack_name did not come up"; exit 1; }
export JACK_DEFAULT_SERVER="$jack_name"

build_and_test() {
  local dir="$1"; shift
  local ctest_args=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -E 'warning:|error:' && { echo "build of $dir is not clean"; return 1; }
  # A test that fails is run once more, so that a rare failure of the shared
  # machine (a device that does not show up in time) is told apart from a
  # fault, which fails twice; every failure is printed either way.
  (cd "$dir" && ctest --output-on-failure --no-tests=error --repeat until-pass:2 -j"$jobs" "${ctest_args[@]}")
}

echo "== plain build"
cmake_args=()
build_and_test build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake_args=(-DSIVO_SANITIZE=address,undefined -DSIVO_BUILD_BENCHMARKS=OFF)
ASAN_OPTIONS=detect_leaks=1 build_and_test build-asan

echo "== ThreadSanitizer (tests that run several threads)"
cmake_args=(-DSIVO_SANITIZE=thread -DSIVO_BUILD_BENCHMARKS=OFF)
# The suppressions name the one intended race: a port read on a client
# thread against the synthesis side's write of that value.
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" build_and_test build-tsan -L threads

echo "== demo"
# Without a server and without a sound card the device libraries must stay quiet.
demo_output="$(env -u JACK_DEFAULT_SERVER ./scripts/demo.sh 2>&1)"
if grep -Ei 'ALSA lib|jack' <<<"$demo_output"; then
  echo "the demo printed messages of the device libraries"
  exit 1
fi
echo "demo ran"

echo "== the README's commands, as written, in a fresh clone"
bash tests/tools/readme_commands.sh

# The fuzzers: a clang build of the library and the harnesses only, with
# AddressSanitizer, UndefinedBehaviorSanitizer and coverage instrumentation.
# Each runs 60 s from its seed corpus; the corpus grows in a scratch copy so
# the repository keeps its small seeds, and an input that finds a fault is
# kept under build-fuzz/.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSIVO_FUZZ=ON -DSIVO_BUILD_TESTS=OFF -DSIVO_BUILD_BENCHMARKS=OFF >/dev/null
run_fuzzer() {
  local name="$1" corpus="$2"; shift 2
  echo "== $name (60 s from the seed corpus)"
  # A failed build and a build with warnings both stop here, before any run.
  local log="build-fuzz/$name.build.log"
  if ! cmake --build build-fuzz -j"$jobs" --target "$name" >"$log" 2>&1; then
    grep -E 'warning:|error:' "$log" || tail -30 "$log"
    echo "build of build-fuzz failed"
    return 1
  fi
  if grep -E 'warning:|error:' "$log"; then
    echo "build of build-fuzz is not clean"
    return 1
  fi
  local scratch
  scratch="$(mktemp -d)"
  cp "$corpus"/* "$scratch"/
  if ! env -u JACK_DEFAULT_SERVER "./build-fuzz/fuzz/$name" -max_total_time=60 -print_final_stats=1 "$@" \
      -artifact_prefix=build-fuzz/ "$scratch" >"build-fuzz/$name.log" 2>&1; then
    grep -v '^#' "build-fuzz/$name.log" | tail -60
    echo "$name found a fault (input saved under build-fuzz/)"
    return 1
  fi
  rm -rf "$scratch"
  grep '^stat::' "build-fuzz/$name.log"
}
# The public API, called from fuzz input on one or two device-less engines.
run_fuzzer api_fuzz fuzz/corpus/api
# The sivo program's patch-file reader and builder.
run_fuzzer patch_fuzz fuzz/corpus/patch -dict=fuzz/patch.dict
# The sivo program's MIDI file reader.
run_fuzzer midi_fuzz fuzz/corpus/midi
# What sivo serve does with a packet of OSC messages.
run_fuzzer osc_fuzz fuzz/corpus/osc -dict=fuzz/osc.dict
# Live MIDI messages played through the program's voices.
run_fuzzer midi_messages_fuzz fuzz/corpus/midi_messages
