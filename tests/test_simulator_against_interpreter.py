"""The simulator and the estimates: the native paths against the interpreter's own play.

Its length: every case compares a native path with the interpreter's own play (the model play
and the native switches defined here); most are rows of parametrized tables."""

from __future__ import annotations

import array
import math
import random
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import types
from decimal import Decimal
from fractions import Fraction
from functools import cache
from pathlib import Path

import pytest

from support.play_model import model_percentage, model_play

AMOUNTS = [
    (0.3, 100, 20, 50),
    (0.03, 10, 5, 8),
    (0.105, 50, 10, 30),
    (1, 100, 20, 50),
    (True, 60, 9, 40),
    (0.1, 1000, 100, 300),
    (2, 1000.5, 100, 300.25),
    (0.07, 33.33, 1.11, 22.22),
    (5, 10**6, 10**5, 10**5),
]


def cpu_runs_avx2() -> bool | None:
    """Whether this CPU runs AVX2 code, from the system's own list of its flags (only x86 CPUs
    list theirs as "flags"); None when unknown.  platform.machine() is not asked: on Windows it
    runs a WMI query, which aborts the process under wine."""
    try:
        flags = [line for line in Path("/proc/cpuinfo").read_text().splitlines() if line.startswith("flags")]
    except OSError:
        return None
    return bool(flags) and "avx2" in flags[0].split()


@pytest.fixture(params=["detected", "portable"])
def draws(test_switches, request, verrow, monkeypatch):
    """The block code the CPU check picks (AVX2 where it runs), or the portable code; the
    block code that the test's last block run took must be that one.  The fixture's value
    names it ("avx2" or "portable"; None for the CPU check's pick where the CPU is unknown)."""
    test_switches["portable_draws"] = request.param == "portable"
    if request.param == "portable":
        expected = "portable"
    else:
        avx2 = cpu_runs_avx2()
        expected = None if avx2 is None else "avx2" if avx2 else "portable"
    yield expected
    if "block_code" in test_switches:
        assert_block_code(test_switches, expected)


def assert_block_code(test_switches, draws):
    """The last block run took the block code that `draws` names."""
    taken = test_switches.get("block_code")
    assert taken == draws if draws else taken in ("avx2", "portable"), taken


class DrawingFraction(Fraction):
    """A number whose subtraction draws from the shared generator."""

    def __sub__(self, other):
        random.random()
        return DrawingFraction(Fraction.__sub__(self, other))


# Amounts that the play keeps as interpreter numbers: no block code, one draw at a time.
OBJECT_AMOUNTS = [
    (32, 2**53 + 1, 1, 416),  # an int balance that no double holds
    (Decimal("0.3"), Decimal(100), Decimal(20), Decimal(50)),
    (Fraction(3, 10), 100, 20, 50),
    (Decimal("0.03"), 10, 5, 8),
    (10**20, 10**22, 10**21, 10**21),
    (0.3, 2**60, 20, 50),
    (Fraction(3, 10), DrawingFraction(100), 20, 50),  # arithmetic that draws keeps its place in the sequence
    (Fraction(3, 100), DrawingFraction(100), 10, 50),  # ... also in plays that go on after 48 spins
]


# Direct calls, one after another on one generator: the answers and the generator's state
# after them are the interpreter's.
@pytest.mark.parametrize(
    "amounts, draws",
    [(a, d) for a in AMOUNTS for d in ("detected", "portable")] + [(a, "detected") for a in OBJECT_AMOUNTS],
    indirect=["draws"],
)
@pytest.mark.parametrize("seed", [0, 12345])
def test_direct_calls_match_the_interpreter(verrow, test_switches, draws, amounts, seed):
    random.seed(seed)
    native = [verrow.Verrow_Simulator(*amounts) for _ in range(150)]
    native_state = random.getstate()
    random.seed(seed)
    model = [model_play(*amounts) for _ in range(150)]
    assert native == model
    assert native_state == random.getstate()
    if any(amounts is a for a in OBJECT_AMOUNTS):
        assert "block_code" not in test_switches


@cache
def model_after(seed, skip, amounts):
    """model_percentage(*amounts) after seed(seed) and `skip` 32-bit draws, and the state after it."""
    random.seed(seed)
    for _ in range(skip):
        random.getrandbits(32)
    return model_percentage(*amounts), random.getstate()


