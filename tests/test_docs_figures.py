"""The figures that the docs quote, computed again: the docs' `pycon` examples run as doctests,
the demo's output quoted in docs/design.md is what the demo prints (times aside), and each figure
written into the docs' prose is the one the code gives now. A stale figure fails here with the
text the docs should say."""

from __future__ import annotations

import doctest
import functools
import re
import subprocess
from collections.abc import Callable
from dataclasses import dataclass

import pytest

from support.interpreters import DEMO as DEMO_COMMAND
from support.interpreters import ROOT, host_env
from verrow_odds import exact_chance, exact_optimal_base_unit, strategy_best_base_unit, strategy_odds

DOCS = ROOT / "docs"
DEMO = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4]
CHIPS = [0.1, 0.5, 1, 2, 5, 10, 25, 100]  # the virtual table's


def prose(name: str) -> str:
    """A doc's text with its line breaks and runs of blanks read as one blank, as a reader reads it."""
    return " ".join((DOCS / name).read_text(encoding="utf-8").split())


def fenced(name: str, language: str) -> list[str]:
    return re.findall(rf"^```{language}\n(.*?)^```$", (DOCS / name).read_text(encoding="utf-8"), re.M | re.S)


def fenced_in_place(name: str, language: str) -> str:
    """A doc with every line outside its `language` blocks blanked: the blocks stay on their own
    lines, so that a failure names the doc's line."""
    inside, kept = False, []
    for line in (DOCS / name).read_text(encoding="utf-8").splitlines():
        opens, closes = line == f"```{language}", inside and line == "```"
        kept.append(line if inside and not closes else "")
        inside = (inside or opens) and not closes
    return "\n".join(kept) + "\n"


