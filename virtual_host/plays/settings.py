"""The one check of the page's settings, for an estimate and for a play.

`table_settings` reads the table's fields (casino, table, currency, base unit, starting
balance, goal, loss limit), which an estimate and a play share; `play_settings` adds the
strategy form of a play.  Settings that no sound play starts from, or from which a play
could never end, raise BadSettings with a message "<field>: <what is wrong>", whose field
is the shown name of the form field (the page shows each refusal at its field):

    casino, table, currency, base unit, starting balance, goal, loss limit,
    strategy, mode, bet on, which one, dozen and column, progression, wait, reset

Each strategy option is refused unless it is one of the page's choices (an empty one, whose
list still shows its prompt, is refused too: the player chooses what is played), and each
count unless it is a whole number from 0;
the option reader (process_verrow_data) then reads them as it always does.  An amount is
quoted back as it was typed.

Typed text is read by one rule, which the page's own check (ui/app/rules.js) applies in the
same order with the same words before it sends anything: an amount is plain decimal digits
0-9 with at most one point between digits ("-" in front is read, and refused as not above 0);
a progression is such numbers parted by commas; a count is digits alone.  Exponents, a "+",
a point without a digit before or after it, "_", other digits than 0-9, hexadecimal and
empty progression items are refused with a hint of how to write them.  What the page cannot
know, the table's chips, is checked last, after every rule that the page checks too.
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
# The page's choices of each strategy option, by mode: key, shown name, choices, and the
# choices as the list shows them (for a field left at its prompt).
CHOICES = {
    "mode 1": [
        ("vr_family", "bet on", ("dozens", "columns"), "Dozens or Columns"),
        ("vr_play", "which one", ("first", "second", "third", "ftw"), "First, Second, Third or F.T.W"),
    ],
    "mode 2": [
        (
            "vr_pair",
            "dozen and column",
            tuple(f"d{d}c{c}" for d in "123" for c in "123") + ("ftw",),
            "a dozen and a column, or F.T.W",
        )
    ],
}
# The counts of the form: key, shown name, what is counted.
COUNTS = [("wait", "wait", "spins"), ("vr_reset", "reset", "losses")]
WHOLE = re.compile(r"[0-9]{1,9}\Z", re.ASCII)
# The number rule of typed text: plain decimal digits, at most one point between digits.
PLAIN = re.compile(r"-?[0-9]+(\.[0-9]+)?\Z", re.ASCII)
# Text that is no plain number, each with its own hint.
HEXADECIMAL = re.compile(r"[+-]?0[xX]", re.ASCII)
EXPONENT = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)[eE][+-]?[0-9]+\Z", re.ASCII)
LEADING_POINT = re.compile(r"-?\.[0-9]+\Z", re.ASCII)
TRAILING_POINT = re.compile(r"-?[0-9]+\.\Z", re.ASCII)
DECIMAL_COMMA = re.compile(r"[+-]?[0-9]*,[0-9]*\Z", re.ASCII)
THOUSANDS_COMMA = re.compile(r"[+-]?0*[1-9][0-9]{0,2},[0-9]{3}\Z", re.ASCII)
# The blanks stripped around typed numbers (the page strips the same).
BLANKS = " \t\n\r\f\v"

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
# An amount of each field, for the hint of a refusal (the page's defaults).
EXAMPLES = {"base unit": "0.5", "starting balance": "500", "goal": "50", "loss limit": "200"}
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


def grouped(text: str) -> str:
    """A plain number's text with its thousands grouped by commas ("1000000.50" reads
    "1,000,000.50"); any other text as it is."""
    if not PLAIN.match(text):
        return text
    sign = "-" if text.startswith("-") else ""
    whole, point, decimals = text.lstrip("-").partition(".")
    return f"{sign}{int(whole):,}{point}{decimals}"


def number_refusal(name: str, text: str, otherwise: str) -> str:
    """Why `text` (blanks stripped) is not a plain number, and how to write it; `otherwise`
    ends the message where no hint fits ("type an amount, such as 50")."""
    hint = None
    if "_" in text:
        hint = f'write it without "_", as in {text.replace("_", "")}'
    elif HEXADECIMAL.match(text):
        hint = "write it in decimal digits, not hexadecimal"
    elif any(c.isdecimal() and not c.isascii() for c in text):
        hint = "write it with the digits 0 to 9"
    elif EXPONENT.match(text):
        hint = "write it in plain digits, without an exponent"
    elif text.startswith("+") and PLAIN.match(text[1:]):
        hint = f'write it without the "+", as in {text[1:]}'
    elif LEADING_POINT.match(text):
        hint = f"write a 0 before the point, as in {text.replace('.', '0.', 1)}"
    elif TRAILING_POINT.match(text):
        hint = f"write it without the point at its end, as in {text[:-1]}"
    if hint is not None:
        return f'{name}: "{text}" is not read here: {hint}'
    return f'{name}: "{text}" is not a number; {otherwise}'


def _amount_refusal(name: str, text: str) -> str:
    """Why the typed amount `text` (blanks stripped, not plain) is refused."""
    example = EXAMPLES[name]
    if DECIMAL_COMMA.match(text):
        if THOUSANDS_COMMA.match(text):  # "1,000": a thousands separator as much as a decimal comma
            return (
                f'{name}: "{text}" is not read here: write it without a thousands separator, as in '
                f'{text.replace(",", "")}, or with "." as the decimal point, as in {text.replace(",", ".")}'
            )
        return f'{name}: "{text}" is not read here: write the decimal point as ".", as in {text.replace(",", ".")}'
    return number_refusal(name, text, f"type an amount, such as {example}")


def _amount(name: str, raw: str | float) -> float:
    """An amount: typed text by the number rule, or a JSON number; at most MAX_AMOUNT, in whole cents."""
    if isinstance(raw, str):
        text = raw.strip(BLANKS)
        if not text:
            raise BadSettings(f"{name}: empty; type an amount, such as {EXAMPLES[name]}")
        if not PLAIN.match(text):
            raise BadSettings(_amount_refusal(name, text))
        amount = float(text)
        cents = len(text.partition(".")[2].rstrip("0")) <= 2
    else:
        try:
            amount = float(raw)
        except OverflowError:  # an int beyond the float range, as JSON's 10^400
            raise BadSettings(f"{name}: must be a finite number") from None
        if not math.isfinite(amount):
            raise BadSettings(f"{name}: must be a finite number")
        cents = whole_cents(amount)
    if amount > MAX_AMOUNT:
        raise BadSettings(f"{name}: must not be more than {MAX_AMOUNT:,}")
    if not cents:
        raise BadSettings(
            f"{name}: {grouped(typed_text(raw))} is not a whole number of cents; enter at most two decimals"
        )
    return amount


def typed_text(raw: object) -> str:
    """A field's value as the player typed it (a number as JSON wrote it)."""
    return raw.strip(BLANKS) if isinstance(raw, str) else repr(raw)


