"""The host application's main module, virtual edition: a single-zero table.

Every service that the strategy calls is here, over a seeded wheel and a chip
ledger kept in cents.  A table goes through betting windows: a window opens,
chips may be clicked onto the layout, the window closes, the wheel spins, the
chips on the layout are settled, and the next window opens with the result
shown.  Waiting for a window goes through the table's clock (the virtual clock
by default), so a play of hundreds of spins takes a moment.

Tables are made with ``open_table``; a service called for a table that was
never opened gets one with the default settings.
"""

from __future__ import annotations

import datetime as _dt
import decimal
import email.charset
import email.header
import json
import math
import numbers
import os
import random as _random
import re
from array import array
from collections.abc import Callable, MutableSequence, Sequence
from dataclasses import dataclass, field
from email.mime.text import MIMEText
from pathlib import Path
from typing import Any, BinaryIO, Protocol, overload

from host import virtual_clock

DEFAULT_CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100)
# straight_up, split, street, corner, double_street, dozen_or_column, even_chance
DEFAULT_MAX_BETS = (100, 200, 300, 400, 600, 1000, 2000)

DOZEN_PAYOUT = 3  # a winning dozen or column returns 3 times its chips
BLACK_PAYOUT = 2
RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}

# Where records, balance lists and mails are written; the demo and tests point it elsewhere.
OUTPUT_DIR = "out"


def cents(amount: Any) -> int:
    """An amount of money in whole cents; refuses amounts that are not whole cents, and a bool
    (TypeError: True is no amount of 1), as verrow_odds does; numpy's numbers count as the
    ints and floats they stand for."""
    if isinstance(amount, bool) or getattr(getattr(amount, "dtype", None), "kind", None) == "b":  # numpy's too
        raise TypeError(f"an amount must be a number, got {amount!r}")
    value = round(float(amount) * 100)
    if abs(value - float(amount) * 100) > 1e-6:
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return int(value)


def amount_text(amount: Any) -> str:
    """An amount (or a multiple of the base unit) as a player reads it: every digit it was
    typed with, without the binary noise of a sum (15 significant digits) or a trailing ".0"."""
    return f"{float(amount):.15g}"


def number_text(value: float) -> str:
    """An amount or a chip as it was typed (amount_text) with its thousands grouped:
    "1,000", "0.5", "12,345.6"."""
    return f"{float(value):,.15g}"


class Clock(Protocol):
    """What the table waits on: the virtual clock, or the real one."""

    def time(self) -> float: ...

    def sleep(self, seconds: float, /) -> None: ...


@dataclass
class Chip:
    area: str  # "dozen", "column" or "black"
    target: int
    value_cents: int


class Ledger(Sequence[tuple[float, float, "int | None"]]):
    """Every spin of a table, (money on the dozens, money on the columns, the number shown or
    None), kept as three arrays of numbers: 17 bytes a spin, where a list of tuples takes
    about 130 (a play of 100,000 spins is read from it as it goes)."""

    def __init__(self) -> None:
        self.dozens = array("d")
        self.columns = array("d")
        self.numbers = array("b")  # -1: no number shown

    def append(self, spin: tuple[float, float, int | None]) -> None:
        dozens, columns, number = spin
        self.dozens.append(dozens)
        self.columns.append(columns)
        self.numbers.append(-1 if number is None else number)

    def __len__(self) -> int:
        return len(self.numbers)

    def _spin(self, i: int) -> tuple[float, float, int | None]:
        number = self.numbers[i]
        return (self.dozens[i], self.columns[i], None if number < 0 else number)

    @overload
    def __getitem__(self, index: int) -> tuple[float, float, int | None]: ...
    @overload
    def __getitem__(self, index: slice) -> list[tuple[float, float, int | None]]: ...
    def __getitem__(
        self, index: int | slice
    ) -> tuple[float, float, int | None] | list[tuple[float, float, int | None]]:
        if isinstance(index, slice):
            return [self._spin(i) for i in range(*index.indices(len(self)))]
        return self._spin(range(len(self))[index])


