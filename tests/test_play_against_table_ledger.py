"""Plays at the virtual table: the strategy's balance against the table's own chip ledger."""

from __future__ import annotations

import csv
import email
import email.policy
import json
import re
import subprocess
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pytest

import Live_Graph
import Wheelhand
from demo import demo
from host import out_folder
from support.interpreters import DEMO, host_env
from verrow_odds import (
    best_chip,
    exact_optimal_base_unit,
    least_loss_chip,
    strategy_odds,
    strategy_simulation,
    strategy_sweeps,
)

OPTIONS = [
    ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0],
    ["mode 1", "columns", [1, 2, 3], "second", 2, 4],
    ["mode 1", "dozens", [1, 1, 2, 3, 5, 8, 13, 21], "third", 0, 3],
    ["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 0, 0],
    ["mode 2", [1, 2, 4], "d2c3", 1, 2],
    ["mode 2", [0.2, 1, 1.4], "d1c1", 0, 0],
]


@pytest.mark.parametrize(
    "options", OPTIONS, ids=lambda o: "-".join(map(str, o[:1] + o[2:4] if o[0] == "mode 2" else o[:2] + o[3:4]))
)
@pytest.mark.parametrize("seed", [1, 7, 2026])
def test_final_balance_equals_the_ledger(verrow, table_out, options, seed):
    table = Wheelhand.open_table("Virtual Casino", "Table 1", seed=seed, balance_cents=50_000, max_loss=200)
    verrow.Verrow_Strategy(
        "Virtual Casino", "Table 1", "EUR", 0.5, 500, 40, 200, options, "player@example.org", "v1", True
    )
    record = Wheelhand.saved_records[-1]
    final = record[6]
    assert round(final, 2) == table.balance_cents / 100
    assert table.layout == []  # nothing left on the table
    outcome = record[7]
    assert outcome in ("Won", "Lost", "Tied", "Table Limit")
    if outcome == "Won":
        assert final >= 540
    assert table.spins_played > 0

    spins, balances = Wheelhand.saved_balances[-2:]
    assert len(spins) == len(balances) and balances[-1] == final
    mail = email.message_from_bytes(Path(Wheelhand.sent_mails[-1]).read_bytes(), policy=email.policy.default)
    assert mail["To"] == "player@example.org" and mail["From"] == "support@verrow.example"
    # the mail leads with what ended the play and its net; the recorded word follows as such
    cause = Wheelhand.end_cause(table, 500, 40, final)
    assert cause == {"Won": "goal", "Table Limit": "room", "Tied": "room", "Lost": "closing_check"}[outcome]
    heading = Wheelhand.END_HEADINGS[cause]
    net = round(final - 500, 2)
    said = "even" if net == 0 else f"{'won' if net > 0 else 'lost'} {abs(net):.2f} EUR"
    assert mail["Subject"].endswith(f": {heading}, {said}")
    body = mail.get_content()
    assert body.startswith(f"{heading}: {said} (recorded as {outcome})\n") and f"Recorded outcome: {outcome}\n" in body
    chart = Live_Graph.last_graph.output_path
    assert chart and Path(chart).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    lines = (table_out / "balances.jsonl").read_text().splitlines()
    assert json.loads(lines[-1])["balances"][-1] == pytest.approx(final)


def test_table_rejects_what_a_real_table_would(verrow, table_out):
    table = Wheelhand.open_table("C", "T", seed=3, max_bets=(1, 1, 1, 1, 1, 2, 5))
    Wheelhand.click_at_base_unit("C", "T", "EUR", 1, 0, 0, "v")
    Wheelhand.click_on_twelve("C", "T", 1)
    Wheelhand.click_on_twelve("C", "T", 1)
    with pytest.raises(ValueError, match="maximum"):
        Wheelhand.click_on_twelve("C", "T", 1)
    with pytest.raises(ValueError):
        Wheelhand.click_at_base_unit("C", "T", "EUR", 3, 0, 0, "v")
    assert Wheelhand.find_best_combination("C", "T", "EUR", 3.7, "v") == {2: 1, 1: 1, 0.5: 1, 0.1: 2}
    with pytest.raises(ValueError):
        Wheelhand.find_best_combination("C", "T", "EUR", 0.05, "v")
    Wheelhand.click_at_undo("C", "T", 0, 0)
    assert table.balance_cents == 100_000 - 100


