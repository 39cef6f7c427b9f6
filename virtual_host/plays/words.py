"""What the page server says about a play in words: its strategy in a short line (for the chart
and the console), its whole configuration in one line (for the page's heading, outcome,
confirmation and history) and its record as an HTML table for the browser."""

from __future__ import annotations

import csv
import html
import io
from collections.abc import Mapping
from typing import Any

from plays.settings import grouped
from Wheelhand import money_text, number_text

# What ended plays, as the shares of an estimate name them (the keys of verrow_odds.END_CAUSES,
# in the order of the live play's tests; the page's words.js names them alike).  A single
# play's end is named by Wheelhand.END_HEADINGS.
CAUSE_WORDS = {
    "goal": "reached the goal",
    "room": "stopped at the loss limit (no room for the next stake)",
    "table_limit": "stopped at the table's limit",
    "closing_check": "fell below the loss limit",
    "play_bound": "cut at the server's bound on a play",
}


def count_text(value: float) -> str:
    """A count or a mean of counts, to the whole, with its thousands grouped: "1,870"."""
    return f"{value:,.0f}"


def spins_text(spins: float) -> str:
    """A number of spins, or a mean of them, to the whole with its thousands grouped (words.js'
    spinsText): "1 spin", "1,870 spins"."""
    text = count_text(spins)
    return f"{text} spin" if text == "1" else f"{text} spins"


def signed_money_text(value: float) -> str:
    """Money to the cent with its sign and its thousands grouped (words.js' signedMoney):
    "-1,234.50", "+3.00", "0.00"."""
    cents = round(value * 100)
    return ("+" if cents > 0 else "-" if cents < 0 else "") + money_text(abs(cents) / 100)


def wagered_share_text(result: float, wagered: float, currency: str) -> str:
    """The expected result as a share of the money that a play wagers on average: a loss as its
    share ("2.69% of the 2,443.97 EUR wagered a play"), a gain said as one."""
    share = f"{abs(100 * result / wagered):.2f}% of the {money_text(wagered)} {currency} wagered a play"
    return f"a gain of {share}" if result > 0 else share


def causes_text(ended_by: Mapping[str, float], digits: int = 1) -> str:
    """The shares of what ended plays: "reached the goal 21.5%, stopped at the loss limit (no
    room for the next stake) 78.5%"; causes of no play left out."""
    return ", ".join(f"{CAUSE_WORDS[c]} {p:.{digits}f}%" for c, p in ended_by.items() if p > 0)


def most_loss_text(most_loss: float, largest_spin_stake: float, sides: int, currency: str, how: str) -> str:
    """The most a play can lose beside the most one spin can: "at most 200.00 EUR a play
    (exact), 8.00 EUR a spin (both sides)"."""
    both = " (both sides together)" if sides == 2 else ""
    return (
        f"at most {money_text(most_loss)} {currency} a play ({how}), "
        f"{money_text(largest_spin_stake)} {currency} a spin{both}"
    )


def _target(options: list[Any]) -> str:
    """The dozen or column a mode 1 play stakes on, or the pair of a mode 2 play."""
    if options[0] == "mode 1":
        return f"{options[1]}, {options[3]}"
    pair = options[2]
    return "dozen and column ftw" if pair == "ftw" else f"dozen {pair[1]} + column {pair[3]}"


def describe(options: list[Any]) -> str:
    """The option list in one line, as the demo's charts name their plays:
    "mode 1 (dozens, ftw)", "mode 2 (dozen 2 + column 3, wait 1, reset 4)"."""
    wait, reset = options[-2:]
    what = [_target(options)]
    if wait:
        what.append(f"wait {wait}")
    if reset:
        what.append(f"reset {reset}")
    return f"{options[0]} ({', '.join(what)})"


def configuration(settings: Mapping[str, Any], options: list[Any]) -> str:
    """Everything a play plays, in one line: the table's amounts, then the option list as the
    strategy reads it (the progression actually used, the wait and the reset), its numbers'
    thousands grouped, for example
    "base unit 0.5 EUR, starting balance 500, goal 50, loss limit 200; mode 1, dozens, ftw;
    progression 1, 1, 2, 3, 5, 8; wait 0; reset none"."""
    s = settings
    progression = options[2] if options[0] == "mode 1" else options[1]
    wait, reset = options[-2:]
    return (
        f"base unit {number_text(s['base_unit'])} {s['currency']}, "
        f"starting balance {number_text(s['initial_balance'])}, "
        f"goal {number_text(s['goal'])}, loss limit {number_text(s['max_loss'])}; {options[0]}, {_target(options)}; "
        f"progression {', '.join(number_text(float(p)) for p in progression)}; wait {grouped(str(wait))}; "
        f"reset {grouped(str(reset)) if reset else 'none'}"
    )


# The record page shows the host's file as the host wrote it; what a person reads of the end is
# said beside it.
RECORD_NOTE = (
    "The host's records.csv as the host wrote it: its amounts as it stores them and, under outcome, "
    "its word for the end. Table Limit there stands for every end other than Won, Tied and Lost, "
    "a stop at the loss limit among them; what ended the play and its net in money are on the "
    "table's page and in its history."
)


def record_page(number: int, csv_text: str, csv_link: str) -> str:
    """The play's records.csv as a page: its header as the table's head, a row per record."""
    rows = list(csv.reader(io.StringIO(csv_text)))
    head, body = (rows[0], rows[1:]) if rows else ([], [])
    cells = "".join(f'<th scope="col">{html.escape(h)}</th>' for h in head)
    lines = "\n".join("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in row) + "</tr>" for row in body)
    title = f"Record of play {number}"
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f'<title>{title}</title>\n<link rel="stylesheet" href="/styles.css">\n</head>\n<body>\n'
        f'<main class="wide">\n<h1>{title}</h1>\n<p id="record_note">{html.escape(RECORD_NOTE)}</p>\n'
        '<div class="table-scroll">\n<table id="record_table">\n'
        f"<thead><tr>{cells}</tr></thead>\n<tbody>\n{lines}\n</tbody>\n</table>\n</div>\n"
        f'<p class="links"><a href="{html.escape(csv_link)}">records.csv</a> <a href="/">Back to the table</a></p>\n'
        "</main>\n</body>\n</html>\n"
    )
