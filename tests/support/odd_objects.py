"""Odd objects fed to every exported function of both modules, run by test_no_crash_on_odd_objects.py in a
fresh interpreter per call site, so that a crash ends that interpreter and is seen.

`python odd_objects.py SITE EXAMPLES SEED` checks that each call gives a result or an interpreter
exception (never a SystemError, which means that the C API was misused), and reports how many
of each, after the answer of one ordinary call of that site (CONTROLS).  The objects are
subclasses of str, int, float, list and dict whose methods return objects of other types, raise,
or empty every container of the example; bytes, NaN, infinities and huge ints; hosts whose
services answer such objects.  Every loop of a play calls the host or the random source, and both
end the example after a bounded number of answers.
"""

from __future__ import annotations

import ctypes
import faulthandler
import io
import json
import os
import sys
import warnings

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

import Verrow
import Verrowpatch

HOMES: list = []  # the containers of the current example, emptied by a "clear" method

METHODS = [
    "__str__",
    "__eq__",
    "__lt__",
    "__le__",
    "__gt__",
    "__ge__",
    "__bool__",
    "__len__",
    "__iter__",
    "__getitem__",
    "__float__",
    "__int__",
    "__index__",
    "__round__",
    "__add__",
    "__radd__",
    "__sub__",
    "__rsub__",
    "__mul__",
    "__rmul__",
    "__truediv__",
    "strip",
    "lower",
    "replace",
    "split",
    "startswith",
    "get",
    "items",
]


class OddError(Exception):
    pass


class End(Exception):
    """The host or the random source has answered enough."""


def behaviour(name, kind, value):
    def method(self, *args, **kwargs):
        if name == "__getitem__" and args and isinstance(args[0], int) and args[0] >= 4:
            # iteration through __getitem__ ends: an endless sequence would hang any loop over it,
            # the interpreter's own as well
            raise IndexError(args[0])
        if kind == "raise":
            raise OddError("odd")
        if kind == "clear":
            for home in HOMES:
                home.clear()
        return value

    return method


def make(base, value, overrides):
    ns = {name: behaviour(name, kind, answer) for name, (kind, answer) in overrides}
    ns["__hash__"] = base.__hash__
    obj = type(f"Odd{base.__name__}", (base,), ns)(value)
    if base in (list, dict):
        HOMES.append(obj)
    return obj


def home(container):
    HOMES.append(container)
    return container


KEYS = ["vr_mode", "vr_progression", "wait", "vr_reset", "vr_family", "vr_play", "vr_pair", "x"]
texts = st.text(alphabet="0123456789 ,;.-+eE[]()dcftwmoDCFTWlunsz'\t", max_size=8)
ints = st.integers(-40, 40) | st.sampled_from([2**63, -(2**63) - 1, 2**64 + 1, 10**30])
floats = st.floats(allow_nan=True, allow_infinity=True) | st.sampled_from([0.5, 0.1, 5e-324, -0.0])
scalars = (
    st.none()
    | st.booleans()
    | ints
    | floats
    | texts
    | st.binary(max_size=4)
    | st.sampled_from(["mode 1", "mode 2", "dozens", "columns", "ftw", "d2c3", "first", 100, 20, 50])
)


def extend(children):
    answer = st.tuples(st.just("return"), children) | st.just(("raise", None)) | st.tuples(st.just("clear"), children)
    overrides = st.lists(st.tuples(st.sampled_from(METHODS), answer), max_size=3)
    return (
        st.lists(children, max_size=4).map(home)
        | st.dictionaries(st.sampled_from(KEYS), children, max_size=4).map(home)
        | st.tuples(children, children)
        | st.builds(make, st.just(str), texts, overrides)
        | st.builds(make, st.just(int), ints, overrides)
        | st.builds(make, st.just(float), floats, overrides)
        | st.builds(make, st.just(list), st.lists(children, max_size=4), overrides)
        | st.builds(make, st.just(dict), st.dictionaries(st.sampled_from(KEYS), children, max_size=4), overrides)
    )


odd = st.recursive(scalars, extend, max_leaves=8)


