#!/usr/bin/env bash
# Installs the build in BINARY_DIR into a temporary prefix, builds the C
# example of the README against it twice (pkg-config, then find_package),
# runs both, and checks that the installed library exports only its designed
# symbols. Usage: install_check.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
source_dir="$1"
binary_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$binary_dir" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name libsivo.so -print -quit)")"
test -n "$libdir" || { echo "libsivo.so was not installed"; exit 1; }
for f in "$prefix/include/sivo/sivo.h" "$prefix/include/sivo/sivo_units.h" "$prefix/bin/sivo" \
         "$libdir/pkgconfig/sivo.pc" "$libdir/cmake/Sivo/SivoConfig.cmake"; do
  test -e "$f" || { echo "missing after install: $f"; exit 1; }
done
soname="$(objdump -p "$libdir/libsivo.so" | awk '/SONAME/ {print $2}')"
test "$soname" = "libsivo.so.14" || { echo "unexpected SONAME: $soname"; exit 1; }

# The README's C example: the ```c block that holds a main.
awk '/^```c$/ {inside=1; block=""; next}
     /^```$/ && inside {inside=0; if (block ~ /int main/) {printf "%s", block; exit}; next}
     inside {block = block $0 "\n"}' "$source_dir/README.md" > "$work/hello_sivo.c"
grep -q 'int main' "$work/hello_sivo.c" || { echo "no C example with a main in README.md"; exit 1; }

export LD_LIBRARY_PATH="$libdir"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# Only the shared library is installed, so its users need no other package:
# pkg-config resolves sivo with nothing but the installed sivo.pc in sight, as
# on a machine without PortAudio's development files.
requires="$(pkg-config --print-requires sivo) $(pkg-config --print-requires-private sivo)"
test -z "${requires// /}" || { echo "sivo.pc requires other packages: $requires"; exit 1; }
flags="$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs sivo)" ||
  { echo "pkg-config cannot resolve sivo without the packages of the build"; exit 1; }
cc -Wall -Wextra -Werror "$work/hello_sivo.c" $flags -o "$work/hello_pkgconfig"
JACK_NO_START_SERVER=1 "$work/hello_pkgconfig" > "$work/pkgconfig.out" 2>/dev/null
grep -q "upward zero crossings" "$work/pkgconfig.out" || { echo "the pkg-config build did not run"; cat "$work/pkgconfig.out"; exit 1; }

mkdir -p "$work/project"
cp "$work/hello_sivo.c" "$work/project/"
cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(hello_sivo C)
find_package(Sivo REQUIRED)
add_executable(hello_sivo hello_sivo.c)
target_link_libraries(hello_sivo PRIVATE Sivo::sivo)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/project/build" >/dev/null
JACK_NO_START_SERVER=1 "$work/project/build/hello_sivo" > "$work/cmake.out" 2>/dev/null
cmp -s "$work/pkgconfig.out" "$work/cmake.out" || { echo "the two builds disagree"; exit 1; }

# The installed program runs from its prefix.
JACK_NO_START_SERVER=1 "$prefix/bin/sivo" units SineOscillator > "$work/units.out"
grep -q frequency "$work/units.out"

# Exported symbols: only the designed names.
unexpected="$(nm -D --defined-only "$libdir/libsivo.so" | awk '{print $3}' |
  grep -v -E '^(Sivo_|Java_|DLL_|ASLINK_|AFIFO_|SVHost_|EB_|SVU_Load)' |
  grep -v -x -E 'shared_function|SVLL_ClearEventLog|SivoS_LogEvent|SivoS_DumpEventLog' |
  grep -v -E '^(LIBSIVO|_init$|_fini$)' || true)"
if [ -n "$unexpected" ]; then
  echo "libsivo.so exports symbols outside its API:"
  echo "$unexpected" | head -20
  exit 1
fi
exports="$(nm -D --defined-only "$libdir/libsivo.so")"
grep -q ' T Sivo_CreateUnit$' <<<"$exports" || { echo "Sivo_CreateUnit is not exported"; exit 1; }
grep -q ' T SVU_LoadSineOscillator$' <<<"$exports" || { echo "loaders are not exported"; exit 1; }
echo "install check passed"
