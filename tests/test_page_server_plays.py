"""The virtual host's server: plays started from its page, their live view, Stop, estimates, and
the requests it refuses.

Its length: every case starts plays or estimates on the one server fixture here and reads its
answers; most are rows of parametrized tables."""

from __future__ import annotations

import email
import email.policy
import html
import json
import re
import subprocess
import time
from html.parser import HTMLParser

import pytest

import verrow_odds
from plays import words
from support.browser import (
    SCREENS,
    axe_report,
    axe_violations,
    choose,
    choose_mode1_ftw,
    make_driver,
    open_fresh,
    start_play,
)
from support.interpreters import SERVER, host_env
from support.page_server import MODE1, MODE2, TABLE, Server, assert_refused_at_its_field, assert_wound_up, ended


@pytest.fixture
def server(tmp_path):
    s = Server(tmp_path, "--spin-seconds", "0")
    yield s
    s.stop()


def test_one_submit_is_one_play_with_its_files(server, verrow):
    values = {**TABLE, **MODE1, "casino": "Casino Two", "base_unit": "1", "goal": "30", "max_loss": "100"}
    status, view = server.post("/form", values)
    assert status == 202 and view["play"] == 1 and view["state"] == "playing"
    assert view["options"] == verrow.process_verrow_data(values)
    assert view["settings"] == {
        "casino": "Casino Two",
        "table": "Table 1",
        "currency": "EUR",
        "base_unit": 1.0,
        "initial_balance": 500.0,
        "goal": 30.0,
        "max_loss": 100.0,
    }
    assert json.loads(server.wait_for("form: ")[len("form: ") :]) == values
    view = server.wait_for_view(ended)
    assert_wound_up(server, view)
    # the play read the form and emptied the file: the next play waits for the next submit
    assert server.form_text() == ""
    assert server.folder == str(server.appdata / "Norvale_Roulette")  # the folder it announced at the start
    assert server.wait_for("play: ").startswith(f"play: options={json.dumps(view['options'])} ")
    # records, mail and chart of this play only
    assert sorted(view["files"]) == ["balances", "chart", "mail", "record"]
    assert server.request("GET", "/plays/1/../../ui/index.html")[0] == 404
    assert server.request("GET", "/plays/2/records.csv")[0] == 404


def test_stop_ends_the_play_through_its_own_wind_up(slow_server):
    s = slow_server
    endless = {**TABLE, **MODE1, "initial_balance": "200000", "goal": "100000", "max_loss": "100000"}
    assert s.post("/stop", {}) == (409, {"error": "no play is running"})
    assert s.post("/form", endless)[0] == 202
    playing = s.wait_for_view(lambda v: v["spins"] >= 3)
    assert playing["state"] == "playing" and playing["last_result"] in range(37)
    # one play at a time
    status, body = s.post("/form", endless)
    assert status == 409 and "already running" in body["error"]
    # ... said before the settings are checked: no check's work for a table that cannot play them
    status, body = s.post("/form", {**endless, "vr_progression": "0"})  # refused at its field when idle
    assert status == 409 and "already running" in body["error"]
    status, view = s.post("/stop", {})
    assert status == 200 and view["state"] in ("stopping", "done")
    view = s.wait_for_view(ended)
    assert_wound_up(s, view)
    assert view["outcome"] in ("Tied", "Table Limit") and view["play"] == 1
    assert (view["cause"], view["reason"]) == ("stop", "Stopped by you")
    assert s.post("/stop", {})[0] == 409
    assert s.post("/form", endless)[0] == 202  # the table plays again after a stop
    assert s.wait_for_view(lambda v: v["play"] == 2)["state"] == "playing"


def test_the_view_gives_each_sides_stake(slow_server):
    """Mode 2's stake per side, as the table's ledger took it (the page says which side waits)."""
    s = slow_server
    endless = {**TABLE, **MODE2, "wait": "2", "initial_balance": "200000", "goal": "100000", "max_loss": "100000"}
    assert s.post("/form", endless)[0] == 202
    views = [s.wait_for_view(lambda v: v["spins"] >= 1)]
    while views[-1]["spins"] < 12 and views[-1]["state"] == "playing":
        time.sleep(0.02)
        views.append(s.play_view())
    s.post("/stop", {})
    s.wait_for_view(ended)
    for view in views:
        dozen, column = view["sides"]
        stakes = [side.get("stake", 0) for side in (dozen, column)]
        assert round(sum(stakes), 2) == view["stake"], view
        assert all(0 <= side["misses"] < 2 for side in (dozen, column) if side["waiting"]), view  # its wait: 2
    # both ways a side goes: waiting (for its first misses, and after a win) and staking
    assert {side["waiting"] for view in views for side in view["sides"]} == {True, False}, views


@pytest.mark.parametrize(
    "values, outcome, cause, reason, net",
    [
        ({"goal": "1"}, "Won", "goal", "Reached the goal", "won"),
        # a stake of 1500 on a dozen whose limit is 1000: the play ends before its first spin
        (
            {"initial_balance": "5000", "goal": "500", "max_loss": "2000", "vr_progression": "3000"},
            "Tied",
            "table_limit",
            "Stopped at the table's limit",
            "even",
        ),
        # stakes that double until the next would take the balance below 490: a loss, which the
        # strategy records as "Table Limit"
        (
            {"base_unit": "1", "goal": "400", "max_loss": "10", "vr_progression": "1,2,4,8,16"},
            "Table Limit",
            "room",
            "Stopped at the loss limit",
            "lost",
        ),
    ],
)
def test_the_end_says_why_and_how_much(server, values, outcome, cause, reason, net):
    assert server.post("/form", {**TABLE, **MODE1, **values})[0] == 202
    view = server.wait_for_view(ended)
    assert_wound_up(server, view)
    assert (view["outcome"], view["cause"], view["reason"]) == (outcome, cause, reason)
    assert view["net"] == round(view["final_balance"] - view["settings"]["initial_balance"], 2)
    assert (view["net"] > 0, view["net"] == 0, view["net"] < 0) == (net == "won", net == "even", net == "lost")
    if view["spins"] == 0:
        assert view["last_result"] is None  # the table's results before the play are not its own
    money = "" if net == "even" else f" {abs(view['net']):.2f} EUR"
    line = server.wait_for("play: ").split(" ended: ", 1)[1]
    assert line.startswith(f"{reason}: {net}{money} (recorded as {outcome}); final=")
    # the mail leads with the same words; the word the strategy passed follows as such
    status, _, raw = server.request("GET", view["files"]["mail"])
    assert status == 200
    mail = email.message_from_bytes(raw, policy=email.policy.default)
    assert mail["Subject"].endswith(f": {reason}, {net}{money}")
    body = mail.get_content()
    assert body.startswith(f"{reason}: {net}{money} (recorded as {outcome})\n")
    assert f"Recorded outcome: {outcome}\n" in body


