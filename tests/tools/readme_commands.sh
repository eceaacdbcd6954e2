#!/usr/bin/env bash
# Runs the README's shell commands exactly as written, in order, in a fresh
# clone of this repository in a temporary folder, as a new user following the
# README would type them; fails at the first command that fails. A ```c block
# that a later command compiles by name (hello_sivo.c) is saved under that
# name first, as the README asks the reader to. Skipped: `scripts/test.sh`,
# which is the suite this runs in. HOME is a fresh folder, so that the
# README's install under the home folder lands there, and no JACK server is
# named, so nothing tries to play.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/sivo"
mkdir -p "$work/home"
export HOME="$work/home"
unset JACK_DEFAULT_SERVER
export JACK_NO_START_SERVER=1
# The README's own advice for a library installed under another prefix.
export PKG_CONFIG_PATH="$HOME/.local/lib/pkgconfig:$HOME/.local/lib/$(gcc -print-multiarch 2>/dev/null)/pkgconfig"
export LD_LIBRARY_PATH="$HOME/.local/lib:$HOME/.local/lib/$(gcc -print-multiarch 2>/dev/null)"
export PATH="$HOME/.local/bin:$PATH"
cd "$work/sivo"

python3 - README.md "$work/blocks" <<'PY'
import os, re, sys
readme, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
lines = open(readme).read().split("\n")
blocks, c_blocks, current, kind = [], [], None, None
for line in lines:
    if current is None and line.startswith("```"):
        kind, current = line[3:].strip(), []
    elif current is not None and line.startswith("```"):
        text = "\n".join(current) + "\n"
        if kind == "c":
            c_blocks.append(text)
        elif kind == "sh":
            blocks.append((text, c_blocks[-1] if c_blocks else None))
        current = None
    elif current is not None:
        current.append(line)
for index, (text, c_text) in enumerate(blocks):
    with open(os.path.join(out, "%02d.sh" % index), "w") as f:
        f.write(text)
    for name in re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*\.c)\b", text):
        if c_text is not None:
            with open(os.path.join(out, "%02d.%s" % (index, name)), "w") as f:
                f.write(c_text)
PY

for block in "$work"/blocks/*.sh; do
  commands="$(cat "$block")"
  if [ "$commands" = "scripts/test.sh" ]; then
    echo "readme: skipped (the suite itself): $commands"
    continue
  fi
  number="$(basename "$block" .sh)"
  for source in "$work"/blocks/"$number".*.c; do
    [ -e "$source" ] && cp "$source" "${source##*/$number.}"
  done
  echo "readme: \$ ${commands//$'\n'/ ; }"
  if ! (timeout 900 bash -e -c "$commands") >"$work/block.log" 2>&1; then
    tail -n 40 "$work/block.log"
    echo "readme: this command of the README failed: $commands"
    exit 1
  fi
done
echo "readme: every command of the README ran"