# `skip` moves the generator's index inside its block of 624 words before the estimate.
@pytest.mark.parametrize(
    "amounts, skip",
    [
        ((0.3, 100, 20, 50), 0),
        ((0.03, 10, 5, 8), 1),
        ((1, 100, 20, 50), 623),
        ((0.105, 50, 10, 30), 300),
        ((2, 1000.5, 100, 300.25), 5),
        ((0.5, 10**6, 50, 2000), 0),  # a large int balance
        ((0.07, 123456789.25, 3.5, 1000.5), 77),  # a large float balance: every stake and credit rounds in it
    ],
)
def test_percentage_matches_the_interpreter(verrow, test_switches, draws, amounts, skip):
    random.seed(99)
    for _ in range(skip):
        random.getrandbits(32)
    native = verrow.Verrow_Percentage(*amounts, "user", True)
    state = random.getstate()
    expected, expected_state = model_after(99, skip, amounts)
    assert native == expected
    assert state == expected_state
    assert 0.0 < native < 100.0
    assert_block_code(test_switches, draws)


def test_wrapped_randint_is_called_at_every_spin(verrow, monkeypatch):
    calls = []

    def randint(a, b):
        calls.append((a, b))
        return random.randint(a, b)

    monkeypatch.setattr(verrow, "random", types.SimpleNamespace(randint=randint))
    random.seed(5)
    late = [verrow.Verrow_Simulator(0.3, 100, 20, 50) for _ in range(100)]
    percentage = verrow.Verrow_Percentage(0.03, 10, 5, 8, "u", True)
    late_state = random.getstate()
    random.seed(5)
    model_draws = []

    def counting(a, b):
        model_draws.append((a, b))
        return random.randint(a, b)

    assert late == [model_play(0.3, 100, 20, 50, counting) for _ in range(100)]
    assert percentage == model_percentage(0.03, 10, 5, 8, randint=counting)
    assert calls == model_draws and set(calls) == {(0, 36)}
    assert late_state == random.getstate()


# A replaced _randbelow: a wrapper of our own, or the random module's other variant, which
# draws through random() and not getrandbits.
@pytest.mark.parametrize("replacement", ["counting", "_randbelow_without_getrandbits"])
def test_replaced_class_method_goes_through_the_interpreter(verrow, monkeypatch, replacement):
    original = random.Random._randbelow
    draws = []

    def counting(self, n):
        draws.append(n)
        return original(self, n)

    monkeypatch.setattr(
        random.Random, "_randbelow", counting if replacement == "counting" else getattr(random.Random, replacement)
    )
    random.seed(3)
    got = [verrow.Verrow_Simulator(0.03, 10, 5, 8) for _ in range(50)]
    percentage = verrow.Verrow_Percentage(0.3, 100, 20, 50, "u", True)
    state = random.getstate()
    if replacement == "counting":
        assert draws, "the patched method was not used"
        monkeypatch.undo()
    random.seed(3)
    assert got == [model_play(0.03, 10, 5, 8) for _ in range(50)]
    assert percentage == model_percentage(0.3, 100, 20, 50)
    assert state == random.getstate()


def test_own_generator_instance_is_used_natively(verrow, monkeypatch):
    gen = random.Random(42)
    monkeypatch.setattr(verrow, "random", types.SimpleNamespace(randint=gen.randint))
    shared = random.getstate()
    got = verrow.Verrow_Percentage(0.3, 100, 20, 50, "u", True)
    assert random.getstate() == shared
    check = random.Random(42)
    assert got == model_percentage(0.3, 100, 20, 50, randint=check.randint) and gen.getstate() == check.getstate()


def test_rebound_simulator_is_called_per_repetition(verrow, monkeypatch):
    calls = []

    def simulator(*args):
        calls.append(args)
        return "yes" if len(calls) % 4 == 0 else "no"

    monkeypatch.setattr(verrow, "Verrow_Simulator", simulator)
    state = random.getstate()
    assert verrow.Verrow_Percentage(0.3, 100, 20, 50, "u", True) == 25.0
    assert calls == [(0.3, 100, 20, 50)] * 10000
    assert random.getstate() == state  # the replacement's plays draw nothing


