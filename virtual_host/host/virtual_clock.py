"""A virtual clock: bind it as ``Verrow.time`` so a long play runs in a moment.

``time()`` reads and ``sleep(seconds)`` advances one process-wide counter; the
virtual table waits on the same clock, so pauses of the strategy and of the
table add up exactly as they would in real time.
"""

from __future__ import annotations

import threading
import time as _real_time

_lock = threading.Lock()
_now = 1_700_000_000.0  # a fixed, plausible epoch start

# Pauses shorter than this also pass in real time, so that a poll loop (the
# strategy re-reading an empty form file) waits instead of spinning a core.
real_below = 0.0


def time() -> float:
    return _now


def sleep(seconds: float) -> None:
    global _now
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    with _lock:
        _now += float(seconds)
    if seconds < real_below:
        _real_time.sleep(seconds)


def reset(start: float = 1_700_000_000.0) -> None:
    global _now
    with _lock:
        _now = float(start)
