"""The estimates' hand-over to native code and back: interpreter exit while an estimate or a
play runs in a daemon thread, the interpreter's order of operations on numbers that run code,
when the draws may run natively, and what tracers see."""

from __future__ import annotations

import _random
import builtins
import itertools
import operator
import random
import sys
import types
from pathlib import Path

import pytest

from support.interpreters import run_fresh, run_with_host

# --- Exit while a daemon thread estimates or plays ---------------------------------------
# At finalization the interpreter ends a daemon thread that wakes up to take its lock; on
# glibc that is pthread_exit, a forced unwind through the module's frames.
AMOUNT_KINDS = {
    "float": "(0.1, 1000, 100, 300)",
    "Decimal": "(Decimal('0.1'), Decimal(1000), Decimal(100), Decimal(300))",
    "big int": "(1, 10 ** 30, 10 ** 20, 10 ** 22)",
}
ESTIMATES = {
    "Verrow_Percentage": "Verrow.Verrow_Percentage(*AMOUNTS, 'u', True)",
    "Verrow_Simulator": "Verrow.Verrow_Simulator(*AMOUNTS)",
}


@pytest.mark.parametrize("kind", AMOUNT_KINDS)
@pytest.mark.parametrize("estimate", ESTIMATES)
def test_exit_while_a_daemon_thread_estimates(kind, estimate):
    r = run_fresh(f"""
        import threading, time, Verrow
        from decimal import Decimal
        AMOUNTS = {AMOUNT_KINDS[kind]}
        started = threading.Event()
        def work():
            started.set()
            while True:
                {ESTIMATES[estimate]}
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.3)
        print("main done")
    """)
    assert (r.returncode, r.stdout) == (0, "main done\n"), r.stderr[-3000:]
    assert "Fatal" not in r.stderr, r.stderr[-3000:]


def test_exit_while_a_daemon_thread_plays():
    # a play that waits for ever for its target to miss often enough: a dummy coin a spin,
    # and a real pause in every sleep of the host, where the lock changes hands
    r = run_with_host("""
        import threading, time
        host = ScriptedHost(results=[5] * 20000, closed=[False, False])
        host.on_sleep = lambda seconds: time.sleep(0.0005)
        host.install(monkeypatch, Verrow)
        started = threading.Event()
        def work():
            started.set()
            Verrow.Verrow_Strategy("C", "T", "EUR", 1, 100, 10, 50,
                                   ["mode 1", "dozens", [1], "first", 10 ** 9, 0], "a@b", "v", False)
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        end = time.monotonic() + 60   # until the play has clicked, however slow the machine
        while "click_on_black" not in host.names() and time.monotonic() < end:
            time.sleep(0.01)
        print("main done", "click_on_black" in host.names())
    """)
    assert (r.returncode, r.stdout) == (0, "main done True\n"), r.stderr[-3000:]
    assert "Fatal" not in r.stderr, r.stderr[-3000:]


# --- The interpreter's order of operations ------------------------------------------------
def logging_numbers():
    """A float type whose every operation appends (name, self, other) to the returned log and
    whose results are of the type again; and that log."""
    log: list[tuple] = []

    class Logged(float):
        def __repr__(self):
            return f"Logged({float(self)!r})"

    def logged(name, result_is_number=True):
        base = getattr(float, f"__{name}__")

        def op(self, *other):
            log.append((name, float(self), *(float(o) for o in other)))
            result = base(self, *other)
            return Logged(result) if result_is_number and result is not NotImplemented else result

        return op

    for name in ("add", "radd", "sub", "rsub", "mul", "rmul", "round"):
        setattr(Logged, f"__{name}__", logged(name))
    for name in ("lt", "le", "gt", "ge", "eq"):
        setattr(Logged, f"__{name}__", logged(name, result_is_number=False))
    Logged.__hash__ = float.__hash__
    return Logged, log


def scripted_randint(results):
    left = list(results)
    return lambda a, b: left.pop(0)


