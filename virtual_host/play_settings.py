"""The one check of the page's settings, for an estimate and for a play.

`table_settings` reads the table's fields (casino, table, currency, base unit, starting
balance, goal, loss limit), which an estimate and a play share; `play_settings` adds the
strategy form of a play.  Settings that no sound play starts from, or from which a play
could never end, raise BadSettings with a message "<field>: <what is wrong>", whose field
is the shown name of the form field (the page shows each refusal at its field):

    casino, table, currency, base unit, starting balance, goal, loss limit,
    strategy, mode, progression, wait
"""

from __future__ import annotations

import functools
import math
import unicodedata

import Wheelhand

STRATEGY = "Verrow"
# An amount above this is no table's (and its exact cents would outgrow a float's).
MAX_AMOUNT = 1_000_000_000
# Misses of the target that a play may wait for before it stakes: a dozen misses 20 spins in a
# row about once in 2,500 spins, a day of table time; more is a play that never stakes.
MAX_WAIT = 20
MODES = {"1": "mode 1", "mode1": "mode 1", "mode 1": "mode 1", "2": "mode 2", "mode2": "mode 2", "mode 2": "mode 2"}

# The table's fields of the form: key, shown name, kind.
TABLE_FIELDS = [("casino", "casino", str), ("table", "table", str), ("currency", "currency", str),
                ("base_unit", "base unit", float), ("initial_balance", "starting balance", float),
                ("goal", "goal", float), ("max_loss", "loss limit", float)]
# Characters that would break a name's line in the mail or the record: controls, format
# characters and the line and paragraph separators.
BREAKING_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}


class BadSettings(ValueError):
    """Settings that no play can start from; the message names the field."""

    @property
    def field(self) -> str:
        return str(self).split(":", 1)[0]


def number_error(message: str) -> str:
    """The interpreter's float conversion error, in the player's words."""
    prefix = "could not convert string to float: "
    if message.startswith(prefix):
        return f"could not convert {message[len(prefix):]} to a number"
    return message


def table_chips() -> tuple:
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


def _name(name: str, raw) -> str:
    text = str(raw).strip()
    if not text:
        raise BadSettings(f"{name}: must not be empty")
    bad = next((c for c in text if unicodedata.category(c) in BREAKING_CATEGORIES), None)
    if bad is not None:
        raise BadSettings(f"{name}: must not hold control characters or line breaks (found U+{ord(bad):04X})")
    return text


def _amount(name: str, raw) -> float:
    try:
        amount = float(raw)
    except ValueError as e:
        raise BadSettings(f"{name}: {number_error(str(e))}") from None
    except OverflowError:  # an int beyond the float range, as JSON's 10^400
        raise BadSettings(f"{name}: must be a finite number") from None
    if not math.isfinite(amount):
        raise BadSettings(f"{name}: must be a finite number")
    if amount > MAX_AMOUNT:
        raise BadSettings(f"{name}: must not be more than {MAX_AMOUNT}")
    return amount


def table_settings(values: dict) -> dict:
    """The table's fields, checked: what an estimate and a play both start from."""
    settings = {}
    for key, name, kind in TABLE_FIELDS:
        raw = values.get(key, "")
        if not isinstance(raw, (str, int, float)) or isinstance(raw, bool):
            raise BadSettings(f"{name}: expected text or a number")
        settings[key] = _name(name, raw) if kind is str else _amount(name, raw)
    if settings["base_unit"] <= 0:
        raise BadSettings("base unit: must be greater than 0")
    if not chips_make(settings["base_unit"]):
        chips = ", ".join(f"{c:g}" for c in table_chips())
        raise BadSettings(f"base unit: the table's chips ({chips}) cannot make {settings['base_unit']:g}")
    for key, name in (("goal", "goal"), ("max_loss", "loss limit")):
        if round(settings[key], 2) <= 0:
            raise BadSettings(f"{name}: must be greater than 0")
    # The table takes no stake that its balance cannot cover; within this limit no stake needs more.
    if round(settings["max_loss"], 2) > round(settings["initial_balance"], 2):
        raise BadSettings("loss limit: must not be more than the starting balance")
    return settings


def play_settings(verrow, values: dict) -> tuple[dict, list]:
    """The table's fields and the strategy form of a play, checked: (settings, option list)."""
    settings = table_settings(values)
    if values.get("strategy") != STRATEGY:
        raise BadSettings(f"strategy: the virtual table plays only {STRATEGY}; choose {STRATEGY} in the list")
    mode = values.get("vr_mode")
    if not isinstance(mode, (str, int)) or isinstance(mode, bool) or str(mode).strip().lower() not in MODES:
        raise BadSettings("mode: choose mode 1 or mode 2")
    wait = values.get("wait")
    if isinstance(wait, float) and not math.isfinite(wait) or \
            isinstance(wait, str) and wait.strip().lower().lstrip("+-") in ("inf", "infinity", "nan"):
        raise BadSettings("wait: must be a whole number of spins")
    try:
        options = verrow.process_verrow_data(values)
    except (ValueError, TypeError) as e:  # the normaliser fails only on the progression
        raise BadSettings(f"progression: {number_error(str(e))}") from None
    progression, wait_n = (options[2], options[4]) if options[0] == "mode 1" else (options[1], options[3])
    if wait_n > MAX_WAIT:
        raise BadSettings(f"wait: must not be more than {MAX_WAIT} spins")
    check_stakes(settings["base_unit"], progression)
    return settings, options


def check_stakes(base_unit: float, progression: list) -> None:
    """Every stake of the progression must be a stake the table can take: one that rounds to
    0.00 or below never ends a play, and one that its chips cannot make ends it in an error.
    Stakes above the table's limit are left to the play, whose limit check ends it there."""
    limit = Wheelhand.DEFAULT_MAX_BETS[5]
    seen = set()
    for element in progression:
        factor = float(element)
        if not math.isfinite(factor):
            raise BadSettings("progression: must hold finite numbers")
        stake = round(base_unit * factor, 2)  # the play's stake: base unit times the element, rounded
        if stake <= 0:
            raise BadSettings(f"progression: the stake for {factor:g} is {stake:.2f}; every stake must be "
                              "greater than 0.00")
        if stake in seen or stake > limit:
            continue
        seen.add(stake)
        if not chips_make(stake):
            chips = ", ".join(f"{c:g}" for c in table_chips())
            raise BadSettings(f"progression: the stake {stake:g} (base unit times {factor:g}) cannot be made "
                              f"from the table's chips ({chips})")