class Host:
    """Every service (and the chart, and the clock) answers the next of `answers`, then ends the play."""

    def __init__(self, answers):
        self.answers = list(answers)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self.answer

    def answer(self, *args, **kwargs):
        if not self.answers:
            raise End
        return self.answers.pop(0)

    def LiveGraph(self, *args):
        self.answer()
        return self


class Draws:
    """random.randint for the simulator, for a bounded number of draws."""

    def __init__(self):
        self.left = 300

    def randint(self, a, b):
        self.left -= 1
        if self.left < 0:
            raise End
        return (self.left * 7) % 37


call_with_dict = ctypes.pythonapi.PyObject_Call
call_with_dict.restype = ctypes.py_object
call_with_dict.argtypes = [ctypes.py_object] * 3
PARAMETERS = ["base_unit", "initial_balance", "goal", "max_loss"]


def by_keyword(values, odd_names):
    """Verrow_Simulator through the C API with a dict that the example's methods may empty."""
    names = [make(str, n, [("__eq__", ("clear", True))]) if o else n for n, o in zip(PARAMETERS, odd_names)]
    return call_with_dict(Verrow.Verrow_Simulator, (), home(dict(zip(names, values))))


def play(answers, *args):
    if "APPDATA" in os.environ:  # a number equal to 0 reads the form-data file
        folder = os.path.join(os.environ["APPDATA"], "Norvale_Roulette")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "form_data.txt"), "w") as f:
            json.dump({"vr_mode": "mode 2", "vr_pair": "d1c2"}, f)
    host = Host(answers)
    Verrow.Wheelhand = Verrow.Live_Graph = Verrow.time = host
    return Verrow.Verrow_Strategy(*args)


def optimal(answers, *args):
    Verrow.Wheelhand = Host(answers)
    return Verrow.Verrow_Optimal_Base_Unit(*args)


def page(path):
    with open("page.html", "w") as f:
        f.write("<div>\nA\n{\nB\n}\n</div>\nC\n")
    return path


paths = st.sampled_from(["page.html", b"page.html", "missing.txt"]) | odd
answers = st.lists(odd, max_size=30)
option_lists = st.tuples(st.sampled_from(["mode 1", "mode 2", " Mode 2 ", 2]), st.lists(odd, max_size=5)).map(
    lambda t: home([t[0], *t[1]])
)

SITES = {
    "read_data_from_file": (Verrow.read_data_from_file, st.tuples(odd)),
    "process_verrow_data": (Verrow.process_verrow_data, st.tuples(odd)),
    "Verrow_Simulator": (Verrow.Verrow_Simulator, st.tuples(odd, odd, odd, odd)),
    "Verrow_Simulator by keyword": (
        by_keyword,
        st.tuples(st.tuples(odd, odd, odd, odd), st.tuples(*[st.booleans()] * 4)),
    ),
    "Verrow_Percentage": (Verrow.Verrow_Percentage, st.tuples(odd, odd, odd, odd, odd, odd)),
    "Verrow_Optimal_Base_Unit": (optimal, st.tuples(answers, odd, odd, odd, odd, odd, odd, odd)),
    "Verrow_Strategy": (play, st.tuples(answers, odd, odd, odd, odd, odd, odd, odd, option_lists | odd, odd, odd, odd)),
    "add_code_after_line": (Verrowpatch.add_code_after_line, st.tuples(paths.map(page), odd, odd)),
    "add_code_after_two_lines": (Verrowpatch.add_code_after_two_lines, st.tuples(paths.map(page), odd, odd)),
    "add_code_after_three_lines": (Verrowpatch.add_code_after_three_lines, st.tuples(paths.map(page), odd, odd)),
    "delete_blocks_from_html_file": (Verrowpatch.delete_blocks_from_html_file, st.tuples(paths.map(page), odd)),
    "delete_blocks_from_js_file": (Verrowpatch.delete_blocks_from_js_file, st.tuples(paths.map(page), odd)),
}


def page_after(fn, *args):
    """The text of a fresh page.html after fn("page.html", *args)."""
    fn(page("page.html"), *args)
    with open("page.html") as f:
        return f.read()