def cycled_randint(results):
    endless = itertools.cycle(results)
    return lambda a, b: next(endless)


@pytest.mark.parametrize(
    "amounts, results",
    [
        ((1, 100, 20, 50), [20, 20, 5]),  # two misses, then a hit reaches the target
        ((1, 100, 20, 50), [20, 20, 20]),  # the next stake no longer fits
        ((0.3, 10, 5, 8), [7, 30, 5]),
    ],
)
def test_simulator_operates_in_the_interpreters_order(verrow, monkeypatch, amounts, results):
    from support.play_model import model_play

    Logged, log = logging_numbers()
    numbers = [Logged(x) for x in amounts]
    expected_answer = model_play(*numbers, randint=scripted_randint(results))
    expected = [("gt", float(amounts[0]), 0.0)] + log  # the refusal of a base unit not above 0 first
    log.clear()
    monkeypatch.setattr(verrow.random, "randint", scripted_randint(results))
    assert verrow.Verrow_Simulator(*numbers) == expected_answer
    assert log == expected
    # the first stake test: (initial_balance - max_loss) + ((13 * base_unit) * F), then balance >= it
    base_unit, initial_balance, _, max_loss = amounts
    floor, units = initial_balance - max_loss, 13 * base_unit
    assert log[1:6] == [
        ("sub", initial_balance, max_loss),
        ("rmul", base_unit, 13),
        ("mul", units, 1),
        ("add", floor, units),
        ("ge", initial_balance, floor + units),
    ]


def test_estimate_operates_as_its_calls_of_the_simulator(verrow, monkeypatch):
    # every play of Verrow_Percentage does what a call of Verrow_Simulator does, refusal test included
    Logged, log = logging_numbers()
    numbers = [Logged(x) for x in (1, 100, 20, 50)]
    draws = [5, 20, 20, 7, 30, 1]  # a win, a loss, a win, a win after a miss, over and over
    monkeypatch.setattr(verrow.random, "randint", cycled_randint(draws))
    wins = sum(verrow.Verrow_Simulator(*numbers) == "yes" for _ in range(10000))
    expected = list(log)
    log.clear()
    monkeypatch.setattr(verrow.random, "randint", cycled_randint(draws))
    assert verrow.Verrow_Percentage(*numbers, "u", True) == wins / 100
    assert log == expected


def test_live_play_operates_in_the_interpreters_order(verrow, host_factory):
    # mode 1 on dozen 1 with the progression [1, 2]: a miss (20), then a hit (5) that reaches the target
    Logged, log = logging_numbers()
    host_factory(results=[20, 5], closed=[False, False])
    verrow.Verrow_Strategy(
        "C",
        "T",
        "EUR",
        Logged(1),
        Logged(100),
        Logged(2),
        Logged(50),
        ["mode 1", "dozens", [1, 2], "first", 0, 0],
        "a@b",
        "v",
        False,
    )
    assert log == [
        # starting values: the rounded amounts, the loss floor and the target
        ("round", 100, 2),
        ("round", 50, 2),
        ("round", 2, 2),
        ("sub", 100, 50),
        ("add", 100, 2),
        # the first stake and its stop tests, the chip amount, the debit; the miss and the closing check
        ("mul", 1, 1),
        ("round", 1, 2),
        ("sub", 100, 1),
        ("lt", 99, 50),
        ("ge", 100, 102),
        ("round", 1, 2),
        ("le", 1, 0),
        ("sub", 100, 1),
        ("round", 99, 2),
        ("lt", 99, 50),
        ("ge", 99, 102),
        # the second stake; the hit's credit 3 * stake, the sum; the closing check ends the play
        ("mul", 1, 2),
        ("round", 2, 2),
        ("sub", 99, 2),
        ("lt", 97, 50),
        ("ge", 99, 102),
        ("round", 2, 2),
        ("le", 2, 0),
        ("sub", 99, 2),
        ("round", 97, 2),
        ("rmul", 2, 3),
        ("round", 6, 2),
        ("add", 97, 6),
        ("round", 103, 2),
        ("lt", 103, 50),
        ("ge", 103, 102),
        # the outcome word
        ("ge", 103, 102),
    ]