def test_a_closed_table_takes_the_stake_whose_window_was_open_and_no_later_one(verrow, table_out):
    # Stop closes the table between a play's limit test and its clicks: the clicks of that window
    # are still taken within its limits (a play stopped then must wind up, not fail on its click)
    table = Wheelhand.open_table("C", "T3", seed=3, max_bets=(1, 1, 1, 1, 1, 2, 5))
    Wheelhand.click_at_base_unit("C", "T3", "EUR", 1, 0, 0, "v")
    table.close()
    Wheelhand.click_on_column("C", "T3", 3)
    assert table.max_bets == (0,) * 7 and table.layout
    assert Wheelhand.bet_time_closed("C", "T3") and Wheelhand.can_I_bet("C", "T3")  # the spin of that stake
    Wheelhand.click_at_base_unit("C", "T3", "EUR", 1, 0, 0, "v")
    with pytest.raises(ValueError, match="maximum"):
        Wheelhand.click_on_column("C", "T3", 3)


def test_fewest_chips_when_largest_first_is_not_best():
    table = Wheelhand.open_table("C", "T2", chips=(1, 3, 4))
    assert table.best_combination(6) == {3: 2}


def test_records_and_balances_name_their_fields(verrow, table_out):
    for options in OPTIONS[:2]:
        Wheelhand.open_table("Virtual Casino", "Table 1", seed=5, balance_cents=50_000)
        verrow.Verrow_Strategy(
            "Virtual Casino", "Table 1", "EUR", 0.5, 500, 40, 200, options, "p@example.org", "v1", True
        )
    text = (table_out / "records.csv").read_text(encoding="utf-8")
    assert text.splitlines()[0] == ",".join(Wheelhand.RECORD_FIELDS)  # the header once, at the top
    rows = list(csv.DictReader(text.splitlines()))
    assert [(r["casino"], r["strategy"], r["base_unit"], r["starting_balance"], r["goal"]) for r in rows] == [
        ("Virtual Casino", "Verrow", "0.5", "500", "40")
    ] * 2
    records = Wheelhand.saved_records
    assert [(r["final_balance"], r["outcome"], r["play_time"]) for r in rows] == [
        (str(rec[6]), rec[7], rec[8]) for rec in records
    ]
    plays = [json.loads(line) for line in (table_out / "balances.jsonl").read_text().splitlines()]
    saved = Wheelhand.saved_balances
    assert plays == [{"spins": saved[i], "balances": saved[i + 1]} for i in range(0, len(saved), 2)]


def test_chart_lines_show_every_digit_of_their_amounts_grouped(monkeypatch):
    monkeypatch.setattr(Live_Graph, "session", Live_Graph.Session("mode 1 (dozens, ftw)", 1234.56, 12000.3, "EUR"))
    graph = Live_Graph.LiveGraph("Live Stats", "Verrow", "", 12345.67)
    assert [label for label, *_ in graph.lines()] == ["start 12,345.67", "goal 13,580.23", "loss limit 345.37"]


def horizontal_lines(ax) -> dict:
    return {
        line.get_label(): line.get_ydata()[0]
        for line in ax.get_lines()
        if len(set(line.get_ydata())) == 1 and len(line.get_ydata()) == 2
    }


