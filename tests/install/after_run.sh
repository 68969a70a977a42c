#!/usr/bin/env bash
# cmake --install right after the main job's build (bash scripts/run), into a temporary prefix: the tools,
# the module and its host, the scenarios and documents in share/truckcast/ that the tools' help names, the
# installed truckcast-sim running an installed scenario on the installed module; the Python module skipped,
# saying so, while it is not built, and installed and importable once it is. scripts/test runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() {
  echo "install test: $*" >&2
  exit 1
}

# The main job as a user starts it (it builds build/release first), then the install the README gives.
# A Python module left by an earlier full build goes first, so that the build is what scripts/run leaves.
rm -f build/release/python/truckcast.*.so
bash scripts/run --frames 30 --out "$scratch/run" >"$scratch/run.log" 2>&1 ||
  { tail -30 "$scratch/run.log"; fail "bash scripts/run failed"; }
cmake --install build/release --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed right after bash scripts/run"; }
grep -q "Skipping the Python module: it was not built" "$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "the install skipped the Python module without saying so"; }
python_dir=$(sed -n 's/^TRUCKCAST_PYTHON_INSTALL_DIR:STRING=//p' build/release/CMakeCache.txt)

for file in bin/truckcast-sim bin/truckcast-read lib/truckcast/truckcast.so lib/truckcast/libscripthookv.so \
            share/truckcast/README.md share/truckcast/scenarios/README.md share/truckcast/scenarios/default.json \
            share/truckcast/docs/dataset.md share/truckcast/docs/records.md share/truckcast/docs/python.md; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
"$prefix/bin/truckcast-sim" --help | grep -qF "$prefix/share/truckcast/scenarios/" ||
  fail "truckcast-sim --help does not name the installed scenarios"
"$prefix/bin/truckcast-read" --help | grep -qF "$prefix/share/truckcast/docs/dataset.md" ||
  fail "truckcast-read --help does not name the installed docs/dataset.md"

# The installed tool, started elsewhere, loads the installed module (its last lines name it).
(cd "$scratch" && env -u TRUCKCAST_MODULE "$prefix/bin/truckcast-sim" "$prefix/share/truckcast/scenarios/two-trucks.json" \
   --frames 30 --out "$scratch/installed-run" >"$scratch/installed-run.log" 2>&1) ||
  { tail -20 "$scratch/installed-run.log"; fail "the installed truckcast-sim failed"; }
grep -qF "module: $prefix/lib/truckcast/truckcast.so" "$scratch/installed-run.log" ||
  { tail -5 "$scratch/installed-run.log"; fail "the installed truckcast-sim did not load the installed module"; }

# Once built, the Python module installs where Debian's python3 looks, and imports from there.
cmake --build --preset release -j "${TRUCKCAST_JOBS:-$(nproc)}" --target truckcast_python >"$scratch/build.log" 2>&1 ||
  { tail -30 "$scratch/build.log"; fail "the Python module did not build"; }
cmake --install build/release --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed with the Python module built"; }
[ -e "$prefix/$python_dir/truckcast.pyi" ] || fail "the stubs were not installed beside the module"
(cd "$scratch" && PYTHONPATH="$prefix/$python_dir" /usr/bin/python3 -c \
   'import sys, truckcast; assert truckcast.__file__.startswith(sys.argv[1]), truckcast.__file__' "$prefix") ||
  fail "the installed Python module does not import from $prefix/$python_dir"
echo "install test: passed (tools, module, scenarios, documents and the Python module under a fresh prefix)"
