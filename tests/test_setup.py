"""What `./run setup` leaves in the venv that the suite runs in: the build's own tools, so
that a fresh machine builds with nothing but the Debian packages that setup installs."""

from __future__ import annotations

import re
import subprocess
import sys
import tomllib
from pathlib import Path

from support.interpreters import ROOT


def test_the_builds_cmake_and_ninja_are_the_venvs_own():
    venv_bin = Path(sys.executable).parent
    minimum = re.search(r"cmake_minimum_required\(VERSION (\d+)\.(\d+)", (ROOT / "CMakeLists.txt").read_text())
    assert minimum is not None
    for tool in ("cmake", "ninja"):
        assert (venv_bin / tool).is_file(), f"{tool} is not in {venv_bin}"
    version = subprocess.run([venv_bin / "cmake", "--version"], capture_output=True, text=True, check=True).stdout
    found = re.match(r"cmake version (\d+)\.(\d+)", version)
    assert found is not None, version
    assert tuple(map(int, found.groups())) >= tuple(map(int, minimum.groups()))


def test_run_lists_each_of_its_commands_with_what_it_does():
    listing = subprocess.run([ROOT / "run"], capture_output=True, text=True, check=True).stdout
    described = dict(re.findall(r"^ (\w+) +(\S.*)$", listing, re.MULTILINE))
    dispatch = (ROOT / "run").read_text().split('case "$cmd" in', 1)[1]
    commands = set(re.findall(r"^  (\w+)\)", dispatch, re.MULTILINE))
    assert commands and commands == set(described), (commands, described)
    unknown = subprocess.run([ROOT / "run", "no-such-command"], capture_output=True, text=True)
    assert unknown.returncode == 2 and "no command 'no-such-command'" in unknown.stderr


# Tools of `run` that the suite does not use: the build backend, the linters, the HTTP stacks
# that bench/http_stacks.py compares, and the wheel's own dependencies (pinned in `run` as the
# Windows run has them; the wheel states their lower bounds).
NOT_FOR_TESTS = {"scikit-build-core", "ruff", "codespell", "uvicorn", "starlette", "httptools"}


def test_the_test_extra_lists_what_run_test_installs():
    listed = subprocess.run(
        ["bash", "-c", 'eval "$(sed -n "/^tools=(/,/)/p" run)"; printf "%s\\n" "${tools[@]}"'],
        cwd=ROOT,
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    dependencies = {re.match(r"[\w-]+", d)[0] for d in project["dependencies"]}
    assert dependencies == {"numpy", "scipy", "threadpoolctl"}
    for requirement in project["dependencies"]:
        assert re.fullmatch(r"[\w-]+>=[\d.]+", requirement), f"{requirement}: no lower bound"
    for_tests = [t for t in listed if re.match(r"[\w-]+", t)[0] not in NOT_FOR_TESTS | dependencies]
    assert sorted(project["optional-dependencies"]["test"]) == sorted(for_tests)
    # the lint's tools at fixed versions: their findings change from release to release
    for tool in ("ruff", "codespell", "mypy", "scipy-stubs"):
        assert any(re.fullmatch(rf"{tool}==[\w.]+", t) for t in listed), f"{tool} is not pinned in run"