def _table_fields(values: Mapping[str, Any]) -> TableSettings:
    """The table's fields by the rule that the page checks too (the chips come after)."""
    fields: dict[str, str | float] = {}
    for key, name, kind in TABLE_FIELDS:
        raw = values.get(key, "")
        if not isinstance(raw, (str, int, float)) or isinstance(raw, bool):
            raise BadSettings(f"{name}: expected text or a number")
        fields[key] = _name(name, raw) if kind is str else _amount(name, raw)
    settings = cast(TableSettings, fields)  # every key of TABLE_FIELDS, text or amount by its kind
    for key, name, kind in TABLE_FIELDS:
        if kind is float and cast(float, fields[key]) <= 0:
            raise BadSettings(f"{name}: must be greater than 0")
    # The table takes no stake that its balance cannot cover; within this limit no stake needs more.
    if settings["max_loss"] > settings["initial_balance"]:
        raise BadSettings("loss limit: must not be more than the starting balance")
    # A first stake beyond any of these ends a play before it starts, or on its first spin.
    for key, name in (("initial_balance", "starting balance"), ("goal", "goal"), ("max_loss", "loss limit")):
        if settings["base_unit"] > cast(float, fields[key]):
            raise BadSettings(f"base unit: must not be more than the {name} ({grouped(typed_text(values[key]))})")
    return settings


def _base_unit_chips(settings: TableSettings, values: Mapping[str, Any]) -> None:
    if not chips_make(settings["base_unit"]):
        raise BadSettings(
            f"base unit: the table's chips ({chips_text()}) cannot make {grouped(typed_text(values['base_unit']))}"
        )


def chips_text() -> str:
    return ", ".join(f"{c:,g}" for c in table_chips())


def table_settings(values: Mapping[str, Any]) -> TableSettings:
    """The table's fields, checked: what an estimate and a play both start from."""
    settings = _table_fields(values)
    _base_unit_chips(settings, values)
    return settings


def whole_cents(amount: float) -> bool:
    """Whether the play's money rounding (to cents) leaves `amount` as it is: an amount that
    it changes would be played as another."""
    return round(amount, 2) == amount


