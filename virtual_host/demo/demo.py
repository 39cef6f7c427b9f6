"""The main job: Verrow at the virtual table.

1. Patches a fresh copy of the virtual host's page with Verrowpatch.
2. Shows the host's fixed model (the Verrow_* estimates: Fibonacci stakes on 1-13, simulated)
   for the table: its chance of reaching the goal and its base unit of the highest chance
   among the table's chips, each beside its exact figure; then, exactly, the chips of each
   session's own strategy: the one of the highest chance and the one of the smallest expected
   loss, and says so where the base unit that the sessions play is none of them.
3. Plays one mode 1 and one mode 2 session on the virtual clock (or at the real pace
   with --live), each after a line with its strategy's exact chance of the goal, chance of a
   loss, expected result, the most a play and a spin can lose, and length, and a line with
   the same simulated (10,000 plays, with what ended them, the lowest balance and the money
   wagered), and says how each play ended: what ended it and its net, then the word it was
   recorded with.  It leaves charts, the simulated balance bands with their numbers, records
   and mail in out/.

Every number it prints has its thousands grouped, money to the cent, and lengths of table time
are written as the page writes them ("4 h 21 min 47 s").
"""

from __future__ import annotations

import argparse
import os
import random
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import Live_Graph
import Wheelhand
from demo import simulated
from host import out_folder, virtual_clock
from plays.estimates import lowest_final, stake_figures
from plays.settings import BadSettings, table_settings
from plays.words import (
    causes_text,
    describe,
    most_loss_text,
    signed_money_text,
    spins_text,
    wagered_share_text,
)
from Wheelhand import clock_duration_text, money_text, number_text

ROOT = Path(__file__).resolve().parents[2]

CASINO, TABLE, CURRENCY = "Virtual Casino", "Table 1", "EUR"
MODEL = "The host's fixed model"  # what the Verrow_* estimates describe, whatever the sessions play
SESSIONS = [  # option lists, as process_verrow_data gives them
    ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0],
    ["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4],
]


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="./run demo", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    p.add_argument(
        "--seed", type=int, default=2026, help="seed of the wheel and of the estimates (default: %(default)s)"
    )
    p.add_argument(
        "--base-unit", type=float, default=0.5, help="stake unit, one of the table's chips (default: %(default)s)"
    )
    p.add_argument("--balance", type=float, default=500.0, help="starting balance (default: %(default)s)")
    p.add_argument("--goal", type=float, default=50.0, help="amount to win (default: %(default)s)")
    p.add_argument("--max-loss", type=float, default=200.0, help="amount that may be lost (default: %(default)s)")
    p.add_argument(
        "--live",
        action="store_true",
        help="play at the table's real pace (30 s a spin) instead of on the virtual clock (default: %(default)s)",
    )
    p.add_argument(
        "--out",
        default=str(ROOT / "out"),
        help="folder for charts, records and mail; an earlier run's files there are replaced, "
        "nothing else is touched (default: %(default)s)",
    )
    return p


# The table's settings as the page names them, and the demo's option for each amount.
OPTIONS = {"base unit": "--base-unit", "starting balance": "--balance", "goal": "--goal", "loss limit": "--max-loss"}


def parse_args(argv: Sequence[str] | None = None) -> argparse.Namespace:
    """The options, with the amounts checked by the page's own rules (plays.settings): what no
    sound play starts from is refused with its option named."""
    p = parser()
    args = p.parse_args(argv)
    values = {
        "casino": CASINO,
        "table": TABLE,
        "currency": CURRENCY,
        "base_unit": args.base_unit,
        "initial_balance": args.balance,
        "goal": args.goal,
        "max_loss": args.max_loss,
    }
    try:
        table_settings(values)
    except BadSettings as e:
        p.error(f"argument {OPTIONS[e.field]}: {str(e).split(': ', 1)[1]}")
    return args


def shown(path: str | os.PathLike[str]) -> str:
    """A path as the user wants to read it: relative below the current folder, else absolute."""
    resolved = Path(path).resolve()
    return str(resolved.relative_to(Path.cwd())) if resolved.is_relative_to(Path.cwd()) else str(resolved)


def timed[**P, R](fn: Callable[P, R], *args: P.args, **kwargs: P.kwargs) -> tuple[R, float]:
    t0 = time.perf_counter()
    result = fn(*args, **kwargs)
    return result, time.perf_counter() - t0


