"""A host frozen with PyInstaller finds both modules and all they import, through their hooks alone."""

from __future__ import annotations

import ast
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from support.interpreters import ROOT, VIRTUAL_HOST, run_fresh

HOST = Path(__file__).resolve().parent / "frozen_host"
PAGE = ("index.html", "scripts.js", "styles.css")
SEED = 3
MODES = ("onefile", "onedir")


def host_env(**extra: str) -> dict[str, str]:
    """The environment without the suite's module path: the frozen host brings its own."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(extra)
    return env


def host_line(stdout: str) -> tuple[dict, list[str]]:
    """The host's own line, read, and the lines printed before it."""
    lines = stdout.splitlines()
    assert lines and lines[-1].startswith("host: "), stdout
    return ast.literal_eval(lines[-1][len("host: ") :]), lines[:-1]


@pytest.fixture(scope="session")
def frozen(tmp_path_factory) -> dict[str, Path]:
    """The host frozen once per run, in both modes at once: mode -> the program."""
    if os.environ.get("VERROW_SANITIZED"):
        pytest.skip(
            "the sanitizer build is not frozen: its modules need the sanitizer runtime preloaded, "
            "which the frozen program's bootloader and its child process do not get"
        )
    pytest.importorskip("PyInstaller")
    work = tmp_path_factory.mktemp("frozen")
    src = work / "src"
    shutil.copytree(HOST, src, ignore=shutil.ignore_patterns("__pycache__"))
    for name in PAGE:
        shutil.copy(VIRTUAL_HOST / "ui" / name, src / name)
    data = [arg for name in PAGE for arg in ("--add-data", f"{src / name}{os.pathsep}.")]
    builds = {}
    for mode in MODES:
        cmd = [
            sys.executable,
            "-m",
            "PyInstaller",
            "--noconfirm",
            "--log-level=WARN",
            f"--{mode}",
            "--name",
            "host",
            "--distpath",
            str(work / mode / "dist"),
            "--workpath",
            str(work / mode / "build"),
            "--specpath",
            str(work / mode),
            *data,
            str(src / "host.py"),
        ]
        # a configuration (and cache) folder for each build: they run side by side
        env = host_env(PYINSTALLER_CONFIG_DIR=str(work / mode / "config"))
        builds[mode] = subprocess.Popen(
            cmd, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
        )
    programs = {}
    for mode, build in builds.items():
        out, _ = build.communicate(timeout=600)
        assert build.returncode == 0, out
        programs[mode] = work / mode / "dist" / ("host" if mode == "onefile" else "host/host")
    return programs


@pytest.fixture(scope="module")
def unfrozen(tmp_path_factory) -> str:
    """What the same host prints when it runs unfrozen, with a fresh copy of the page as its bundle."""
    ui = tmp_path_factory.mktemp("unfrozen_ui")
    for name in PAGE:
        shutil.copy(VIRTUAL_HOST / "ui" / name, ui / name)
    r = run_fresh(
        f"""
        import runpy, sys
        sys._MEIPASS = {str(ui)!r}
        sys.argv = ["host.py", "{SEED}"]
        runpy.run_path({str(HOST / "host.py")!r}, run_name="__main__")
    """,
        pythonpath=[str(HOST)],
    )
    assert r.returncode == 0, r.stderr
    return r.stdout


# One-file starts unpack a fresh bundle each time and patch it once; a one-folder
# install keeps its page, which the second start finds patched and leaves as it is.
@pytest.mark.parametrize(
    "mode, same_bundle, second_before",
    [
        ("onefile", False, [0, 0, 0, 0]),
        ("onedir", True, [1, 1, 1, 1]),
    ],
)
def test_frozen_host_starts_twice(frozen, unfrozen, tmp_path, mode, same_bundle, second_before):
    expected, progress = host_line(unfrozen)
    assert expected["before"] == [0, 0, 0, 0] and expected["after"] == [1, 1, 1, 1]
    assert expected["host"] == "frozen test host"

    starts = []
    for _ in range(2):
        r = subprocess.run(
            [str(frozen[mode]), str(SEED)],
            cwd=tmp_path,
            env=host_env(TMPDIR=str(tmp_path)),
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert r.returncode == 0, r.stdout + r.stderr
        line, printed = host_line(r.stdout)
        assert printed == progress  # the estimate's progress lines, no installer message
        starts.append(line)

    first, second = starts
    assert (first["bundle"] == second["bundle"]) == same_bundle
    if mode == "onedir":
        assert Path(first["bundle"]) == frozen[mode].parent / "_internal"
    assert [first["before"], second["before"]] == [[0, 0, 0, 0], second_before]
    assert first["after"] == second["after"] == [1, 1, 1, 1]
    for start in starts:
        assert start["host"] == expected["host"] and start["estimate"] == expected["estimate"]


def module_of(package: str, name: str) -> str:
    """The module that `from package import name` imports: a submodule, or the package itself."""
    try:
        spec = importlib.util.find_spec(f"{package}.{name}")
    except ModuleNotFoundError:  # not a package
        spec = None
    return spec.name if spec else package


def imports_in(folder: Path) -> set[str]:
    """The modules that the C++ sources in `folder` import by name."""
    found = set()
    for source in folder.glob("*.cpp"):
        text = source.read_text()
        found |= set(re.findall(r'py::import\("([\w.]+)"\)', text))
        found |= {module_of(package, name) for package, name in re.findall(r'import_from\("([\w.]+)", "(\w+)"\)', text)}
    return found


@pytest.mark.parametrize("module, folder", [("Verrow", "strategy"), ("Verrowpatch", "installer")])
def test_hook_lists_every_module_the_sources_import(module, folder):
    from verrow_pyinstaller import get_hook_dirs

    hook = {}
    exec(Path(get_hook_dirs()[0], f"hook-{module}.py").read_text(), hook)
    imported = imports_in(ROOT / folder)
    assert imported, folder
    assert imported <= set(hook["hiddenimports"])