def _count(name: str, raw: object, counted: str) -> int:
    """A count of the form: digits alone (empty: 0), or a JSON whole number from 0."""
    if isinstance(raw, str):
        text = raw.strip(BLANKS)
        if not text:
            return 0
        if WHOLE.match(text):
            return int(text)
        refusal = number_refusal(name, text, "")
        if " is not read here: " in refusal:
            raise BadSettings(refusal)
        raise BadSettings(f'{name}: "{text}" is not a whole number of {counted}, 0 or more')
    if isinstance(raw, int) and not isinstance(raw, bool) and raw >= 0:
        return raw
    raise BadSettings(f"{name}: must be a whole number of {counted}, 0 or more")


def _progression_text(raw: str) -> None:
    """The progression as typed: plain numbers parted by commas (empty: the default)."""
    text = raw.strip(BLANKS)
    if not text:
        return
    if ";" in text:
        numbers = ", ".join(p.strip(BLANKS) for p in re.split("[;,]", text) if p.strip(BLANKS))
        raise BadSettings(f"progression: separate the numbers with commas, as in {numbers}")
    items = [item.strip(BLANKS) for item in text.split(",")]
    if len(items) > MAX_PROGRESSION:
        raise BadSettings(f"progression: must not have more than {MAX_PROGRESSION:,} stakes")
    for i, item in enumerate(items, 1):
        if not item:
            raise BadSettings(
                f"progression: item {i:,} of {len(items):,} is empty; write one number between each two commas, "
                "as in 1, 1, 2, 3"
            )
        if PLAIN.match(item):
            continue
        words = item.split()
        if len(words) > 1 and all(PLAIN.match(w) for w in words):
            raise BadSettings(
                f'progression: "{item}" holds {len(words)} numbers; separate them with commas, as in {", ".join(words)}'
            )
        raise BadSettings(number_refusal("progression", item, "type numbers parted by commas, as in 1, 1, 2, 3"))


def _strategy_form(values: Mapping[str, Any]) -> None:
    """The strategy form by the rule that the page checks too."""
    if values.get("strategy") != STRATEGY:
        raise BadSettings(f"strategy: the virtual table plays only {STRATEGY}; choose {STRATEGY} in the list")
    mode = values.get("vr_mode")
    if not isinstance(mode, (str, int)) or isinstance(mode, bool) or str(mode).strip().lower() not in MODES:
        raise BadSettings("mode: choose mode 1 or mode 2")
    mode_name = MODES[str(mode).strip().lower()]
    for key, name, choices, shown in CHOICES[mode_name]:
        choice = values.get(key, "")
        if isinstance(choice, str) and not choice.strip():
            raise BadSettings(f"{name}: not chosen yet; choose {shown} in its list")
        if not isinstance(choice, str) or choice.strip().lower() not in choices:
            raise BadSettings(f"{name}: choose one of the page's choices ({', '.join(choices)})")
    for key, name, counted in COUNTS:
        count = _count(name, values.get(key, ""), counted)
        if key == "wait" and count > MAX_WAIT:
            raise BadSettings(f"wait: must not be more than {MAX_WAIT} spins")
    progression_text = values.get("vr_progression", "")
    if isinstance(progression_text, str):
        _progression_text(progression_text)


def play_settings(verrow: OptionReader, values: Mapping[str, Any]) -> tuple[TableSettings, list[Any]]:
    """The table's fields and the strategy form of a play, checked: (settings, option list).
    Every rule that the page checks comes first; then the table's chips and the option reader."""
    settings = _table_fields(values)
    _strategy_form(values)
    _base_unit_chips(settings, values)
    try:
        options = verrow.process_verrow_data(values)
    except (ValueError, TypeError) as e:  # the normaliser fails only on the progression
        raise BadSettings(f"progression: {number_error(str(e))}") from None
    progression, wait_n = (options[2], options[4]) if options[0] == "mode 1" else (options[1], options[3])
    if len(progression) > MAX_PROGRESSION:  # the progression as the strategy reads it (a list, say)
        raise BadSettings(f"progression: must not have more than {MAX_PROGRESSION:,} stakes")
    if wait_n > MAX_WAIT:
        raise BadSettings(f"wait: must not be more than {MAX_WAIT} spins")
    check_stakes(settings["base_unit"], progression)
    return settings, options


def form_settings(verrow: OptionReader, values: Mapping[str, Any]) -> TableSettings:
    """What an estimate checks: the whole form where it chooses the strategy (its fields
    refused before any figure), else the table's fields alone (the model's figures)."""
    if values.get("strategy") == STRATEGY:
        return play_settings(verrow, values)[0]
    return table_settings(values)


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
            raise BadSettings(
                f"progression: the stake {grouped(Wheelhand.amount_text(stake))} (base unit times "
                f"{grouped(Wheelhand.amount_text(factor))}) cannot be made from the table's chips ({chips_text()})"
            )