@dataclass
class VirtualTable:
    casino: str
    table: str
    seed: int = 1
    chips: tuple[float, ...] = DEFAULT_CHIPS
    max_bets: tuple[float, ...] = DEFAULT_MAX_BETS
    balance_cents: int = 100_000
    window_seconds: float = 12.0
    spin_seconds: float = 18.0
    clock: Clock = virtual_clock
    # Answers of is_light, one per call, then False.
    light_answers: list[bool] = field(default_factory=list)
    # Windows that the host misses: can_I_bet answers False with this chance.
    miss_rate: float = 0.0
    # The loss limit and the bound on its spins that the host started the play with: its
    # closing words tell a fall below the floor from a stop at it, and name the bound.
    max_loss: Any = None
    spin_bound: int | None = None

    def __post_init__(self) -> None:
        self.rng = _random.Random(self.seed)
        self.history: list[int | None] = [self.rng.randint(0, 36) for _ in range(20)]
        self.phase = "open"
        self.layout: list[Chip] = []
        self.selected_cents: int | None = None
        self.calls: MutableSequence[tuple[object, ...]] = []
        self.spins_played = 0
        self.closed = False
        self.closed_by: str | None = None  # why the host closed it: a key of END_HEADINGS
        self.window_max_bets: tuple[float, ...] | None = None  # the limits of the window open when the table closed
        # Every spin since the table opened: (money on the dozens, money on the columns, the
        # number shown or None), the ledger that verrow_odds.live reads a play's phase from.
        self.ledger = Ledger()

    # --- the wheel -----------------------------------------------------------------
    def close(self, by: str = "stop") -> None:
        """Close the table: it takes no more stakes, and the wheel spins only for chips already
        on the layout; a round without chips shows no number (the host reads no result).  A
        stake being placed in the window that is open (its limit test already passed) is still
        taken within that window's limits.  `by` says why (a key of END_HEADINGS), as the
        play's closing words give it when the table's limit test is what ended it."""
        if self.closed_by is None:
            self.closed_by = by
        if self.phase == "open" and self.window_max_bets is None:
            self.window_max_bets = self.max_bets
        self.max_bets = tuple(0 for _ in self.max_bets)
        self.closed = True

    def _spin(self) -> None:
        self.clock.sleep(self.spin_seconds)
        dozens, columns = (
            sum(c.value_cents for c in self.layout if c.area == area) / 100 for area in ("dozen", "column")
        )
        if self.closed and not self.layout:
            self.ledger.append((dozens, columns, None))
            self.history.append(None)
            self.spins_played += 1
            self.phase = "open"
            self.window_max_bets = None
            return
        number = self.rng.randint(0, 36)
        self.ledger.append((dozens, columns, number))
        self.history.append(number)
        self.spins_played += 1
        for chip in self.layout:
            if _wins(chip, number):
                payout = DOZEN_PAYOUT if chip.area in ("dozen", "column") else BLACK_PAYOUT
                self.balance_cents += payout * chip.value_cents
        self.layout = []
        self.phase = "open"
        self.window_max_bets = None

    def bet_time_closed(self) -> bool:
        if self.phase == "open":
            self.clock.sleep(self.window_seconds)
            self.phase = "closed"
        return True

    def can_I_bet(self) -> bool:
        if self.miss_rate and self.rng.random() < self.miss_rate:
            return False
        if self.phase == "closed":
            self._spin()
        return True

    # --- chips -------------------------------------------------------------------------
    def _area_total(self, area: str, target: int) -> int:
        return sum(c.value_cents for c in self.layout if c.area == area and c.target == target)

    def click_at_base_unit(self, chip: Any) -> None:
        value = cents(chip)
        if value not in {cents(c) for c in self.chips}:
            raise ValueError(f"no chip of {chip!r} at table {self.table!r}")
        self.selected_cents = value

    def place(self, area: str, target: int) -> None:
        if self.phase != "open":
            raise RuntimeError("betting is closed")
        if self.selected_cents is None:
            raise RuntimeError("no chip selected")
        if area in ("dozen", "column") and target not in (1, 2, 3):
            raise ValueError(f"no {area} {target!r}")
        limits = self.max_bets if self.window_max_bets is None else self.window_max_bets
        limit = cents(limits[5] if area != "black" else limits[6])
        if self._area_total(area, target) + self.selected_cents > limit:
            raise ValueError(f"{area} {target} would exceed the table maximum")
        if self.selected_cents > self.balance_cents:
            raise ValueError("not enough money for this chip")
        self.balance_cents -= self.selected_cents
        self.layout.append(Chip(area, target, self.selected_cents))

    def undo(self) -> None:
        if self.layout:
            self.balance_cents += self.layout.pop().value_cents

    def best_combination(self, amount: Any) -> dict[float, int]:
        """The fewest chips that make `amount` exactly, largest chips first.

        Its time and memory do not grow with the amount: the fewest chips for an amount use at
        most `largest // gcd(chip, largest) - 1` of each smaller chip (that many of one make a
        whole number of the largest chip, which is fewer chips), so all of the amount above the
        smaller chips' part is made of the largest chip, and the smaller chips' part is found
        among the amounts up to that bound, in steps of the chips' common divisor."""
        target = cents(amount)
        values = sorted({cents(c) for c in self.chips}, reverse=True)
        by_value = {c: c for c in self.chips}
        greedy: dict[int, int] = {}
        rest = target
        for v in values:
            if v <= rest:
                greedy[v], rest = divmod(rest, v)
        if rest == 0 and _is_canonical(values):
            return {_chip_value(by_value, v): n for v, n in greedy.items()}
        step = math.gcd(*values)
        if target % step:
            raise ValueError(f"{amount!r} cannot be made from the chips {self.chips!r}")
        largest = values[0]
        smaller_part = sum(v * (largest // math.gcd(v, largest) - 1) for v in values[1:])
        # the amount made of largest chips alone, leaving a part up to the bound for the search
        of_largest = max(0, (target - smaller_part) // largest)
        units = [v // step for v in values]
        part = (target - of_largest * largest) // step
        fewest: list[int | None] = [0] + [None] * part
        for total in range(1, part + 1):
            for u in units:
                below, best = fewest[total - u] if u <= total else None, fewest[total]
                if below is not None:
                    candidate = below + 1
                    if best is None or candidate < best:
                        fewest[total] = candidate
        if fewest[part] is None:
            raise ValueError(f"{amount!r} cannot be made from the chips {self.chips!r}")
        counts: dict[int, int] = {largest: of_largest} if of_largest else {}
        total = part
        while total:
            here = fewest[total]
            assert here is not None  # every amount on the way down from `part` was made
            u = next(u for u in units if u <= total and fewest[total - u] == here - 1)
            counts[u * step] = counts.get(u * step, 0) + 1
            total -= u
        return {_chip_value(by_value, v): n for v, n in sorted(counts.items(), reverse=True)}

    @property
    def balance(self) -> float:
        return self.balance_cents / 100


def _chip_value(chips: dict[float, float], value_cents: int) -> float:
    for c in chips:
        if cents(c) == value_cents:
            return c
    raise KeyError(value_cents)


def _is_canonical(values: list[int]) -> bool:
    """Whether taking the largest chip first always gives the fewest chips.

    Checked on every amount below the sum of the two largest chips, which is
    where a counterexample to the greedy choice must lie.
    """
    key = tuple(values)
    if key not in _canonical_cache:
        limit = values[0] + (values[1] if len(values) > 1 else 0)
        fewest = [0] + [limit] * limit
        ok = True
        for total in range(1, limit):
            fewest[total] = min((fewest[total - v] + 1 for v in values if v <= total), default=limit)
            rest, n = total, 0
            for v in values:
                n += rest // v
                rest %= v
            made_fewest = rest == 0 and n == fewest[total]
            unmakeable = rest != 0 and fewest[total] >= limit
            if not (made_fewest or unmakeable):
                ok = False
                break
        _canonical_cache[key] = ok
    return _canonical_cache[key]


_canonical_cache: dict[tuple[int, ...], bool] = {}


def _wins(chip: Chip, number: int) -> bool:
    if chip.area == "dozen":
        return 1 <= number <= 36 and (number - 1) // 12 + 1 == chip.target
    if chip.area == "column":
        return 1 <= number <= 36 and ((number - 1) % 3) + 1 == chip.target
    return 1 <= number <= 36 and number not in RED


# --- tables ------------------------------------------------------------------------------
_tables: dict[tuple[str, str], VirtualTable] = {}


def open_table(casino: str, table: str, **settings: Any) -> VirtualTable:
    """A fresh virtual table for (casino, table), replacing any earlier one."""
    t = VirtualTable(casino, table, **settings)
    _tables[(casino, table)] = t
    return t


def get_table(casino: str, table: str) -> VirtualTable:
    key = (casino, table)
    if key not in _tables:
        _tables[key] = VirtualTable(casino, table)
    return _tables[key]


# The table the host last served: the one whose play's wind-up saves and mails.
last_table: VirtualTable | None = None


def _log(casino: str, table: str, *call: Any) -> VirtualTable:
    global last_table
    t = get_table(casino, table)
    t.calls.append(call)
    last_table = t
    return t


# --- what ended a play, in words ------------------------------------------------------------
# What ended a play, by the first stop test that held (the live play tests the room above the
# loss floor for the next stake, the goal, then the table's limit, and closes each cycle with
# its check of the floor and the goal), or by the host: a Stop, the server's end, its bound on
# a play's spins.  The outcome word that the strategy records (Won, Lost, Tied, Table Limit)
# depends on the final balance alone: these say what happened.
END_HEADINGS = {
    "goal": "Reached the goal",
    "room": "Stopped at the loss limit",
    "table_limit": "Stopped at the table's limit",
    "closing_check": "Fell below the loss limit",
    "stop": "Stopped by you",
    "server_stop": "Stopped as the server was stopped",
    "play_bound": "Stopped at the server's bound of {bound} spins",
}
END_UNKNOWN = "Ended"  # a play whose loss limit the host was not told


def end_cause(t: VirtualTable, initial_balance: Any, goal: Any, balance: Any) -> str | None:
    """The key of END_HEADINGS for the play at `t` that ended at `balance`: the goal or the
    floor by the final balance, else whether the table's limit test was the last thing the play
    asked (its stake refused: by the table's limit, or by a table that the host closed) or the
    next stake had no room above the floor.  None where the host was not told the loss limit."""
    start = round(float(initial_balance), 2)
    final = float(balance)
    if final >= start + round(float(goal), 2):
        return "goal"
    if t.max_loss is not None and final < start - round(float(t.max_loss), 2):
        return "closing_check"
    last = next((c[0] for c in reversed(t.calls) if c and c[0] in ("max_bets", "can_I_bet")), None)
    if last == "max_bets":
        return t.closed_by or "table_limit"
    return "room" if t.max_loss is not None else None


def end_heading(cause: str | None, bound: int | None = None) -> str:
    """What ended the play, as its first words: "Stopped at the loss limit"."""
    if cause is None:
        return END_UNKNOWN
    bound_text = f"{bound:,}" if bound is not None else "its"
    return END_HEADINGS[cause].format(bound=bound_text)


def money_text(amount: float) -> str:
    """Money as a player reads it: to the cent, with thousands separators."""
    return f"{amount:,.2f}"


def duration_text(seconds: float, to_the_second: bool = False) -> str:
    """A length of table time as the page writes every one (words.js' durationText): "4 h 49 min",
    "35 min", to the minute; to the second where it is known to the second, "4 h 21 min 47 s"."""
    step = 1 if to_the_second else 60
    total = max(0, math.floor(seconds / step + 0.5) * step)  # halves up, as the page's Math.round
    hours, minutes, rest = total // 3600, total % 3600 // 60, total % 60
    parts = [f"{hours:,} h"] if hours else []
    if minutes or not hours and not (to_the_second and rest):
        parts.append(f"{minutes} min")
    if to_the_second and rest:
        parts.append(f"{rest} s")
    return " ".join(parts)


def clock_duration_text(clock: str) -> str:
    """The host's clock text of a table time ("04:21:47", as its record and mail carry it) in the
    page's way of writing times: "4 h 21 min 47 s"; a text of another form as it is."""
    m = re.fullmatch(r"\s*(\d+):(\d{2}):(\d{2})\s*", clock)
    if m is None:
        return clock
    h, mins, s = (int(v) for v in m.groups())
    return duration_text(h * 3600 + mins * 60 + s, to_the_second=True)


def net_text(net: float, currency: str) -> str:
    """A play's net in words: "won 5.00 EUR", "even", "lost 3.00 EUR"."""
    net = round(net, 2)
    if net > 0:
        return f"won {money_text(net)} {currency}"
    if net < 0:
        return f"lost {money_text(-net)} {currency}"
    return "even"


def end_text(heading: str, net: float, currency: str, outcome: str, spins: int | None = None) -> str:
    """A play's end in words: what ended it, its net (after how many spins), then the word that
    the strategy recorded, as such: "Stopped at the loss limit: lost 3.00 EUR after 12 spins
    (recorded as Table Limit)"."""
    after = "" if spins is None else f" after {spins:,} spin{'' if spins == 1 else 's'}"
    return f"{heading}: {net_text(net, currency)}{after} (recorded as {outcome})"


def end_of(
    t: VirtualTable | None,
    initial_balance: Any,
    goal: Any,
    balance: Any,
    outcome: str,
    currency: str,
    spins: int | None = None,
) -> str:
    """The end of the play at `t` in words (end_text)."""
    cause = None if t is None else end_cause(t, initial_balance, goal, balance)
    heading = end_heading(cause, None if t is None else t.spin_bound)
    return end_text(heading, float(balance) - round(float(initial_balance), 2), currency, outcome, spins)


# --- services of the table -----------------------------------------------------------------
def is_light(casino: str, table: str) -> bool:
    t = _log(casino, table, "is_light")
    return t.light_answers.pop(0) if t.light_answers else False


def mute(casino: str, table: str) -> None:
    _log(casino, table, "mute")


def speak_message(message: str = "Play is held back at the table; waiting.") -> str:
    return message


def bet_time_closed(casino: str, table: str) -> bool:
    return _log(casino, table, "bet_time_closed").bet_time_closed()


def can_I_bet(casino: str, table: str) -> bool:
    return _log(casino, table, "can_I_bet").can_I_bet()


def result_check(casino: str, table: str, k: int) -> str:
    t = _log(casino, table, "result_check", k)
    number = t.history[-int(k)]
    return "" if number is None else str(number)  # as read from the screen: text, none after a round without a ball


def max_bets(casino: str, table: str) -> list[float]:
    return list(_log(casino, table, "max_bets").max_bets)


def table_limits(casino: str, table: str) -> list[float]:
    """The table's maximum bets as max_bets gives them, for a reader beside the play (the page
    server's estimates): not a call of the play, so neither logged nor the last table served."""
    return list(get_table(casino, table).max_bets)


def get_base_units(casino: str, table: str, currency: str) -> list[float]:
    return list(_log(casino, table, "get_base_units", currency).chips)


def find_best_combination(casino: str, table: str, currency: str, amount: float, version: object) -> dict[float, int]:
    return _log(casino, table, "find_best_combination", amount).best_combination(amount)


def click_at_base_unit(
    casino: str, table: str, currency: str, chip: float, balance: float, initial_balance: float, version: object
) -> None:
    _log(casino, table, "click_at_base_unit", chip).click_at_base_unit(chip)


def click_on_twelve(casino: str, table: str, dozen: int) -> bool:
    _log(casino, table, "click_on_twelve", dozen).place("dozen", dozen)
    return True


def click_on_column(casino: str, table: str, column: int) -> bool:
    _log(casino, table, "click_on_column", column).place("column", column)
    return True


def click_on_black(casino: str, table: str) -> None:
    _log(casino, table, "click_on_black").place("black", 0)


def click_at_undo(casino: str, table: str, balance: float, initial_balance: float) -> None:
    _log(casino, table, "click_at_undo").undo()


# --- records and mail ------------------------------------------------------------------------
saved_balances: list[Sequence[float]] = []  # the lists save_balance was given, x values then y values
saved_records: list[Sequence[Any]] = []  # the records save_data was given, as the strategy made them
sent_mails: list[str] = []  # the paths of the mails send_email wrote


def format_time(seconds: float) -> str:
    seconds = int(seconds)
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def _out(*parts: str) -> str:
    return os.path.join(OUTPUT_DIR, *parts)


def open_out(path: str, flags: int, folder: str | None = None) -> BinaryIO:
    """The file at `path` in `folder` (OUTPUT_DIR by default) opened with `flags` for binary
    writes, through no symbolic link from OUTPUT_BASE (else from the folder) on, and refused
    when it is a hard link."""
    from host import out_folder  # the services that write import their helpers when they first write

    folder = OUTPUT_DIR if folder is None else folder
    base = OUTPUT_BASE if OUTPUT_BASE is not None else folder
    os.makedirs(base, exist_ok=True)
    if OPENING is not None:
        OPENING(path)
    fd = out_folder.open_below(Path(base), os.path.relpath(path, base), flags)
    return os.fdopen(fd, "wb")


# A folder above OUTPUT_DIR from which on no link is followed (the page server's output folder).
OUTPUT_BASE: str | None = None
# Told each file's path before open_out opens it (the page server lists it as its own first, so
# that a file cut off as it is written, by a kill or a full disk, is still on its list).
OPENING: Callable[[str], None] | None = None
APPEND = os.O_WRONLY | os.O_CREAT | os.O_APPEND
NEW = os.O_WRONLY | os.O_CREAT | os.O_EXCL


def save_balance(values: Sequence[float]) -> str | None:
    """Called twice per play: the chart's x values (spins), then its y values (balances).

    Each play becomes one line of balances.jsonl, {"spins": [...], "balances": [...]},
    written when its second list arrives.
    """
    saved_balances.append(values)
    if len(saved_balances) % 2:
        return None
    spins, balances = saved_balances[-2:]
    line = {"spins": [int(v) for v in spins], "balances": [float(v) for v in balances]}
    path = _out("balances.jsonl")
    with open_out(path, APPEND) as f:
        f.write((json.dumps(line) + "\n").encode())
    return path


# The columns of records.csv, in the order of the strategy's record.
RECORD_FIELDS = (
    "date",
    "casino",
    "strategy",
    "base_unit",
    "starting_balance",
    "goal",
    "final_balance",
    "outcome",
    "play_time",
)


def save_data(record: Sequence[Any]) -> str:
    from host import csv_rules

    saved_records.append(record)
    path = _out("records.csv")
    with open_out(path, APPEND) as f:
        header = [RECORD_FIELDS] if f.seek(0, os.SEEK_END) == 0 else []
        f.write(csv_rules.rows_text(header + [record]).encode("utf-8"))
    return path


# Mail bodies in UTF-8, quoted-printable: ASCII text reads as it is.
MAIL_CHARSET = email.charset.Charset("utf-8")
MAIL_CHARSET.body_encoding = email.charset.QP


def header_text(text: str) -> str | email.header.Header:
    """A header's value that every reader shows as `text`: encoded whole (RFC 2047) when it is
    not plain ASCII or holds what a reader would decode as an encoded word ("=?")."""
    if text.isascii() and "=?" not in text:
        return text
    return email.header.Header(text, "utf-8")


def _mail_amount(amount: Any, text: Callable[[float], str]) -> str:
    """An amount of the mail as a person reads it (`text`: its thousands grouped, money to the
    cent); one that is no real number, as a host may pass, as it is."""
    if isinstance(amount, bool) or not isinstance(amount, (numbers.Real, decimal.Decimal)):
        return str(amount)
    return text(float(amount))


def send_email(
    casino: str,
    table: str,
    to_addr: str,
    outcome: str,
    currency: str,
    base_unit: float,
    initial_balance: float,
    balance: float,
    goal: float,
    total_time: str,
    strategy: str,
    from_addr: str,
) -> str:
    # the play's end in words first; the word that the strategy recorded follows as such
    t = get_table(casino, table)
    ended = end_of(t, initial_balance, goal, balance, outcome, str(currency))
    heading = end_heading(end_cause(t, initial_balance, goal, balance), t.spin_bound)
    net = net_text(float(balance) - round(float(initial_balance), 2), str(currency))
    body = (
        f"{ended}\n\n"
        f"Strategy: {strategy}\n"
        f"Casino: {casino}\nTable: {table}\n"
        f"Recorded outcome: {outcome}\n"
        f"Base unit: {_mail_amount(base_unit, number_text)} {currency}\n"
        f"Starting balance: {_mail_amount(initial_balance, money_text)} {currency}\n"
        f"Final balance: {_mail_amount(balance, money_text)} {currency}\n"
        f"Goal: {_mail_amount(goal, money_text)} {currency}\n"
        f"Play time: {clock_duration_text(str(total_time))}\n"
    )
    msg = MIMEText(body, "plain", MAIL_CHARSET)  # type: ignore[arg-type]  # a Charset is taken as well as its name
    msg["From"] = from_addr
    msg["To"] = to_addr
    subject = f"{strategy} at {casino} / {table}: {heading}, {net}"
    msg["Subject"] = header_text(subject)  # type: ignore[assignment]  # a Header is set as the value it encodes
    msg["Date"] = _dt.datetime.now(_dt.UTC).strftime("%a, %d %b %Y %H:%M:%S +0000")
    index = len(sent_mails) + 1
    while True:  # a new file: one of that name is another mail's, or not this run's
        path = _out("mail", f"{strategy}_{index}.eml")
        if not os.path.lexists(path):
            with open_out(path, NEW) as f:
                f.write(msg.as_bytes())
            break
        index += 1
    sent_mails.append(path)
    return path