@pytest.mark.parametrize(
    "options, goal, max_loss",
    [
        (OPTIONS[0], 40, 200),
        (OPTIONS[4], 25, 75),
        (OPTIONS[3], None, None),  # a host that tells the chart nothing of the session
    ],
)
def test_chart_shows_the_session_and_its_outcome(verrow, table_out, monkeypatch, options, goal, max_loss):
    description = f"{options[0]} ({options[3] if options[0] == 'mode 1' else options[2]})"
    session = None if goal is None else Live_Graph.Session(description, goal, max_loss, "EUR")
    monkeypatch.setattr(Live_Graph, "session", session)
    Wheelhand.open_table("Virtual Casino", "Table 1", seed=9, balance_cents=50_000)
    verrow.Verrow_Strategy(
        "Virtual Casino",
        "Table 1",
        "EUR",
        0.5,
        500,
        40 if goal is None else goal,
        200 if max_loss is None else max_loss,
        options,
        "p@example.org",
        "v1",
        True,
    )
    record = Wheelhand.saved_records[-1]
    ax = Live_Graph.last_graph.draw().axes[0]
    # the play, its end, then its final balance and table time (as the page writes times), a line
    # each, which the chart wraps to what its width holds
    title = Live_Graph.last_graph.title()
    assert ax.get_title().split() == title.split()
    *_, end_line, balance_line = title.split("\n")
    assert end_line.endswith(f" after {Wheelhand.saved_balances[-2][-1]:,} spins (recorded as {record[7]})")
    currency = " EUR" if session else ""
    assert balance_line == f"final balance {record[6]:,.2f}{currency}, table time {duration_words(record[8])}"
    # the longest ends (a bound's, thousands lost) and sessions are wrapped within the picture
    graph = Live_Graph.last_graph
    longest = (
        f"{title.split(chr(10))[0]}, mode 2 (dozen 2 + column 3, wait 12, reset 14)\nStopped at the server's bound "
        "of 100,000 spins: lost 12,345.67 EUR after 100,000 spins (recorded as Table Limit)\n" + balance_line
    )
    for shown in (title, longest):
        monkeypatch.setattr(graph, "title", lambda shown=shown: shown)
        figure = graph.draw()
        figure.canvas.draw()
        box = figure.axes[0].title.get_window_extent()
        assert 0 <= box.x0 and box.x1 <= figure.bbox.x1, (shown, box, figure.bbox)
    # what ended the play leads; without the loss limit the host cannot tell a stop at it
    heading = Wheelhand.END_HEADINGS["goal"] if record[7] == "Won" else "Ended"
    assert f"\n{heading}: " in title
    lines = horizontal_lines(ax)
    assert lines.pop("start 500") == 500
    if session is None:
        assert lines == {} and description not in title
    else:
        assert description in title
        assert lines == {f"goal {500 + goal}": 500 + goal, f"loss limit {500 - max_loss}": 500 - max_loss}
    final = [line for line in ax.get_lines() if line.get_label().startswith("end: ")]
    assert final[0].get_label().endswith(f"(recorded as {record[7]})")
    assert len(final) == 1 and list(final[0].get_ydata()) == [record[6]]
    # the PNG that run() wrote carries the same words as its text
    words = png_text(Live_Graph.last_graph.output_path)
    assert words["Title"] == title
    axes = "x: spin, y: balance (EUR)" if session else "x: spin, y: balance"
    assert words["Description"] == "; ".join([axes, "start 500", *lines])


def png_text(path) -> dict:
    from PIL import Image

    with Image.open(path) as image:
        return dict(image.text)


