"""./run mutants: one-line changes of our own code, each built apart and run against the tests
that should notice it.

The list is tools/mutants.toml: each [[mutant]] names a `file`, an `original` snippet that
occurs exactly once in it, its `replacement`, and optionally the `tests` to run (pytest
arguments; else the [tests] entry of the file, or of the nearest folder that holds it) and `equivalent`, a one-line
reason why the change cannot alter any behaviour.  A snippet that is not found exactly once
stops the run before anything is built: the list follows the code as it moves.

Each of up to -j slots is a copy of the tracked sources with its own CMake build folder
(build/mutants/slotN); a mutant is written into a slot's copy, built there (only the
changed unit and the link), its modules put first on PYTHONPATH (with the copy's
verrow_odds and virtual host), and its tests run with -x and a time limit (not the
browser tests: Chromium beside six builds is too slow); then the copy is restored.  A
mutant is caught when its tests fail (or time out), and survives when they pass.  Each
selection of tests is run once on the unchanged code first, so that a failure means the
mutant.

Exit status 0 when every mutant that is not listed as equivalent is caught and every
equivalent one survives.
"""

from __future__ import annotations

import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIST = ROOT / "tools" / "mutants.toml"
SLOTS = ROOT / "build" / "mutants"
NATIVE = (".cpp", ".hpp")


@dataclass
class Mutant:
    name: str
    file: str
    original: str
    replacement: str
    tests: list[str]
    equivalent: str = ""
    outcome: str = ""
    detail: str = ""
    seconds: float = 0.0


@dataclass
class Slot:
    number: int
    root: Path = field(init=False)

    def __post_init__(self):
        self.root = SLOTS / f"slot{self.number}"

    @property
    def src(self) -> Path:
        return self.root / "src"

    @property
    def build_dir(self) -> Path:
        return self.root / "build"

    @property
    def site(self) -> Path:
        return self.root / "site"


def load(path: Path) -> list[Mutant]:
    data = tomllib.loads(path.read_text())
    defaults = data.get("tests", {})
    mutants, problems, names = [], [], set()
    for k, entry in enumerate(data.get("mutant", [])):
        name = entry.get("name", f"#{k + 1}")
        missing = [key for key in ("name", "file", "original", "replacement") if key not in entry]
        if missing:
            problems.append(f"{name}: no {', '.join(missing)}")
            continue
        if name in names:
            problems.append(f"{name}: named twice")
        names.add(name)
        source = ROOT / entry["file"]
        if not source.is_file():
            problems.append(f"{name}: no file {entry['file']}")
            continue
        found = source.read_text().count(entry["original"])
        if found != 1:
            problems.append(f"{name}: the original snippet occurs {found} times in {entry['file']}, not once")
        if entry["original"] == entry["replacement"]:
            problems.append(f"{name}: the replacement is the original")
        # the mutant's own tests, else the entry of its file, else of the nearest folder above it
        path = Path(entry["file"])
        tests = entry.get("tests") or next(
            (defaults[str(p)] for p in (path, *path.parents) if str(p) in defaults), None
        )
        if not tests:
            problems.append(f"{name}: no tests for {entry['file']}")
            continue
        mutants.append(
            Mutant(
                name, entry["file"], entry["original"], entry["replacement"], list(tests), entry.get("equivalent", "")
            )
        )
    if problems:
        raise SystemExit("mutants: the list does not match the code:\n  " + "\n  ".join(problems))
    return mutants


def source_files() -> list[str]:
    out = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT,
        capture_output=True,
        check=True,
    ).stdout
    return [p for p in out.decode().split("\0") if p and (ROOT / p).is_file()]


def sync(slot: Slot, files: list[str]) -> None:
    """The slot's copy of the working tree's files (tracked or not ignored); unchanged files keep their times."""
    for rel in files:
        source, copy = ROOT / rel, slot.src / rel
        data = source.read_bytes()
        if copy.is_file() and copy.read_bytes() == data:
            continue
        copy.parent.mkdir(parents=True, exist_ok=True)
        copy.write_bytes(data)
        shutil.copymode(source, copy)


