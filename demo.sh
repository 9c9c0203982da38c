#!/usr/bin/env bash
# Demonstration: builds the suite, writes a sample source image and a copy of
# it (a moved partition, three damaged sectors, a larger size filled with
# address stamps behind the copy), and compares them three ways.
set -euo pipefail
cd "$(dirname "$0")"

# DEMO_BIN runs the programs of another build as they are (no build step),
# DEMO_DIR puts the run elsewhere: the golden outputs run the demo that way.
if [ -z "${DEMO_BIN:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target drivediff slicediff regiondiff mkdemo >/dev/null
fi
bin="${DEMO_BIN:-$PWD/build/release/bin}"
run="${DEMO_DIR:-$PWD/build/demo}"
rm -rf "$run"
mkdir -p "$run"
cd "$run"
"$bin/mkdemo" .

show() {  # show <title> <log file>
    printf '\n===== %s (run log %s) =====\n' "$1" "$run/$2"
    cat "$2"
}

# Progress lines go to the screen log; the findings are in the run logs.
"$bin/drivediff" demo-1 demohost operator source.img 00 copy.img F6 -image -new_log \
    -comment "whole-drive compare of the sample copy" >drivediff.out
show "drivediff: whole drive" cmplog.txt

"$bin/slicediff" demo-1 demohost operator source.img 00 copy.img F6 -image -new_log \
    -select 1 1 -comment "first partition, moved in the copy" >slicediff.out
show "slicediff: partition 1 of each drive" cmpptlog.txt

"$bin/regiondiff" demo-1 demohost operator source.img 00 copy.img F6 -image -new_log \
    -comment "region by region" -report regiondiff.json -map regiondiff.svg >regiondiff.out
show "regiondiff: region by region" cmpalog.txt

printf '\nThe images, the screen output of each program and regiondiff'"'"'s report and map are in %s\n' "$run"