@pytest.mark.parametrize("amounts", [(0.3, 100, 20, 50), (Decimal("0.3"), 100, 20, 50)])
def test_simulator_rebound_by_a_draw_is_called_from_the_next_repetition(verrow, monkeypatch, amounts):
    own = verrow.Verrow_Simulator
    answers = []

    def always_yes(*args):
        answers.append(args)
        return "yes"

    def rebinding_randint():
        drawn = 0

        def randint(a, b):
            nonlocal drawn
            drawn += 1
            if drawn == 2000:  # inside some play of the estimate
                monkeypatch.setattr(verrow, "Verrow_Simulator", always_yes)
            return random.randint(a, b)

        return randint

    monkeypatch.setattr(verrow, "random", types.SimpleNamespace(randint=rebinding_randint()))
    random.seed(3)
    native = verrow.Verrow_Percentage(*amounts, "u", True)
    native_answers = len(answers)

    # Verrow_Percentage in the interpreter: Verrow_Simulator looked up at every repetition
    monkeypatch.setattr(verrow, "Verrow_Simulator", own)
    answers.clear()
    randint = rebinding_randint()
    random.seed(3)
    wins = 0
    for _ in range(10000):
        simulator = verrow.Verrow_Simulator
        wins += (model_play(*amounts, randint) if simulator is own else simulator(*amounts)) == "yes"
    assert native == round(wins * 100 / 10000, 2)
    assert native_answers == len(answers) > 0


@pytest.mark.parametrize("amounts", [(Decimal("0.3"), 100.0, 20, 50), (1, "100", 20, 50), (1, 100, None, 50)])
def test_bad_amounts_raise_the_interpreters_error(verrow, amounts):
    with pytest.raises(TypeError) as native:
        verrow.Verrow_Simulator(*amounts)
    with pytest.raises(TypeError) as model:
        model_play(*amounts)
    assert str(native.value) == str(model.value)


@pytest.mark.parametrize("base_unit", [0, -1, 0.0, -0.5, Decimal(0), float("nan")])
def test_base_unit_must_be_positive(verrow, base_unit):
    state = random.getstate()
    with pytest.raises(ValueError, match="^base_unit must be greater than 0$"):
        verrow.Verrow_Simulator(base_unit, 100, 20, 50)
    with pytest.raises(ValueError, match="^base_unit must be greater than 0$"):
        verrow.Verrow_Percentage(base_unit, 100, 20, 50, "u", True)
    assert random.getstate() == state


def scripted(results):
    seq = list(results)

    def randint(a, b):
        assert (a, b) == (0, 36)
        return seq.pop(0)

    return randint, seq


@pytest.mark.parametrize(
    "amounts, results, answer, left",
    [
        ((1, 100, 20, 50), [5, 99], "yes", [99]),  # 100 - 13 + 36 = 123
        ((1, 100, 20, 50), [20, 20, 99], "no", [99]),  # 87, 74; then 50 + 26 = 76 > 74
        ((1, 100, 0, 50), [99], "yes", [99]),  # goal reached before any spin
        ((1, 100, 20, 12), [99], "no", [99]),  # the first stake does not fit
        ((1, 100, 23, 50), [1, 99], "yes", [99]),  # exactly the target balance
        ((1, 100, 30, 13), [0, 99], "no", [99]),  # a miss leaves 87: the next 13 does not fit
    ],
)
def test_worked_examples(verrow, monkeypatch, amounts, results, answer, left):
    randint, seq = scripted(results)
    monkeypatch.setattr(verrow, "random", types.SimpleNamespace(randint=randint))
    assert verrow.Verrow_Simulator(*amounts) == answer
    assert seq == left


def test_percentage_edges_and_progress_line(verrow, capsys):
    assert verrow.Verrow_Percentage(1, 100, 0, 50, "u", False) == 100.0
    assert verrow.Verrow_Percentage(1, 100, 20, 12, "u", 0) == 0.0
    assert capsys.readouterr().out == "Please wait while calculating the probability ...\n" * 2
    for quiet in (True, 1, "yes"):
        verrow.Verrow_Percentage(1, 100, 0, 50, "u", quiet)
    assert capsys.readouterr().out == ""