# --- When the draws run natively ----------------------------------------------------------
def randint_calls_randrange_without_one(self, a, b):
    return self.randrange(a, b)


def drawing_round(*args):
    random.random()
    return ORIGINAL_ROUND(*args)


ORIGINAL_ROUND = builtins.round

# Changes to what random.randint(0, 36) runs, or to what the play reads besides it.  Where the
# play would run other code, the native draws must not stand in for it; where it would not,
# they must not fail.
CHANGES = {
    "random module replaced": lambda mp: mp.setitem(sys.modules, "random", types.ModuleType("random")),
    "random module None": lambda mp: mp.setitem(sys.modules, "random", None),
    "_random module replaced": lambda mp: mp.setitem(sys.modules, "_random", types.ModuleType("_random")),
    "_random module None": lambda mp: mp.setitem(sys.modules, "_random", None),
    "gauss_next deleted": lambda mp: mp.delattr(random._inst, "gauss_next"),
    "_index replaced": lambda mp: mp.setattr(random, "_index", lambda v: operator.index(v) + 1),
    "randrange defaults": lambda mp: mp.setattr(random.Random.randrange, "__defaults__", (None, 2)),
    "randint code": lambda mp: mp.setattr(
        random.Random.randint, "__code__", randint_calls_randrange_without_one.__code__
    ),
    "_randbelow replaced": lambda mp: mp.setattr(
        random.Random, "_randbelow", lambda self, n: self._randbelow_with_getrandbits(n - 1)
    ),
    "round that draws": lambda mp: mp.setattr(builtins, "round", drawing_round),
}
ESTIMATE_AMOUNTS = {
    "floats": (1, 100, 20, 50),  # the tables on doubles
    "big ints": (1, 2**60, 20, 50),  # interpreter numbers, drawn natively while untouched
}


# The shared generator's words, set and read around gauss_next, which a change may delete
# (random.seed would set it again).
def reseed(n):
    _random.Random.seed(random._inst, n)


def words_of_the_generator():
    return _random.Random.getstate(random._inst)


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("amounts", ESTIMATE_AMOUNTS)
def test_estimate_is_the_interpreters_play_after_a_change(verrow, monkeypatch, change, amounts):
    from support.play_model import model_percentage

    amounts = ESTIMATE_AMOUNTS[amounts]
    CHANGES[change](monkeypatch)
    reseed(7)
    expected = model_percentage(*amounts)
    expected_words = words_of_the_generator()
    reseed(7)
    assert verrow.Verrow_Percentage(*amounts, "u", True) == expected
    assert words_of_the_generator() == expected_words


@pytest.mark.parametrize("change", CHANGES)
def test_direct_call_is_the_interpreters_play_after_a_change(verrow, monkeypatch, change):
    from support.play_model import model_play

    amounts = (0.1, 1000, 100, 300)  # plays long enough to hand over to the native draws
    CHANGES[change](monkeypatch)
    reseed(11)
    expected = [model_play(*amounts) for _ in range(100)]
    expected_words = words_of_the_generator()
    reseed(11)
    assert [verrow.Verrow_Simulator(*amounts) for _ in range(100)] == expected
    assert words_of_the_generator() == expected_words


def test_a_setting_whose_truth_draws_is_asked_before_the_state_is_copied(verrow, test_switches):
    from support.play_model import model_percentage

    class Drawing:
        def __bool__(self):
            random.random()
            return True

    amounts = (1, 100, 20, 50)
    reseed(5)
    random.random()
    expected = model_percentage(*amounts)
    expected_words = words_of_the_generator()
    test_switches["portable_draws"] = Drawing()
    reseed(5)
    assert verrow.Verrow_Percentage(*amounts, "u", True) == expected
    assert words_of_the_generator() == expected_words