def strategy_odds_text(
    options: Sequence[object], args: argparse.Namespace, table_max: float, wagered: float | None = None
) -> str:
    """The configured strategy's exact chance of the goal and of a loss, its expected result,
    the expected loss as a share of the money wagered (`wagered`, simulated, where known), the
    most a play and a spin can lose, what ends its plays and its length, before its play."""
    from verrow_odds import strategy_odds

    try:
        odds = strategy_odds(options, args.base_unit, args.balance, args.goal, args.max_loss, table_max=table_max)
    except ValueError as e:
        return f"no exact odds: {e}"
    start = round(args.balance, 2)
    result = odds.expected_final_balance - start
    stakes = stake_figures(list(options), args.base_unit, table_max)
    most = lowest_final(odds.final_balances, start)["most_loss"]
    edge = (
        f", {wagered_share_text(result, wagered, CURRENCY)} (the total wagered simulated, {simulated.PLAYS:,} plays)"
        if wagered
        else ""
    )
    ends = causes_text(odds.ended_by, 2) if odds.ended_by is not None else "not told apart"
    return (
        f"exact (this strategy): chance of the goal {odds.won:.2f}%, of a loss {odds.loss:.2f}%; "
        f"expected result {signed_money_text(result)} {CURRENCY} a play{edge}; "
        f"{most_loss_text(most, stakes['largest_spin_stake'], stakes['sides'], CURRENCY, 'exact')}; "
        f"ended by: {ends}; about {spins_text(odds.expected_spins)}"
    )


def strategy_chips(
    options: Sequence[object], chips: Sequence[float], args: argparse.Namespace, table_max: float
) -> tuple[str, list[float]]:
    """The line on the configured strategy's chips, each named by its criterion: the one of the
    highest chance to reach the goal and the one of the smallest expected loss (the rules of
    verrow_odds.best_chip and least_loss_chip, as the page names them); and those chips."""
    from verrow_odds import ChipOdds, StrategyOdds, least_loss_chip, strategy_best_base_unit

    try:
        best, chance, chances = strategy_best_base_unit(
            options, chips, args.balance, args.goal, args.max_loss, table_max=table_max
        )
    except ValueError as e:
        return f"no exact chips: {e}", []
    if best is None:
        return "no exact chips: no chip of the table was solved exactly", []
    # a chip without odds (None: ruled out; ChainTooLarge: beyond the bound) takes no part in the
    # smallest loss, as in the page's sweeps
    least = least_loss_chip([ChipOdds(c, "ok", None, o if isinstance(o, StrategyOdds) else None) for c, o in chances])
    assert least is not None and least.odds is not None  # the chip of the highest chance has odds
    loss = least.odds.expected_final_balance - round(args.balance, 2)
    return (
        f"exact (this strategy): base unit of the highest chance {number_text(best)} ({chance:.2f}% to reach the "
        f"goal), of the smallest expected loss {number_text(least.chip)} "
        f"(expected result {signed_money_text(loss)} {CURRENCY} a play)",
        [best, least.chip],
    )