def end_text(view, spins=True):
    """The end of a play as the page words it: what ended it, its net in money (after its spins),
    the recorded word following."""
    net = view["net"]
    money = "even" if net == 0 else f"{'won' if net > 0 else 'lost'} {abs(net):,.2f} {view['settings']['currency']}"
    after = f" after {view['spins']:,} spin{'' if view['spins'] == 1 else 's'}" if spins else ""
    return f"{view['reason']}: {money}{after} (recorded as {view['outcome']})"


def png_text(png: bytes) -> dict:
    import io

    from PIL import Image

    with Image.open(io.BytesIO(png)) as image:
        return dict(image.text)


@pytest.mark.parametrize(
    "values, description",
    [
        (MODE1, "mode 1 (dozens, ftw)"),
        ({**MODE1, "vr_family": "columns", "vr_play": "second", "vr_reset": "3"}, "mode 1 (columns, second, reset 3)"),
        (
            {**MODE1, "vr_mode": "mode 2", "vr_pair": "d2c3", "wait": "1", "vr_reset": "4"},
            "mode 2 (dozen 2 + column 3, wait 1, reset 4)",
        ),
        ({**MODE1, "vr_mode": "mode 2", "vr_pair": "ftw"}, "mode 2 (dozen and column ftw)"),
    ],
)
def test_a_page_plays_chart_has_the_session(server, values, description):
    """As the demo's: the mode in the title, the goal and loss lines, the currency on the axis."""
    assert server.post("/form", {**TABLE, **values, "currency": "CHF"})[0] == 202
    view = server.wait_for_view(ended)
    assert view["description"] == description
    status, _, png = server.request("GET", view["files"]["chart"])
    words = png_text(png)
    assert status == 200 and words["Title"].startswith(f"Live Stats: Verrow, {description}\n{end_text(view)}\nfinal ")
    assert words["Description"] == "x: spin, y: balance (CHF); start 500; goal 550; loss limit 300"


class RecordCells(HTMLParser):
    """The text of each row of the page's table, by cell."""

    def __init__(self):
        super().__init__()
        self.rows: list[list[str]] = []
        self.cell: list[str] | None = None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append("".join(self.cell))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def test_the_history_of_the_servers_plays(server):
    import csv

    assert server.get_json("/plays") == {"plays": []}
    casinos = ["Casino <b>One</b> & Co", "Casino Two"]
    for casino in casinos:
        assert server.post("/form", {**TABLE, **MODE1, "casino": casino, "goal": "5"})[0] == 202
        server.wait_for_view(ended)
    plays = server.get_json("/plays")["plays"]
    assert [p["play"] for p in plays] == [1, 2] and [p["settings"]["casino"] for p in plays] == casinos
    last = server.play_view()
    del last["points"], last["points_from"]
    assert plays[1] == last
    for p in plays:
        assert p["state"] == "done" and p["description"] == "mode 1 (dozens, ftw)"
        assert {"outcome", "reason", "net", "spins", "table_time"} <= set(p)
        assert p["record_page"] == f"/plays/{p['play']}/record"
        status, headers, page = server.request("GET", p["record_page"])
        assert status == 200 and headers["Content-Type"] == "text/html; charset=utf-8"
        _, _, record = server.request("GET", p["files"]["record"])
        table = RecordCells()
        table.feed(page.decode())
        assert table.rows == list(csv.reader(record.decode().splitlines()))
        assert b"<b>" not in page  # a name is shown as text, never as markup
        # the host's word for a loss is never left to read as what happened
        assert html.escape(words.RECORD_NOTE).encode() in page and b"Table Limit there stands for" in page
    assert server.request("GET", "/plays/3/record")[0] == 404


@pytest.mark.parametrize(
    "path, values, message",
    [
        (
            "/form",
            {**TABLE, **MODE1, "strategy": "Tessel"},
            "strategy: the virtual table plays only Verrow; choose Verrow in the list",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "strategy": ""},
            "strategy: the virtual table plays only Verrow; choose Verrow in the list",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": "a,b"},
            'progression: "a" is not a number; type numbers parted by commas, as in 1, 1, 2, 3',
        ),
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": "2;x"},
            "progression: separate the numbers with commas, as in 2, x",
        ),
        ("/form", {**TABLE, **MODE1, "base_unit": "x"}, 'base unit: "x" is not a number; type an amount, such as 0.5'),
        ("/form", {**TABLE, **MODE1, "base_unit": "0"}, "base unit: must be greater than 0"),
        ("/form", {**TABLE, **MODE1, "goal": "inf"}, 'goal: "inf" is not a number; type an amount, such as 50'),
        ("/form", {**TABLE, **MODE1, "casino": " "}, "casino: must not be empty"),
        ("/form", {**MODE1}, "casino: must not be empty"),
        (
            "/form",
            {**TABLE, **MODE1, "initial_balance": "100"},
            "loss limit: must not be more than the starting balance",
        ),
        ("/estimate", {**TABLE, "max_loss": "500.01"}, "loss limit: must not be more than the starting balance"),
        ("/estimate", {**TABLE, "max_loss": "lots"}, 'loss limit: "lots" is not a number; type an amount, such as 200'),
        # an estimate of the strategy: its fields refused before any figure
        (
            "/estimate",
            {**TABLE, **MODE2, "vr_progression": "1, 2, ,3"},
            "progression: item 3 of 4 is empty; write one number between each two commas, as in 1, 1, 2, 3",
        ),
        ("/estimate", {**TABLE, **MODE2, "wait": "21"}, "wait: must not be more than 20 spins"),
        (
            "/estimate",
            {**TABLE, **MODE2, "base_unit": "2000"},
            "base unit: must not be more than the starting balance (500)",
        ),
        (
            "/estimate/simulation",
            {**TABLE, **MODE2, "vr_reset": "1.5", "plays": 40000},
            'reset: "1.5" is not a whole number of losses, 0 or more',
        ),
        ("/estimate", {**TABLE, "initial_balance": ["500"]}, "starting balance: expected text or a number"),
        (
            "/estimate",
            {**TABLE, "base_unit": "0.15"},
            "base unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 0.15",
        ),
    ],
)
def test_bad_settings_name_the_field_and_start_nothing(idle_server, path, values, message):
    assert_refused_at_its_field(idle_server, path, values, message)


