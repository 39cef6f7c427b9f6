#!/usr/bin/env bash
# The manylinux wheels for Python 3.12 and 3.13 and the sdist (of HEAD), each installed into a
# clean venv (with its dependencies from PyPI), where a seeded estimate must give the
# source build's figures bit for bit: Verrow_Percentage, a row of Verrow_Simulator
# answers and the shared generator's state after them.  The 3.12 wheel is installed once more
# beside the oldest numpy, scipy and threadpoolctl that it claims (the lower bounds of its
# dependencies), where the odds tests run too.  Prints one line per install.
#   tools/installed_wheels.sh   (after ./run setup on both Pythons: .venv and .venv313)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=$ROOT/build/installed
declare -A VENV=([3.12]=$ROOT/.venv [3.13]=$ROOT/.venv313)
BUILD_FLAGS=(-Ccmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON)

# The figures of the seeded estimate, and where the module came from.
figures() {  # PYTHON
  (cd "$WORK" && PYTHONPATH=$ROOT/virtual_host MPLBACKEND=Agg "$1" - <<'PY'
import hashlib, random, Verrow
random.seed(20261226)
percentage = Verrow.Verrow_Percentage(0.1, 100, 20, 50, "ci", True)
answers = "".join(Verrow.Verrow_Simulator(0.3, 100, 20, 50)[0] for _ in range(40))
state = hashlib.sha256(repr(random.getstate()).encode()).hexdigest()[:16]
print(f"{percentage!r} {answers} {state}")
print(Verrow.__file__)
PY
  )
}

# Installs WHAT (one or more requirements) into a new venv made from PYTHON's base interpreter
# and compares its figures.
check_install() {  # LABEL PYTHON EXPECTED WHAT...
  local label=$1 py=$2 expected=$3 venv=$WORK/venv-$1 out got origin
  shift 3
  rm -rf "$venv"
  "$py" -m venv "$venv"
  "$venv/bin/python" -m pip -q install "$@" 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
  out=$(figures "$venv/bin/python")
  got=$(sed -n 1p <<<"$out")
  origin=$(sed -n 2p <<<"$out")
  case "$origin" in
    "$venv"/*) ;;
    *) echo "installed: $label: Verrow came from $origin, not from the clean venv" >&2; exit 1 ;;
  esac
  if [ "$got" != "$expected" ]; then
    echo "installed: $label gives '$got', the source build '$expected'" >&2; exit 1
  fi
  echo "installed: $label: the seeded estimate as the source build's ($got)"
}

mkdir -p "$WORK"
for v in 3.12 3.13; do
  py=${VENV[$v]}/bin/python
  [ -x "$py" ] || { echo "installed: no $(basename "${VENV[$v]}"): run VERROW_PYTHON=$v ./run setup" >&2; exit 1; }
  expected=$(figures "$py" | sed -n 1p)
  wheel=$("$ROOT/tools/wheel.sh" "$py" "${BUILD_FLAGS[@]}" | sed -n 's/^wheel: //p')
  check_install "cp${v/./}-wheel" "$py" "$expected" "$wheel"
  if [ "$v" = 3.12 ]; then
    # each dependency at its lower bound, read from pyproject.toml (each must have one)
    oldest_text=$("$py" - <<'PY'
import re, tomllib
for requirement in tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]:
    found = re.fullmatch(r"([\w-]+)>=([\w.]+)(,.*)?", requirement)
    assert found, f"the dependency {requirement!r} states no lower bound"
    print(f"{found[1]}=={found[2]}")
PY
    )
    mapfile -t oldest <<<"$oldest_text"
    check_install "cp312-wheel-oldest" "$py" "$expected" "$wheel" "${oldest[@]}"
    "$WORK/venv-cp312-wheel-oldest/bin/python" -m pip -q install pytest \
      2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
    # the odds tests (threadpoolctl's part is in the sweeps'), run from outside the checkout
    # so that only the installed package is importable
    (cd "$WORK" && PYTHONPATH=$ROOT/virtual_host MPLBACKEND=Agg "$WORK/venv-cp312-wheel-oldest/bin/python" -m pytest \
      -q -p no:cacheprovider --rootdir "$ROOT" -c "$ROOT/pyproject.toml" "$ROOT/tests/test_model_exact_chance.py" \
      "$ROOT/tests/test_strategy_odds.py" "$ROOT/tests/test_strategy_sweeps.py" "$ROOT/tests/test_number_rule.py" | tail -1)
    echo "installed: cp312-wheel-oldest: the odds tests passed with ${oldest[*]}"
    # The sdist of the committed tree, made from its export: the working tree's build
    # folders and caches (wine's prefix among them) would take minutes to walk.
    rm -rf "$WORK/export" "$WORK/sdist"
    mkdir -p "$WORK/export"
    git -C "$ROOT" archive --format=tar HEAD | tar -x -C "$WORK/export"
    sdist=$(cd "$WORK/export" && "$py" -c 'import sys
from scikit_build_core.build import build_sdist
print(build_sdist(sys.argv[1]))' "$WORK/sdist" | tail -1)
    check_install "sdist" "$py" "$expected" "$WORK/sdist/$sdist"
  fi
done
