"""A virtual clock: bind it as ``Verrow.time`` so a long play runs in a moment.

``time()`` reads and ``sleep(seconds)`` advances one process-wide counter; the
virtual table waits on the same clock, so pauses of the strategy and of the
table add up exactly as they would in real time.
"""

from __future__ import annotations

import threading

_lock = threading.Lock()
_now = 1_700_000_000.0  # a fixed, plausible epoch start


def time() -> float:
    return _now


def sleep(seconds: float) -> None:
    global _now
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    with _lock:
        _now += float(seconds)


def reset(start: float = 1_700_000_000.0) -> None:
    global _now
    with _lock:
        _now = float(start)
