"""What `./run setup` leaves in the venv that the suite runs in: the build's own tools, so
that a fresh machine builds with nothing but the Debian packages that setup installs."""

from __future__ import annotations

import re
import subprocess
import sys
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