@pytest.mark.parametrize("path", ["/form", "/stop", "/estimate"])
@pytest.mark.parametrize(
    "headers, expected",
    [
        ({"Content-Type": "text/plain"}, 415),
        ({"Content-Type": "application/x-www-form-urlencoded"}, 415),
        ({"Content-Type": "multipart/form-data; boundary=x"}, 415),
        ({"Content-Type": ""}, 415),
        ({"Host": "rebound.example:{port}"}, 421),
        ({"Host": "127.0.0.1:1{port}"}, 421),
        ({"Host": "127.0.0.1"}, 421),
        ({"Origin": "http://other.example"}, 403),
        ({"Origin": "null"}, 403),
        ({"Origin": "http://127.0.0.1:1{port}"}, 403),
        ({"Host": "localhost:{port}", "Origin": "http://127.0.0.1:{port}"}, 403),
    ],
)
def test_refused_requests_change_nothing(idle_server, path, headers, expected):
    s = idle_server
    headers = {k: v.format(port=s.port) for k, v in headers.items()}
    status, answer, _ = s.request("POST", path, {**TABLE, **MODE1}, headers)
    assert status == expected
    assert not [h for h in answer if h.lower().startswith("access-control-allow-")]
    assert s.play_view() == {"play": None, "state": "idle"}
    assert s.form_text() == ""


def test_a_preflight_is_never_granted(idle_server):
    s = idle_server
    status, answer, _ = s.request(
        "OPTIONS",
        "/form",
        None,
        {
            "Origin": "http://other.example",
            "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type",
        },
    )
    assert status >= 400 and not [h for h in answer if h.lower().startswith("access-control-")]


@pytest.mark.parametrize(
    "headers",
    [
        {},
        {"Content-Type": "application/json; charset=utf-8", "Origin": "http://127.0.0.1:{port}"},
        {"Host": "localhost:{port}", "Origin": "http://localhost:{port}"},
    ],
)
def test_estimates_for_the_table(idle_server, headers):
    s = idle_server
    headers = {k: v.format(port=s.port) for k, v in headers.items()}
    start = time.perf_counter()
    status, answer, body = s.request("POST", "/estimate", {**TABLE, "base_unit": "1", "goal": "20"}, headers)
    request_ms = (time.perf_counter() - start) * 1e3
    assert status == 200 and not [h for h in answer if h.lower().startswith("access-control-")]
    e = json.loads(body)
    assert 0 <= e["chance"] <= 100 and e["plays"] == 10000
    # the two estimates' times are parts of the request's own
    assert 0 < e["chance_ms"] and 0 < e["best_ms"] and e["chance_ms"] + e["best_ms"] < request_ms
    assert e["chips"] == [0.1, 0.5, 1, 2, 5, 10, 25, 100] and e["best_base_unit"] in e["chips"]
    assert 0 <= e["best_chance"] <= 100
    assert e["interval"] == list(verrow_odds.estimate_interval(e["chance"], 10000))
    assert e["interval"][0] <= e["chance"] <= e["interval"][1]
    assert e["exact"] == verrow_odds.exact_chance(1.0, 500.0, 20.0, 200.0)
    assert e["exact_best"] == list(verrow_odds.exact_optimal_base_unit(e["chips"], 500.0, 20.0, 200.0))
    assert s.play_view() == {"play": None, "state": "idle"}


@pytest.mark.parametrize(
    "amounts, note",
    [
        ({"goal": "200000.5"}, "more than 2,000,000 base units up to the goal"),  # 0.1 is a chip
    ],
)
def test_amounts_without_an_exact_chance(idle_server, amounts, note):
    status, e = idle_server.post("/estimate", {**TABLE, **amounts})
    assert status == 200 and 0 <= e["chance"] <= 100 and e["exact"] is None and e["exact_best"] is None
    assert e["exact_note"].startswith("no exact chance: ") and note in e["exact_note"]


def test_the_no_play_server_only_stores_the_form(tmp_path):
    s = Server(tmp_path, "--no-play")
    try:
        assert s.post("/form", {"vr_mode": "mode 2"})[0] == 204
        assert json.loads(s.form_text()) == {"vr_mode": "mode 2"}
        assert s.post("/form", {"vr_mode": "mode 1"}, Origin="http://other.example")[0] == 403
        assert json.loads(s.form_text()) == {"vr_mode": "mode 2"}
    finally:
        s.stop()


@pytest.mark.browser
def test_the_page_says_a_no_play_server_stored_the_form(tmp_path):
    """A no-play server keeps the form and answers 204: the page says so, not that it was refused."""
    s = Server(tmp_path, "--no-play")
    d = make_driver(SCREENS["desktop"])
    try:
        open_fresh(d, s.url)
        choose(d, "option_menu_strategy", "Verrow")
        choose(d, "vr_mode", "mode 2")
        choose(d, "vr_pair", "d1c2")
        start_play(d)
        from selenium.webdriver.support.ui import WebDriverWait

        WebDriverWait(d, 20).until(lambda drv: drv.find_element("id", "submit_status").text)
        status = d.find_element("id", "submit_status")
        assert status.text == "Stored by the host; this server does not play."
        assert "error" not in status.get_attribute("class").split()
        assert json.loads(s.form_text())["vr_mode"] == "mode 2"
    finally:
        d.quit()
        s.stop()


def test_server_refuses_what_is_not_a_form(idle_server):
    s = idle_server
    for body in (b"[1, 2]", b"not json"):
        assert s.request("POST", "/form", body)[0] == 400
    assert s.request("POST", "/nowhere", {})[0] == 404
    assert s.request("GET", "/../../etc/passwd")[0] == 404
    assert s.play_view() == {"play": None, "state": "idle"}


# --- the page in Chromium -------------------------------------------------------------------------


def fill(d, element_id, text):
    field = d.find_element("id", element_id)
    field.clear()
    field.send_keys(text)


@pytest.fixture
def page(request, slow_server):
    """The server's page in Chromium, on a desktop screen or on the screen that the test names."""
    d = make_driver(SCREENS[getattr(request, "param", "desktop")])
    open_fresh(d, slow_server.url)
    yield d
    d.quit()


BOTH_SCREENS = pytest.mark.parametrize("page", sorted(SCREENS), indirect=True)

