#!/usr/bin/env bash
# Installs what the build and the tests need, builds the engine, and runs the
# whole test suite: once plainly, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the thread tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev portaudio19-dev jackd2 libtomlplusplus-dev libcli11-dev libsndfile1-dev)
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

# No test may make PortAudio spawn a JACK server of its own.
export JACK_NO_START_SERVER=1
jobs="$(nproc)"

build_and_test() {
  local dir="$1"; shift
  local ctest_args=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -E 'warning:|error:' && { echo "build of $dir is not clean"; return 1; }
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}")
}

echo "== plain build"
cmake_args=()
build_and_test build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake_args=(-DSIVO_SANITIZE=address,undefined -DSIVO_BUILD_BENCHMARKS=OFF)
ASAN_OPTIONS=detect_leaks=1 build_and_test build-asan

echo "== ThreadSanitizer (tests that run several threads)"
cmake_args=(-DSIVO_SANITIZE=thread -DSIVO_BUILD_BENCHMARKS=OFF)
TSAN_OPTIONS=halt_on_error=1 build_and_test build-tsan -L threads

echo "== demo"
./build/sivo_demo >/dev/null 2>&1 && echo "demo ran"
