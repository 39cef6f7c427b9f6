"""strategy_simulation against a bare loop of the same rules, its thread scaling, and the
doubling settings of docs/odds.md in 3 seconds on 4 threads.

Prints, from one run, as tables for docs/odds.md:
- per thread: ns per result read of strategy_simulation on one thread (the whole call: the
  plays, the bands' replays, the figures) and of bench/strategy_loop.cpp (the same plays in
  one bare loop, no interpreter), their ratio, and that both count the same wins and results;
- threads: the time of one setting on 1, 2, 4, 8 threads and on every CPU, as a speed-up over
  one thread, beside the speed-up of the same plays of the bare loop split among as many
  processes at once (the machine's own: processes that share nothing);
- the doubling settings: the plays that 3 s on 4 threads give, the chance of the goal and the
  half-width of its 95% interval;
- memory: the peak resident memory that a million plays add.

usage: .venv/bin/python bench/simulation.py
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

from verrow_odds import ChainTooLarge, strategy_odds, strategy_simulation  # noqa: E402
from verrow_odds.settings import read_amounts, read_options  # noqa: E402

DOUBLING_64 = [1, 2, 4, 8, 16, 32, 64]
DOUBLING_512 = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512]
FIBONACCI = [1, 1, 2, 3, 5, 8, 13, 21]

# (name, options, amounts, plays): one thread each, some 3e7 results
PER_THREAD = [
    (
        "mode 2 doubling to 64 reset 6, 1/10,000/1,000/5,000",
        ["mode 2", DOUBLING_64, "ftw", 0, 6],
        (1, 10000, 1000, 5000),
        2500,
    ),
    ("mode 2 doubling to 64, 1/1,000/100/500", ["mode 2", DOUBLING_64, "ftw", 0, 0], (1, 1000, 100, 500), 1_000_000),
    ("mode 1 Fibonacci, 0.5/500/50/200", ["mode 1", "dozens", FIBONACCI, "ftw", 0, 0], (0.5, 500, 50, 200), 20000),
    (
        "mode 2 doubling to 16 wait 2 reset 6, 0.1/1,000/500/1,000",
        ["mode 2", DOUBLING_64[:5], "ftw", 2, 6],
        (0.1, 1000, 500, 1000),
        3000,
    ),
]
SCALING = (
    "mode 2 doubling to 64 reset 6, 1/10,000/1,000/5,000",
    ["mode 2", DOUBLING_64, "ftw", 0, 6],
    (1, 10000, 1000, 5000),
)
DOUBLING = [
    ("doubling to 64, 1/1,000/100/500", ["mode 2", DOUBLING_64, "ftw", 0, 0], (1, 1000, 100, 500)),
    ("doubling to 64 reset 6, 1/10,000/1,000/5,000", ["mode 2", DOUBLING_64, "ftw", 0, 6], (1, 10000, 1000, 5000)),
    ("doubling to 64, 1/100,000/10,000/50,000", ["mode 2", DOUBLING_64, "ftw", 0, 0], (1, 100000, 10000, 50000)),
    ("doubling to 512, 1/10,000/1,000/5,000", ["mode 2", DOUBLING_512, "ftw", 0, 0], (1, 10000, 1000, 5000)),
    (
        "doubling to 512 wait 3 reset 8, 0.1/100,000/1,000/50,000",
        ["mode 2", DOUBLING_512, "ftw", 3, 8],
        (0.1, 100000, 1000, 50000),
    ),
]


def build_loop(tmp: Path) -> Path | None:
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if not compiler:
        return None
    exe = tmp / "strategy_loop"
    flags = ["-std=c++20", "-O3", "-ffp-contract=off", f"-I{ROOT / 'strategy' / 'simulation'}"]
    subprocess.run([compiler, *flags, str(HERE / "strategy_loop.cpp"), "-o", str(exe)], check=True)
    return exe


def bare_loop(exe: Path, options: list, amounts: tuple, plays: int, seed: int = 0) -> tuple[float, int, int]:
    """The bare loop's seconds, results read and wins (ftw targets, no table limit)."""
    o = read_options(options)
    a = read_amounts(o, *amounts, None)
    cents = [round(s * 100) for s in a.stakes]
    floor, target = float(a.initial - a.loss), float(a.initial + a.goal)
    args = [2 if o.mode2 else 1, o.wait, o.reset, round(a.initial * 100), repr(floor), repr(target), "1e300"]
    out = subprocess.run(
        [str(exe), *map(str, args), str(plays), str(seed), *map(str, cents)], capture_output=True, text=True, check=True
    ).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def timed(options: list, amounts: tuple, **kw: object) -> tuple[float, object]:
    start = time.perf_counter()
    sim = strategy_simulation(options, *amounts, **kw)  # type: ignore[arg-type]
    return time.perf_counter() - start, sim