# The rows of the chart's canvas that a level line in this colour crosses (most of the
# width in its colour, in device pixels), for the chart's fixed range.
LINE_ROWS = """
    var canvas = document.getElementById('balance_chart'), rgb = arguments[0];
    var data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data, rows = [];
    for (var y = 0; y < canvas.height; y++) {
        var n = 0;
        for (var x = 0; x < canvas.width; x++) {
            var i = 4 * (y * canvas.width + x);
            if (data[i + 3] > 100 && Math.abs(data[i] - rgb[0]) + Math.abs(data[i + 1] - rgb[1]) +
                Math.abs(data[i + 2] - rgb[2]) < 40) { n++; }
        }
        if (n > canvas.width / 4) { rows.push(y); }
    }
    return rows;"""
GOAL_GREEN, FLOOR_RED, START_GREY = (31, 111, 63), (164, 22, 26), (92, 92, 92)


def level_rows(d):
    return [d.execute_script(LINE_ROWS, list(colour)) for colour in (GOAL_GREEN, START_GREY, FLOOR_RED)]


LOCKED = """
    return Array.prototype.every.call(document.querySelectorAll(
        '#strategy_form fieldset input, #strategy_form fieldset select'),
        function (c) { return c.matches(':disabled'); });"""


def locked(d):
    """Whether every settings control of the form is disabled."""
    return d.execute_script(LOCKED)


def live_moment(d):
    """One moment of the page, read in one go: whether the end shows, the live balance and
    spins, and whether the settings are locked."""
    return d.execute_script(
        """
        var locked = (function () {"""
        + LOCKED
        + """})();
        return {ended: !document.getElementById('play_end').classList.contains('hidden'),
                shown: !document.getElementById('play_panel').classList.contains('hidden'),
                balance: document.getElementById('play_balance').textContent,
                spins: Number(document.getElementById('play_spins').textContent || 0), locked: locked};"""
    )


@pytest.mark.browser
@BOTH_SCREENS
def test_a_play_from_the_page(slow_server, page, verrow, request):
    from selenium.webdriver.support.ui import WebDriverWait

    s, d = slow_server, page
    fill(d, "casino_input", "Casino Two")
    fill(d, "max_loss_input", "150")
    choose_mode1_ftw(d)
    start_play(d)

    balances, locks, lines = [], [], []

    def watch(drv):
        moment = live_moment(drv)
        if moment["ended"]:
            return True
        if moment["shown"]:
            balances.append(moment["balance"])
            locks.append(moment["locked"])
            if not lines and moment["spins"] >= 5:
                lines.append(level_rows(drv))
        return False

    WebDriverWait(d, 120, poll_frequency=0.05).until(watch)
    assert len(set(balances)) >= 2, balances  # the balance moved while the play ran
    assert all(locks) and not locked(d)  # the settings stay as started while the play runs
    assert d.find_element("id", "submit_status").text == "The play has ended."
    submitted = d.execute_script("return window.lastSubmitted")
    assert submitted["casino"] == "Casino Two" and submitted["max_loss"] == "150"
    view = s.wait_for_view(ended)
    assert_wound_up(s, view)
    assert view["settings"]["casino"] == "Casino Two" and view["settings"]["max_loss"] == 150.0
    assert (
        view["options"]
        == verrow.process_verrow_data(submitted)
        == ["mode 1", "dozens", [1.0, 1.0, 2.0, 3.0, 5.0, 8.0], "ftw", 0, 0]
    )
    # the end in words, and nothing of the live figures (stake, last result) left over
    assert d.find_element("id", "play_outcome").text.split("\n")[0] == end_text(view)
    assert not d.find_element("id", "play_live").is_displayed()
    assert d.find_element("id", "play_final").text == f"{view['final_balance']:.2f} EUR"
    assert d.find_element("id", "play_end_spins").text == f"{view['spins']:,}"
    assert d.find_element("id", "play_time").text == duration_words(view["table_time"])
    gathered = "return import('/app/play.js').then(function (play) { return play.watched.points.length; })"
    assert d.execute_script(gathered) == len(view["points"])  # the page's own module, as it runs
    # the chart: goal above start above floor, at the rows they had early in the play
    goal, start, floor = level_rows(d)
    assert goal and start and floor and max(goal) < min(start) and max(start) < min(floor)
    assert lines == [[goal, start, floor]]
    summary = d.find_element("id", "chart_summary").text
    assert summary.startswith(f"Balance chart: {view['final_balance']:.2f} EUR after {view['spins']:,} spins")
    assert "between the loss floor 350.00 and the goal 550.00, from 500.00." in summary
    base = s.url.rstrip("/")
    for kind in ("chart", "mail"):
        assert d.find_element("id", f"link_{kind}").get_attribute("href") == base + view["files"][kind]
    assert d.find_element("id", "link_record").get_attribute("href") == base + view["record_page"]
    # the history: one row for this play, with its links
    WebDriverWait(d, 20).until(lambda drv: drv.find_elements("css selector", "#history_table tbody tr"))
    row = d.find_element("css selector", "#history_table tbody tr")
    cells = [c.get_attribute("textContent") for c in row.find_elements("tag name", "td")]
    assert cells[:3] == ["1", "Settings 1", end_text(view, spins=False)]
    group = d.find_element("css selector", "#history_groups tbody td").get_attribute("textContent")
    assert group == f"Settings 1: {view['settings']['casino']}, {view['settings']['table']}; {view['configuration']}"
    assert [cells[3], cells[5], cells[6]] == [
        f"{view['net']:+.2f} EUR".replace("+0.00", "0.00"),
        f"{view['spins']:,}",
        duration_words(view["table_time"]),
    ]
    links = {a.text: a.get_attribute("href") for a in row.find_elements("tag name", "a")}
    assert links == {
        "Chart (PNG)": base + view["files"]["chart"],
        "Record": base + view["record_page"],
        "Mail": base + view["files"]["mail"],
        "Balances": base + view["files"]["balances"],
    }
    assert d.execute_script("return [innerWidth, document.documentElement.scrollWidth]")[1] <= d.execute_script(
        "return innerWidth"
    )
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    # the record, shown as a table
    d.get(base + view["record_page"])
    headers = [h.text for h in d.find_elements("css selector", "#record_table th")]
    cells = [c.text for c in d.find_elements("css selector", "#record_table tbody td")]
    assert headers[0] == "date" and headers[-1] == "play_time" and cells[1] == "Casino Two"
    assert cells[7] == view["outcome"] and cells[8] == view["table_time"]
    if request.node.callspec.params["page"] == "desktop":
        # a desktop window shows every column without scrolling, the outcome and the time among them
        widths = d.execute_script(
            "var t = document.getElementById('record_table');"
            "return [t.scrollWidth, t.parentNode.clientWidth, innerWidth]"
        )
        assert widths[0] <= widths[1] <= widths[2], widths
    assert s.form_text() == ""