@pytest.mark.parametrize("name", ["odds.md"])
def test_the_docs_examples_answer_what_they_show(name):
    assert fenced(name, "pycon"), f"{name} has no pycon examples"
    # the blocks of one doc share their names, as a reader's session would
    test = doctest.DocTestParser().get_doctest(fenced_in_place(name, "pycon"), {}, name, str(DOCS / name), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    out: list[str] = []
    result = runner.run(test, out=out.append)
    assert result.attempted > 0 and result.failed == 0, "".join(out)


def test_the_demo_prints_what_the_design_doc_quotes(tmp_path):
    (quoted,) = (block.splitlines() for block in fenced("design.md", "console"))
    r = subprocess.run(
        [*DEMO_COMMAND, "--out", str(tmp_path / "out")],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=tmp_path,
        env=host_env(),
    )
    assert r.returncode == 0, r.stderr

    def timeless(line: str) -> str:  # how long a step took varies from run to run; all else is the demo's
        line = re.sub(r"\(played in [\d.]+ s\)", "(played in T)", line)
        line = re.sub(r"\b[\d,]+ ms\b", "T", line)
        return re.sub(r"\S*(out[/\\])", r"\1", line)  # the output folder, wherever it is

    assert [timeless(line) for line in r.stdout.splitlines()] == [timeless(line) for line in quoted]


def pct(x: float) -> str:
    return f"{x:.2f}%"


def money(x: float) -> str:
    return f"{x:+.2f} EUR".replace("+", "")


def best(name: str, chip: object, chance: float) -> dict[str, object]:
    return {name: chip, name + "c": pct(chance)}


def odds(options, *amounts, **kw):
    return strategy_odds(options, *(amounts or (0.5, 500, 50, 200)), **{"table_max": 1000, **kw})


@functools.cache
def page_defaults_chips() -> dict[str, object]:
    """The best chip of the page's mode 2 defaults (Fibonacci to 21, ftw, no wait, no reset)."""
    chip, chance, chances = strategy_best_base_unit(
        ["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], CHIPS, 500, 50, 200, table_max=1000
    )
    won = {k: o.won for k, o in chances if o is not None}
    return {**best("b", chip, chance), "half": pct(won[0.5]), "tenth": pct(won[0.1])}


def least(name: str, options: list[object]) -> dict[str, object]:
    """The chip of the smallest expected loss of `options` at the demo's amounts, and its expected result."""
    from verrow_odds import least_loss_chip, strategy_sweeps

    chip = least_loss_chip(strategy_sweeps(options, 0.5, CHIPS, 500, 50, 200, table_max=1000).chips)
    assert chip is not None and chip.odds is not None
    return {name: chip.chip, name + "r": money(chip.odds.expected_final_balance - 500)}


def demo_mode1_criteria() -> dict[str, object]:
    from verrow_odds import least_loss_chip, strategy_sweeps

    chips = strategy_sweeps(DEMO[0], 0.5, CHIPS, 500, 50, 200, table_max=1000).chips
    chip, chance, _ = strategy_best_base_unit(DEMO[0], CHIPS, 500, 50, 200, table_max=1000)
    least = least_loss_chip(chips)
    assert least is not None and least.odds is not None
    result = {c.chip: c.odds.expected_final_balance - 500 for c in chips if c.odds is not None}
    return {
        **best("b", chip, chance),
        "br": money(result[chip]),
        "l": least.chip,
        "lr": money(result[least.chip]),
        "lc": pct(least.odds.won),
    }


WORDS = dict(enumerate(["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]))


def limits() -> dict[str, object]:
    """The solvers' bounds and the estimate workers' memory cap, from their one home."""
    import verrow_odds
    from plays.estimate_workers import MEMORY_CAP

    solvers = verrow_odds.sweeps.SOLVERS
    return {
        "cost": f"{verrow_odds.MAX_COST:.0e}".replace("e+0", "e").replace("e+", "e"),
        "memory": f"{verrow_odds.MAX_MEMORY / 1e9:g}",
        "states": verrow_odds.MAX_STATES,
        "work": verrow_odds.MAX_WORK,
        "solvers": solvers,
        "solvers_word": WORDS[solvers],
        "shares_word": WORDS[round(MEMORY_CAP / verrow_odds.MAX_MEMORY)],
        "cap": f"{MEMORY_CAP / 1e6:,.0f}",
    }


@dataclass
class Quote:
    doc: str
    text: str  # the sentence as the doc has it, with {names} for the figures
    figures: Callable[[], dict[str, object]]

    def __str__(self) -> str:
        return f"{self.doc}: {self.text[:50]}"


QUOTES = [
    # the limits where the docs name them, as their one home in the code sets them
    Quote(
        "odds.md",
        "estimated above `MAX_COST` ({cost} steps, up to about three seconds), or whose stretches would keep more "
        "than `MAX_MEMORY` ({memory} GB,",
        limits,
    ),
    Quote("odds.md", "`MAX_STATES` ({states:,}) states and `MAX_WORK` ({work:,}) states times band", limits),
    Quote(
        "odds.md",
        "The figures solved by themselves go `SOLVERS` ({solvers}, `verrow_odds.sweeps.SOLVERS`) at a time",
        limits,
    ),
    Quote("odds.md", "Each chain keeps at most `MAX_MEMORY`, so the sweeps keep at most {solvers_word} times", limits),
    Quote(
        "page_server.md",
        "its imports took plus {cap} MB, {shares_word} times the exact solver's bound for one chain "
        "(`verrow_odds.MAX_MEMORY`, {memory} GB: the sweeps solve {solvers_word} chains at once, and one more share",
        limits,
    ),
    Quote("page_server.md", "memory than an estimate may take ({cap} MB)", limits),
    Quote(
        "odds.md",
        "the demo's mode 1 session has {m1:,} states, its mode 2 session {m2:,}",
        lambda: {"m1": odds(DEMO[0]).states, "m2": odds(DEMO[1]).states},
    ),
    Quote(
        "odds.md",
        "goal 0.1 and loss limit 0.1, the floor 0.4 - 0.1 is 0.30000000000000004, which the stake test 0.4 - 0.1 "
        'reaches, and the rounded balance 0.3 after a miss is below it: that play is "Lost" {lost} of the time',
        lambda: {"lost": pct(strategy_odds(["mode 1", "dozens", [1], "ftw", 0, 0], 0.1, 0.4, 0.1, 0.1).lost)},
    ),
    Quote(
        "odds.md",
        "The demo's mode 1 session: {won} and an expected {result} with any wait, about {spins0:,.0f} spins without "
        "one and {spins3:,.0f} with a wait of 3. In mode 2 the two sides share one balance, and waiting takes them "
        "out of step: wait 1 gives {m2w1}, wait 0 {m2w0}.",
        lambda: {
            "won": pct(odds(DEMO[0]).won),
            "result": money(odds(DEMO[0]).expected_final_balance - 500),
            "spins0": odds(DEMO[0]).expected_spins,
            "spins3": odds([*DEMO[0][:4], 3, 0]).expected_spins,
            "m2w1": pct(odds(DEMO[1]).won),
            "m2w0": pct(odds([*DEMO[1][:3], 0, 4]).won),
        },
    ),
    Quote(
        "odds.md",
        "mode 1 (dozens, ftw) {m1}, expected {m1r}, about {m1s:,.0f} spins, the chip of the highest chance {b1:g} at "
        "{b1c} (0.1 gives {m1small}), the chip of the smallest expected loss {l1:g} ({l1r}); mode 2 (d2c3, wait 1, "
        "reset 4) {m2}, expected {m2r}, about {m2s:,.0f} spins, the chip of the highest chance {b2:g} at {b2c}, the "
        "chip of the smallest expected loss {l2:g} ({l2r}). The simulated model says {model} for the chip 0.5 and, of "
        "the highest chance, {mb:g} ({mbc}).",
        lambda: {
            "m1": pct(odds(DEMO[0]).won),
            "m1r": money(odds(DEMO[0]).expected_final_balance - 500),
            "m1s": odds(DEMO[0]).expected_spins,
            "m1small": pct(odds(DEMO[0], 0.1, 500, 50, 200).won),
            "m2": pct(odds(DEMO[1]).won),
            "m2r": money(odds(DEMO[1]).expected_final_balance - 500),
            "m2s": odds(DEMO[1]).expected_spins,
            **best("b1", *strategy_best_base_unit(DEMO[0], CHIPS, 500, 50, 200, table_max=1000)[:2]),
            **best("b2", *strategy_best_base_unit(DEMO[1], CHIPS, 500, 50, 200, table_max=1000)[:2]),
            **least("l1", DEMO[0]),
            **least("l2", DEMO[1]),
            "model": pct(exact_chance(0.5, 500, 50, 200)),
            **best("mb", *exact_optimal_base_unit(CHIPS, 500, 50, 200)),
        },
    ),
    Quote(
        "odds.md",
        "With the page's mode 2 defaults at 500/50/200 every chip now answers (0.1 was marked before) and {b:g} is "
        "best at {bc} (",
        page_defaults_chips,
    ),
    Quote("odds.md", "for the eight chips; 0.5 answers {half}, 0.1 {tenth})", page_defaults_chips),
    Quote(
        "odds.md",
        "| doubling to 64, 1/1,000/100/500 | {d64} |",  # the simulation's speed table: the exact column
        lambda: {"d64": pct(strategy_odds(["mode 2", [1, 2, 4, 8, 16, 32, 64], "ftw", 0, 0], 1, 1000, 100, 500).won)},
    ),
    Quote(
        "odds.md",
        "at the demo's mode 1 (500/50/200) chip {b:g} has the highest chance ({bc}, expected {br}) and chip {l:g} "
        "the smallest expected loss ({lr} at {lc})",
        demo_mode1_criteria,
    ),
    Quote(
        "page.md",
        "which are often different chips (at the demo's mode 1 settings, {b:g} and {l:g})",
        demo_mode1_criteria,
    ),
    Quote(
        "../README.md",
        "they are often different chips (at the demo's mode 1 settings, {b:g} and {l:g})",
        demo_mode1_criteria,
    ),
]


@pytest.mark.parametrize("quote", QUOTES, ids=str)
def test_each_figure_the_docs_quote_is_the_codes(quote):
    expected = quote.text.format(**quote.figures())
    assert expected in prose(quote.doc), f"{quote.doc} should say: {expected}"


def test_the_readmes_api_table_names_every_public_name():
    import verrow_odds

    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    rows = [line for line in readme.splitlines() if line.startswith("| `")]
    named = {name for row in rows for name in re.findall(r"`verrow_odds\.(\w+)", row.split(" | ")[0])}
    assert set(verrow_odds.__all__) <= named, sorted(set(verrow_odds.__all__) - named)
    assert named <= set(verrow_odds.__all__), sorted(named - set(verrow_odds.__all__))
    # every function's row says what it raises
    for row in rows:
        name, *_, raises = row.strip("|").split(" | ")
        if "(" in name:
            assert raises.strip(), f"{name}: the table does not say what it raises"