def form_file(text):
    with open("form.txt", "w") as f:
        f.write(text)
    return "form.txt"


# One ordinary call per site and its answer (repr), or the name of the exception it ends with:
# the site's function answers in this harness, so that the odd examples' outcomes say something.
PAGE_BLOCKS = "<div>\nA\n{\nB\n}\n</div>\nC\n"
CONTROLS = {
    "read_data_from_file": (lambda: Verrow.read_data_from_file(form_file('{"wait": 2}')), "{'wait': 2}"),
    "process_verrow_data": (
        lambda: Verrow.process_verrow_data({"vr_mode": "mode 2", "vr_pair": "d1c2", "wait": 3}),
        "['mode 2', [1.0, 1.0, 2.0, 3.0, 5.0, 8.0, 13.0, 21.0], 'd1c2', 3, 0]",
    ),
    "Verrow_Simulator": (lambda: Verrow.Verrow_Simulator(1, 100, 0, 50), "'yes'"),
    "Verrow_Simulator by keyword": (lambda: by_keyword((1, 100, 20, 12), (False,) * 4), "'no'"),
    "Verrow_Percentage": (lambda: Verrow.Verrow_Percentage(1, 100, 0, 50, "u", True), "100.0"),
    "Verrow_Optimal_Base_Unit": (lambda: optimal([[2, 1]], "C", "T", "EUR", 100, 0, 50, "u"), "(2, 0.0)"),
    # the play's first step asks the host, whose answers are used up
    "Verrow_Strategy": (lambda: play([], "C", "T", "EUR", 1, 100, 10, 50, ["mode 1"], "a", "v", False), "End"),
    "add_code_after_line": (
        lambda: page_after(Verrowpatch.add_code_after_line, "X", "A"),
        repr("<div>\nAX{\nB\n}\n</div>\nC\n"),
    ),
    "add_code_after_two_lines": (
        lambda: page_after(Verrowpatch.add_code_after_two_lines, "X", "A"),
        repr("<div>\nA\n{\nX{\nB\n}\n</div>\nC\n"),
    ),
    "add_code_after_three_lines": (
        lambda: page_after(Verrowpatch.add_code_after_three_lines, "X", "A"),
        repr("<div>\nA\n{\nB\n}\nX{\nB\n}\n</div>\nC\n"),
    ),
    "delete_blocks_from_html_file": (
        lambda: page_after(Verrowpatch.delete_blocks_from_html_file, ["<div>"]),
        repr("C\n"),
    ),
    "delete_blocks_from_js_file": (
        lambda: page_after(Verrowpatch.delete_blocks_from_js_file, ["{"]),
        repr("<div>\nA\n</div>\nC\n"),
    ),
}


def control(site):
    call, _ = CONTROLS[site]
    try:
        return repr(call())
    except Exception as e:
        return type(e).__name__
    finally:
        HOMES.clear()


# An example's int path opens and then closes that descriptor, stdout's and stderr's among them: the
# report and the crash traces go to copies of them at descriptors that no example names.
REPORT_FD, ERRORS_FD = 700, 701


def main(site, examples, run_seed):
    os.dup2(1, REPORT_FD)
    os.dup2(2, ERRORS_FD)
    report = os.fdopen(REPORT_FD, "w")
    sys.stderr = os.fdopen(ERRORS_FD, "w")
    faulthandler.enable(sys.stderr)
    fn, arguments = SITES[site]
    Verrow.random = Draws()
    sys.stdout = io.StringIO()  # progress lines and the installer's messages
    outcomes = {"result": 0, "exception": 0}

    @seed(run_seed)
    @settings(max_examples=examples, deadline=None, database=None, suppress_health_check=list(HealthCheck))
    @given(arguments)
    def check(args):
        Verrow.random.left = 300
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                fn(*args)
        except SystemError:
            raise
        except Exception:
            outcomes["exception"] += 1
        else:
            outcomes["result"] += 1
        finally:
            HOMES.clear()

    answer = control(site)
    check()
    print(site, "examples:", outcomes, "control:", answer, file=report, flush=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
