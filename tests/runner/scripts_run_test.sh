#!/usr/bin/env bash
# scripts/run started from another directory: a relative scenario and --out mean what they mean there,
# and standard output is the tool's table and where the output went, nothing of the build.
# usage: scripts_run_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1" build_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/caller/scenes"
cp "$source_dir/scenarios/two-trucks.json" "$scratch/caller/scenes/two.json"
cd "$scratch/caller"
status=0
TRUCKCAST_RUN_BUILD="$build_dir" bash "$source_dir/scripts/run" scenes/two.json --frames 40 --out here \
  >"$scratch/out.txt" 2>"$scratch/err.txt" || status=$?
fail() { echo "scripts_run_test: $*"; echo "--- stdout"; cat "$scratch/out.txt"; echo "--- stderr"; cat "$scratch/err.txt"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f "$scratch/caller/here/index.html" ] || fail "no index.html in the caller's here/"
[ -f "$scratch/caller/here/report.jsonl" ] || fail "no report.jsonl in the caller's here/"
[ ! -e "$source_dir/here" ] || fail "wrote into the checkout"
head -1 "$scratch/out.txt" | grep -q '^census  frame' || fail "standard output does not open with the table"
grep -q "^output in $scratch/caller/here:" "$scratch/out.txt" || fail "the output's place is not said"
echo "scripts_run_test: scenes/two.json and --out here resolved in $scratch/caller"
