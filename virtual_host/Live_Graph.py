"""The host's chart module, virtual edition.

``LiveGraph`` keeps the balance curve that the strategy hands it (the play's own
growing lists, not copies) and at ``run()`` draws it to a PNG with matplotlib's
Agg backend, so no display is needed.

The chart also shows what the host itself knows of the play: the settings it
started the play with (``session``: its description, goal and loss limit, drawn
as lines around the starting balance) and the play's record, once the strategy
has handed it to ``Wheelhand.save_data`` (outcome, final balance, table time).
"""

from __future__ import annotations

import os
import textwrap
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import Wheelhand

if TYPE_CHECKING:  # matplotlib is imported when a chart is first drawn
    from matplotlib.figure import Figure

# Where run() writes its charts; the demo and the tests point it elsewhere.
OUTPUT_DIR = "out"

# The chart of the most recent play, for callers that want its file.
last_graph: LiveGraph | None = None


@dataclass
class Session:
    """The settings the host starts a play with, as its chart shows them."""

    description: str  # for example "mode 1 (dozens, ftw)"
    goal: Any = None  # the amount to win, above the starting balance
    max_loss: Any = None  # the amount that may be lost, below it
    currency: str | None = None


# The play the host is starting: set it before calling the strategy; each chart
# takes the session that is set when the strategy opens it.
session: Session | None = None

OUTCOME_COLOURS = {"Won": "#1f6f3f", "Lost": "#b22222", "Tied": "#666666", "Table Limit": "#d07a00"}
TITLE_WIDTH = 80  # characters of the title that the chart's 800 pixels hold in its font


class LiveGraph:
    def __init__(self, caption: str, name: str, icon_path: str, starting_balance: Any) -> None:
        global last_graph
        self.caption = caption
        self.name = name
        self.icon_path = icon_path
        self.starting_balance = starting_balance
        self.xs: list[int] = [0]  # spins
        self.ys: list[Any] = [starting_balance]  # balances, as the strategy gives them
        self.bets: list[Any] = []
        self.updates = 0
        self.keep_alive_calls = 0
        self.output_path: str | None = None
        self.session = session
        self._records_before = len(Wheelhand.saved_records)
        last_graph = self

    def update_graph(self, name: str, xs: list[int], ys: list[Any], bet: Any) -> None:
        self.name = name
        self.xs = xs
        self.ys = ys
        self.bets.append(bet)
        self.updates += 1

    def keep_alive(self) -> None:
        self.keep_alive_calls += 1

    def record(self) -> Sequence[Any] | None:
        """The record the strategy saved since this chart opened, if any."""
        records = Wheelhand.saved_records
        return records[-1] if len(records) > self._records_before else None

    def ending(self, with_spins: bool = True) -> str | None:
        """The play's end in words, once its record is saved: what ended it and its net, the
        recorded word following as such ("Stopped at the loss limit: lost 3.00 EUR (recorded
        as Table Limit)")."""
        record = self.record()
        if record is None:
            return None
        currency = self.session.currency if self.session is not None and self.session.currency else ""
        return Wheelhand.end_of(
            Wheelhand.last_table,
            record[4],
            record[5],
            record[6],
            str(record[7]),
            currency,
            self.xs[-1] if with_spins else None,
        )

    def title(self) -> str:
        head = f"{self.caption}: {self.name}"
        if self.session is not None:
            head += f", {self.session.description}"
        record = self.record()
        if record is None:
            return head
        # the play, its end, its final balance and time: a line each (draw() wraps a long one)
        currency = f" {self.session.currency}" if self.session is not None and self.session.currency else ""
        return (
            f"{head}\n{self.ending()}\nfinal balance {Wheelhand.money_text(float(record[6]))}{currency}, "
            f"table time {Wheelhand.clock_duration_text(str(record[8]))}"
        )

    def lines(self) -> list[tuple[str, float, str, str]]:
        """The chart's level lines: (label, balance, colour, style): the start, and the goal
        and the loss limit of the session when it gives them."""
        start = float(self.starting_balance)
        # the goal and the floor are sums: their labels in cents, as the play's money is; every
        # digit typed, the thousands grouped
        lines = [(f"start {Wheelhand.number_text(start)}", start, "#888888", "--")]
        if self.session is not None and self.session.goal is not None:
            goal = start + float(self.session.goal)
            lines.append((f"goal {Wheelhand.number_text(round(goal, 2))}", goal, "#1f6f3f", ":"))
        if self.session is not None and self.session.max_loss is not None:
            floor = start - float(self.session.max_loss)
            lines.append((f"loss limit {Wheelhand.number_text(round(floor, 2))}", floor, "#b22222", ":"))
        return lines

    def y_label(self) -> str:
        currency = self.session.currency if self.session is not None else None
        return f"balance ({currency})" if currency else "balance"

    def draw(self) -> Figure:
        """The chart as a matplotlib Figure: the balance, the session's lines and the outcome."""
        from matplotlib.figure import Figure

        fig = Figure(figsize=(8, 4.5), dpi=100, layout="constrained")
        ax = fig.add_subplot(1, 1, 1)
        ax.plot(self.xs, [float(y) for y in self.ys], color="#1f4f7f", linewidth=1.4, label="balance")
        for label, level, colour, style in self.lines():
            ax.axhline(level, color=colour, linewidth=0.8 if style == "--" else 1.0, linestyle=style, label=label)
        record = self.record()
        if record is not None:
            ax.plot(
                [self.xs[-1]],
                [float(self.ys[-1])],
                marker="o",
                linestyle="none",
                color=OUTCOME_COLOURS.get(record[7], "#000000"),
                label=f"end: {self.ending(with_spins=False)}",
            )
        # names (casino, table, currency) are drawn as typed: "$" is no formula markup here
        # each line wrapped to what the chart's width holds (a long session or end would be cut off)
        title = "\n".join(textwrap.fill(line, TITLE_WIDTH) for line in self.title().split("\n"))
        ax.set_title(title, parse_math=False)
        ax.set_xlabel("spin")
        ax.set_ylabel(self.y_label(), parse_math=False)
        for text in ax.legend(loc="best").get_texts():
            text.set_parse_math(False)
        ax.grid(True, alpha=0.3)
        return fig

    def run(self) -> str:
        fig = self.draw()
        index = 1
        while os.path.lexists(path := os.path.join(OUTPUT_DIR, f"{self.name}_chart_{index}.png")):
            index += 1
        # the picture's words also as the PNG's text, for readers that cannot see it; no
        # library version in it
        with Wheelhand.open_out(path, Wheelhand.NEW, OUTPUT_DIR) as f:
            fig.savefig(
                f,
                format="png",
                metadata={
                    "Title": self.title(),
                    "Description": "; ".join([f"x: spin, y: {self.y_label()}", *(label for label, *_ in self.lines())]),
                    "Software": None,
                },
            )
        self.output_path = path
        return path
