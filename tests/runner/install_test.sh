#!/usr/bin/env bash
# cmake --install under a prefix: the two tools in bin/, and an installed truckcast-sim that loads the
# module installed beside it, not the one in the build it came from.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
fail() { echo "install_test: $*"; exit 1; }
for file in bin/truckcast-sim bin/truckcast-read lib/truckcast/truckcast.so lib/truckcast/libscripthookv.so; do
  [ -f "$prefix/$file" ] || fail "no $file under the prefix"
done
cd "$prefix"
env -u TRUCKCAST_MODULE "$prefix/bin/truckcast-sim" --frames 30 --out out >out.txt 2>err.txt || fail "exit $?: $(cat err.txt)"
grep -qx "module: $prefix/lib/truckcast/truckcast.so" out.txt || fail "loaded another module: $(grep module: out.txt)"
"$prefix/bin/truckcast-read" --help >/dev/null || fail "the installed truckcast-read does not start"
echo "install_test: installed under $prefix, the installed module loaded"