def run_quiet(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def build(slot: Slot, python: str) -> None:
    if not (slot.build_dir / "build.ninja").is_file():
        r = run_quiet(
            [
                "cmake",
                "-S",
                str(slot.src),
                "-B",
                str(slot.build_dir),
                "-G",
                "Ninja",
                "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython_EXECUTABLE={python}",
                f"-DCMAKE_MAKE_PROGRAM={Path(python).parent / 'ninja'}",
            ]
        )
        if r.returncode:
            raise RuntimeError(f"slot {slot.number}: cmake configure failed\n{r.stdout}{r.stderr}")
    r = run_quiet(["cmake", "--build", str(slot.build_dir), "-j", "2"])
    if r.returncode:
        raise RuntimeError(f"build failed\n{(r.stdout + r.stderr)[-3000:]}")
    slot.site.mkdir(parents=True, exist_ok=True)
    for module in slot.build_dir.glob("*.so"):
        # verrow_odds' own extension goes into the copy's package, the others on the path
        folder = slot.src / "odds" / "verrow_odds" if module.name.startswith("_simulation.") else slot.site
        target = folder / module.name
        if not target.exists() or target.read_bytes() != module.read_bytes():
            shutil.copy2(module, target)


def run_tests(slot: Slot, python: str, tests: list[str], timeout: float) -> tuple[bool | None, str]:
    """(passed, what failed): None for passed when the time limit ended the run."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(slot.site), str(slot.src / "odds"), str(slot.src / "virtual_host")])
    env["MPLBACKEND"] = "Agg"
    env.pop("VERROW_SANITIZED", None)
    # Chromium, six at a time beside the builds, is too slow to be fair: the page's own tests are not run here
    cmd = [python, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider", "-m", "not browser", *tests]
    try:
        r = subprocess.run(
            cmd, cwd=slot.src, env=env, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL
        )
    except subprocess.TimeoutExpired:
        return None, f"time limit of {timeout:.0f} s"
    failed = re.findall(r"^(?:FAILED|ERROR) (\S+)", r.stdout, re.M)
    summary = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else r.stderr.strip()[-300:]
    return r.returncode == 0, failed[0] if failed else summary


def imported_from_slot(slot: Slot, python: str) -> bool:
    env = dict(
        os.environ, PYTHONPATH=os.pathsep.join([str(slot.site), str(slot.src / "odds"), str(slot.src / "virtual_host")])
    )
    r = run_quiet(
        [
            python,
            "-c",
            "import Verrow, Verrowpatch, verrow_odds; "
            "print(Verrow.__file__, Verrowpatch.__file__, verrow_odds.__file__)",
        ],
        env=env,
        cwd=slot.src,
    )
    last = r.stdout.splitlines()[-1].split() if r.stdout.strip() else []  # importing Verrowpatch prints first
    return r.returncode == 0 and len(last) == 3 and all(p.startswith(str(slot.root)) for p in last)


def try_mutant(slot: Slot, python: str, m: Mutant, timeout: float) -> None:
    source = slot.src / m.file
    text = source.read_text()
    if text.count(m.original) != 1:
        m.outcome, m.detail = "error", "the snippet is not in the slot's copy once"
        return
    start = time.monotonic()
    try:
        source.write_text(text.replace(m.original, m.replacement))
        try:
            build(slot, python)
        except RuntimeError as e:
            m.outcome, m.detail = "error", str(e).splitlines()[0]
            return
        passed, detail = run_tests(slot, python, m.tests, timeout)
        m.outcome = "survived" if passed else "caught"
        m.detail = detail
    finally:
        source.write_text(text)
        m.seconds = time.monotonic() - start


def main() -> int:
    parser = argparse.ArgumentParser(description="one-line mutants of our own code, each built apart")
    parser.add_argument("names", nargs="*", help="run only these mutants (default: all)")
    parser.add_argument("-j", "--jobs", type=int, default=6, help="mutants at a time (default 6)")
    parser.add_argument("--timeout", type=float, default=240, help="seconds for one mutant's tests (default 240)")
    parser.add_argument("--check-list", action="store_true", help="only check that every snippet is found once")
    args = parser.parse_args()

    mutants = load(LIST)
    if args.names:
        unknown = set(args.names) - {m.name for m in mutants}
        if unknown:
            raise SystemExit(f"mutants: not in the list: {', '.join(sorted(unknown))}")
        mutants = [m for m in mutants if m.name in args.names]
    print(f"mutants: {len(mutants)} in the list, every snippet found once")
    if args.check_list:
        return 0

    python = sys.executable
    files = source_files()
    slots = [Slot(k) for k in range(max(1, min(args.jobs, len(mutants))))]
    selections = sorted({tuple(m.tests) for m in mutants})

    # Every slot built from the unchanged sources, then each test selection run once unchanged.
    def prepare(slot: Slot) -> None:
        sync(slot, files)
        build(slot, python)
        if not imported_from_slot(slot, python):
            raise RuntimeError(f"slot {slot.number}: the modules are not imported from the slot")

    t0 = time.monotonic()
    errors: list[str] = []

    def prepare_or_note(slot: Slot) -> None:
        try:
            prepare(slot)
        except RuntimeError as e:
            errors.append(str(e))

    threads = [threading.Thread(target=prepare_or_note, args=(s,)) for s in slots]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 2
    print(f"mutants: {len(slots)} slots built in {time.monotonic() - t0:.0f} s")

    free: queue.Queue[Slot] = queue.Queue()
    for s in slots:
        free.put(s)
    baseline_failures: list[str] = []

    def baseline(selection: tuple[str, ...]) -> None:
        slot = free.get()
        try:
            passed, detail = run_tests(slot, python, list(selection), args.timeout)
            if not passed:
                baseline_failures.append(f"{' '.join(selection)}: {detail}")
        finally:
            free.put(slot)

    t1 = time.monotonic()
    run_all(baseline, selections, len(slots))
    if baseline_failures:
        print("mutants: the unchanged code fails these tests:\n  " + "\n  ".join(baseline_failures), file=sys.stderr)
        return 2
    print(f"mutants: {len(selections)} test selections pass unchanged ({time.monotonic() - t1:.0f} s)")

    lock = threading.Lock()

    def one(m: Mutant) -> None:
        slot = free.get()
        try:
            try_mutant(slot, python, m, args.timeout)
        finally:
            free.put(slot)
        with lock:
            print(line(m), flush=True)

    t2 = time.monotonic()
    run_all(one, mutants, len(slots))

    caught = [m for m in mutants if m.outcome == "caught"]
    survived = [m for m in mutants if m.outcome == "survived"]
    broken = [m for m in mutants if m.outcome == "error"]
    wrong = [m for m in survived if not m.equivalent] + [m for m in caught if m.equivalent]
    print(
        f"\nmutants: {len(mutants)} run in {time.monotonic() - t2:.0f} s: {len(caught)} caught, "
        f"{len(survived)} survived ({sum(1 for m in survived if m.equivalent)} listed as equivalent)"
        + (f", {len(broken)} not built" if broken else "")
    )
    for m in survived:
        if m.equivalent:
            print(f"  equivalent {m.name}: {m.equivalent}")
    for m in wrong:
        print(f"  {'SURVIVED' if m.outcome == 'survived' else 'CAUGHT, though listed as equivalent'}: {m.name}")
    for m in broken:
        print(f"  NOT BUILT: {m.name}: {m.detail}")
    return 0 if not wrong and not broken else 1


def run_all(fn, items, workers: int) -> None:
    work: queue.Queue = queue.Queue()
    for item in items:
        work.put(item)

    def worker():
        while True:
            try:
                item = work.get_nowait()
            except queue.Empty:
                return
            fn(item)

    threads = [threading.Thread(target=worker) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def line(m: Mutant) -> str:
    word = {"caught": "caught", "survived": "equivalent" if m.equivalent else "SURVIVED", "error": "NOT BUILT"}[
        m.outcome
    ]
    if m.outcome == "caught" and m.equivalent:
        word = "CAUGHT (listed as equivalent)"
    return f"{word:10s} {m.name:40s} {m.seconds:6.1f} s  {m.file}: {m.detail}"


if __name__ == "__main__":
    sys.exit(main())
