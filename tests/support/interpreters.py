"""Fresh interpreters for the tests: a run of code in a new interpreter (so that a crash is a failed
exit, not a lost test run), with a scripted host, under mypy, or beside a copy of the page; and the
project's folders."""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
VIRTUAL_HOST = ROOT / "virtual_host"
TESTS = ROOT / "tests"
if str(VIRTUAL_HOST) not in sys.path:
    sys.path.insert(0, str(VIRTUAL_HOST))  # the host modules import by name, as in the host


# Entries of the caller's PYTHONPATH other than the virtual host (a sanitizer build, say).
CALLER_PATH = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p and Path(p).resolve() != VIRTUAL_HOST]
# ./run ui and ./run demo as commands (with host_env(): the virtual host's packages on the path)
SERVER = [sys.executable, "-P", "-m", "page_server"]
DEMO = [sys.executable, "-P", "-m", "demo"]


def host_env(**extra: str) -> dict[str, str]:
    """This environment with the virtual host on PYTHONPATH, as ./run sets it, and `extra`."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(VIRTUAL_HOST), *CALLER_PATH]), **extra)


def run_fresh(
    code: str, *, pythonpath: list[str] | None = None, cwd: str | None = None, env: dict | None = None
) -> subprocess.CompletedProcess:
    """Run `code` in a new interpreter; the virtual host is importable unless `pythonpath` says otherwise."""
    full_env = dict(os.environ)
    paths = [str(VIRTUAL_HOST)] if pythonpath is None else pythonpath
    full_env["PYTHONPATH"] = os.pathsep.join(paths + CALLER_PATH)
    full_env.update(env or {})
    # Not measured by ./run test's coverage: these runs test importing and the modules' frame, and
    # coverage started in them would start in their sub-interpreters too, where it crashes at exit.
    full_env.pop("COVERAGE_PROCESS_CONFIG", None)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        cwd=cwd,
        env=full_env,
        timeout=120,
    )


def fresh_ui(folder: Path) -> Path:
    """A copy of the virtual host's page (index.html, scripts.js, styles.css) in `folder`."""
    shutil.copytree(VIRTUAL_HOST / "ui", folder)
    return folder


def patched_ui(folder: Path) -> Path:
    """A copy of the page in `folder`, patched by importing Verrowpatch in a new interpreter
    that sees it as its bundle; the import prints nothing."""
    r = run_fresh(f"import sys; sys._MEIPASS = {str(fresh_ui(folder))!r}; import Verrowpatch")
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr
    return folder


_mypy_cache: list[str] = []


def mypy_report(script: Path) -> str:
    """What mypy prints for `script`, run in a new interpreter from the script's folder.  The
    runs of one session share mypy's cache (of numpy's and scipy's stubs, mostly): a cache
    changes no report, and a cold one costs each run seconds."""
    if not _mypy_cache:
        _mypy_cache.append(tempfile.mkdtemp(prefix="verrow-mypy-cache-"))
        atexit.register(shutil.rmtree, _mypy_cache[0], True)
    args = [str(script), "--cache-dir", _mypy_cache[0]]
    return run_fresh(f"from mypy import api; out = api.run({args!r}); print(out[0])", cwd=str(script.parent)).stdout


def run_with_host(code: str) -> subprocess.CompletedProcess:
    """Run `code` in a new interpreter that has imported Verrow, ScriptedHost and ScriptEnd, with
    `monkeypatch` (a pytest.MonkeyPatch) to install hosts: a crash shows as a failed exit, not as a
    lost test run."""
    prelude = (
        f"import sys; sys.path.insert(0, {str(TESTS)!r})\n"
        "import pytest, Verrow\nfrom support.scripted_host import ScriptedHost, ScriptEnd\n"
        "monkeypatch = pytest.MonkeyPatch()\n"
    )
    return run_fresh(prelude + textwrap.dedent(code))
