"""Verrow_Percentage against a floor loop in C++, a pure-Python model, and another thread's pauses.

Prints, from one run: ns per spin of the native estimate (the block code the CPU
check picks, and the portable code), of the floor loop (bench/floor_loop.cpp, no
interpreter) and of generating the same words alone; the ratio of the estimate to
the floor; the speed-up over the pure-Python model; and the longest pause of
another thread during a long estimate.  `--quick`: a short run (a few runs of each, a 0.2 s
pause test), as CI's: a check that the bench works, not figures.
"""

from __future__ import annotations

import _thread
import argparse
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "virtual_host"))
sys.path.insert(0, str(ROOT / "tests"))

import Verrow  # noqa: E402
from support.play_model import model_percentage  # noqa: E402

AMOUNT_SETS = [(0.1, 1000, 100, 300), (0.5, 500, 200, 400), (1, 1000, 500, 1000)]
REPETITIONS = 10000
SEED = 2026
RUNS = 25


def longest_pause_during(call, seconds):
    """Another thread's longest wait for its turn while call() runs; after `seconds` that
    thread ends the call with Ctrl-C (the call must last longer)."""
    running = threading.Event()
    pauses = []

    def ticker():
        running.wait()
        start = last = time.perf_counter()
        longest = 0.0
        while last - start < seconds:
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        pauses.append(longest)
        _thread.interrupt_main()

    old = signal.signal(signal.SIGINT, signal.default_int_handler)  # interrupt_main needs a handler
    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        running.set()
        call()
    except KeyboardInterrupt:
        pass
    else:
        raise AssertionError("the call ended before the other thread interrupted it")
    finally:
        thread.join()
        signal.signal(signal.SIGINT, old)
    return pauses[0]


def cpu_name() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def cpu_has_avx2() -> bool:
    try:
        return " avx2" in Path("/proc/cpuinfo").read_text()
    except OSError:
        return False


def build_floor(tmp: Path) -> Path | None:
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if not compiler:
        return None
    exe = tmp / "floor_loop"
    sources = [HERE / "floor_loop.cpp", ROOT / "strategy" / "estimates" / "mt_block.cpp"]
    flags = [
        "-std=c++20",
        "-O2",
        "-ffp-contract=off",
        f"-I{ROOT / 'strategy' / 'frame'}",
        f"-I{ROOT / 'strategy' / 'estimates'}",
    ]
    objects = []
    if cpu_has_avx2():
        flags.append("-DVERROW_AVX2_UNIT")
        avx2_obj = tmp / "mt_block_avx2.o"
        subprocess.run(
            [
                compiler,
                *flags,
                "-mavx2",
                "-c",
                str(ROOT / "strategy" / "estimates" / "mt_block_avx2.cpp"),
                "-o",
                str(avx2_obj),
            ],
            check=True,
        )
        objects.append(str(avx2_obj))
    subprocess.run([compiler, *flags, *map(str, sources), *objects, "-o", str(exe)], check=True)
    return exe


def floor_run(exe: Path, amounts) -> tuple[float, int, int, int, float]:
    random.seed(SEED)
    state = struct.pack("625I", *random.getstate()[1])
    out = subprocess.run(
        [str(exe), *map(str, amounts), str(REPETITIONS)], input=state, capture_output=True, check=True
    ).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), int(out[3]), float(out[5])


def estimate_run(amounts, portable: bool) -> tuple[float, float, int]:
    Verrow._test_switches = {"portable_draws": portable}
    try:
        random.seed(SEED)
        t0 = time.perf_counter()
        percentage = Verrow.Verrow_Percentage(*amounts, "bench", True)
        elapsed = time.perf_counter() - t0
        return elapsed, percentage, random.getstate()[1][624]
    finally:
        del Verrow._test_switches


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a short run: a check, not figures")
    quick = p.parse_args().quick
    runs, pause_seconds = (2, 0.2) if quick else (RUNS, 1.0)
    print(f"CPU: {cpu_name()}; AVX2 {'detected' if cpu_has_avx2() else 'not detected'}")
    with tempfile.TemporaryDirectory() as tmp:
        floor = build_floor(Path(tmp))
        for amounts in AMOUNT_SETS:
            # runs alternate, so that each variant sees the same clock and load
            best = {"detected": float("inf"), "portable": float("inf"), "floor": float("inf"), "words": float("inf")}
            spins = None
            for _ in range(runs):
                for name, portable in (("detected", False), ("portable", True)):
                    t, percentage, index = estimate_run(amounts, portable)
                    best[name] = min(best[name], t)
                if floor is not None:
                    t_floor, spins, wins, floor_index, t_words = floor_run(floor, amounts)
                    assert wins / 100 == percentage and floor_index == index, (wins, percentage, floor_index, index)
                    best["floor"] = min(best["floor"], t_floor)
                    best["words"] = min(best["words"], t_words)
            print(
                f"Verrow_Percentage{amounts}: {percentage}% over {REPETITIONS} plays"
                + (f", {spins} spins" if spins else "")
            )
            if spins is None:
                print("  floor loop: no C++ compiler found")
                continue
            for name, label in (
                ("detected", "native estimate (CPU check)"),
                ("portable", "native estimate (portable)"),
                ("floor", "floor loop"),
                ("words", "  of it: the words alone"),
            ):
                print(f"  {label:30s} {best[name] * 1e3:8.2f} ms  {best[name] / spins * 1e9:6.2f} ns/spin")
            print(
                f"  ratio to the floor: {best['detected'] / best['floor']:.2f} (CPU check), "
                f"{best['portable'] / best['floor']:.2f} (portable)"
            )

    amounts = AMOUNT_SETS[0]
    random.seed(SEED)
    t0 = time.perf_counter()
    model = model_percentage(*amounts)
    t_model = time.perf_counter() - t0
    t_native, percentage, _ = estimate_run(amounts, False)
    assert model == percentage
    print(f"Pure-Python model of {amounts}: {t_model * 1e3:.0f} ms, {t_model / t_native:.0f}x the native estimate")
    pause = longest_pause_during(
        lambda: Verrow.Verrow_Percentage(0.01, 10**7, 10**6, 10**7, "bench", True), pause_seconds
    )
    print(f"Another thread's longest pause during a long estimate: {pause * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
