#!/usr/bin/env bash
# Line coverage of src/ reached by the fuzzers' corpora: builds the harnesses
# with clang's source-based coverage (build-cov), runs every input of each
# corpus once and prints llvm-cov's report for the engine's sources.
#
#   scripts/fuzz_coverage.sh [API_CORPUS_DIR [PATCH_CORPUS_DIR]]
#
# The corpora default to the seed corpora in fuzz/corpus; pass the directory
# of a long run to measure what that run reached.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
api_corpus="${1:-fuzz/corpus/api}"
patch_corpus="${2:-fuzz/corpus/patch}"
export JACK_NO_START_SERVER=1
unset JACK_DEFAULT_SERVER

flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B build-cov -DSIVO_FUZZ=ON -DSIVO_BUILD_TESTS=OFF -DSIVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
harnesses=(api_fuzz)
[[ -d "$patch_corpus" && -f fuzz/patch_fuzz.cpp ]] && harnesses+=(patch_fuzz)
cmake --build build-cov -j2 --target "${harnesses[@]}" >/dev/null

profiles=()
for h in "${harnesses[@]}"; do
  corpus="$api_corpus"
  [[ $h == patch_fuzz ]] && corpus="$patch_corpus"
  LLVM_PROFILE_FILE="build-cov/$h.profraw" "./build-cov/fuzz/$h" -runs=0 "$corpus" >/dev/null 2>&1
  profiles+=("build-cov/$h.profraw")
done
llvm-profdata merge -sparse "${profiles[@]}" -o build-cov/fuzz.profdata

# The first harness is the binary, any other one an extra object.
extra=()
for h in "${harnesses[@]:1}"; do
  extra+=(-object "build-cov/fuzz/$h")
done
llvm-cov report "build-cov/fuzz/${harnesses[0]}" "${extra[@]}" -instr-profile=build-cov/fuzz.profdata \
  "$root/src" "$root/tools/sivo"
