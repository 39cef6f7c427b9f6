#!/usr/bin/env bash
# ./run check: the modules (Verrow, Verrowpatch, verrow_odds._simulation) built with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), then the whole test suite against that build.  The interpreter itself is
# not instrumented: the sanitizer runtime is preloaded and leak detection is off,
# since the interpreter keeps its own allocations until exit.  Browser tests are
# left out: Chromium does not run with the runtime preloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PY=$ROOT/.venv/bin/python
CMAKE=$ROOT/.venv/bin/cmake  # the venv's, as ./run setup installs it
BUILD=$ROOT/build/sanitize

"$ROOT/tools/debian_packages.sh" check clang libclang-rt-14-dev

CXX=$(command -v clang++ || command -v clang++-14)
"$CMAKE" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX" \
  -DVERROW_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DPython_EXECUTABLE="$PY" -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" >/dev/null
"$CMAKE" --build "$BUILD" >/dev/null
mkdir -p "$BUILD/site"
cp "$BUILD"/*.so "$BUILD/site/"
# verrow_odds with the sanitizer build of its extension, before the installed one
rm -rf "$BUILD/site/verrow_odds"
cp -r "$ROOT/odds/verrow_odds" "$BUILD/site/verrow_odds"
mv "$BUILD/site"/_simulation.*.so "$BUILD/site/verrow_odds/"

runtime=$("$CXX" -print-file-name=libclang_rt.asan-x86_64.so)
[ -f "$runtime" ] || { echo "check: no sanitizer runtime at $runtime" >&2; exit 1; }

export LD_PRELOAD=$runtime
# allocator_may_return_null: an allocation beyond the process's data limit fails as malloc
# fails, with NULL (the interpreter's MemoryError), instead of the runtime ending the process:
# the estimate workers' memory cap is tested through that refusal (its test runs those workers
# without the allocator's quarantine, whose freed memory the system counts against the cap).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONPATH=$BUILD/site:$ROOT/virtual_host
export PYTHONMALLOC=malloc   # every interpreter allocation through the checked allocator
export VERROW_SANITIZED=1
# The modules are found in the sanitizer build (looked up, not imported: importing
# Verrowpatch would patch, and report on, a page folder that is not there).
"$PY" - "$BUILD/site" <<'PY' || exit 1
import importlib.util, os, sys
site = os.path.realpath(sys.argv[1])
for name, folder in (("Verrow", site), ("Verrowpatch", site), ("verrow_odds._simulation", os.path.join(site, "verrow_odds"))):
    origin = importlib.util.find_spec(name).origin
    if os.path.dirname(os.path.realpath(origin)) != folder:
        sys.exit(f"check: the sanitizer build is not the one imported: {name} from {origin}")
PY
exec "$PY" -m pytest -n "${VERROW_TEST_WORKERS:-4}" -m "not browser" -p no:cacheprovider "$@"