def refused_field(d, control_id):
    """The refusal shown at a field: its text, whether it stands right under the field, the
    field's aria-invalid, whether the field has the focus and is in view."""
    return d.execute_script(
        """
        var control = document.getElementById(arguments[0]);
        var error = document.getElementById(arguments[0] + '_error');
        if (!error) { return null; }
        var c = control.getBoundingClientRect(), e = error.getBoundingClientRect();
        return {text: error.textContent, near: e.top >= c.bottom - 1 && e.top - c.bottom < 80,
                described: (control.getAttribute('aria-describedby') || '').split(' ').indexOf(error.id) >= 0,
                invalid: control.getAttribute('aria-invalid'), focused: document.activeElement === control,
                in_view: c.top >= 0 && c.bottom <= innerHeight};""",
        control_id,
    )


def duration_words(clock):
    """The host's table time ("04:21:47") as the page writes every length of time: "4 h 21 min 47 s"."""
    h, m, s = (int(v) for v in clock.split(":"))
    words = [f"{h:,} h"] * bool(h) + [f"{m} min"] * bool(m or not (h or s)) + [f"{s} s"] * bool(s)
    return " ".join(words)


@pytest.mark.browser
@BOTH_SCREENS
@pytest.mark.parametrize(
    "button, setting, message",
    [
        (
            "start_button",
            ("vr_progression", "a,b"),
            'progression: "a" is not a number; type numbers parted by commas, as in 1, 1, 2, 3',
        ),
        # refused at its field by the server, before any figure
        (
            "estimate_button",
            ("vr_progression", "1,1.5"),
            "progression: the stake 0.75 (base unit times 1.5) cannot be made from the table's chips "
            "(0.1, 0.5, 1, 2, 5, 10, 25, 100)",
        ),
        (
            "estimate_button",
            ("vr_progression", ",,,,"),
            "progression: item 1 of 5 is empty; write one number between each two commas, as in 1, 1, 2, 3",
        ),
        ("start_button", ("base_unit_input", "0"), "base unit: must be greater than 0"),
        (
            "start_button",
            ("option_menu_strategy", "Tessel"),
            "strategy: the virtual table plays only Verrow; choose Verrow in the list",
        ),
        ("start_button", ("casino_input", " "), "casino: must not be empty"),
        ("estimate_button", ("max_loss_input", "600"), "loss limit: must not be more than the starting balance"),
        ("start_button", ("goal_input", "-10"), "goal: must be greater than 0"),
        ("estimate_button", ("goal_input", "-10"), "goal: must be greater than 0"),
        ("start_button", ("max_loss_input", "-50"), "loss limit: must be greater than 0"),
        (
            "estimate_button",
            ("base_unit_input", "0.15"),
            "base unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 0.15",
        ),
        (
            "start_button",
            ("base_unit_input", "0.001"),
            "base unit: 0.001 is not a whole number of cents; enter at most two decimals",
        ),
        (
            "start_button",
            ("vr_progression", "1, 0.001"),
            "progression: the stake for 0.001 is 0.00; every stake must be greater than 0.00",
        ),
        ("start_button", ("vr_mode", None), "mode: choose mode 1 or mode 2"),  # Verrow chosen, no mode
    ],
)
def test_bad_settings_in_the_page(slow_server, page, button, setting, message):
    from selenium.webdriver.support.ui import WebDriverWait

    s, d = slow_server, page
    control, value = setting
    choose(d, "option_menu_strategy", "Verrow")
    if control != "vr_mode":
        choose(d, "vr_mode", "mode 2")
        choose(d, "vr_pair", "d2c3")
    if control == "option_menu_strategy":
        choose(d, control, value)
    elif value is not None:
        fill(d, control, value)
    if button == "start_button":
        start_play(d)
    else:
        d.find_element("id", button).click()
    WebDriverWait(d, 30).until(lambda drv: refused_field(drv, control))
    status = d.find_element("id", "submit_status")
    assert status.text == message and "error" in status.get_attribute("class").split()
    assert refused_field(d, control) == {
        "text": message,
        "near": True,
        "described": True,
        "invalid": "true",
        "focused": True,
        "in_view": True,
    }
    assert not d.find_element("id", "play_panel").is_displayed()
    assert s.play_view() == {"play": None, "state": "idle"} and s.form_text() == ""
    # once edited, the field is no longer marked
    field = d.find_element("id", control)
    if field.tag_name == "select":
        choose(d, control, {"option_menu_strategy": "Verrow", "vr_mode": "mode 1"}[control])
    else:
        field.send_keys("1")
    assert refused_field(d, control) is None and field.get_attribute("aria-invalid") is None


@pytest.mark.browser
def test_estimates_in_the_page(slow_server, page):
    from selenium.webdriver.support.ui import WebDriverWait

    d = page
    fill(d, "goal_input", "20")
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    d.find_element("css selector", "#model_details summary").click()  # the model's figures come folded
    assert d.find_element("id", "estimate_panel").is_displayed()
    chance = d.find_element("id", "estimate_chance").text
    best = d.find_element("id", "estimate_best").text
    assert chance.endswith(" ms)") and " from 10,000 simulated plays (" in chance
    assert " among the chips 0.1, 0.5, 1, 2, 5, 10, 25, 100 (" in best
    exact = float(d.find_element("id", "estimate_exact").text.rstrip("%"))
    low, high = (float(v.rstrip("%")) for v in d.find_element("id", "estimate_interval").text.split()[0:3:2])
    assert abs(exact - verrow_odds.exact_chance(0.5, 500.0, 20.0, 200.0)) <= 0.005 and low <= high
    unit, _, at = d.find_element("id", "estimate_exact_best").text.partition(" at ")
    best = verrow_odds.exact_optimal_base_unit([0.1, 0.5, 1, 2, 5, 10, 25, 100], 500.0, 20.0, 200.0)
    assert (float(unit), at) == (best[0], f"{best[1]:.2f}%")
    # the figures say what they are for, and go when a setting changes
    assert (
        d.find_element("id", "estimate_settings").text
        == "base unit 0.5, starting balance 500, goal 20, loss limit 200 (EUR)"
    )
    d.find_element("id", "goal_input").send_keys("0")
    assert not d.find_element("id", "estimate_panel").is_displayed()
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "estimate_panel").is_displayed())
    assert d.find_element("id", "estimate_settings").text.startswith("base unit 0.5, starting balance 500, goal 200,")
    # refused settings take the figures of the earlier ones away
    fill(d, "base_unit_input", "0")
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "submit_status").text)
    assert d.find_element("id", "submit_status").text == "base unit: must be greater than 0"
    assert refused_field(d, "base_unit_input")["text"] == "base unit: must be greater than 0"
    assert not d.find_element("id", "estimate_panel").is_displayed()