def per_thread(exe: Path | None) -> None:
    print("| setting | results | strategy_simulation, 1 thread | bare loop | ratio | same wins and results |")
    print("|---|---|---|---|---|---|")
    for name, options, amounts, plays in PER_THREAD:
        seconds, sim = timed(options, amounts, plays=plays, threads=1)
        results = round(sim.expected_spins * sim.plays)
        ns = seconds / results * 1e9
        if exe is None:
            print(f"| {name} | {results:.2e} | {ns:.1f} ns | (no compiler) | | |")
            continue
        loop_s, loop_results, loop_wins = bare_loop(exe, options, amounts, plays)
        same = loop_results == results and loop_wins == round(sim.won * sim.plays / 100)
        loop_ns = loop_s / loop_results * 1e9
        print(f"| {name} | {results:.2e} | {ns:.1f} ns | {loop_ns:.1f} ns | {ns / loop_ns:.2f} | {same} |")


def bare_loops_at_once(exe: Path, options: list, amounts: tuple, plays: int, processes: int) -> float:
    """The wall-clock seconds of `plays` plays of the bare loop split among `processes` processes
    run at once: what the machine itself gives to that many independent workers, which share no
    memory at all."""
    o = read_options(options)
    a = read_amounts(o, *amounts, None)
    cents = [round(s * 100) for s in a.stakes]
    floor, target = float(a.initial - a.loss), float(a.initial + a.goal)
    args = [2 if o.mode2 else 1, o.wait, o.reset, round(a.initial * 100), repr(floor), repr(target), "1e300"]
    start = time.perf_counter()
    running = [
        subprocess.Popen(
            [str(exe), *map(str, args), str(plays // processes), str(seed), *map(str, cents)], stdout=subprocess.DEVNULL
        )
        for seed in range(processes)
    ]
    for p in running:
        p.wait()
    return time.perf_counter() - start


def scaling(exe: Path | None) -> None:
    name, options, amounts = SCALING
    cpus = os.cpu_count() or 1
    counts = sorted({1, 2, 4, 8, cpus})
    print(f"\n{name}, 10,000 plays (the CPUs: {cpus}, load {os.getloadavg()[0]:.1f})\n")
    print(
        "| threads | seconds | speed-up | speed-up / threads | bare loop in as many processes: speed-up / processes |"
    )
    print("|---|---|---|---|---|")
    one = one_loop = None
    for t in counts:
        seconds, _ = timed(options, amounts, plays=10000, threads=t)
        one = one or seconds
        machine = ""
        if exe is not None:
            loops = bare_loops_at_once(exe, options, amounts, 10000, t)
            one_loop = one_loop or loops
            machine = f"{one_loop / loops / t:.2f}"
        print(f"| {t} | {seconds:.2f} | {one / seconds:.2f} | {one / seconds / t:.2f} | {machine} |")


def doubling() -> None:
    print("\nThe doubling settings, mode 2, ftw: 3 s on 4 threads (plays=10^6, seconds=3)\n")
    print("| setting | exact odds | plays in 3 s | chance of the goal | 95% half-width | results a play |")
    print("|---|---|---|---|---|---|")
    for name, options, amounts in DOUBLING:
        try:
            exact = f"{strategy_odds(options, *amounts).won:.2f}%"
        except ChainTooLarge:
            exact = "refused"
        seconds, sim = timed(options, amounts, plays=10**6, threads=4, seconds=3)
        lo, hi = sim.intervals["won"]
        print(
            f"| {name} | {exact} | {sim.plays:,} ({seconds:.1f} s) | {sim.won:.2f}% | {(hi - lo) / 2:.2f} | "
            f"{sim.expected_spins:,.0f} |"
        )


def memory() -> None:
    code = textwrap.dedent(
        """
        from verrow_odds import strategy_simulation
        def peak():  # kB; the process's own (ru_maxrss keeps the peak of the forked bench)
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        before = peak()
        strategy_simulation(["mode 2", [1, 2, 4], "ftw", 0, 0], 1, 100, 10, 50, plays=10**6, threads=4)
        print((peak() - before) / 1024)
        """
    )
    mb = float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)
    print(f"\nPeak resident memory added by 10^6 plays: {mb:.0f} MB ({mb * 2**20 / 1e6:.0f} bytes a play)")


def main() -> None:
    print(f"bench/simulation.py, {time.strftime('%Y-%m-%d')}\n")
    with tempfile.TemporaryDirectory() as tmp:
        exe = build_loop(Path(tmp))
        per_thread(exe)
        scaling(exe)
    doubling()
    memory()


if __name__ == "__main__":
    main()