def base_unit_note(base_unit: float, named: Sequence[float]) -> str | None:
    """Where the base unit that the sessions play is none of the chips named for them (`named`):
    a line saying so, and whether that base unit is --base-unit's default."""
    if not named or base_unit in named:
        return None
    default = " (--base-unit's default)" if base_unit == parser().get_default("base_unit") else ""
    chips = ", ".join(number_text(c) for c in sorted(set(named)))
    return (
        f"The sessions below play at base unit {number_text(base_unit)}{default}, none of their own chips named above "
        f"({chips}): --base-unit sets it"
    )


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_args(argv)
    out = Path(args.out)
    try:
        out_folder.clear(out, out_folder.DEMO_FILES)
    except out_folder.NotAFolder as e:
        parser().error(f"argument --out: {e}")
    Wheelhand.OUTPUT_DIR = str(out)
    Live_Graph.OUTPUT_DIR = str(out)

    import Verrow

    page = out_folder.patch_page(out)
    print(f"Host page patched: {shown(page)}")

    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    Wheelhand.open_table(CASINO, TABLE, seed=args.seed)
    random.seed(args.seed)
    chance, t_chance = timed(Verrow.Verrow_Percentage, *amounts, "demo", True)
    from verrow_odds import estimate_interval, exact_chance, exact_optimal_base_unit

    low, high = estimate_interval(chance)
    try:
        exact = f"exactly {exact_chance(*amounts):.2f}%"
    except ValueError as e:
        exact = f"no exact chance: {e}"
    plays = f"{simulated.PLAYS:,}"
    print(
        f"{MODEL} (Verrow_Percentage: Fibonacci stakes on the numbers 1-13, not the sessions' strategies): "
        f"chance to win {number_text(args.goal)} before losing {number_text(args.max_loss)} from "
        f"{number_text(args.balance)} with base unit {number_text(args.base_unit)}: {chance:.2f}% (simulated, "
        f"{plays} plays, 95% interval {low:.2f}% to {high:.2f}%; estimated in {t_chance * 1e3:,.0f} ms), {exact}"
    )
    # Verrow_Optimal_Base_Unit prints its own line before its first estimate, however short the
    # estimates turn out: the demo's line before it says whose it is, the one after it what it found.
    print(
        f"{MODEL} (Verrow_Optimal_Base_Unit): each of the table's chips as the base unit, {plays} simulated "
        "plays each; the function's own line follows, which it prints before it starts, however short the "
        "estimate:"
    )
    (best, best_chance), t_best = timed(
        Verrow.Verrow_Optimal_Base_Unit, CASINO, TABLE, CURRENCY, args.balance, args.goal, args.max_loss, "demo"
    )
    table_chips = Wheelhand.get_base_units(CASINO, TABLE, CURRENCY)
    chips = ", ".join(number_text(c) for c in table_chips)
    best_low, best_high = estimate_interval(best_chance)
    try:
        exact_best, exact_best_chance = exact_optimal_base_unit(table_chips, args.balance, args.goal, args.max_loss)
        exact = f"exactly {number_text(exact_best)} at {exact_best_chance:.2f}%"
    except ValueError as e:
        exact = f"no exact chance: {e}"
    print(
        f"{MODEL}: base unit of the highest chance among the chips {chips}: {number_text(best)} at "
        f"{best_chance:.2f}% (simulated, 95% interval {best_low:.2f}% to {best_high:.2f}%; the {len(table_chips)} "
        f"chips estimated in {t_best * 1e3:,.0f} ms), {exact}"
    )
    table_max = Wheelhand.max_bets(CASINO, TABLE)[5]
    named: list[float] = []
    for options in SESSIONS:
        line, session_chips = strategy_chips(options, table_chips, args, table_max)
        print(f"{describe(options)}, {line}")
        named += session_chips
    if (note := base_unit_note(args.base_unit, named)) is not None:
        print(note)

    clock = time if args.live else virtual_clock
    Verrow.time = clock
    for options in SESSIONS:
        session = describe(options)
        table = Wheelhand.open_table(
            CASINO, TABLE, seed=args.seed, clock=clock, balance_cents=round(args.balance * 100), max_loss=args.max_loss
        )
        sim = simulated.simulate(options, amounts, table_max, args.seed)
        wagered = None if isinstance(sim, str) else sim.mean_wagered
        odds_line = strategy_odds_text(options, args, table_max, wagered)
        print(f"{session}, base unit {number_text(args.base_unit)}, {odds_line}")
        print(
            f"{session}, base unit {number_text(args.base_unit)}, "
            f"{simulated.line(sim, args.balance, CURRENCY, stake_figures(list(options), args.base_unit, table_max))}"
        )
        if not isinstance(sim, str):
            bands, numbers = simulated.write_bands(sim, session, CURRENCY, SESSIONS.index(options) + 1)
            print(f"{session}: simulated balance bands {shown(bands)}, their numbers {shown(numbers)}")
        Live_Graph.session = Live_Graph.Session(session, args.goal, args.max_loss, CURRENCY)
        t0 = time.perf_counter()
        Verrow.Verrow_Strategy(
            CASINO,
            TABLE,
            CURRENCY,
            args.base_unit,
            args.balance,
            args.goal,
            args.max_loss,
            options,
            "player@example.org",
            "demo",
            True,
        )
        played = time.perf_counter() - t0
        # The play's own figures, as its record, chart and mail give them: spins and table time
        # count from the strategy's start, after it has read the table's latest results.
        record = Wheelhand.saved_records[-1]
        spins = Wheelhand.saved_balances[-2][-1]
        graph = Live_Graph.last_graph
        chart = graph.output_path if graph is not None else None
        ended = Wheelhand.end_of(table, record[4], record[5], record[6], record[7], CURRENCY, int(spins))
        print(
            f"{session}: {ended}, final balance {money_text(record[6])} {CURRENCY}, "
            f"table time {clock_duration_text(record[8])} (played in {played:.2f} s), "
            f"chart {shown(chart) if chart is not None else 'none'}"
        )
    print(f"Records, balances and mail: {shown(out)}")
    return 0