def test_an_estimate_gives_the_configured_strategys_exact_odds(idle_server):
    status, e = idle_server.post("/estimate", {**TABLE, **MODE2})
    assert status == 200
    options = ["mode 2", [1.0, 1.0, 2.0, 3.0, 5.0, 8.0], "d2c3", 1, 4]
    odds = verrow_odds.strategy_odds(options, 0.5, 500.0, 50.0, 200.0, table_max=1000)
    best = verrow_odds.strategy_best_base_unit(options, e["chips"], 500.0, 50.0, 200.0, table_max=1000)
    o = e["strategy"]
    assert o["options"] == options and o["table_max"] == 1000
    assert [o[k] for k in ("won", "lost", "tied", "table_limit", "expected_spins", "states")] == [
        odds.won,
        odds.lost,
        odds.tied,
        odds.table_limit,
        odds.expected_spins,
        odds.states,
    ]
    assert o["expected_result"] == odds.expected_final_balance - 500 and round(o["expected_result"], 2) == -145.65
    assert o["final_balances"] == [[b, p] for b, p in odds.final_balances.items()]
    assert o["table_seconds"] == odds.expected_spins * 30  # a betting window and a spin per result
    # the sweeps' chips solved together: the same chance within rounding
    assert o["best"][0] == best[0] == 10 and o["best"][1] == pytest.approx(best[1], rel=1e-12)
    # the simulated model's figures stay as they were, beside these
    assert e["exact"] == verrow_odds.exact_chance(0.5, 500.0, 50.0, 200.0)
    assert e["spin_bound"] == 100_000  # the server's bound on a play, which the exact odds leave out


@pytest.mark.parametrize(
    "form, note, field",
    [
        ({}, "choose Verrow in the strategy list for the exact odds of its settings", None),
        (
            {
                **MODE2,
                "vr_progression": "1,1,2,3,5,8,13,21,34,55,89,144",
                "base_unit": "0.1",
                "vr_reset": "0",
                "wait": "3",
            },
            "no exact odds: these settings have too many cases to work out exactly (",
            None,
        ),
    ],
)
def test_an_estimate_says_why_a_strategy_has_no_exact_odds(idle_server, form, note, field):
    status, e = idle_server.post("/estimate", {**TABLE, **form})
    assert status == 200 and 0 <= e["chance"] <= 100  # the model's figures are there all the same
    assert e["strategy"]["note"].startswith(note) and "won" not in e["strategy"]
    assert e["strategy"].get("field") == field


# mode 2 doubling to 512 with a wait and a reset: far beyond what the exact odds solve
BEYOND_THE_BOUND = {
    **TABLE,
    **MODE2,
    "vr_pair": "ftw",
    "vr_progression": "1,2,4,8,16,32,64,128,256,512",
    "wait": "3",
    "vr_reset": "8",
    "base_unit": "0.1",
    "initial_balance": "100000",
    "goal": "1000",
    "max_loss": "50000",
}
BOUND = 20000  # the bounded server's play bound, which the simulation cuts its plays at


@pytest.fixture(scope="module")
def bounded_server(tmp_path_factory):
    s = Server(tmp_path_factory.mktemp("bounded"), "--max-spins", str(BOUND))
    yield s
    s.stop()


