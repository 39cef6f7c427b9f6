"""Plays at the virtual table: the strategy's balance against the table's own chip ledger."""

from __future__ import annotations

import csv
import email
import email.policy
import json
import re
import subprocess
from pathlib import Path

import pytest

import Live_Graph
import Wheelhand
from demo import demo
from host import out_folder
from support.interpreters import DEMO, host_env
from verrow_odds import strategy_best_base_unit, strategy_odds, strategy_simulation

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
    assert f"\nStarting balance: 500.00 EUR\nFinal balance: {final:,.2f} EUR\nGoal: 40.00 EUR\n" in body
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


def test_chart_lines_show_every_digit_of_their_amounts(monkeypatch):
    monkeypatch.setattr(Live_Graph, "session", Live_Graph.Session("mode 1 (dozens, ftw)", 1234.56, 12000.3, "EUR"))
    graph = Live_Graph.LiveGraph("Live Stats", "Verrow", "", 12345.67)
    assert [label for label, *_ in graph.lines()] == ["start 12345.67", "goal 13580.23", "loss limit 345.37"]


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
    figure = Live_Graph.last_graph.draw()
    ax, title = figure.axes[0], Live_Graph.last_graph.title()
    # drawn whole inside the picture, its lines wrapped at their spaces
    assert " ".join(ax.get_title().split()) == " ".join(title.split())
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(figure)
    canvas.draw()  # laid out as saved
    drawn = ax.title.get_window_extent(canvas.get_renderer())
    assert 0 <= drawn.x0 and drawn.x1 <= figure.bbox.width
    assert f"(recorded as {record[7]}), final balance {record[6]:.2f}" in title and f"table time {record[8]}" in title
    assert f"after {Wheelhand.saved_balances[-2][-1]:,} spins" in title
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
        r"[\d.]+, table time (\d\d:\d\d:\d\d) ",
        r.stdout,
        re.M,
    )
    with open(out / "records.csv", newline="", encoding="utf-8") as f:
        recorded = [row["play_time"] for row in csv.DictReader(f)]
    mailed = [
        email.message_from_bytes(p.read_bytes()).get_payload().split("Play time: ")[1].strip()
        for p in sorted((out / "mail").glob("*.eml"))
    ]
    plays = [json.loads(line) for line in (out / "balances.jsonl").read_text().splitlines()]
    assert len(shown) == 2 and [t for *_, t in shown] == recorded == mailed
    assert [int(n.replace(",", "")) for _, n, _ in shown] == [play["spins"][-1] for play in plays]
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
        assert lines[play - 3].startswith(
            f"{label}, base unit 0.5: chance of the goal {odds.won:.2f}%, of a loss {odds.loss:.2f}% (exact, this "
            f"strategy), expected {result:+.2f} EUR ({-100 * result / sim.mean_wagered:.2f}% of the "
            f"{sim.mean_wagered:.2f} EUR wagered, simulated), at most {500 - min(odds.final_balances):.2f} EUR a "
            f"play (exact), {spin}; ended by: reached the goal {odds.ended_by['goal']:.1f}%, stopped at the loss "
            f"limit (no room for the next stake) {odds.ended_by['room']:.1f}%; about {odds.expected_spins:.0f} spins"
        )
        lo, hi = sim.intervals["won"]
        assert lines[play - 2].startswith(
            f"{label}, base unit 0.5: chance of the goal {sim.won:.2f}% (simulated, 10000 plays, 95% interval "
            f"{lo:.2f}-{hi:.2f}, seed 2026), of a loss {sim.loss:.2f}% "
        )
        assert f"expected {sim.expected_final_balance - 500:+.2f} EUR" in lines[play - 2]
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
    best_lines = [line for line in lines if ": best base unit " in line and "(exact, this strategy)" in line]
    assert best_lines == [
        f"{label}: best base unit {best:g} at {chance:.2f}% (exact, this strategy)"
        for label, options in zip(labels, demo.SESSIONS, strict=True)
        for best, chance, _ in [strategy_best_base_unit(options, Wheelhand.DEFAULT_CHIPS, 500, 50, 200, table_max=1000)]
    ]
    model_best = next(i for i, line in enumerate(lines) if line.startswith("Simulated model: best base unit"))
    assert lines.index(best_lines[0]) == 1 + model_best
    # the simulated model's chance and best chip are estimates of its plays, and say so
    assert re.fullmatch(
        r"Simulated model \(Fibonacci stakes on 1-13\): chance to win 50 before losing 200 from 500 with base unit "
        r"0\.5: [\d.]+% estimated \(95% interval [\d.]+-[\d.]+\), exact 71\.12% \(\d+ ms for 10000 plays\)",
        lines[1],
    )
    assert re.fullmatch(
        r"Simulated model: best base unit among the chips [\d., ]+: [\d.]+ at [\d.]+% estimated \(\d+ ms\)",
        lines[model_best],
    )


@pytest.mark.parametrize(
    "base_unit, best, note",
    [
        (
            0.5,
            [5, 10],
            "The sessions below play at base unit 0.5 (--base-unit's default), not at their best chips (5, 10)",
        ),
        (1, [5, None], "The sessions below play at base unit 1, not at their best chips (5)"),
        (5, [5, 10], None),  # one session plays at its best chip: nothing to say
    ],
)
def test_demo_says_when_the_sessions_base_unit_is_no_best_chip(base_unit, best, note):
    line = demo.base_unit_note(base_unit, best)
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
