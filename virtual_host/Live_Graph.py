"""The host's chart module, virtual edition.

``LiveGraph`` keeps the balance curve that the strategy hands it (the play's own
growing lists, not copies) and at ``run()`` draws it to a PNG with matplotlib's
Agg backend, so no display is needed.
"""

from __future__ import annotations

import os
from typing import Any

# Where run() writes its charts; the demo and the tests point it elsewhere.
OUTPUT_DIR = "out"

# The chart of the most recent play, for callers that want its file.
last_graph: "LiveGraph | None" = None


class LiveGraph:
    def __init__(self, caption: str, name: str, icon_path: str, starting_balance: Any) -> None:
        global last_graph
        self.caption = caption
        self.name = name
        self.icon_path = icon_path
        self.starting_balance = starting_balance
        self.xs: list = [0]
        self.ys: list = [starting_balance]
        self.bets: list = []
        self.updates = 0
        self.keep_alive_calls = 0
        self.output_path: str | None = None
        last_graph = self

    def update_graph(self, name: str, xs: list, ys: list, bet: Any) -> None:
        self.name = name
        self.xs = xs
        self.ys = ys
        self.bets.append(bet)
        self.updates += 1

    def keep_alive(self) -> None:
        self.keep_alive_calls += 1

    def run(self) -> str:
        from matplotlib.figure import Figure

        os.makedirs(OUTPUT_DIR, exist_ok=True)
        fig = Figure(figsize=(8, 4.5), dpi=100)
        ax = fig.add_subplot(1, 1, 1)
        ax.plot(self.xs, [float(y) for y in self.ys], color="#1f6f3f", linewidth=1.4, label="balance")
        ax.axhline(float(self.starting_balance), color="#888888", linewidth=0.8, linestyle="--", label="start")
        ax.set_title(f"{self.caption}: {self.name}")
        ax.set_xlabel("spin")
        ax.set_ylabel("balance")
        ax.legend(loc="best")
        ax.grid(True, alpha=0.3)
        index = 1
        while True:
            path = os.path.join(OUTPUT_DIR, f"{self.name}_chart_{index}.png")
            if not os.path.exists(path):
                break
            index += 1
        fig.savefig(path)
        self.output_path = path
        return path