@pytest.mark.parametrize("form", [BEYOND_THE_BOUND, {**TABLE, **MODE2}], ids=["beyond the bound", "within it"])
def test_an_estimate_simulates_the_configured_strategy(bounded_server, form):
    status, e = bounded_server.post("/estimate", form)
    assert status == 200
    o, amounts = e["strategy"], [float(form[k]) for k in ("base_unit", "initial_balance", "goal", "max_loss")]
    beyond = form is BEYOND_THE_BOUND
    if beyond:  # refused exactly, answered by the simulation, and the stakes are the progression's
        with pytest.raises(verrow_odds.ChainTooLarge):
            verrow_odds.strategy_odds(o["options"], *amounts, table_max=1000)
        assert "won" not in o and o["note"].startswith("no exact odds: these settings have too many cases to work out")
        assert o["stakes"] == [0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8] and o["largest_stake"] == 12.8
        assert o["stake_over_table_max"] is False
    else:  # the exact odds stand, the simulation beside them (and the exact sweeps: none simulated)
        assert o["won"] == verrow_odds.strategy_odds(o["options"], *amounts, table_max=1000).won
        assert "simulated_sweeps" not in o and o["chips"]
    # The estimate's share of its time limit may end the run early (on a slow build): the plays it
    # did are the first of the seed's, so a run of just those plays gives its figures exactly.
    s = o["simulated"]
    assert 0 < s["plays"] <= s["asked"] == 10000 and s["timed_out"] == (s["plays"] < 10000)
    sim = verrow_odds.strategy_simulation(
        o["options"], *amounts, table_max=1000, max_spins=BOUND, seed=0, threads=2, plays=s["plays"]
    )
    assert s["plays"] == sim.plays and s["seed"] == 0 and s["max_spins"] == BOUND
    keys = ("won", "lost", "tied", "table_limit", "capped", "expected_spins", "mean_wagered")
    assert [s[k] for k in keys] == [getattr(sim, k) for k in keys]
    # the chance of a loss as a play here ends: a play that the bound cuts at a loss is a loss
    # (the simulation's own `loss` counts the ended plays alone), at its balance when it was cut
    below = sum(p for b, p in sim.final_balances.items() if b < amounts[1])
    assert s["loss"] == (pytest.approx(below) if sim.capped else sim.loss)
    if beyond:  # nearly every play cut at the bound, most of them below their start
        assert sim.capped > 90 and sim.loss < 1 and s["loss"] > 50  # about 80.6% at a bound of 20,000
    loss_interval = list(verrow_odds.estimate_interval(s["loss"], sim.plays)) if sim.capped else sim.intervals["loss"]
    assert s["intervals"] == {**{k: list(v) for k, v in sim.intervals.items()}, "loss": pytest.approx(loss_interval)}
    assert s["ended_by"] == sim.ended_by and s["ended_by"]["play_bound"] == s["capped"]
    assert s["expected_result"] == sim.expected_final_balance - amounts[1]
    low, high = s["expected_result_interval"]
    assert low < s["expected_result"] < high or sim.expected_final_balance_se == 0
    assert s["table_seconds"] == sim.expected_spins * 30
    assert s["lowest_balance"] == [[q, v] for q, v in sim.lowest_balance.items()]
    assert s["band_spins"] == list(sim.band_spins) and len(s["bands"]) == 5
    assert s["bands"] == [[p, list(v)] for p, v in sim.bands.items()]
    assert s["sample_paths"] == [[list(point) for point in path] for path in sim.sample_paths]
    assert s["final_balances"] == [[b, p] for b, p in sim.final_balances.items()]  # for the page's grouped chart
    if beyond:  # every chip, goal and loss limit simulated: a row is a run of the plays that it did
        from plays.estimates import named_chip

        sweeps = o["simulated_sweeps"]
        assert sweeps["plays"] == 1000 and sweeps["seed"] == 0 and sweeps["max_spins"] == BOUND
        assert [c["chip"] for c in sweeps["chips"]] == e["chips"]
        # the chips of the highest chance and of the smallest expected loss, as far as the plays tell
        assert sweeps["best"] == named_chip(sweeps["chips"], "won") is not None
        assert sweeps["least_loss"] == named_chip(sweeps["chips"], "expected_result") is not None
        assert [r["value"] for r in sweeps["goal_sweep"]["rows"]] == verrow_odds.sweeps.goal_values(1000)
        assert sweeps["loss_sweep"]["rows"][sweeps["loss_sweep"]["current"]]["value"] == 50000
        rows = [(c["chip"], 1000, 50000, c) for c in sweeps["chips"][:2]] + [
            (0.1, sweeps["goal_sweep"]["rows"][0]["value"], 50000, sweeps["goal_sweep"]["rows"][0])
        ]
        rows.append((0.1, 1000, sweeps["loss_sweep"]["rows"][0]["value"], sweeps["loss_sweep"]["rows"][0]))
        for unit, goal, max_loss, row in rows:
            if row["status"] != "ok":  # the estimate's time for the sweeps spent, said so
                assert row["note"].startswith("not simulated: ") and "won" not in row
                continue
            again = verrow_odds.strategy_simulation(
                o["options"], unit, 100000, goal, max_loss, table_max=1000, max_spins=BOUND, plays=row["plays"]
            )
            assert 0 < row["plays"] <= 1000 and row["won"] == again.won and row["capped"] == again.capped
            assert row["won_interval"] == list(again.intervals["won"])
            low, high = row["expected_result_interval"]
            assert row["expected_result"] == again.expected_final_balance - 100000
            assert low <= row["expected_result"] <= high
    # a later run of more plays, the same seed: the plays of the first among them
    status, again = bounded_server.post("/estimate/simulation", {**form, "plays": 40000})
    assert status == 200 and again["settings"] == e["settings"]
    a = again["simulated"]
    assert 0 < a["plays"] <= a["asked"] == 40000 and a["timed_out"] == (a["plays"] < 40000)
    more = verrow_odds.strategy_simulation(o["options"], *amounts, table_max=1000, max_spins=BOUND, plays=a["plays"])
    assert [a[k] for k in keys] == [getattr(more, k) for k in keys]


def chip_row(chip, won=None, interval=None, status="ok"):
    """A simulated chip's row: its chance and interval, its expected result the same figures less 100."""
    if status != "ok":
        return {"chip": chip, "status": status, "note": "not simulated"}
    low, high = interval
    return {
        "chip": chip,
        "status": "ok",
        "won": won,
        "won_interval": [low, high],
        "expected_result": won - 100,
        "expected_result_interval": [low - 100, high - 100],
    }


@pytest.mark.parametrize("key", ["won", "expected_result"])
@pytest.mark.parametrize(
    "rows, chip, close",
    [
        ([chip_row(1, 50, (45, 55)), chip_row(2, 30, (25, 35))], 1, []),  # told apart
        ([chip_row(1, 30, (25, 35)), chip_row(2, 50, (45, 55)), chip_row(5, 47, (42, 52))], 2, [5]),
        ([chip_row(1, 41, (40, 45)), chip_row(2, 50, (45, 55))], 2, [1]),  # intervals that meet at an end overlap
        ([chip_row(1, 50, (46, 54)), chip_row(2, 44.9, (40, 45.99))], 1, []),  # just apart
        # the first of equals, as the exact chips; a chip without figures takes no part
        ([chip_row(0.5, status="ineligible"), chip_row(1, 40, (35, 45)), chip_row(2, 40, (35, 45))], 1, [2]),
        ([chip_row(1, 0, (0, 0.4)), chip_row(2, 0, (0, 0.4)), chip_row(5, status="not_run")], 1, [2]),
        ([chip_row(1, status="ineligible"), chip_row(2, status="not_run")], None, None),
    ],
)
def test_the_simulated_chips_are_named_as_far_as_their_intervals_tell(rows, chip, close, key):
    """The chip of the highest chance or of the smallest expected loss (the highest expected
    result), and the chips whose 95% intervals overlap its own: the plays cannot tell them apart."""
    from plays.estimates import named_chip

    named = named_chip(rows, key)
    if chip is None:
        assert named is None
        return
    top = next(r for r in rows if r["chip"] == chip)
    assert named == {"chip": chip, "value": top[key], "interval": top[key + "_interval"], "close": close}


@pytest.mark.parametrize(
    "body, message",
    [
        ({**TABLE, **MODE2, "plays": 12}, "plays: 40,000 or 160,000"),
        ({**TABLE, **MODE2, "plays": 40000.0}, "plays: 40,000 or 160,000"),
        ({**TABLE, "plays": 40000}, "estimate: choose Verrow in the strategy list for the simulation of its settings"),
        ({**TABLE, **MODE2, "vr_progression": "1,x", "plays": 40000}, 'progression: "x" is not a number'),
    ],
)
def test_a_later_simulation_run_is_refused_for_what_it_cannot_run(bounded_server, body, message):
    status, answer = bounded_server.post("/estimate/simulation", body)
    assert status == 400 and answer["error"].startswith(message)