def test_demo_line_record_and_mail_give_one_table_time(tmp_path):
    out = tmp_path / "out"
    r = subprocess.run([*DEMO, "--out", str(out)], capture_output=True, text=True, timeout=300, env=host_env())
    assert r.returncode == 0, r.stderr
    ended = r"(Reached the goal|Stopped at the loss limit): (?:won|lost) [\d,.]+ EUR"
    shown = re.findall(
        rf"^mode \d \(.*\): {ended} after ([\d,]+) spins \(recorded as (?:Won|Table Limit)\), final balance "
        r"([\d,]+\.\d\d) EUR, table time ((?:[\d,]+ h )?(?:\d+ min )?(?:\d+ s )?)\(played in ",
        r.stdout,
        re.M,
    )
    with open(out / "records.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    recorded = [row["play_time"] for row in rows]
    bodies = [email.message_from_bytes(p.read_bytes()).get_payload() for p in sorted((out / "mail").glob("*.eml"))]
    mailed = [body.split("Play time: ")[1].strip() for body in bodies]
    plays = [json.loads(line) for line in (out / "balances.jsonl").read_text().splitlines()]
    # the record keeps the host's clock text; the demo and the mail write it as the page writes times
    assert all(re.fullmatch(r"\d\d:\d\d:\d\d", t) for t in recorded)
    assert len(shown) == 2 and [t.strip() for *_, t in shown] == [duration_words(t) for t in recorded] == mailed
    # the mail's money to the cent, as the demo's line gives the final balance
    for body, (*_, final, _) in zip(bodies, shown, strict=True):
        assert "Starting balance: 500.00 EUR\n" in body and f"Final balance: {final} EUR\n" in body
        assert "Base unit: 0.5 EUR\n" in body and "Goal: 50.00 EUR\n" in body
    assert [int(n.replace(",", "")) for _, n, _, _ in shown] == [play["spins"][-1] for play in plays]
    assert [f"{float(row['final_balance']):,.2f}" for row in rows] == [b for _, _, b, _ in shown]
    # the demo's sessions: mode 1 reaches its goal, mode 2 stops at the loss limit (recorded as Table Limit)
    assert [cause for cause, *_ in shown] == ["Reached the goal", "Stopped at the loss limit"]

    # Each session's line comes after its strategy's exact odds, with the table's limit, and the
    # same simulated from the demo's seed, with its bands' chart and numbers.
    lines = r.stdout.splitlines()
    labels = ["mode 1 (dozens, ftw)", "mode 2 (dozen 2 + column 3, wait 1, reset 4)"]
    for n, (label, options) in enumerate(zip(labels, demo.SESSIONS, strict=True), start=1):
        play = next(i for i, line in enumerate(lines) if re.match(rf"{re.escape(label)}: {ended} after ", line))
        odds = strategy_odds(options, 0.5, 500, 50, 200, table_max=1000)
        sim = strategy_simulation(options, 0.5, 500, 50, 200, table_max=1000, seed=2026)
        # the downside leads: the chance of the goal, of a loss, the expected result and its share
        # of the money wagered, the most a play (the start less the lowest final balance) and a spin
        # (both sides' largest stakes in mode 2: 1.5 a side at reset 4) can lose
        result = odds.expected_final_balance - 500
        spin = "4.00 EUR a spin" if n == 1 else "3.00 EUR a spin (both sides together)"
        assert lines[play - 3] == (
            f"{label}, base unit 0.5, exact (this strategy): chance of the goal {odds.won:.2f}%, of a loss "
            f"{odds.loss:.2f}%; expected result -{-result:.2f} EUR a play, {-100 * result / sim.mean_wagered:.2f}% "
            f"of the {sim.mean_wagered:,.2f} EUR wagered a play (the total wagered simulated, 10,000 plays); at most "
            f"{500 - min(odds.final_balances):.2f} EUR a play (exact), {spin}; ended by: reached the goal "
            f"{odds.ended_by['goal']:.2f}%, stopped at the loss limit (no room for the next stake) "
            f"{odds.ended_by['room']:.2f}%; about {odds.expected_spins:,.0f} spins"
        )
        lo, hi = sim.intervals["won"]
        assert lines[play - 2].startswith(
            f"{label}, base unit 0.5, simulated (this strategy, 10,000 plays, seed 2026; 95% intervals in "
            f"parentheses): chance of the goal {sim.won:.2f}% ({lo:.2f}% to {hi:.2f}%), of a loss {sim.loss:.2f}% "
        )
        half = 1.96 * sim.expected_final_balance_se
        mean = sim.expected_final_balance - 500
        assert (
            f"expected result -{-mean:.2f} EUR a play (-{half - mean:.2f} to -{-mean - half:.2f} EUR), "
            f"{-100 * mean / sim.mean_wagered:.2f}% of the {sim.mean_wagered:,.2f} EUR wagered a play;"
        ) in lines[play - 2]
        assert f"lowest balance median {sim.lowest_balance[0.5]:.2f} EUR" in lines[play - 2]
        assert "Table Limit" not in lines[play - 3] + lines[play - 2] and "Lost" not in lines[play - 3]
        assert lines[play - 1] == (
            f"{label}: simulated balance bands {out / f'Verrow_bands_{n}.png'}, "
            f"their numbers {out / f'Verrow_bands_{n}.csv'}"
        )
        with open(out / f"Verrow_bands_{n}.csv", newline="", encoding="utf-8") as f:
            table = list(csv.reader(f))
        assert table[0][:6] == ["results read", "p5", "p25", "p50", "p75", "p95"]
        assert [int(row[0]) for row in table[1:]] == list(sim.band_spins)
        assert [float(row[3]) for row in table[1:]] == [round(b, 2) for b in sim.bands[50]]
    # each session's chips named by their criterion, as the page names them: the highest chance
    # (mode 1: 5, mode 2: 10) and the smallest expected loss (25 for both), exact
    chip_lines = [line for line in lines if ", exact (this strategy): base unit of the highest chance " in line]
    expected = []
    for label, options in zip(labels, demo.SESSIONS, strict=True):
        sweeps = strategy_sweeps(options, 0.5, Wheelhand.DEFAULT_CHIPS, 500, 50, 200, table_max=1000)
        best, chance = best_chip(sweeps.chips)
        least = least_loss_chip(sweeps.chips)
        assert least is not None and least.odds is not None
        expected.append(
            f"{label}, exact (this strategy): base unit of the highest chance {best:g} ({chance:.2f}% to reach the "
            f"goal), of the smallest expected loss {least.chip:g} (expected result "
            f"-{500 - least.odds.expected_final_balance:.2f} EUR a play)"
        )
    assert chip_lines == expected
    assert [re.findall(r"chance (\d+) .* loss (\d+) ", line)[0] for line in chip_lines] == [("5", "25"), ("10", "25")]
    model_best = next(i for i, line in enumerate(lines) if line.startswith("The host's fixed model: base unit of "))
    assert lines.index(chip_lines[0]) == 1 + model_best
    assert lines[model_best + 3] == (
        "The sessions below play at base unit 0.5 (--base-unit's default), none of their own chips named above "
        "(5, 10, 25): --base-unit sets it"
    )
    # the fixed model's chance and chip are simulated estimates of its plays, with their 95%
    # interval, each beside its exact figure; the function's own line stands between the demo's
    # line that says whose it is and the one that says what it found and how long it took
    assert re.fullmatch(
        r"The host's fixed model \(Verrow_Percentage: Fibonacci stakes on the numbers 1-13, not the sessions' "
        r"strategies\): chance to win 50 before losing 200 from 500 with base unit 0\.5: \d+\.\d\d% \(simulated, "
        r"10,000 plays, 95% interval \d+\.\d\d% to \d+\.\d\d%; estimated in [\d,]+ ms\), exactly 71\.12%",
        lines[1],
    )
    assert lines[2].startswith("The host's fixed model (Verrow_Optimal_Base_Unit): each of the table's chips ")
    assert lines[2].endswith(
        "the function's own line follows, which it prints before it starts, however short the estimate:"
    )
    assert lines[3] == "Please wait while calculating the optimal base unit ..." and model_best == 4
    exact_best, exact_best_chance = exact_optimal_base_unit(Wheelhand.DEFAULT_CHIPS, 500, 50, 200)
    assert re.fullmatch(
        r"The host's fixed model: base unit of the highest chance among the chips 0\.1, 0\.5, 1, 2, 5, 10, 25, 100: "
        r"[\d.]+ at \d+\.\d\d% \(simulated, 95% interval \d+\.\d\d% to \d+\.\d\d%; the 8 chips estimated in [\d,]+ "
        rf"ms\), exactly {exact_best:g} at {exact_best_chance:.2f}%",
        lines[model_best],
    )


def duration_words(clock):
    """The host's clock text ("04:21:47") as the page writes every length of time: "4 h 21 min 47 s"."""
    h, m, s = (int(v) for v in clock.split(":"))
    return " ".join([f"{h:,} h"] * bool(h) + [f"{m} min"] * bool(m or not (h or s)) + [f"{s} s"] * bool(s))


@pytest.mark.parametrize(
    "seconds, to_the_second, text",
    [
        (17_351, True, "4 h 49 min 11 s"),
        (17_351, False, "4 h 49 min"),  # to the minute, halves up as the page's Math.round
        (17_370, False, "4 h 50 min"),
        (3_600, True, "1 h"),
        (7, True, "7 s"),
        (0, True, "0 min"),
        (29.9, False, "0 min"),
        (-5, False, "0 min"),
        (3_600 * 1_234 + 60, False, "1,234 h 1 min"),
    ],
)
def test_lengths_of_table_time_read_as_the_page_writes_them(seconds, to_the_second, text):
    assert Wheelhand.duration_text(seconds, to_the_second) == text


@pytest.mark.parametrize(
    "clock, text",
    [("04:21:47", "4 h 21 min 47 s"), ("00:10:00", "10 min"), ("100:00:05", "100 h 5 s"), ("soon", "soon")],
)
def test_the_hosts_clock_text_reads_as_the_page_writes_times(clock, text):
    assert Wheelhand.clock_duration_text(clock) == text


@pytest.mark.parametrize(
    "base_unit, named, note",
    [
        (
            0.5,
            [5, 25, 10, 25],
            "The sessions below play at base unit 0.5 (--base-unit's default), none of their own chips named above "
            "(5, 10, 25)",
        ),
        (1, [5, 25], "The sessions below play at base unit 1, none of their own chips named above (5, 25)"),
        (2_000, [5], "The sessions below play at base unit 2,000, none of their own chips named above (5)"),
        (25, [5, 25, 10, 25], None),  # the sessions play at a chip named for them: nothing to say
        (0.5, [], None),  # no chip was named
    ],
)
def test_demo_says_when_the_sessions_base_unit_is_none_of_their_chips(base_unit, named, note):
    line = demo.base_unit_note(base_unit, named)
    assert (line if note is None else line and line.split(":")[0]) == note


def test_demo_help_shows_every_default():
    options = " ".join(demo.parser().format_help().split("options:")[1].split())  # wrapping undone
    entries = {entry.split()[0]: entry for entry in re.split(r" (?=--[a-z-]+ )", options)}
    for dest, default in vars(demo.parse_args([])).items():
        entry = entries["--" + dest.replace("_", "-")]
        assert entry.endswith(f"(default: {default})"), entry


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--base-unit", "0"], "argument --base-unit: must be greater than 0"),
        (["--base-unit", "-0.5"], "argument --base-unit: must be greater than 0"),
        (["--goal", "nan"], "argument --goal: must be a finite number"),
        (["--balance", "inf"], "argument --balance: must be a finite number"),
        (["--balance", "10"], "argument --max-loss: must not be more than the starting balance"),
        (["--max-loss", "500.01"], "argument --max-loss: must not be more than the starting balance"),
        # the page's own rules: amounts the play would round, chips the table has not, limits of 0
        (
            ["--balance", "500.004"],
            "argument --balance: 500.004 is not a whole number of cents; enter at most two decimals",
        ),
        (
            ["--base-unit", "0.05"],
            "argument --base-unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 0.05",
        ),
        (["--goal", "0"], "argument --goal: must be greater than 0"),
        (["--max-loss", "-5"], "argument --max-loss: must be greater than 0"),
        (["--out", "{file}"], "argument --out: {file} is not a folder"),
    ],
)
def test_demo_refuses_what_no_play_starts_from(tmp_path, capsys, argv, message):
    file = tmp_path / "a_file"
    file.write_text("kept")
    out = tmp_path / "out"
    with pytest.raises(SystemExit) as e:
        demo.main(["--out", str(out), *(a.format(file=file) for a in argv)])
    assert e.value.code == 2 and not out.exists()
    assert capsys.readouterr().err.splitlines()[-1].split(": error: ", 1)[1] == message.format(file=file)
    assert file.read_text() == "kept"