class Table:
    def __init__(self, units):
        self.units = units
        self.calls = []

    def get_base_units(self, *args):
        self.calls.append(args)
        return self.units


def test_optimal_base_unit_estimates_through_the_module(verrow, monkeypatch, capsys):
    table = Table((7,))
    monkeypatch.setattr(verrow, "Wheelhand", table)
    random.seed(4)
    got = verrow.Verrow_Optimal_Base_Unit("C", "T", "EUR", 100, 20, 50, "user")
    random.seed(4)
    assert got == (7, verrow.Verrow_Percentage(7, 100, 20, 50, "user", True)) and type(got[1]) is float
    assert table.calls == [("C", "T", "EUR")]
    assert capsys.readouterr().out == "Please wait while calculating the optimal base unit ...\n"


# A chip is estimated when it is no greater than the goal, the balance and the loss
# limit: a chip on the limit is, one cent above it is not.
@pytest.mark.parametrize(
    "chips, amounts, estimated",
    [
        ([20, 20.01], (100, 20, 50), [20]),  # goal
        ([30, 30.01], (30, 40, 50), [30]),  # balance
        ([10, 10.01], (100, 40, 10), [10]),  # loss limit
        ([0.01, 5, 0.02], (100, 0.01, 50), [0.01]),
    ],
)
def test_optimal_base_unit_estimates_the_eligible_chips(verrow, monkeypatch, capsys, chips, amounts, estimated):
    monkeypatch.setattr(verrow, "Wheelhand", Table(chips))
    seen = []

    def percentage(*args):
        seen.append(args)
        return 60.0

    monkeypatch.setattr(verrow, "Verrow_Percentage", percentage)
    assert verrow.Verrow_Optimal_Base_Unit("C", "T", "EUR", *amounts, "user") == (estimated[0], 60.0)
    assert seen == [(chip, *amounts, "user", True) for chip in estimated]


def test_optimal_base_unit_ties_and_calls(verrow, monkeypatch):
    monkeypatch.setattr(verrow, "Wheelhand", Table([0.5, 1, 0.5, 100]))
    seen = []

    def percentage(*args):
        seen.append(args)
        return {0.5: 40.0, 1: 40.0}[args[0]]

    monkeypatch.setattr(verrow, "Verrow_Percentage", percentage)
    assert verrow.Verrow_Optimal_Base_Unit("C", "T", "EUR", 50, 20, 30, "user") == (0.5, 40.0)
    assert seen == [(0.5, 50, 20, 30, "user", True), (1, 50, 20, 30, "user", True), (0.5, 50, 20, 30, "user", True)]


def test_optimal_base_unit_empty_table(verrow, monkeypatch, capsys):
    monkeypatch.setattr(verrow, "Wheelhand", Table([]))
    with pytest.raises(ValueError):
        verrow.Verrow_Optimal_Base_Unit("C", "T", "EUR", 50, 20, 30, "user")
    assert capsys.readouterr().out.startswith("Please wait")


def interrupt_once_shared(call, shares=1):
    """Runs call() while another thread waits until it has seen the shared generator's state
    written back `shares` times (each a new state), then sends the process a Ctrl-C (SIGINT).
    The call must end with KeyboardInterrupt; returns the states that thread saw."""
    start = random.getstate()
    seen = []

    def watcher():
        last = start
        while len(seen) < shares:
            now = random.getstate()  # runs only when the call lets other threads run
            if now != last:
                seen.append(now)
                last = now
            time.sleep(0)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    # Python's own Ctrl-C handler, also where this process started with SIGINT ignored (as a
    # background job of a shell does)
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    thread = threading.Thread(target=watcher)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        thread.join()
        signal.signal(signal.SIGINT, old)
    return seen


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs signals to a thread")
def test_ctrl_c_interrupts_an_estimate(verrow, quick_switching):
    random.seed(1)
    before = random.getstate()
    # plays this long take hours in all: the estimate is still running when the signal comes
    interrupt_once_shared(lambda: verrow.Verrow_Percentage(0.01, 10**7, 10**6, 10**7, "u", True))
    after = random.getstate()
    assert after != before  # the draws made so far were written back
    random.setstate(after)
    random.randint(0, 36)


