"""The page server's console lines about failures, with repeats folded into one line each.

A fault that every request meets (a history the server cannot write, clients that go away
by the hundred) would otherwise print a line per request: thousands a second. `say` prints a
line at once the first time its kind is seen; the same kind again within WINDOW seconds is
only counted, and once the window has passed one line says how many there were, with the
latest of them:

    start: the history could not be written (...); nothing was started
    start: the history could not be written (...); nothing was started (and 4,211 more like it in 5 s)

A line's kind is its text with every run of digits as one (play numbers, pids and times do not
make a line new), or the kind its caller gives. Besides, at most BUDGET lines of every kind
together are printed within one window; what is held back past that is said in one line at
the window's end. `flush` says what is still held (the server calls it as it stops).
"""

from __future__ import annotations

import re
import sys
import threading
import time
from collections.abc import Callable
from typing import TextIO

WINDOW = 5.0  # seconds in which a line's repeats are only counted
BUDGET = 50  # lines of every kind together printed within one window, at the most
DIGITS = re.compile(r"[0-9]+")


class Folded:
    """One kind of line: when it was last printed, and what came since."""

    __slots__ = ("printed_at", "count", "latest")

    def __init__(self, printed_at: float) -> None:
        self.printed_at = printed_at
        self.count = 0
        self.latest = ""


class Console:
    def __init__(
        self,
        out: Callable[[], TextIO] = lambda: sys.stdout,
        clock: Callable[[], float] = time.monotonic,
        window: float = WINDOW,
        budget: int = BUDGET,
        timers: bool = True,
    ) -> None:
        """`timers`: a repeat's count is said when its window ends even if no line comes
        after it (else only at the next line or `flush`)."""
        self.out = out
        self.clock = clock
        self.window = window
        self.budget = budget
        self.timers = timers
        self.lock = threading.Lock()
        self.kinds: dict[str, Folded] = {}
        self.window_start = clock()
        self.printed = 0  # lines printed in the window that began at window_start
        self.held = 0  # lines of new kinds held back past the budget in that window
        self.timer: threading.Timer | None = None

    def say(self, line: str, kind: str | None = None) -> None:
        key = kind if kind is not None else DIGITS.sub("#", line)
        with self.lock:
            now = self.clock()
            self._due(now)
            folded = self.kinds.get(key)
            if folded is not None and now - folded.printed_at < self.window:
                folded.count += 1
                folded.latest = line
                self._later()
                return
            if self.printed >= self.budget:
                self.held += 1
                self._later()
                return
            self.kinds[key] = Folded(now)
            self._write(line)

    def flush(self) -> None:
        """Say every count still held, at once."""
        with self.lock:
            self._due(None)

    # --- inside (the lock held) ------------------------------------------------------------
    def _due(self, now: float | None) -> None:
        """Say the counts whose window has ended (`now` None: all of them)."""
        for key, folded in list(self.kinds.items()):
            if now is None or now - folded.printed_at >= self.window:
                del self.kinds[key]
                if folded.count:
                    seconds = (now if now is not None else self.clock()) - folded.printed_at
                    more = f"{folded.count:,} more like it in {max(seconds, 0.0):.0f} s"
                    self._write(f"{folded.latest} (and {more})", count=False)
        if now is None or now - self.window_start >= self.window:
            if self.held:
                self._write(
                    f"console: {self.held:,} more lines of failures in {self.window:g} s were left out",
                    count=False,
                )
            self.window_start = now if now is not None else self.clock()
            self.printed = self.held = 0

    def _write(self, line: str, count: bool = True) -> None:
        if count:
            self.printed += 1
        try:
            out = self.out()
            out.write(line + "\n")
            out.flush()
        except (OSError, ValueError):  # a console that is gone: the server answers on
            pass

    def _later(self) -> None:
        """A timer that says the counts at the window's end, unless one is set."""
        if not self.timers or self.timer is not None:
            return
        self.timer = threading.Timer(self.window, self._tick)
        self.timer.daemon = True
        self.timer.start()

    def _tick(self) -> None:
        with self.lock:
            self.timer = None
            self._due(self.clock())
            if self.kinds and any(f.count for f in self.kinds.values()) or self.held:
                self._later()


console = Console()
say = console.say
