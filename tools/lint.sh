#!/usr/bin/env bash
# tools/lint.sh PYTHON [--fix]: the project's linters and type checkers, each over its own files.
#   ruff check and ruff format --check    the Python (config: pyproject.toml)
#   codespell                             the Python, the stubs, the docs and the scripts
#   mypy --strict                         verrow_odds (odds/) and the virtual host (virtual_host/)
#   stubtest                              verrow_odds' inline types against the package as it runs
#   tools/lint_cpp.sh                     the C++ gates (clang-format, clang-tidy), where that script exists
#   tools/mutants.py --check-list         every mutant's snippet still found once in its file
# Every gate runs, so one run shows every finding; the exit status is 1 when any found something.
# --fix applies ruff's safe fixes and its formatting first.
set -uo pipefail
cd "$(dirname "$0")/.."
PY=${1:?usage: tools/lint.sh PYTHON [--fix]}
shift
fix=
if [ "${1:-}" = --fix ]; then fix=1; shift; fi
[ $# -eq 0 ] || { echo "usage: tools/lint.sh PYTHON [--fix]" >&2; exit 2; }
BIN=$(dirname "$PY")

# Every gate runs at once, in the background (mypy and stubtest take most of the time); their
# reports come out in order, each only when it found something.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
gate() {  # gate NAME COMMAND...
  local n=${#names[@]}
  names+=("$1")
  shift
  ( start=$SECONDS; "$@" >"$work/$n.out" 2>&1; echo "$? $((SECONDS - start))" >"$work/$n.status" ) &
}

mapfile -t spelled < <(git ls-files '*.py' '*.pyi' '*.md' '*.toml' '*.sh' run .ci/run)

if [ -n "$fix" ]; then
  "$BIN/ruff" check --fix --quiet . || true
  "$BIN/ruff" format --quiet .
fi
gate "ruff check" "$BIN/ruff" check --quiet .
gate "ruff format" "$BIN/ruff" format --check --quiet .
gate "codespell" "$BIN/codespell" "${spelled[@]}"
gate "mypy --strict" "$BIN/mypy"   # strict, over the files that pyproject.toml names
# stubtest imports the package from the sources, not from the installed copy
gate "stubtest verrow_odds" env PYTHONPATH=odds "$PY" -m mypy.stubtest --mypy-config-file pyproject.toml \
  --allowlist tools/stubtest_allowlist.txt verrow_odds
gate "mutants list" "$PY" tools/mutants.py --check-list
if [ -x tools/lint_cpp.sh ]; then
  gate "C++ (tools/lint_cpp.sh)" tools/lint_cpp.sh "$PY"
fi

wait
failed=()
for n in "${!names[@]}"; do
  read -r status seconds <"$work/$n.status"
  if [ "$status" -eq 0 ]; then
    echo "lint: ${names[$n]}: clean ($seconds s)"
  else
    cat "$work/$n.out"
    echo "lint: ${names[$n]}: findings (exit $status, $seconds s)"
    failed+=("${names[$n]}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: findings in: ${failed[*]}"
  exit 1
fi
echo "lint: all clean"
