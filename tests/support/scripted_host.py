"""A scripted host: the host services of a live play answered from lists, every call recorded."""

from __future__ import annotations

import types


class ScriptEnd(Exception):
    """The scripted table has no more results to show."""


SERVICES = (
    "is_light",
    "mute",
    "speak_message",
    "bet_time_closed",
    "can_I_bet",
    "result_check",
    "max_bets",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_twelve",
    "click_on_column",
    "click_on_black",
    "click_at_undo",
    "get_base_units",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
)


class ScriptedHost:
    """A host that answers from lists and records every call, in order, in `calls`.

    `closed` and `can_bet` script the answers of bet_time_closed and can_I_bet (then True);
    each true can_I_bet after a true bet_time_closed shows the next of `results`.
    `history` holds the results shown before the play, newest last.
    """

    def __init__(
        self,
        results=(),
        history=(),
        closed=(),
        can_bet=(),
        light=(),
        max_bet=1000,
        chips=(0.1, 0.5, 1, 2, 5, 10, 25, 100),
        clock_start=1000.0,
    ):
        self.calls: list[tuple] = []
        self.results = list(results)
        self.history = list(history)
        self.closed = list(closed)
        self.can_bet = list(can_bet)
        self.light = list(light)
        self.max_bet_list = [100, 200, 300, 400, 600, max_bet, 2000]
        self.chips = list(chips)
        self.pending_spin = False
        self.now = clock_start
        self.failures: dict[str, BaseException] = {}
        self.graphs: list = []
        self.clock_readings: list[float] = []  # answers of time() before the running clock
        self.on_sleep = None  # called with the pause after each sleep
        self.combination = None  # answer of find_best_combination, else {amount: 1}
        self.faults: dict[str, tuple] = {}  # service -> (call number, answer), see _with_faults
        self.counts: dict[str, int] = {}

    # --- plumbing -------------------------------------------------------------------
    def _call(self, name, *args, **kwargs):
        self.calls.append((name, *args) if not kwargs else (name, *args, kwargs))
        if name in self.failures:
            raise self.failures[name]

    def _with_faults(self, name, service):
        """The service, except that its call number k answers `faults[name] = (k, answer)`:
        an exception instance is raised, anything else is returned."""

        def faulty(*args, **kwargs):
            count = self.counts[name] = self.counts.get(name, 0) + 1
            fault = self.faults.get(name)
            if fault and fault[0] == count:
                self.calls.append((name, "FAULT"))
                if isinstance(fault[1], BaseException):
                    raise fault[1]
                return fault[1]
            return service(*args, **kwargs)

        return faulty

    def names(self):
        return [c[0] for c in self.calls]

    def of(self, name):
        return [c[1:] for c in self.calls if c[0] == name]

    def install(self, monkeypatch, module):
        wheelhand = types.ModuleType("Wheelhand")
        for name in SERVICES:
            setattr(wheelhand, name, self._with_faults(name, getattr(self, name)))
        graph_module = types.ModuleType("Live_Graph")
        host = self

        class LiveGraph:
            def __init__(self, *args):
                host._call("LiveGraph", *args)
                host.graphs.append(self)

            def update_graph(self, name, xs, ys, bet):
                host._call("update_graph", name, xs, ys, bet)

            def keep_alive(self):
                host._call("keep_alive")

            def run(self):
                host._call("run")

        graph_module.LiveGraph = LiveGraph
        clock = types.ModuleType("time")
        clock.time = self.time
        clock.sleep = self.sleep
        monkeypatch.setattr(module, "Wheelhand", wheelhand)
        monkeypatch.setattr(module, "Live_Graph", graph_module)
        monkeypatch.setattr(module, "time", clock)
        return self

    # --- clock ------------------------------------------------------------------------
    def time(self):
        return self.clock_readings.pop(0) if self.clock_readings else self.now

    def sleep(self, seconds):
        self._call("sleep", seconds)
        self.now += seconds
        if self.on_sleep:
            self.on_sleep(seconds)

    # --- table ------------------------------------------------------------------------
    def is_light(self, c, t):
        self._call("is_light", c, t)
        return self.light.pop(0) if self.light else False

    def mute(self, c, t):
        self._call("mute", c, t)

    def speak_message(self, *args):
        self._call("speak_message", *args)

    def bet_time_closed(self, c, t):
        self._call("bet_time_closed", c, t)
        answer = self.closed.pop(0) if self.closed else True
        if answer:
            self.pending_spin = True
        return answer

    def can_I_bet(self, c, t):
        self._call("can_I_bet", c, t)
        answer = self.can_bet.pop(0) if self.can_bet else True
        if answer and self.pending_spin:
            if not self.results:
                raise ScriptEnd("no more results")
            self.history.append(self.results.pop(0))
            self.pending_spin = False
        return answer

    def result_check(self, c, t, k):
        self._call("result_check", c, t, k)
        return self.history[-k]

    def max_bets(self, c, t):
        self._call("max_bets", c, t)
        return self.max_bet_list

    def find_best_combination(self, c, t, currency, amount, version):
        self._call("find_best_combination", c, t, currency, amount, version)
        return self.combination if self.combination is not None else {amount: 1}

    def click_at_base_unit(self, *args):
        self._call("click_at_base_unit", *args)

    def click_on_twelve(self, c, t, dozen):
        self._call("click_on_twelve", c, t, dozen)
        return "twelve"

    def click_on_column(self, c, t, column):
        self._call("click_on_column", c, t, column)
        return "column"

    def click_on_black(self, c, t):
        self._call("click_on_black", c, t)

    def click_at_undo(self, *args):
        self._call("click_at_undo", *args)

    def get_base_units(self, c, t, currency):
        self._call("get_base_units", c, t, currency)
        return self.chips

    def format_time(self, seconds):
        self._call("format_time", seconds)
        return f"T{seconds}"

    def save_balance(self, values):
        self._call("save_balance", values)

    def save_data(self, record):
        self._call("save_data", record)

    def send_email(self, *args, **kwargs):
        self._call("send_email", *args, **kwargs)