FOREIGN = [
    "notes/todo.txt",
    "thesis.tex",
    "mail/letter.txt",
    "ui/logo.png",
    "records.csv.bak",
    "plays/old/records.csv",
    "plays/2/notes.txt",
]


@pytest.mark.parametrize(
    "own, earlier_run",
    [
        (
            out_folder.DEMO_FILES,
            [
                "records.csv",
                "balances.jsonl",
                "Verrow_chart_1.png",
                "Verrow_chart_2.png",
                "mail/Verrow_1.eml",
                "ui/index.html",
                "ui/scripts.js",
                "ui/styles.css",
            ],
        ),
        (
            out_folder.SERVER_FILES,
            [
                "ui/index.html",
                "ui/scripts.js",
                "ui/styles.css",
                "plays/1/records.csv",
                "plays/1/balances.jsonl",
                "plays/1/mail/Verrow_1.eml",
                "plays/12/Verrow_chart_1.png",
                "plays/2/records.csv",
            ],
        ),
    ],
)
def test_an_earlier_runs_files_are_replaced_and_nothing_else(tmp_path, own, earlier_run):
    for name in earlier_run + FOREIGN:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(name)
    out_folder.clear(tmp_path, own)
    left = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*"))
    folders = {p.as_posix() for name in FOREIGN for p in Path(name).parents if p != Path(".")}
    assert left == sorted(FOREIGN + list(folders))  # the folders it emptied are gone
    assert all((tmp_path / name).read_text() == name for name in FOREIGN)


