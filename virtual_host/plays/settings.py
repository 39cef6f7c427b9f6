"""The one check of the page's settings, for an estimate and for a play.

`table_settings` reads the table's fields (casino, table, currency, base unit, starting
balance, goal, loss limit), which an estimate and a play share; `play_settings` adds the
strategy form of a play.  Settings that no sound play starts from, or from which a play
could never end, raise BadSettings with a message "<field>: <what is wrong>", whose field
is the shown name of the form field (the page shows each refusal at its field):

    casino, table, currency, base unit, starting balance, goal, loss limit,
    strategy, mode, family, play, pair, progression, wait, reset

Each strategy option is refused unless it is one of the page's choices (or empty: its
default, as the option reader takes it), and each count unless it is a whole number from 0;
the option reader (process_verrow_data) then reads them as it always does.  An amount is
quoted back as it was typed.
"""

from __future__ import annotations

import ast
import functools
import math
import re
import unicodedata
from collections.abc import Mapping, Sequence
from typing import Any, Protocol, TypedDict, cast

import Wheelhand

STRATEGY = "Verrow"


class TableSettings(TypedDict):
    """The table's fields, checked (TABLE_FIELDS): names as text, amounts as numbers."""

    casino: str
    table: str
    currency: str
    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float


class OptionReader(Protocol):
    """What play_settings reads a strategy form with: the Verrow module."""

    def process_verrow_data(self, values: Mapping[str, Any], /) -> list[Any]: ...


# An amount above this is no table's (and its exact cents would outgrow a float's).
MAX_AMOUNT = 1_000_000_000
# Misses of the target that a play may wait for before it stakes: a dozen misses 20 spins in a
# row about once in 2,500 spins, a day of table time; more is a play that never stakes.
MAX_WAIT = 20
# The most stakes a progression may have: far beyond any play's, and a check that stays quick
# (each stake is checked against the table's chips).
MAX_PROGRESSION = 100
MODES = {"1": "mode 1", "mode1": "mode 1", "mode 1": "mode 1", "2": "mode 2", "mode2": "mode 2", "mode 2": "mode 2"}
# The page's choices of each strategy option, by mode: key, shown name, choices (an empty
# field is the option's default: dozens, ftw, ftw).
CHOICES = {
    "mode 1": [
        ("vr_family", "family", ("dozens", "columns")),
        ("vr_play", "play", ("first", "second", "third", "ftw")),
    ],
    "mode 2": [("vr_pair", "pair", tuple(f"d{d}c{c}" for d in "123" for c in "123") + ("ftw",))],
}
# The counts of the form: key, shown name, what is counted.
COUNTS = [("wait", "wait", "spins"), ("vr_reset", "reset", "losses")]
WHOLE = re.compile(r"[0-9]{1,9}\Z", re.ASCII)

# The table's fields of the form: key, shown name, kind.
TABLE_FIELDS = [
    ("casino", "casino", str),
    ("table", "table", str),
    ("currency", "currency", str),
    ("base_unit", "base unit", float),
    ("initial_balance", "starting balance", float),
    ("goal", "goal", float),
    ("max_loss", "loss limit", float),
]
# Characters that would break a name's line in the mail or the record: controls, format
# characters and the line and paragraph separators.
BREAKING_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}


class BadSettings(ValueError):
    """Settings that no play can start from; the message names the field."""

    @property
    def field(self) -> str:
        return str(self).split(":", 1)[0]


def number_error(message: str) -> str:
    """The interpreter's float conversion error, in the player's words (the progression's); a
    piece that is numbers parted by blanks gets the separator that the progression takes."""
    prefix = "could not convert string to float: "
    if not message.startswith(prefix):
        return message
    quoted = message[len(prefix) :]
    text = f"could not convert {quoted} to a number"
    try:
        words = str(ast.literal_eval(quoted)).split()
        [float(word) for word in words]
    except (ValueError, SyntaxError):
        return text
    return f"{text}; separate the numbers with commas, as in {', '.join(words)}" if len(words) > 1 else text


def table_chips() -> tuple[float, ...]:
    """The chips of the virtual table (every table of the virtual host has the same)."""
    return Wheelhand.DEFAULT_CHIPS


def chips_make(amount: float) -> bool:
    """Whether the table's chips make `amount` exactly, as the table's own chip service finds them."""
    try:
        _chip_table().best_combination(amount)
    except ValueError:
        return False
    return True


@functools.cache
def _chip_table() -> Wheelhand.VirtualTable:
    """A table of the virtual host's chips, for their combinations only (it never plays)."""
    return Wheelhand.VirtualTable("", "", chips=table_chips())


def _name(name: str, raw: object) -> str:
    text = str(raw).strip()
    if not text:
        raise BadSettings(f"{name}: must not be empty")
    bad = next((c for c in text if unicodedata.category(c) in BREAKING_CATEGORIES), None)
    if bad is not None:
        raise BadSettings(f"{name}: must not hold control characters or line breaks (found U+{ord(bad):04X})")
    return text


def _amount(name: str, raw: str | float) -> float:
    typed = typed_text(raw)
    if not typed:
        raise BadSettings(f"{name}: empty; enter an amount")
    try:
        amount = float(raw)
    except ValueError:
        raise BadSettings(f"{name}: could not convert {typed!r} to a number") from None
    except OverflowError:  # an int beyond the float range, as JSON's 10^400
        raise BadSettings(f"{name}: must be a finite number") from None
    if not math.isfinite(amount):
        raise BadSettings(f"{name}: must be a finite number")
    if amount > MAX_AMOUNT:
        raise BadSettings(f"{name}: must not be more than {MAX_AMOUNT}")
    return amount


