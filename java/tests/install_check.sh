#!/usr/bin/env bash
# Installs the build in BINARY_DIR into a temporary prefix, compiles the Java
# example against the installed sivo.jar alone, and runs it without a device
# on the installed libsivo.so.
# Usage: install_check.sh BINARY_DIR EXAMPLE.java JAVAC JAVA JAR
set -euo pipefail
binary_dir="$1"
example="$2"
javac="$3"
java="$4"
jar_tool="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$binary_dir" --prefix "$prefix" >/dev/null
jar="$prefix/share/java/sivo.jar"
test -f "$jar" || { echo "sivo.jar was not installed in share/java"; exit 1; }
libdir="$(dirname "$(find "$prefix" -name libsivo.so -print -quit)")"
test "$libdir" != . || { echo "libsivo.so was not installed"; exit 1; }

# The jar holds the host class and the names, and nothing else.
listing="$("$jar_tool" tf "$jar" | grep '\.class$' | sort | tr '\n' ' ')"
test "$listing" = "com/velmorn/arvel/Sivo.class com/velmorn/arvel/SivoUnits.class " ||
  { echo "unexpected classes in sivo.jar: $listing"; exit 1; }

mkdir "$work/classes"
"$javac" -Xlint:all -Werror --release 17 -cp "$jar" -d "$work/classes" "$example"
"$java" -Djava.library.path="$libdir" -cp "$jar:$work/classes" SivoExample --no-device > "$work/example.out"
cat "$work/example.out"
grep -q "rendering without a device" "$work/example.out" || { echo "the example did not render"; exit 1; }
grep -Eq "peak 0\.[0-9]*[1-9]" "$work/example.out" || { echo "the example's tone was silent"; exit 1; }
grep -q "engine stopped, 0 blocks unreturned" "$work/example.out" || { echo "the example did not end cleanly"; exit 1; }
echo "java install check passed"
