#!/usr/bin/env bash
# capacity_bench against the JACK server the test script shares among the
# device tests (JACK_DEFAULT_SERVER): a search over one or two voices of W1
# and a fixed run of three voices of W5, each a second or two long. Checks
# that the program runs, searches, confirms and prints its table; how many
# voices play clean on a busy machine is not its business. Without a
# server, only the refusals of bad arguments are checked.
set -uo pipefail
bench="$1"
fail() { echo "FAIL: $*"; exit 1; }

# Bad arguments are refused with status 2 before any server is looked for.
for args in "--voices 0:5" "--voices 5:2" "--voices x" "--workload W9" "--seconds nan" "--seconds -1" \
            "--probe 1e9" "--jack-log /nonexistent/jackd.log" "--searches 0" "--searches 2x" "--fixed -3" "--fixed 1.5" "--fixed" "--bogus 1"; do
  # shellcheck disable=SC2086
  "$bench" $args >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "capacity_bench $args exited $status, not 2"
done

if [ -z "${JACK_DEFAULT_SERVER:-}" ]; then
  echo "no JACK server for device tests (JACK_DEFAULT_SERVER is not set): the runs are skipped"
  exit 77
fi

out="$("$bench" --workload W1 --voices 1:2 --seconds 1 --probe 0.5 --searches 1 2>/dev/null)" ||
  fail "the search exited $?: $out"
echo "$out"
grep -q '^# idle  *0 voices' <<<"$out" || fail "no run without voices"
grep -Eq '^# probe  *[12] voices' <<<"$out" || fail "no probe"
grep -Eq '^# search 1: [0-2] voices' <<<"$out" || fail "no search result"
grep -Eq '^W1  *(64|128|256|512|1024)  *[0-2]  *1  *0' <<<"$out" || fail "no table row for W1"

out="$("$bench" --workload W5 --fixed 3 --seconds 1 --probe 0.5 2>/dev/null)" || fail "the fixed run exited $?: $out"
echo "$out"
grep -Eq '^# fixed  *3 voices  *1\.[0-9] s: device [0-9]+ capture 0 ' <<<"$out" || fail "no fixed run of 3 voices"
grep -Eq '^W5  *[0-9]+  *3  *1  *[0-9]+' <<<"$out" || fail "no table row for W5"
echo "capacity_bench ran"