# --- Sharing the generator with other threads --------------------------------------
@pytest.fixture
def quick_switching():
    """Threads waiting for the interpreter's lock ask for it after 0.1 ms, not 5 ms."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    yield
    sys.setswitchinterval(old)


def estimate_beside_a_drawing_thread(verrow, amounts, seed):
    """Verrow_Percentage(*amounts) from seed(seed) while another thread draws one 32-bit word
    at a time: the estimate, the thread's words in their order, and the state after both."""
    random.seed(seed)
    done = threading.Event()
    taken = []

    def drawer():
        while not done.is_set():
            taken.append(random.getrandbits(32))
            time.sleep(0)  # one word, then the lock goes back

    thread = threading.Thread(target=drawer)
    thread.start()
    try:
        native = verrow.Verrow_Percentage(*amounts, "u", True)
    finally:
        done.set()
        thread.join()
    return native, taken, random.getstate()


def test_other_threads_draw_from_the_same_sequence(verrow, test_switches, draws, monkeypatch, quick_switching):
    test_switches["share_interval"] = 64
    amounts = (1, 100, 20, 50)
    # Whether the thread gets a turn inside one estimate is the scheduler's choice: every
    # estimate must share the one sequence, and some estimate of a few must have shared it.
    for seed in range(31, 51):
        native, taken, final = estimate_beside_a_drawing_thread(verrow, amounts, seed)

        # Walk the one sequence of 32-bit words: the thread's words in their order, the
        # estimate's words in between; the estimate's words replayed as randint(0, 36).
        reference = random.Random(seed)
        theirs = iter(taken)
        wanted = next(theirs, None)
        ours = []
        owners = []
        while wanted is not None:
            word = reference.getrandbits(32)
            if word == wanted:
                owners.append("thread")
                wanted = next(theirs, None)
            else:
                owners.append("estimate")
                ours.append(word)
        replay = iter(ours)

        def randint(a, b, replay=replay, reference=reference):
            while True:
                word = next(replay, None)
                if word is None:
                    word = reference.getrandbits(32)
                if (word >> 26) < 37:
                    return word >> 26

        assert native == model_percentage(*amounts, randint=randint), seed
        assert next(replay, None) is None, seed  # every word the estimate left to the thread was the thread's
        assert reference.getstate() == final, seed  # nothing used twice, nothing lost
        if "estimate" in owners:
            first, last = owners.index("estimate"), len(owners) - owners[::-1].index("estimate")
            if "thread" in owners[first:last]:  # the thread drew while the estimate ran
                break
    else:
        pytest.fail("in 20 estimates the other thread never drew while one ran")


def estimate_while_rebound(verrow, monkeypatch, amounts, seed, name, value, calls):
    """Verrow_Percentage(*amounts) from seed(seed), while another thread sets verrow.<name> to
    `value` as soon as the estimate has drawn: the estimate, and the generator's state after it.

    On a loaded machine the other thread may get its turn only after the estimate's last
    repetition, which then rightly makes no call of `value`; such a run is tried again (`calls`,
    which `value` appends to, still empty), a few times at most."""
    original = getattr(verrow, name)
    for _ in range(5):
        monkeypatch.setattr(verrow, name, original)
        random.seed(seed)
        start = random.getstate()

        def rebinder(start=start):  # this try's state (each thread is joined before the next try)
            while random.getstate() == start:  # until the estimate has drawn
                time.sleep(0)
            monkeypatch.setattr(verrow, name, value)

        thread = threading.Thread(target=rebinder)
        thread.start()
        try:
            native = verrow.Verrow_Percentage(*amounts, "u", True)
        finally:
            thread.join()
        if calls:
            break
    return native, random.getstate()


def test_randint_rebound_during_an_estimate_is_heard(verrow, test_switches, draws, monkeypatch, quick_switching):
    test_switches["share_interval"] = 256
    amounts = (0.3, 100, 20, 50)
    calls = []

    def counting(a, b):
        calls.append((a, b))
        return random.randint(a, b)

    native, state = estimate_while_rebound(
        verrow, monkeypatch, amounts, 17, "random", types.SimpleNamespace(randint=counting), calls
    )
    draws_made = []
    random.seed(17)
    assert native == model_percentage(*amounts, randint=lambda a, b: draws_made.append(1) or random.randint(a, b))
    assert state == random.getstate()
    assert 0 < len(calls) < len(draws_made) and set(calls) == {(0, 36)}


