#!/usr/bin/env bash
# Builds and runs the workload benchmarks and prints the comparison table:
# for W1, W2, W3, W3n and W5, and for the reordered layouts W1s, W3s, W1c and
# W3c, the cost in ns per voice-frame (median of 5 repetitions) on the scalar
# reference path and on the path the processor's dispatch picks, its ratio to
# the best established engine where there is one, the speed-up of the
# dispatched path over the reference path in the same run, and the cost of
# an empty tick and of one unit call. Workloads whose unit types this build
# lacks show what they need. Then W6, a piece of 10 000 notes read and
# rendered by the `sivo` program's code: notes per second and the multiple
# of real time (median of 5; processor time, and wall time in brackets).
#
#   scripts/bench.sh [--callgrind]
#
# --callgrind also counts instructions per voice-frame for each workload with
# valgrind (stable on a busy machine; valgrind offers at most AVX2).
# SIVO_BENCH_BUILD names the build directory (default: build) and
# SIVO_BENCH_TYPE its build type (default: RelWithDebInfo).
# SIVO_BENCH_CPU pins the benchmarks to one processor (taskset -c). On a
# shared virtual machine a processor can be slowed for minutes at a time by
# load elsewhere on the host; every figure of a run on it, the reference
# path's included, then comes out slower by about the same factor, so the
# reference column tells a slowed run from a quiet one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${SIVO_BENCH_BUILD:-build}"
export JACK_NO_START_SERVER=1

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${SIVO_BENCH_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j2 --target workloads_bench render_workload >/dev/null
# W6 needs the program's code (not built with -DSIVO_BUILD_TOOLS=OFF).
notes=0
cmake --build "$build" -j2 --target notes_bench >/dev/null 2>&1 && notes=1

pin=()
[[ -n "${SIVO_BENCH_CPU:-}" ]] && pin=(taskset -c "$SIVO_BENCH_CPU")
results="$("${pin[@]}" "$build/bench/workloads_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_color=false 2>/dev/null | grep -E '_median|ERROR')"

best="$("$build/bench/render_workload" W1 1 2>/dev/null | sed -n 's/.*path \([0-9]\).*/\1/p')"

# median counter of one benchmark (cpu time), or its error text
value() {
  local line
  line="$(grep -E "^$1(_median)? " <<<"$results" | head -1)"
  if grep -q ERROR <<<"$line"; then
    sed -n "s/.*ERROR OCCURRED: '\(.*\)'.*/\1/p" <<<"$line"
  else
    # Google Benchmark prints the counter with a unit of its choice (ps below 1 ns).
    sed -n 's/.*=\([0-9.]*\)\([pnu]\)s.*/\1 \2/p' <<<"$line" |
      awk '{ scale = $2 == "p" ? 0.001 : ($2 == "u" ? 1000 : 1); printf "%.4g", $1 * scale }'
  fi
}
# median wall time of one tick, divided by what one tick counts
wall() {
  grep -E "^$1_median " <<<"$results" | awk -v items="$2" '{ printf "%.3f", $2 / items }'
}

echo "ns per voice-frame, median of 5 (cpu time; wall time in brackets); dispatched path: $best${SIVO_BENCH_CPU:+; processor $SIVO_BENCH_CPU}"
printf '%-5s %-28s %7s %6s %22s %22s %8s %9s\n' workload "best established engine" anchor goal "reference path" \
  "dispatched path" "ratio" "speed-up"
# A row; anchor and goal "-" for a workload without an established engine
# to compare with. The speed-up is reference over dispatched, both medians.
row() {
  local name="$1" engine="$2" anchor="$3" goal="$4" voices="$5"
  local ref fast ratio speedup
  ref="$(value "BM_$name/path:0")"
  fast="$(value "BM_$name/path:$best")"
  ratio="-"
  speedup="-"
  if [[ "$fast" =~ ^[0-9.]+$ ]]; then
    [[ "$anchor" != "-" ]] && ratio="$(awk -v a="$anchor" -v f="$fast" 'BEGIN { printf "%.2f", f / a }')"
    [[ "$ref" =~ ^[0-9.]+$ ]] && speedup="$(awk -v r="$ref" -v f="$fast" 'BEGIN { printf "%.2f", r / f }')"
    ref="$ref ($(wall "BM_$name/path:0" $((voices * 64))))"
    fast="$fast ($(wall "BM_$name/path:$best" $((voices * 64))))"
  fi
  printf '%-8s %-28s %7s %6s %22s %22s %8s %9s\n' "$name" "$engine" "$anchor" "$goal" "$ref" "$fast" "$ratio" "$speedup"
}
row W1 "scsynth (SinOsc)" 1.23 1.0 1000
row W2 "Pure Data (noise~, biquad~)" 3.1 2.5 300
row W3 "Csound (vco2)" 1.9 1.5 1000
row W3n "Pure Data (phasor~)" 1.03 0.8 1000
row W5 "- (saw, filter, envelope)" - - 200
row W1s "- (W1, sources first)" - - 1000
row W3s "- (W3, sources first)" - - 1000
row W1c "- (W1, voice circuits)" - - 1000
row W3c "- (W3, voice circuits)" - - 1000
echo "empty tick: $(value BM_EmptyTick) ns; one unit call: $(value BM_UnitCall) ns"

if [[ $notes == 1 ]]; then
  w6="$("${pin[@]}" "$build/bench/notes_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_color=false 2>/dev/null | grep -E '_median|ERROR')"
  # a counter of the median line of one benchmark
  counter() {
    grep -E "^$1/real_time_median " <<<"$w6" | sed -n "s/.* $2=\([0-9.]*\)\([kM]\?\).*/\1 \2/p" |
      awk '{ v = $1 * ($2 == "k" ? 1e3 : ($2 == "M" ? 1e6 : 1)); printf(v < 1000 ? "%.1f" : "%.0f", v) }'
  }
  if grep -q ERROR <<<"$w6" || [[ -z "$w6" ]]; then
    echo "W6 (10 000 notes, 64 at once): ${w6:-no result}"
  else
    echo "W6 (10 000 notes, 64 at once, read and rendered), median of 5 (cpu time; wall time in brackets):"
    echo "  $(counter BM_W6Notes notes_per_s_cpu) ($(counter BM_W6Notes notes_per_s)) notes per second," \
      "$(counter BM_W6Notes x_realtime_cpu) ($(counter BM_W6Notes x_realtime)) x real time;" \
      "reading alone: $(counter BM_W6NotesRead notes_per_s) notes per second (wall)"
  fi
fi

if [[ "${1:-}" == "--callgrind" ]]; then
  ticks=100
  for entry in W1:1000 W2:300 W3:1000 W3n:1000 W5:200 W1s:1000 W3s:1000 W1c:1000 W3c:1000; do
    w="${entry%%:*}"
    voices="${entry##*:}"
    for path in reference dispatched; do
      out="$(mktemp)"
      arg=()
      [[ $path == reference ]] && arg=(0)
      valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
        --toggle-collect=Sivo_RenderTicks "$build/bench/render_workload" "$w" "$ticks" "${arg[@]}" >/dev/null 2>&1
      ir="$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')"
      awk -v ir="$ir" -v t="$ticks" -v w="$w" -v p="$path" -v v="$voices" \
        'BEGIN { printf "%s, %s path: %.1f instructions per voice-frame (callgrind)\n", w, p, ir / (t * 64 * v) }'
      rm -f "$out"
    done
  done
fi
