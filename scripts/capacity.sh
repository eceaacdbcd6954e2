#!/usr/bin/env bash
# The real-time capacity of the engine: for each JACK period, starts a private
# JACK server with its dummy driver (a real callback clock, no sound card
# needed), runs build-bench/bench/capacity_bench against it for each workload,
# stops the server and removes what it left in /dev/shm. Prints each
# program's search and, at the end, one table of all the results.
#
#   scripts/capacity.sh [--build DIR] [--periods "64 256"] [--workloads "W1 W5"]
#                       [--seconds 30] [--probe 5] [--searches 3] [-- PROGRAM OPTIONS]
#
# Options after -- go to capacity_bench as they are, e.g. -- --over-idle for a
# short period at which the server drops out with no voices at all.
# The voice ranges searched are W1 1:2100, W5 1:830 (a few more than the
# engine's table of 4096 things holds) and 1:4000 for the
# other workloads. Builds capacity_bench first when it is missing
# (Release, in build-bench).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
periods="64 256"
workloads="W1 W5"
seconds=30
probe=5
searches=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --periods) periods="$2"; shift 2 ;;
    --workloads) workloads="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --probe) probe="$2"; shift 2 ;;
    --searches) searches="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--build DIR] [--periods LIST] [--workloads LIST] [--seconds S] [--probe S] [--searches N] [-- OPTIONS]" >&2
       exit 2 ;;
  esac
done

bench="$build/bench/capacity_bench"
if [ ! -x "$bench" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target capacity_bench >/dev/null
fi
command -v jackd >/dev/null || { echo "jackd is not installed (Debian: jackd2)" >&2; exit 1; }

# No client of this script may start a server of its own.
export JACK_NO_START_SERVER=1
logs="$(mktemp -d)"
jack_pid=""
jack_name=""
# Ends a server: asked to end, then killed when it has not within 10 s (a
# server whose client was killed in the middle of a cycle can hang on its
# way out).
end_server() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
  fi
  wait "$pid" 2>/dev/null || true
}
stop_jack() {
  if [ -n "$jack_pid" ]; then
    if ! end_server "$jack_pid"; then
      # A killed server keeps its entry in JACK's registry of servers, which
      # has room for eight: a server of the same name reclaims the entry and
      # gives it back as it ends.
      jackd -n "$jack_name" --no-realtime -t 5000 -d dummy -r 44100 -p 256 -C 2 -P 2 >/dev/null 2>&1 &
      local again=$!
      sleep 2
      end_server "$again" || true
    fi
    # A server or client that was killed leaves its sockets and semaphores
    # behind; they carry the server's name, which is this script's alone.
    find /dev/shm -maxdepth 1 -name "*_${jack_name}_*" -delete 2>/dev/null || true
    jack_pid=""
  fi
}
# An interruption during the clean-up must not cut it short.
cleanup() { trap '' INT TERM; stop_jack; rm -rf "$logs"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
table=()
for period in $periods; do
  jack_name="sivo-cap-$$-$period"
  log="$logs/jackd-$period.log"
  jackd -n "$jack_name" --no-realtime -t 5000 -d dummy -r 44100 -p "$period" -C 2 -P 2 >"$log" 2>&1 &
  jack_pid=$!
  up=no
  for _ in $(seq 1 50); do
    if JACK_DEFAULT_SERVER="$jack_name" jack_lsp 2>/dev/null | grep -qx 'system:playback_2'; then
      up=yes
      break
    fi
    sleep 0.2
  done
  if [ "$up" != yes ]; then
    echo "the JACK server $jack_name did not come up" >&2
    exit 1
  fi
  for workload in $workloads; do
    case "$workload" in
      W1) range="1:2100" ;;
      W5) range="1:830" ;;
      *) range="1:4000" ;;
    esac
    echo "== $workload, period $period (load $(cut -d' ' -f1-3 /proc/loadavg))"
    out="$logs/$workload-$period.out"
    JACK_DEFAULT_SERVER="$jack_name" "$bench" --workload "$workload" --voices "$range" --seconds "$seconds" \
      --probe "$probe" --searches "$searches" --jack-log "$log" "$@" 2>/dev/null | tee "$out"
    table+=("$(tail -1 "$out")")
  done
  stop_jack
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf "%-8s %6s %7s %7s %8s\n" workload period voices seconds dropouts
printf "%s\n" "${table[@]}"