def words_from(start, final, limit=10_000_000):
    """How many 32-bit words the generator state `final` lies after `start`, or None."""
    follower = _random.Random()
    follower.setstate(start)
    n = 0
    while follower.getstate()[-1] != final[-1]:
        follower.getrandbits(32)
        n += 1
    while n <= limit:
        if follower.getstate() == final:
            return n
        follower.getrandbits(32 * 624)  # a whole block: the same index again
        n += 624
    return None


@pytest.mark.parametrize(
    "change",
    [
        "random._index = lambda v: operator.index(v) + 1",
        "random.Random.randrange.__defaults__ = (None, 2)",
        "random.Random.randrange.__defaults__ = (None, 2**64)",
        "random.Random.randint.__code__ = (lambda self, a, b: self.randrange(a, b)).__code__",
    ],
)
def test_changes_made_before_the_import_are_heard(change):
    r = run_fresh(f"""
        import operator, random, sys
        {change}
        import Verrow
        sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})
        from support.play_model import model_percentage
        random.seed(7)
        expected = model_percentage(1, 100, 20, 50)
        words = random.getstate()
        random.seed(7)
        print(Verrow.Verrow_Percentage(1, 100, 20, 50, "u", True) == expected, random.getstate() == words)
    """)
    assert r.stdout == "True True\n", r.stderr


def test_finalizer_that_resets_the_generator_at_a_share_is_heard(verrow, test_switches):
    # A finalizer held in gauss_next resets the generator when a tracer, called for the frame
    # of a share, drops it: the estimate goes on from the reset state instead of writing back
    # the copy it had.
    sentinel = _random.Random(999).getstate()

    class Resetter:
        def __del__(self):
            _random.Random.setstate(random._inst, sentinel)

    dropped = []

    def tracer(frame, event, arg):
        if not dropped:
            dropped.append(frame.f_code.co_name)
            random._inst.gauss_next = None
        return None

    test_switches["share_interval"] = 4096
    random.seed(3)
    random._inst.gauss_next = Resetter()
    sys.settrace(tracer)
    try:
        verrow.Verrow_Percentage(0.1, 1000, 100, 300, "u", True)
    finally:
        sys.settrace(None)
    assert dropped, "no share during the estimate"
    assert words_from(sentinel, words_of_the_generator()) is not None


# --- What tracers and profilers see -------------------------------------------------------
@pytest.mark.parametrize("hook", ["settrace", "setprofile"])
@pytest.mark.parametrize(
    "call, function",
    [
        (lambda v: v.Verrow_Percentage(0.1, 1000, 100, 300, "u", True), "Verrow_Percentage"),
        (lambda v: v.Verrow_Percentage(1, 2**60, 20, 50, "u", True), "Verrow_Percentage"),
        (lambda v: [v.Verrow_Simulator(0.01, 1000, 100, 300) for _ in range(3)], "Verrow_Simulator"),
    ],
)
def test_tracers_see_the_hand_over_as_the_running_function(verrow, test_switches, monkeypatch, hook, call, function):
    test_switches["share_interval"] = 256
    seen = set()

    def observer(frame, event, arg):
        code = frame.f_code
        if code.co_filename not in (__file__, random.__file__):  # the randint calls are the play's own
            seen.add((event, code.co_name, code.co_filename, frame.f_globals.get("__name__")))
        return None

    getattr(sys, hook)(observer)
    try:
        call(verrow)
    finally:
        getattr(sys, hook)(None)
    frames = {entry for entry in seen if entry[0] in ("call", "return")}
    expected = {("call", function, "strategy/Verrow.cpp", "Verrow")}
    if hook == "setprofile":
        expected.add(("return", function, "strategy/Verrow.cpp", "Verrow"))
    assert frames == expected