@pytest.mark.parametrize(
    "amounts, lines",
    [
        (
            (0.5, 12345.5, 12300.25, 1000, "04:21:47"),
            [
                "Base unit: 0.5 EUR",
                "Starting balance: 12,345.50 EUR",
                "Final balance: 12,300.25 EUR",
                "Goal: 1,000.00 EUR",
                "Play time: 4 h 21 min 47 s",
            ],
        ),
        # what is no real number (a host's own type, a bool) and a time of another form, as given
        (
            ("half", True, Fraction(1001, 2), Decimal("50"), "a while"),
            [
                "Base unit: half EUR",
                "Starting balance: True EUR",
                "Final balance: 500.50 EUR",
                "Goal: 50.00 EUR",
                "Play time: a while",
            ],
        ),
    ],
)
def test_the_mail_gives_money_to_the_cent_and_times_as_the_page(table_out, amounts, lines):
    base_unit, start, final, goal, total_time = amounts
    Wheelhand.open_table("Virtual Casino", "Table 1", seed=1)
    path = Wheelhand.send_email(
        "Virtual Casino",
        "Table 1",
        "p@example.org",
        "Won",
        "EUR",
        base_unit,
        start,
        final,
        goal,
        total_time,
        "Verrow",
        "support@verrow.example",
    )
    body = email.message_from_bytes(Path(path).read_bytes(), policy=email.policy.default).get_content()
    assert body.splitlines()[-5:] == lines


@pytest.mark.parametrize(
    "text, value, expected",
    [
        ("number_text", 1234567.5, "1,234,567.5"),
        ("number_text", 0.5, "0.5"),
        ("number_text", 2000, "2,000"),
        ("count_text", 474305.6, "474,306"),
        ("spins_text", 1.2, "1 spin"),
        ("spins_text", 1870.4, "1,870 spins"),
        ("spins_text", 0.4, "0 spins"),
        ("signed_money_text", -1234.5, "-1,234.50"),
        ("signed_money_text", 3, "+3.00"),
        ("signed_money_text", -0.004, "0.00"),  # below a cent: even, with no sign
        ("wagered_share_text", (-65.7, 2443.97, "EUR"), "2.69% of the 2,443.97 EUR wagered a play"),
        ("wagered_share_text", (3.5, 1000, "EUR"), "a gain of 0.35% of the 1,000.00 EUR wagered a play"),
    ],
)
def test_the_demos_numbers_have_their_thousands_grouped(text, value, expected):
    from plays import words

    function = getattr(words, text, getattr(Wheelhand, text, None))
    assert (function(*value) if isinstance(value, tuple) else function(value)) == expected
