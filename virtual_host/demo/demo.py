"""The main job: Verrow at the virtual table.

1. Patches a fresh copy of the virtual host's page with Verrowpatch.
2. Shows the simulated model's chance of reaching the goal and its best base unit for
   the table's chips, then the exact best base unit of each session's strategy, and says so
   where neither is the base unit that the sessions play.
3. Plays one mode 1 and one mode 2 session on the virtual clock (or at the real pace
   with --live), each after a line with its strategy's exact chance of the goal, chance of a
   loss, expected result, the most a play and a spin can lose, and length, and a line with
   the same simulated (10,000 plays, with what ended them, the lowest balance and the money
   wagered), and says how each play ended: what ended it and its net, then the word it was
   recorded with.  It leaves charts, the simulated balance bands with their numbers, records
   and mail in out/.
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
from plays.words import causes_text, describe, most_loss_text
from Wheelhand import amount_text

ROOT = Path(__file__).resolve().parents[2]

CASINO, TABLE, CURRENCY = "Virtual Casino", "Table 1", "EUR"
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
    the most a play and a spin can lose, the expected loss as a share of the money wagered
    (`wagered`, simulated, where known), what ends its plays and its length, before its play."""
    from verrow_odds import strategy_odds

    try:
        odds = strategy_odds(options, args.base_unit, args.balance, args.goal, args.max_loss, table_max=table_max)
    except ValueError as e:
        return f"no exact odds: {e}"
    start = round(args.balance, 2)
    result = odds.expected_final_balance - start
    stakes = stake_figures(list(options), args.base_unit, table_max)
    most = lowest_final(odds.final_balances, start)["most_loss"]
    edge = f" ({-100 * result / wagered:.2f}% of the {wagered:.2f} {CURRENCY} wagered, simulated)" if wagered else ""
    ends = causes_text(odds.ended_by) if odds.ended_by is not None else "not told apart"
    return (
        f"chance of the goal {odds.won:.2f}%, of a loss {odds.loss:.2f}% (exact, this strategy), "
        f"expected {result:+.2f} {CURRENCY}{edge}, "
        f"{most_loss_text(most, stakes['largest_spin_stake'], stakes['sides'], CURRENCY, 'exact')}; "
        f"ended by: {ends}; about {odds.expected_spins:.0f} spins"
    )


def strategy_best_unit(
    options: Sequence[object], chips: Sequence[float], args: argparse.Namespace, table_max: float
) -> tuple[str, float | None]:
    """The line on the configured strategy's best chip, and that chip (None: none found)."""
    from verrow_odds import strategy_best_base_unit

    try:
        best, chance, _ = strategy_best_base_unit(
            options, chips, args.balance, args.goal, args.max_loss, table_max=table_max
        )
    except ValueError as e:
        return f"no exact best base unit: {e}", None
    if best is None:
        return "no exact best base unit: no chip of the table was solved exactly", None
    return f"best base unit {best:g} at {chance:.2f}% (exact, this strategy)", best


def base_unit_note(base_unit: float, best: Sequence[float | None]) -> str | None:
    """Where no session's best chip is the base unit that the sessions play: a line saying so,
    and whether that base unit is --base-unit's default."""
    if base_unit in best:
        return None
    default = " (--base-unit's default)" if base_unit == parser().get_default("base_unit") else ""
    chips = ", ".join(amount_text(c) for c in best if c is not None)
    return (
        f"The sessions below play at base unit {amount_text(base_unit)}{default}, not at their best chips "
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
    from verrow_odds import estimate_interval, exact_chance

    low, high = estimate_interval(chance)
    try:
        exact = f"exact {exact_chance(*amounts):.2f}%"
    except ValueError as e:
        exact = f"no exact chance: {e}"
    print(
        f"Simulated model (Fibonacci stakes on 1-13): chance to win {amount_text(args.goal)} before losing "
        f"{amount_text(args.max_loss)} from {amount_text(args.balance)} with base unit {amount_text(args.base_unit)}: "
        f"{chance}% estimated "
        f"(95% interval {low:.1f}-{high:.1f}), {exact} ({t_chance * 1e3:.0f} ms for 10000 plays)"
    )
    print(
        "Simulated model: estimating each of the table's chips as a base unit (10000 plays each); "
        "the estimate's own note:"
    )
    (best, best_chance), t_best = timed(
        Verrow.Verrow_Optimal_Base_Unit, CASINO, TABLE, CURRENCY, args.balance, args.goal, args.max_loss, "demo"
    )
    table_chips = Wheelhand.get_base_units(CASINO, TABLE, CURRENCY)
    chips = ", ".join(f"{c:g}" for c in table_chips)
    print(
        f"Simulated model: best base unit among the chips {chips}: {best:g} at {best_chance}% estimated "
        f"({t_best * 1e3:.0f} ms)"
    )
    table_max = Wheelhand.max_bets(CASINO, TABLE)[5]
    best_chips = []
    for options in SESSIONS:
        line, best_chip = strategy_best_unit(options, table_chips, args, table_max)
        print(f"{describe(options)}: {line}")
        best_chips.append(best_chip)
    if (note := base_unit_note(args.base_unit, best_chips)) is not None:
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
        print(f"{session}, base unit {amount_text(args.base_unit)}: {odds_line}")
        print(
            f"{session}, base unit {amount_text(args.base_unit)}: "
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
            f"{session}: {ended}, final balance {record[6]:.2f}, "
            f"table time {record[8]} (played in {played:.2f} s), chart {shown(chart) if chart is not None else 'none'}"
        )
    print(f"Records, balances and mail: {shown(out)}")
    return 0
