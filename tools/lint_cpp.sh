#!/usr/bin/env bash
# The C++ gates of ./run lint, over strategy/, installer/ and common/:
#   clang-format: every file laid out as .clang-format says (the differences are shown);
#   clang-tidy:   the checks of .clang-tidy, every finding an error.
# Debian's clang-format and clang-tidy are installed when missing (as root); clang-tidy
# reads the compile commands of a configure-only build in build/lint.
#   tools/lint_cpp.sh [PYTHON]   (PYTHON: the venv's interpreter, for CMake's Python; default .venv's)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PY=${1:-$ROOT/.venv/bin/python}
CMAKE=$(dirname "$PY")/cmake  # the venv's, as ./run setup installs it
BUILD=$ROOT/build/lint

"$ROOT/tools/debian_packages.sh" lint clang clang-format clang-tidy

mapfile -t sources < <(git ls-files 'strategy/*.cpp' 'strategy/*.hpp' 'installer/*.cpp' 'installer/*.hpp' 'common/*.hpp')
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
status=0

# clang-format: a file that it would change fails, with the change shown.
for f in "${sources[@]}"; do
  if ! clang-format --style=file "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" - >&2; then
    status=1
  fi
done

# clang-tidy on each unit with its own compile command (the headers through HeaderFilterRegex).
CXX=$(command -v clang++ || command -v clang++-14)
"$CMAKE" --fresh -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DPython_EXECUTABLE="$PY" -DCMAKE_MAKE_PROGRAM="$(dirname "$PY")/ninja" >/dev/null
if ! out=$(clang-tidy -p "$BUILD" --quiet "${units[@]}" 2>&1); then
  printf '%s\n' "$out" | grep -v ' warnings\? generated\.$' >&2
  status=1
fi
[ "$status" -eq 0 ] || echo "lint: the C++ gates failed" >&2
exit "$status"