def test_simulator_rebound_by_another_thread_is_called_from_the_next_repetition(
    verrow, test_switches, draws, monkeypatch, quick_switching
):
    test_switches["share_interval"] = 256
    amounts = (0.3, 100, 20, 50)
    calls = []

    def simulator(*args):
        calls.append(args)
        return model_play(*args)

    native, state = estimate_while_rebound(verrow, monkeypatch, amounts, 19, "Verrow_Simulator", simulator, calls)
    random.seed(19)
    assert native == model_percentage(*amounts)  # the native plays, then the rebound one's, on one sequence
    assert state == random.getstate()
    assert 0 < len(calls) < 10000


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs signals to a thread")
def test_other_threads_run_during_a_long_estimate(verrow):
    """Another thread runs again and again while one long estimate runs (at the default switch
    interval): each time it finds the estimate's draws so far written back.  How long it waits
    each time is a figure of bench/estimates.py."""
    random.seed(2)
    # hours of plays
    seen = interrupt_once_shared(lambda: verrow.Verrow_Percentage(0.01, 10**7, 10**6, 10**7, "u", True), shares=3)
    assert len(set(map(repr, seen))) == 3
    after = random.getstate()
    assert after not in seen[:2]
    random.setstate(after)
    random.randint(0, 36)


# --- round(x, 2) on doubles ------------------------------------------------------------
def round_inputs(n: int) -> array.array:
    rng = random.Random(2024)
    values = array.array("d")
    for _ in range(n):
        kind = rng.randrange(6)
        if kind == 0:  # decimal ties and their neighbours: k/1000 with k odd multiples of 5
            k = rng.randrange(-(10**7), 10**7) * 10 + 5
            x = k / 1000
            values.extend([x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf)])
        elif kind == 1:  # money-like amounts
            values.append(rng.randrange(-(10**9), 10**9) / 100 * rng.choice([1, 3, 0.1, 0.3, 36, 13]))
        elif kind == 2:  # any magnitude below the native limit
            values.append(rng.uniform(-1, 1) * 2.0 ** rng.randrange(-30, 44))
        elif kind == 3:  # raw bit patterns of finite doubles
            bits = rng.getrandbits(64)
            x = struct.unpack("<d", struct.pack("<Q", bits))[0]
            if x == x and abs(x) < 2.0**44:
                values.append(x)
        elif kind == 4:  # integers and halves
            values.append(rng.randrange(-(10**6), 10**6) / 2)
        else:  # products like those of the simulator
            values.append(
                (36 * rng.choice([1, 2, 3, 5, 8, 13, 21, 34, 55])) * rng.choice([0.3, 0.03, 0.105, 0.07, 0.1])
            )
    values.extend([0.0, -0.0, 0.005, -0.005, 0.015, 0.025, 2.675, 1.005, -1.005, 1e-320, -1e-320, 2.0**44 - 0.25])
    return values


@pytest.mark.skipif(shutil.which("c++") is None, reason="needs a C++ compiler")
def test_native_round_is_bit_identical(tmp_path):
    root = Path(__file__).resolve().parent.parent
    exe = tmp_path / "round_check"
    subprocess.run(
        [
            "c++",
            "-std=c++20",
            "-O2",
            "-ffp-contract=off",
            f"-I{root / 'strategy' / 'frame'}",
            str(root / "tests" / "native" / "round_check.cpp"),
            "-o",
            str(exe),
        ],
        check=True,
    )
    values = round_inputs(1_000_000)
    out = subprocess.run([str(exe)], input=values.tobytes(), capture_output=True, check=True).stdout
    got = array.array("d")
    got.frombytes(out)
    assert len(got) == len(values) > 1_200_000
    bad = [(x, g, round(x, 2)) for x, g in zip(values, got) if struct.pack("<d", g) != struct.pack("<d", round(x, 2))]
    assert bad == []