@pytest.mark.browser
@BOTH_SCREENS
def test_the_strategys_odds_in_the_page(slow_server, page):
    from selenium.webdriver.support.ui import WebDriverWait

    d = page
    choose_mode1_ftw(d)
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    odds = verrow_odds.strategy_odds(
        ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], 0.5, 500, 50, 200, table_max=1000
    )
    text = {
        k: d.find_element("id", "estimate_strategy_" + k).text
        for k in ("chance", "outcomes", "result", "length", "best")
    }
    assert text["chance"].startswith(f"{odds.won:.2f}% (exact, computed in ")
    # the solver's words stay out of what a player reads
    assert not re.search(r"\b(states?|chains?)\b", d.find_element("tag name", "body").text, re.IGNORECASE)
    # what ended the plays first; the recorded words follow as such, those of no play left out
    assert text["outcomes"] == (
        f"reached the goal {odds.ended_by['goal']:.2f}%, stopped at the loss limit (no room for the next stake) "
        f"{odds.ended_by['room']:.2f}% (exact; recorded as Won {odds.won:.2f}%, Table Limit {odds.table_limit:.2f}%)"
    )
    assert "Lost 0.00%" not in d.find_element("id", "strategy_figures").text
    assert text["result"].startswith(f"-{500 - odds.expected_final_balance:.2f} EUR on average per play")
    assert text["length"].startswith(f"about {odds.expected_spins:,.0f} spins, about 15 h 35 min of table time")
    assert text["best"].startswith("5 at 74.74% among the chips 0.1, 0.5, 1, 2, 5, 10, 25, 100 (exact, ")
    bars = d.find_elements("css selector", "#estimate_strategy_chart rect")
    assert [b.get_attribute("class") for b in bars] == ["bar-goal"] + ["bar-loss"] * 4 + ["bar-total"]
    # each figure says what it describes: the model's panel and the strategy's
    labels = [dt.get_attribute("textContent") for dt in d.find_elements("css selector", "#estimate_panel dt")]
    figures = [label for label in labels if label not in ("These figures describe", "Estimated for")]
    assert len(figures) == 5 and all(label.startswith("Model's ") for label in figures)
    assert (
        d.find_element("css selector", "#estimate_panel dd")
        .get_attribute("textContent")
        .startswith("the simulated model")
    )
    assert d.find_element("css selector", "#estimate_strategy_panel .describes").text.startswith(
        "These figures describe your strategy as configured"
    )
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    # settings without exact odds get the reason in place of the figures
    choose(d, "option_menu_strategy", "Tessel")
    assert not d.find_element("id", "estimate_strategy_panel").is_displayed()  # odds of other settings go
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(
        lambda drv: drv.find_element("id", "estimate_strategy_note").text.startswith("choose Verrow")
    )
    assert not d.find_element("id", "estimate_strategy_outcomes").is_displayed()
    assert not d.find_element("id", "estimate_strategy_chart").is_displayed()


@pytest.mark.browser
def test_stop_from_the_page(slow_server, page):
    from selenium.webdriver.support.ui import WebDriverWait

    s, d = slow_server, page
    fill(d, "initial_balance_input", "200000")
    fill(d, "goal_input", "100000")
    fill(d, "max_loss_input", "100000")
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", "mode 2")
    choose(d, "vr_pair", "ftw")
    start_play(d)
    WebDriverWait(d, 60, poll_frequency=0.05).until(
        lambda drv: drv.find_element("id", "play_spins").text not in ("", "0", "1", "2")
    )
    assert not d.find_element("id", "play_end").is_displayed()
    assert d.find_element("id", "start_button").get_property("disabled") and locked(d)
    d.find_element("id", "stop_button").click()
    WebDriverWait(d, 60).until(lambda drv: drv.find_element("id", "play_end").is_displayed())
    view = s.wait_for_view(ended)
    assert_wound_up(s, view)
    assert view["outcome"] in ("Tied", "Table Limit")
    assert d.find_element("id", "play_outcome").text.split("\n")[0] == end_text(view)
    assert view["reason"] == "Stopped by you"
    assert d.find_element("id", "stop_button").get_property("disabled")
    assert not d.find_element("id", "start_button").get_property("disabled") and not locked(d)
    # the next play shows nothing of this one's end while it runs
    start_play(d)
    WebDriverWait(d, 60, poll_frequency=0.05).until(
        lambda drv: drv.find_element("id", "play_title").text.startswith("Play 2 at ")
    )
    assert s.play_view()["state"] == "playing"
    assert not d.find_element("id", "play_end").is_displayed()
    d.find_element("id", "stop_button").click()
    WebDriverWait(d, 60).until(lambda drv: drv.find_element("id", "play_end").is_displayed())
    WebDriverWait(d, 20).until(lambda drv: len(drv.find_elements("css selector", "#history_table tbody tr")) == 2)


def test_a_taken_port_is_refused_before_the_folder_is_touched(tmp_path):
    import socket

    out = tmp_path / "out"
    (out / "ui").mkdir(parents=True)
    (out / "ui" / "index.html").write_text("the running server's page")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        r = subprocess.run(
            [*SERVER, "--port", str(port), "--out", str(out)],
            capture_output=True,
            text=True,
            timeout=60,
            env=host_env(APPDATA=str(tmp_path / "appdata")),
        )
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.splitlines()[-1].startswith(f"./run ui: error: argument --port: 127.0.0.1:{port}: ")
    assert (out / "ui" / "index.html").read_text() == "the running server's page"


def test_the_page_and_the_host_name_the_ends_alike():
    """What ended plays: the page's words (words.js) are the host's (plays.words), for every cause
    that the estimates share out, and every cause has a heading for a single play's end."""
    import Wheelhand
    from plays import words
    from support.interpreters import VIRTUAL_HOST
    from verrow_odds.strategy import END_CAUSES

    js = (VIRTUAL_HOST / "ui" / "app" / "words.js").read_text(encoding="utf-8")
    start = js.index("export var CAUSE_WORDS")
    pairs = re.findall(r"\['(\w+)', '((?:[^'\\]|\\.)*)'\]", js[start : js.index("];", start)])
    assert [(key, text.replace("\\'", "'")) for key, text in pairs] == list(words.CAUSE_WORDS.items())
    assert tuple(words.CAUSE_WORDS) == END_CAUSES
    assert set(END_CAUSES) | {"stop", "server_stop"} == set(Wheelhand.END_HEADINGS)
