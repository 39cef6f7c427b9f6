"""Verrow_Percentage against a pure-Python model of the same play and a raw C++ loop.

Prints, from one run: the time of each, the ratios, and nanoseconds per spin.
"""

from __future__ import annotations

import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "virtual_host"))
sys.path.insert(0, str(HERE.parent / "tests"))

import Verrow  # noqa: E402
from test_simulator import model_play  # noqa: E402

AMOUNTS = (0.1, 1000, 100, 300)
REPETITIONS = 10000


def count_spins(amounts, seed):
    """Spins in the 10000 plays, counted by a wrapped randint (slow; once)."""
    draws = 0

    def counting(a, b):
        nonlocal draws
        draws += 1
        return random.randint(a, b)

    random.seed(seed)
    for _ in range(REPETITIONS):
        model_play(*amounts, counting)
    return draws


def best_of(n, fn):
    best = float("inf")
    result = None
    for _ in range(n):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def main() -> None:
    seed = 2026
    spins = count_spins(AMOUNTS, seed)

    def native():
        random.seed(seed)
        return Verrow.Verrow_Percentage(*AMOUNTS, "bench", True)

    def model():
        random.seed(seed)
        wins = sum(model_play(*AMOUNTS) == "yes" for _ in range(REPETITIONS))
        return round(wins * 100 / REPETITIONS, 2)

    t_native, p_native = best_of(7, native)
    t_model, p_model = best_of(1, model)
    assert p_native == p_model, (p_native, p_model)

    t_raw = None
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler:
        with tempfile.TemporaryDirectory() as tmp:
            exe = Path(tmp) / "raw_loop"
            subprocess.run([compiler, "-std=c++20", "-O2", "-ffp-contract=off", str(HERE / "raw_loop.cpp"),
                            "-o", str(exe)], check=True)
            runs = [subprocess.run([str(exe), *map(str, AMOUNTS), str(REPETITIONS), str(seed + k)],
                                   capture_output=True, text=True, check=True).stdout.split() for k in range(7)]
            t_raw = min(float(r[0]) / int(r[1]) * spins for r in runs)  # per-spin time scaled to the same plays

    print(f"Verrow_Percentage{AMOUNTS}: {p_native}% over {REPETITIONS} plays, {spins} spins")
    print(f"  native estimate   {t_native * 1e3:9.2f} ms   {t_native / spins * 1e9:6.2f} ns/spin")
    print(f"  pure-Python model {t_model * 1e3:9.2f} ms   {t_model / spins * 1e9:6.2f} ns/spin")
    print(f"  speed-up over the Python model: {t_model / t_native:.1f}x")
    if t_raw is not None:
        print(f"  raw C++ loop      {t_raw * 1e3:9.2f} ms   {t_raw / spins * 1e9:6.2f} ns/spin")
        print(f"  share of the raw loop's speed: {t_raw / t_native:.2f}")
    else:
        print("  raw C++ loop: no C++ compiler found")


if __name__ == "__main__":
    main()