def typed_text(raw: object) -> str:
    """A field's value as the player typed it (a number as JSON wrote it)."""
    return raw.strip() if isinstance(raw, str) else repr(raw)


def table_settings(values: Mapping[str, Any]) -> TableSettings:
    """The table's fields, checked: what an estimate and a play both start from."""
    fields: dict[str, str | float] = {}
    for key, name, kind in TABLE_FIELDS:
        raw = values.get(key, "")
        if not isinstance(raw, (str, int, float)) or isinstance(raw, bool):
            raise BadSettings(f"{name}: expected text or a number")
        fields[key] = _name(name, raw) if kind is str else _amount(name, raw)
    settings = cast(TableSettings, fields)  # every key of TABLE_FIELDS, text or amount by its kind
    if settings["base_unit"] <= 0:
        raise BadSettings("base unit: must be greater than 0")
    if not chips_make(settings["base_unit"]):
        chips = ", ".join(f"{c:g}" for c in table_chips())
        raise BadSettings(f"base unit: the table's chips ({chips}) cannot make {typed_text(values['base_unit'])}")
    if round(settings["initial_balance"], 2) <= 0:
        raise BadSettings("starting balance: must be greater than 0")
    for amount, name in ((settings["goal"], "goal"), (settings["max_loss"], "loss limit")):
        if round(amount, 2) <= 0:
            raise BadSettings(f"{name}: must be greater than 0")
    # The table takes no stake that its balance cannot cover; within this limit no stake needs more.
    if round(settings["max_loss"], 2) > round(settings["initial_balance"], 2):
        raise BadSettings("loss limit: must not be more than the starting balance")
    for key, name, kind in TABLE_FIELDS:
        if kind is float and not whole_cents(cast(float, fields[key])):
            raise BadSettings(
                f"{name}: {typed_text(values[key])} is not a whole number of cents; enter at most two decimals"
            )
    return settings


def whole_cents(amount: float) -> bool:
    """Whether the play's money rounding (to cents) leaves `amount` as it is: an amount that
    it changes would be played as another."""
    return round(amount, 2) == amount


def play_settings(verrow: OptionReader, values: Mapping[str, Any]) -> tuple[TableSettings, list[Any]]:
    """The table's fields and the strategy form of a play, checked: (settings, option list)."""
    settings = table_settings(values)
    if values.get("strategy") != STRATEGY:
        raise BadSettings(f"strategy: the virtual table plays only {STRATEGY}; choose {STRATEGY} in the list")
    mode = values.get("vr_mode")
    if not isinstance(mode, (str, int)) or isinstance(mode, bool) or str(mode).strip().lower() not in MODES:
        raise BadSettings("mode: choose mode 1 or mode 2")
    mode_name = MODES[str(mode).strip().lower()]
    for key, name, choices in CHOICES[mode_name]:
        choice = values.get(key, "")
        if not isinstance(choice, str) or choice.strip().lower() not in ("", *choices):
            raise BadSettings(f"{name}: choose one of the page's choices ({', '.join(choices)})")
    for key, name, counted in COUNTS:
        count = values.get(key, "")
        whole = (
            isinstance(count, int)
            and not isinstance(count, bool)
            and count >= 0
            or isinstance(count, str)
            and (count.strip() == "" or WHOLE.match(count.strip()))
        )
        if not whole:
            raise BadSettings(f"{name}: must be a whole number of {counted}, 0 or more")
    progression_text = values.get("vr_progression", "")
    if isinstance(progression_text, str) and progression_text.count(",") >= MAX_PROGRESSION:
        raise BadSettings(f"progression: must not have more than {MAX_PROGRESSION} stakes")
    try:
        options = verrow.process_verrow_data(values)
    except (ValueError, TypeError) as e:  # the normaliser fails only on the progression
        raise BadSettings(f"progression: {number_error(str(e))}") from None
    progression, wait_n = (options[2], options[4]) if options[0] == "mode 1" else (options[1], options[3])
    if len(progression) > MAX_PROGRESSION:  # the progression as the strategy reads it (a list, say)
        raise BadSettings(f"progression: must not have more than {MAX_PROGRESSION} stakes")
    if wait_n > MAX_WAIT:
        raise BadSettings(f"wait: must not be more than {MAX_WAIT} spins")
    check_stakes(settings["base_unit"], progression)
    return settings, options


def check_stakes(base_unit: float, progression: Sequence[Any]) -> None:
    """Every stake of the progression must be a stake the table can take: one that rounds to
    0.00 or below never ends a play, and one that its chips cannot make ends it in an error.
    Stakes above the table's limit are left to the play, whose limit check ends it there."""
    limit = Wheelhand.DEFAULT_MAX_BETS[5]
    seen: set[float] = set()
    for element in progression:
        factor = float(element)
        if not math.isfinite(factor):
            raise BadSettings("progression: must hold finite numbers")
        stake = round(base_unit * factor, 2)  # the play's stake: base unit times the element, rounded
        if stake <= 0:
            raise BadSettings(
                f"progression: the stake for {Wheelhand.amount_text(factor)} is {stake:.2f}; "
                "every stake must be greater than 0.00"
            )
        if stake in seen or stake > limit:
            continue
        seen.add(stake)
        if not chips_make(stake):
            chips = ", ".join(f"{c:g}" for c in table_chips())
            raise BadSettings(
                f"progression: the stake {Wheelhand.amount_text(stake)} (base unit times "
                f"{Wheelhand.amount_text(factor)}) cannot be made from the table's chips ({chips})"
            )
