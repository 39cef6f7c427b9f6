"""The patched virtual host page in headless Chromium: visibility, clearing and submitted values;
labels, explanations, the phone layout and axe-core's check, on a desktop and a phone screen.

Its length: every case drives the same served page through the browser fixtures of
tests/support/browser.py on a desktop and a phone, and most are rows of parametrized tables; the
page's states build on one another, so a file per panel would repeat their set-up."""

from __future__ import annotations

import re
import sqlite3

import pytest

from support.browser import (
    PHONE,
    SCREENS,
    axe_report,
    axe_violations,
    choose,
    choose_mode1_ftw,
    make_driver,
    open_fresh,
    show_as,
    start_play,
)
from support.interpreters import fresh_ui, patched_ui, run_fresh

pytestmark = pytest.mark.browser

CONTAINERS = [
    "vr_mode_container",
    "vr_family_container",
    "vr_play_container",
    "vr_pair_container",
    "vr_progression_container",
    "vr_reset_container",
]


@pytest.fixture(scope="module")
def driver():
    d = make_driver()
    yield d
    d.quit()


@pytest.fixture(scope="module")
def patched_page(tmp_path_factory):
    return (patched_ui(tmp_path_factory.mktemp("page") / "ui") / "index.html").as_uri()


@pytest.fixture
def page(driver, patched_page):
    open_fresh(driver, patched_page)
    return driver


def shown(d):
    return [d.find_element("id", c).is_displayed() for c in CONTAINERS]


def value(d, element_id):
    return d.find_element("id", element_id).get_property("value")


def test_visibility_table(page):
    d = page
    assert shown(d) == [False] * 6
    choose(d, "option_menu_strategy", "Verrow")
    assert shown(d) == [True, False, False, False, True, True]
    choose(d, "vr_mode", "mode 1")
    assert shown(d) == [True, True, True, False, True, True]
    choose(d, "vr_family", "columns")
    choose(d, "vr_play", "second")
    choose(d, "vr_mode", "mode 2")
    assert shown(d) == [True, False, False, True, True, True]
    assert value(d, "vr_family") == "" and value(d, "vr_play") == ""
    assert value(d, "vr_pair") == ""  # the prompt, the user has not chosen yet
    choose(d, "vr_pair", "d2c3")
    d.find_element("id", "vr_progression").send_keys("2,4,6")
    d.find_element("id", "vr_reset").send_keys("3")
    choose(d, "option_menu_strategy", "Tessel")
    assert shown(d) == [False] * 6
    assert [value(d, i) for i in ("vr_mode", "vr_pair", "vr_progression", "vr_reset")] == ["", "", "", ""]
    assert d.find_element("id", "plume_container").is_displayed()
    choose(d, "option_menu_strategy", "Verrow")
    assert shown(d) == [True, False, False, False, True, True]
    assert not d.find_element("id", "plume_container").is_displayed()


def test_required_is_removed_when_clearing(page):
    d = page
    d.execute_script("document.getElementById('vr_pair').setAttribute('required', '')")
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", "mode 1")
    assert d.find_element("id", "vr_pair").get_attribute("required") is None


def test_host_strategies_still_toggle(page):
    d = page
    choose(d, "option_menu_strategy", "Oxbell")
    assert d.find_element("id", "oxbell_container").is_displayed()
    d.find_element("id", "oxbell_units_input").send_keys("4")
    choose(d, "option_menu_strategy", "Tessel")
    assert not d.find_element("id", "oxbell_container").is_displayed()
    assert value(d, "oxbell_units_input") == ""
    assert d.find_element("id", "plume_container").is_displayed()


@pytest.mark.parametrize(
    "mode, picks, expected",
    [
        (
            "mode 1",
            {"vr_family": "dozens", "vr_play": "ftw"},
            {"vr_mode": "mode 1", "vr_family": "dozens", "vr_play": "ftw", "vr_pair": ""},
        ),
        ("mode 2", {"vr_pair": "d3c1"}, {"vr_mode": "mode 2", "vr_family": "", "vr_play": "", "vr_pair": "d3c1"}),
    ],
)
def test_submitted_values(page, mode, picks, expected):
    d = page
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", mode)
    for control, v in picks.items():
        choose(d, control, v)
    d.find_element("id", "vr_progression").send_keys("2,4,6")
    d.find_element("id", "vr_reset").send_keys("2")
    d.find_element("id", "start_button").click()
    submitted = d.execute_script("return window.lastSubmitted")
    assert submitted["strategy"] == "Verrow"
    assert {k: submitted[k] for k in expected} == expected
    assert submitted["vr_progression"] == "2,4,6" and submitted["vr_reset"] == "2"


def test_a_failed_page_step_leaves_the_host_script_working(driver, tmp_path):
    """Without the settings controls the toggle script would throw at start, before
    the host's own script attaches its submit handler: the script stays as it was."""
    ui = fresh_ui(tmp_path / "ui")
    html, js = ui / "index.html", ui / "scripts.js"
    html.write_text(html.read_text().replace('placeholder="Your plume"', 'placeholder="Plume"'))
    script = js.read_bytes()
    r = run_fresh(f"import sys; sys._MEIPASS = {str(ui)!r}; import Verrowpatch")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == "Settings controls not found in the page. Script left unchanged."
    assert js.read_bytes() == script
    d = driver
    d.get(html.as_uri())
    choose(d, "option_menu_strategy", "Tessel")
    assert d.find_element("id", "plume_container").is_displayed()
    choose(d, "option_menu_strategy", "Oxbell")
    assert d.find_element("id", "oxbell_container").is_displayed()
    assert not d.find_element("id", "plume_container").is_displayed()
    d.find_element("id", "oxbell_units_input").send_keys("4")
    d.find_element("id", "start_button").click()  # the page's own app runs too: it refuses as the table would
    assert d.find_element("id", "submit_status").text == (
        "strategy: the virtual table plays only Verrow; choose Verrow in the list"
    )
    assert d.execute_script("return window.lastSubmitted === undefined")


def test_a_browser_that_loads_no_module_from_a_file_says_so(patched_page):
    """Chromium as it ships loads no ES module into a page opened as a file: the page's own app
    says why in the status line, and the host's toggles, a classic script, work all the same."""
    d = make_driver(modules_from_files=False)
    try:
        d.get(patched_page)
        status = d.find_element("id", "submit_status")
        wait_until(d, lambda drv: status.text, 20)
        assert status.text == (
            "The page's own app did not load: this browser loads it only from a server (./run ui), not from a file."
        )
        assert "error" in status.get_attribute("class").split()
        assert d.find_elements("id", "vr_mode_label") == []  # none of the app's labels
        choose(d, "option_menu_strategy", "Verrow")
        assert d.find_element("id", "vr_mode_container").is_displayed()
    finally:
        d.quit()


LABELS = {
    "vr_mode_container": "Mode",
    "vr_family_container": "Bet on",
    "vr_play_container": "Which one",
    "vr_pair_container": "Dozen and column",
    "vr_progression_container": "Progression",
    "vr_reset_container": "Reset",
    "wait_container": "Wait",
}
SHOWN = {
    "mode 1": [
        "vr_mode_container",
        "vr_family_container",
        "vr_play_container",
        "vr_progression_container",
        "vr_reset_container",
        "wait_container",
    ],
    "mode 2": [
        "vr_mode_container",
        "vr_pair_container",
        "vr_progression_container",
        "vr_reset_container",
        "wait_container",
    ],
}


@pytest.fixture(scope="module", params=sorted(SCREENS))
def screen(request):
    """(name, driver) of a browser showing pages on a desktop or a phone screen."""
    d = make_driver(SCREENS[request.param])
    yield request.param, d
    d.quit()


@pytest.fixture
def screen_page(screen, patched_page):
    name, d = screen
    open_fresh(d, patched_page)
    return name, d


def show_mode(d, mode):
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", mode)


def box(d, element):
    return d.execute_script(
        "var r = arguments[0].getBoundingClientRect();"
        "return {left: r.left, right: r.right, top: r.top, bottom: r.bottom};",
        element,
    )


@pytest.mark.parametrize("mode", sorted(SHOWN))
def test_shown_controls_have_their_labels(screen_page, mode):
    """Each shown strategy control has a label element that names it: beside it on a desktop,
    above it on a phone."""
    name, d = screen_page
    show_mode(d, mode)
    assert [c for c in LABELS if d.find_element("id", c).is_displayed()] == SHOWN[mode]
    for c in SHOWN[mode]:
        container = d.find_element("id", c)
        control = container.find_element("css selector", "select, input")
        label = d.find_element("css selector", f'label[for="{control.get_attribute("id")}"]')
        assert label.text == LABELS[c] and label.is_displayed()
        assert control.accessible_name == LABELS[c]
        a, b = box(d, label), box(d, control)
        if name == "desktop":
            assert a["right"] <= b["left"] and abs(a["top"] + a["bottom"] - b["top"] - b["bottom"]) < 4, (c, a, b)
        else:
            assert a["bottom"] <= b["top"] + 1 and abs(a["left"] - b["left"]) < 2, (c, a, b)


@pytest.mark.parametrize(
    "control, words",
    [
        ("vr_play", "F.T.W, follow the winner: the dozen or column of the latest result that was not zero"),
        ("vr_family", "Dozens: 1-12, 13-24, 25-36"),
        ("vr_play", "First, second, third: always that dozen or column"),
        ("vr_reset", "after this many losses in a row"),
        ("wait_input", "after the target has missed this many spins in a row"),
    ],
)
def test_explanations_beside_the_choices(screen_page, control, words):
    _, d = screen_page
    show_mode(d, "mode 1")
    field = d.find_element("id", control)
    hints = [d.find_element("id", i) for i in field.get_attribute("aria-describedby").split()]
    hint = next(h for h in hints if words in h.text)
    assert hint.is_displayed()
    a, b = box(d, field), box(d, hint)
    assert 0 <= b["top"] - a["bottom"] < 20 and abs(a["left"] - b["left"]) < 2


def test_the_wait_field_belongs_to_the_strategy(page):
    d = page
    assert not d.find_element("id", "wait_container").is_displayed()
    show_mode(d, "mode 2")
    choose(d, "vr_pair", "d1c2")
    d.find_element("id", "wait_input").send_keys("3")
    d.find_element("id", "start_button").click()
    assert d.execute_script("return window.lastSubmitted")["wait"] == "3"
    choose(d, "option_menu_strategy", "Oxbell")
    assert not d.find_element("id", "wait_container").is_displayed() and value(d, "wait_input") == ""


@pytest.fixture(scope="module")
def phone():
    d = make_driver(PHONE)
    yield d
    d.quit()


@pytest.mark.parametrize("mode", sorted(SHOWN))
def test_the_page_fits_a_phone(phone, patched_page, mode):
    """On a phone the page is laid out at the screen's width (its viewport tag), scrolls only
    up and down, and every control is at least 44 px tall."""
    d = phone
    open_fresh(d, patched_page)
    show_mode(d, mode)
    width, scroll_width = d.execute_script("return [innerWidth, document.documentElement.scrollWidth]")
    assert width == 390 and scroll_width <= width
    controls = [c for c in d.find_elements("css selector", "input, select, button") if c.is_displayed()]
    assert len(controls) >= 12
    for c in controls:
        b = box(d, c)
        assert b["bottom"] - b["top"] >= 44 and 0 <= b["left"] and b["right"] <= width, (c.get_attribute("id"), b)


@pytest.mark.parametrize("mode", sorted(SHOWN))
def test_axe_finds_nothing_serious(screen_page, mode):
    _, d = screen_page
    show_mode(d, mode)
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


@pytest.mark.parametrize("control", ["vr_progression", "vr_reset"])
def test_placeholders_are_readable_whole(page, control):
    """On a desktop; a phone's field is narrower than the progression's placeholder, and its
    label and explanation say what it takes."""
    d = page
    choose(d, "option_menu_strategy", "Verrow")
    text_width, room = d.execute_script(
        """
        var el = document.getElementById(arguments[0]);
        var s = getComputedStyle(el);
        var ctx = document.createElement('canvas').getContext('2d');
        ctx.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(' ');
        return [ctx.measureText(el.placeholder).width,
                el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)];""",
        control,
    )
    assert 0 < text_width <= room


# --- what the fields hold, Enter, and the settings kept in the browser -----------------------------


def refusal(d, control_id):
    """The refusal shown at a field (its text, aria-invalid, focus), or None."""
    return d.execute_script(
        """
        var control = document.getElementById(arguments[0]), error = document.getElementById(arguments[0] + '_error');
        return error && {text: error.textContent, invalid: control.getAttribute('aria-invalid'),
                         focused: document.activeElement === control};""",
        control_id,
    )


@pytest.mark.parametrize(
    "control, text, message",
    [
        ("base_unit_input", "0,5", 'base unit: "0,5" is not read here: write the decimal point as ".", as in 0.5'),
        (
            "max_loss_input",
            "1,000",
            'loss limit: "1,000" is not read here: write it without a thousands separator, as in 1000, '
            'or with "." as the decimal point, as in 1.000',
        ),
        ("goal_input", "12,50", 'goal: "12,50" is not read here: write the decimal point as ".", as in 12.50'),
        ("goal_input", "", "goal: empty; type an amount, such as 50"),
        ("wait_input", "1.5", 'wait: "1.5" is not a whole number of spins, 0 or more'),
        (
            "vr_progression",
            "1, 2, ,3",
            "progression: item 3 of 4 is empty; write one number between each two commas, as in 1, 1, 2, 3",
        ),
        ("goal_input", "5e2", 'goal: "5e2" is not read here: write it in plain digits, without an exponent'),
        # a number input drops the comma ("2,5" shows as 25): its validity says it could not read it
        (
            "vr_reset",
            "2,5",
            ("reset: what was typed could not be read as a number; empty the field and type a whole number, such as 3"),
        ),
    ],
)
def test_a_setting_the_page_cannot_read_is_refused_at_its_field(page, control, text, message):
    d = page
    show_mode(d, "mode 2")
    choose(d, "vr_pair", "d2c3")
    field = d.find_element("id", control)
    field.clear()
    field.send_keys(text)
    d.find_element("id", "start_button").click()
    assert refusal(d, control) == {"text": message, "invalid": "true", "focused": True}
    assert d.execute_script("return window.lastSubmitted === undefined")  # nothing was sent
    field.clear()
    field.send_keys("3")
    d.find_element("id", "start_button").click()
    assert (
        refusal(d, control) is None
        and d.execute_script("return window.lastSubmitted")[field.get_attribute("name")] == "3"
    )


@pytest.mark.parametrize(
    "mode, control, choice, message",
    [
        ("mode 1", "vr_family", "columns", "bet on: not chosen yet; choose Dozens or Columns in its list"),
        (
            "mode 2",
            "vr_pair",
            "ftw",
            "dozen and column: not chosen yet; choose a dozen and a column, or F.T.W in its list",
        ),
    ],
)
def test_a_list_left_at_its_prompt_is_refused_at_its_field(page, mode, control, choice, message):
    """The installed lists keep their prompts; a play is not started from a choice that the page does not show."""
    d = page
    show_mode(d, mode)
    if mode == "mode 1":
        choose(d, "vr_play", "ftw")
    assert (
        d.execute_script("return arguments[0].options[arguments[0].selectedIndex].text", d.find_element("id", control))
        == "Select an option:"
    )
    d.find_element("id", "start_button").click()
    assert refusal(d, control) == {"text": message, "invalid": "true", "focused": True}
    assert d.execute_script("return window.lastSubmitted === undefined")
    choose(d, control, choice)
    d.find_element("id", "start_button").click()
    assert refusal(d, control) is None and d.execute_script("return window.lastSubmitted")[control] == choice


@pytest.mark.parametrize("control", ["goal_input", "vr_progression", "vr_reset", "casino_input"])
def test_enter_in_a_field_never_starts_a_play(page, control):
    from selenium.webdriver.common.keys import Keys

    d = page
    show_mode(d, "mode 1")
    d.find_element("id", control).send_keys("1" + Keys.ENTER)
    assert d.execute_script(
        "return [window.lastSubmitted === undefined, document.getElementById('start_dialog').open]"
    ) == [True, False]


def form_values(d):
    return d.execute_script(
        "return import('./app/dom.js').then(function (dom) { return dom.collectFormValues(dom.strategyForm()); })"
    )


@pytest.mark.parametrize(
    "mode, picks", [("mode 2", {"vr_pair": "d2c3"}), ("mode 1", {"vr_family": "columns", "vr_play": "second"})]
)
def test_settings_come_back_after_a_reload_and_go_back_to_the_defaults(page, patched_page, mode, picks):
    d = page
    defaults = form_values(d)
    show_mode(d, mode)
    for control, v in picks.items():
        choose(d, control, v)
    for control, text in (
        ("vr_progression", "2,4,6"),
        ("vr_reset", "3"),
        ("wait_input", "1"),
        ("base_unit_input", "1"),
    ):
        field = d.find_element("id", control)
        field.clear()
        field.send_keys(text)
    entered = form_values(d)
    d.get(patched_page)
    assert form_values(d) == entered
    assert shown(d) == [True, mode == "mode 1", mode == "mode 1", mode == "mode 2", True, True]
    d.find_element("id", "defaults_button").click()
    assert form_values(d) == defaults and shown(d) == [False] * 6
    d.get(patched_page)
    assert form_values(d) == defaults


# --- the live view, from views as the server gives them (tests/test_page_server_plays.py) ----------

LIVE_SETTINGS = {
    "casino": "Virtual Casino",
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": 0.5,
    "initial_balance": 1500.0,
    "goal": 50.0,
    "max_loss": 200.0,
}
WARMING_UP = {
    "play": 7,
    "state": "playing",
    "options": ["mode 2", [1.0, 1.0, 2.0], "d2c3", 2, 0],
    "configuration": "mode 2 (dozen 2 + column 3, wait 2)",
    "settings": LIVE_SETTINGS,
    "spins": 0,
    "balance": 1500.0,
    "last_result": None,
    "stake": 0,
    "sides": None,
    "points_from": 0,
    "points": [],
    "chance_now": None,
    "chance_at_start": None,
    "chance_note": None,
}
RUNNING = {
    **WARMING_UP,
    "spins": 1234,
    "balance": 1490.5,
    "last_result": 17,
    "stake": 0.5,
    "chance_now": 38.5,
    "chance_at_start": 40.0,
    "sides": [{"waiting": True, "misses": 1}, {"waiting": False, "stake": 0.5}],
    "points": [[0, 1500.0, 40.0], [600, 1520.0, 60.0], [1234, 1490.5, 38.5]],
}
ENDED = {
    **RUNNING,
    "state": "done",
    "sides": None,
    "outcome": "Won",
    "reason": "goal reached",
    "net": 50.0,
    "final_balance": 1550.0,
    "table_time": "04:49:00",
    "chance_now": 100.0,
}


def show_view(d, view):
    """The page's live view of `view`, its points the only ones gathered."""
    d.execute_async_script(
        """var done = arguments[arguments.length - 1], view = arguments[0];
        import('./app/play.js').then(function (play) { play.startWatching(view); done(); });""",
        view,
    )


def test_the_pages_signed_money_is_the_servers(screen_page):
    from plays.words import signed_money_text

    _, d = screen_page
    values = [-1234.5, 3, 0, -0.004, 0.004, -0.006, 1234567.25]
    shown = d.execute_async_script(
        """var done = arguments[arguments.length - 1], values = arguments[0];
        import('./app/words.js').then(function (words) { done(values.map(words.signedMoney)); });""",
        values,
    )
    assert shown == [signed_money_text(v) for v in values]  # below a cent: even, with no sign


def test_the_live_view_says_what_it_shows(screen_page):
    name, d = screen_page
    show_view(d, WARMING_UP)
    text = {k: d.find_element("id", f"play_{k}").text for k in ("spins", "balance", "chance", "stake")}
    assert text == {
        "spins": "0",
        "balance": "1,500.00 EUR",
        "chance": "not yet: the play first reads the table's latest results, which its waiting counts start from",
        "stake": "none yet: the play first reads the table's latest results",
    }
    assert not d.find_element("id", "legend_chance").is_displayed()  # no chance line yet
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    show_view(d, RUNNING)
    assert d.find_element("id", "play_spins").text == "1,234"
    assert d.find_element("id", "play_chance").text == "38.50% (exact, your strategy from here)"
    assert d.find_element("id", "play_stake").text == (
        "0.50 EUR in all: none on the dozen: the strategy waits until its dozen has missed 2 spins in a row "
        "(1 so far); 0.50 EUR on the column"
    )
    legend = [li.text.strip() for li in d.find_elements("css selector", "#balance_legend li") if li.is_displayed()]
    assert legend == [
        "Balance after each spin (left axis)",
        "Chance to reach the goal from that spin (right axis, exact)",
        "Dashed: the goal, the start and the loss floor",
    ]
    # each line's swatch stands beside its words, within their line, not above them
    beside = d.execute_script("""return Array.prototype.map.call(
        document.querySelectorAll('#balance_legend li:not(.hidden)'), function (li) {
            var s = li.querySelector('.swatch').getBoundingClientRect(), range = document.createRange();
            range.selectNodeContents(li.lastChild);
            var words = range.getClientRects()[0];  // their first line, where a long text wraps
            return s.right <= words.left && s.top > words.top && s.top < words.bottom; });""")
    assert beside == [True, True, True]
    # the right axis's title stands whole inside the canvas: nothing is drawn in its last 4 px
    assert d.execute_script("""var c = document.getElementById('balance_chart'), r = window.devicePixelRatio || 1;
        var w = Math.ceil(4 * r), data = c.getContext('2d').getImageData(c.width - w, 0, w, c.height).data, ink = 0;
        for (var i = 3; i < data.length; i += 4) { if (data[i] > 0) { ink++; } }
        var title = 0, all = c.getContext('2d').getImageData(c.width - Math.ceil(24 * r), 0, Math.ceil(20 * r),
                                                             c.height).data;
        for (var j = 3; j < all.length; j += 4) { if (all[j] > 100) { title++; } }
        return [ink, title > 20];""") == [0, True]
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    show_view(d, ENDED)
    assert d.find_element("id", "play_time").text == "4 h 49 min"  # as the figures write a length of time
    assert d.find_element("id", "play_end_spins").text == "1,234"
    assert d.find_element("id", "play_final").text == "1,550.00 EUR"
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


# --- the page of a running server: figures, pins, the start, the live chance, the history ----------


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    from support.page_server import Server

    s = Server(tmp_path_factory.mktemp("served"), "--spin-seconds", "0.01")
    yield s
    s.stop()


@pytest.fixture
def served_page(screen, served):
    name, d = screen
    open_fresh(d, served.url)
    return name, d


def fill(d, element_id, text):
    field = d.find_element("id", element_id)
    field.clear()
    field.send_keys(text)


def wait_until(d, condition, timeout=60):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(d, timeout, poll_frequency=0.05).until(condition)


def estimate_in_page(d, served):
    """Estimate from the page; the answer the server gives for the same form."""
    d.find_element("id", "estimate_button").click()
    wait_until(d, lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    status, answer = served.post("/estimate", form_values(d))
    assert status == 200
    return answer


def table_rows(d, table_id):
    """The text of each body row's cells (the row's header cell first)."""
    return d.execute_script(
        """
        return Array.prototype.map.call(document.querySelectorAll('#' + arguments[0] + ' tbody tr'), function (tr) {
            return Array.prototype.map.call(tr.cells, function (c) { return c.textContent; }); });""",
        table_id,
    )


def svg_texts(d, svg_id):
    return d.execute_script(
        "return Array.prototype.map.call(document.querySelectorAll('#' + arguments[0] + ' text'),"
        "function (t) { return t.textContent; })",
        svg_id,
    )


def assert_fits_a_phone(d):
    """No horizontal scroll, and every shown control, link and fold at least 44 px tall."""
    width, scroll_width = d.execute_script("return [innerWidth, document.documentElement.scrollWidth]")
    assert scroll_width <= width == 390
    small = d.execute_script("""
        var controls = document.querySelectorAll('input, select, button, a, summary');
        return Array.prototype.filter.call(controls, function (c) {
            var r = c.getBoundingClientRect();
            return c.offsetParent !== null && r.height < 44;
        }).map(function (c) { return c.id || c.textContent; });""")
    assert small == []


def test_the_strategys_own_figures_lead(served_page, served):
    name, d = served_page
    # what the strategy does, at the top of the patched page
    assert d.find_element("id", "strategy_summary").text.startswith("Verrow, the strategy this table plays, stakes")
    choose_mode1_ftw(d)
    o = estimate_in_page(d, served)["strategy"]
    # the model's figures come after, folded, and say whose they are
    assert not d.find_element("id", "estimate_panel").is_displayed()
    assert "not your strategy" in d.find_element("css selector", "#model_details summary").text
    # and what they leave out: the server's bound on a play's length
    assert "bound of 100,000 spins" in d.find_element("id", "estimate_spin_bound").text
    # the downside leads: the chance of the goal, of a loss, the expected result, the most a play
    # and a spin can lose, the expected loss per money wagered; then what ended the plays
    terms = [t.text for t in d.find_elements("css selector", "#strategy_figures > dl dt")]
    assert terms[:6] == [
        "Chance to reach the goal",
        "Chance of ending with a loss",
        "Expected result",
        "Most a play can lose",
        "Expected loss per money wagered",
        "How its plays end",
    ]
    assert (
        d.find_element("id", "estimate_strategy_loss").text
        == f"{o['loss']:.2f}% of plays end below their start (exact)"
    )
    lowest = min(b for b, p in o["final_balances"] if p > 0)
    assert o["most_loss"] == round(500 - lowest, 2) == 200 and o["largest_spin_stake"] == 4 and o["sides"] == 1
    assert d.find_element("id", "estimate_strategy_most_loss").text == (
        f"200.00 EUR (exact: the start less the lowest final balance, {lowest:,.2f}); one spin can lose up to 4.00 EUR"
    )
    sim = o["simulated"]
    share = -100 * o["expected_result"] / sim["mean_wagered"]
    assert d.find_element("id", "estimate_strategy_edge").text.startswith(
        f"{share:.2f}% of the {sim['mean_wagered']:,.2f} EUR wagered in a play on average (total wagered simulated"
    )
    ends = d.find_element("id", "estimate_strategy_outcomes").text
    assert ends.startswith(f"reached the goal {o['ended_by']['goal']:.2f}%, stopped at the loss limit")
    # a recorded word follows as such, never heads a loss; a word of no play is not shown
    for dd in d.find_elements("css selector", "#strategy_figures dd, #simulated_figures dd"):
        text = dd.text
        assert "Lost 0.00%" not in text, dd.get_attribute("id")
        if dd.get_attribute("id") != "simulated_outcomes":  # under "As the host records them"
            assert all("recorded as " in text[: m.start()] for m in re.finditer("Table Limit", text)), text
    assert "longer than" not in d.find_element("id", "estimate_strategy_length").text  # 1,870 spins: within the bound
    # every chip of the table, the configured one named, and the chips of the highest chance
    # and of the smallest expected loss, each by its criterion (5 and 25 here)
    rows = table_rows(d, "chip_table")
    assert [r[0].split(" ")[0] for r in rows] == [f"{c['chip']:g}" for c in o["chips"]]
    for row, chip in zip(rows, o["chips"]):
        if chip["status"] == "ok":
            assert row[1] == f"{chip['won']:.2f}%" and row[2].startswith(f"{chip['expected_result']:+.2f} EUR")
    best, least = o["best"][0], o["least_loss"][0]
    assert best != least
    named = [r[0] for r in rows if "(" in r[0]]
    assert named == ["0.5 (yours)", f"{best:g} (highest chance)", f"{least:g} (smallest expected loss)"]
    for chart in ("chip_chance_chart", "chip_result_chart"):
        assert {"0.5: yours", f"{best:g}: highest chance", f"{least:g}: smallest expected loss"} <= set(
            svg_texts(d, chart)
        )
    assert f"{least:g} at {o['least_loss'][1]:+.2f} EUR" in d.find_element("id", "estimate_strategy_least_loss").text
    assert "best" not in d.find_element("id", "chips_section").text.lower()
    # the goals and the loss limits around these, the current one marked
    for prefix, sweep in (("goal", o["goal_sweep"]), ("loss", o["loss_sweep"])):
        rows = table_rows(d, prefix + "_table")
        assert [r[1] for r in rows] == [f"{r['won']:.2f}%" for r in sweep["rows"]]
        assert [i for i, r in enumerate(rows) if "(yours)" in r[0]] == [sweep["current"]]
    # each chart has a scale on its value axis, every value named, and says what it shows
    for chart in ("chip_chance_chart", "goal_chance_chart", "loss_chance_chart"):
        assert {"0%", "50%", "100%"} <= set(svg_texts(d, chart))
    for chart in ("chip_result_chart", "goal_result_chart", "loss_result_chart"):
        assert len([t for t in svg_texts(d, chart) if t.lstrip("-").isdigit()]) >= 3
    assert (
        d.find_element("id", "goal_chance_chart")
        .get_attribute("aria-label")
        .startswith("Chance to reach the goal by goal: ")
    )
    # the final balances in groups: the goal reached, the loss side in bands of 50 of the loss
    # limit of 200 and all of it together, the goal, start and floor marked between them; the
    # groups and every final balance in tables
    finals = o["final_balances"]

    def share(test):
        return f"{sum(p for b, p in finals if test(b)):.2f}%"

    bands = [(0, 50), (50, 100), (100, 150), (150, 200)]
    expected = [["the goal reached", "550.00 or more", share(lambda b: b >= 550), "100.00%"]]
    for low, high in bands:
        lower = share(lambda b, high=high, low=low: b < 500 - low)
        in_band = share(lambda b, high=high, low=low: 500 - high <= b < 500 - low)
        expected.append([f"a loss of {low}-{high}", f"{500 - high:.2f} to {500 - low - 0.01:.2f}", in_band, lower])
    expected.append(["all below the start", "under 500.00", share(lambda b: b < 500), share(lambda b: b < 500)])
    assert table_rows(d, "finals_table") == expected  # these settings end at neither a gain short of the goal nor 500
    texts = svg_texts(d, "estimate_strategy_chart")
    assert {"goal 550, start 500", "floor 300", "share of plays (%)", "final balance (EUR)"} <= set(texts)
    assert [r[0] for r in expected] == [t for t in texts if t.startswith(("the goal", "a loss", "all below"))]
    assert {r[2] for r in expected} <= set(texts)
    assert len(table_rows(d, "finals_all_table")) == len(finals)
    # the groups that these settings do not reach: a gain short of the goal, back at the start, below
    # the floor (a progression with negative entries gets there), each band's edges in cents
    groups = d.execute_async_script(
        """
        var done = arguments[arguments.length - 1];
        var finals = [[99.5, 10], [100, 20], [101, 5], [150, 5], [150.01, 25], [160, 15], [175, 20]];
        import('./app/charts.js').then(function (charts) {
            var settings = {initial_balance: 150, goal: 10, max_loss: 50};
            done(charts.finalBalanceGroups(finals, settings).map(function (g) {
                return [g.label, g.range, Math.round(g.share * 100) / 100, g.marker || ''];
            }));
        });"""
    )
    assert groups == [
        ["the goal reached", "160.00 or more", 35, "goal"],
        ["a gain short of the goal", "150.01 to 159.99", 25, ""],
        ["back at the start", "150.00", 5, "start"],
        ["a loss of 0-20", "130.00 to 149.99", 0, ""],  # round bands of the loss limit, the last one cut at it
        ["a loss of 20-40", "110.00 to 129.99", 0, ""],
        ["a loss of 40-50", "100.00 to 109.99", 25, "floor"],  # a loss of 50 is at the floor, not below it
        ["below the loss floor", "under 100.00", 10, ""],
        ["all below the start", "under 150.00", 35, ""],
    ]
    d.find_element("css selector", "#model_details summary").click()
    assert d.find_element("id", "estimate_panel").is_displayed()
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    if name == "phone":
        assert_fits_a_phone(d)


@pytest.fixture(scope="module")
def bounded(tmp_path_factory):
    """A server whose bound on a play (20,000 spins) cuts the simulated plays short: a few seconds' work,
    with time for it on a loaded machine (the estimate's time would end a run, its figures then a
    run of a size the page did not ask for)."""
    from support.page_server import Server

    s = Server(tmp_path_factory.mktemp("bounded"), "--max-spins", "20000", "--estimate-seconds", "120")
    yield s
    s.stop()


def choose_steep_doubling(d):
    """Mode 2, doubling to 512, wait 3, reset 8, at 0.1 / 100,000 / 1,000 / 50,000: beyond the exact bound."""
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", "mode 2")
    choose(d, "vr_pair", "ftw")
    d.find_element("id", "vr_progression").send_keys("1,2,4,8,16,32,64,128,256,512")
    d.find_element("id", "vr_reset").send_keys("8")
    for field, text in (
        ("wait_input", "3"),
        ("base_unit_input", "0.1"),
        ("initial_balance_input", "100000"),
        ("goal_input", "1000"),
        ("max_loss_input", "50000"),
    ):
        fill(d, field, text)


@pytest.mark.parametrize("steep", [True, False], ids=["beyond the exact bound", "within it"])
def test_the_strategy_simulated_in_the_page(screen, bounded, steep):
    import verrow_odds

    name, d = screen
    open_fresh(d, bounded.url)
    if steep:
        choose_steep_doubling(d)
    else:
        choose_mode1_ftw(d)
    # runs of more plays follow, each shown as it comes; Stop keeps the last one answered (stopped
    # before the test asks for the same estimate itself, which takes as long as the page's did)
    if steep:
        d.find_element("id", "estimate_button").click()
        wait_until(d, lambda drv: drv.find_element("id", "simulated_stop").is_displayed())
        assert re.match(r"Simulating (40,000|160,000) plays", d.find_element("id", "simulated_progress").text)
        d.find_element("id", "simulated_stop").click()
        assert focused(d) == "simulated_title"
        progress = d.find_element("id", "simulated_progress").text
        assert re.fullmatch(r"Stopped: the figures shown are of (10,000|40,000) plays\.", progress)
        assert bounded.wait_for("estimate cancelled: its client went away")  # the run's worker ends at once
        status, answer = bounded.post("/estimate", form_values(d))
        assert status == 200
        o = answer["strategy"]
    else:
        o = estimate_in_page(d, bounded)["strategy"]
        wait_until(d, lambda drv: drv.find_element("id", "simulated_progress").text.startswith("Simulated 160,000"))
        progress = d.find_element("id", "simulated_progress").text
        assert progress == "Simulated 160,000 plays, the most this page asks for."
    first = o["simulated"]
    assert not d.find_element("id", "simulated_stop").is_displayed()
    shown = int(
        re.match(r"Simulated: ([0-9,]+) plays", d.find_element("id", "simulated_describes").text)[1].replace(",", "")
    )
    if shown == 10000:
        sim = first
    else:
        status, answer = bounded.post("/estimate/simulation", {**form_values(d), "plays": shown})
        assert status == 200, (shown, answer)
        sim = answer["simulated"]
        assert sim["plays"] == shown and not sim["timed_out"]
        narrower = sim["intervals"]["won"][1] - sim["intervals"]["won"][0]
        assert narrower < first["intervals"]["won"][1] - first["intervals"]["won"][0] or first["won"] == 0
    amounts = [float(form_values(d)[k]) for k in ("base_unit", "initial_balance", "goal", "max_loss")]
    label = f"simulated, {sim['plays']:,} plays, 95% interval"
    won = sim["intervals"]["won"]
    text = d.find_element("id", "simulated_chance").text
    assert text == f"{sim['won']:.2f}% ({label} {won[0]:.2f}% to {won[1]:.2f}%)"
    # Pin keeps the figures shown: the exact ones where they answer, else the simulated ones
    d.find_element("id", "pin_button").click()
    pinned = {r[0]: r[1] for r in table_rows(d, "pinned_table")}
    assert pinned["Chance to reach the goal"] == (text if steep else f"{o['won']:.2f}%")
    if steep:  # each simulated figure of the pin says so, with its interval where it has one
        loss = sim["intervals"]["loss"]
        # the plays that the bound cut count in the pin's chance of a loss, said as in the figures
        cut = f", the {sim['capped']:.2f}% that this server's bound ends counted at their balance then"
        assert sim["capped"] > 0 and pinned["Chance of ending with a loss"] == (
            f"{sim['loss']:.2f}% ({label} {loss[0]:.2f}% to {loss[1]:.2f}%){cut}"
        )
        assert pinned["Expected length"] == f"{round(sim['expected_spins']):,} spins (simulated)"
        assert d.find_element("id", "simulated_loss").text == (
            f"{sim['loss']:.2f}% ({loss[0]:.2f}% to {loss[1]:.2f}%) of plays end below their start, the "
            f"{sim['capped']:.2f}% that this server's bound ends counted at their balance then ({label} in brackets)"
        )
        assert "Pin 1 (simulated)" in svg_texts(d, "pins_chart")
    assert d.find_element("id", "simulated_section").is_displayed()
    assert d.find_element("id", "strategy_exact_figures").is_displayed() is not steep
    assert d.find_element("id", "finals_section").is_displayed() is not steep
    for section in ("chips_section", "goal_section", "loss_section"):  # exact, or simulated in their place
        assert d.find_element("id", section).is_displayed()
    if steep:  # refused exactly, and said so; the simulation answers in its place
        with pytest.raises(verrow_odds.ChainTooLarge):
            verrow_odds.strategy_odds(o["options"], *amounts, table_max=o["table_max"])
        assert d.find_element("id", "figures_title").text == "Your strategy, simulated"
        note = d.find_element("id", "estimate_strategy_note").text
        assert note.startswith("no exact odds: these settings have too many cases") and "states" not in note
        assert d.find_element("id", "simulated_stake").text.startswith("12.80 EUR (the table takes up to 1,000.00)")
        # every chip, goal and loss limit simulated, under the strategy's own simulated figures
        assert d.execute_script(
            "return document.getElementById('simulated_section')"
            ".compareDocumentPosition(document.getElementById('chips_section')) & Node.DOCUMENT_POSITION_FOLLOWING"
        )
        sweeps = o["simulated_sweeps"]
        each = "(simulated, 1,000 plays each, 95% interval)"
        for table, what, rows in (
            ("chip_table", "each chip as its base unit", sweeps["chips"]),
            ("goal_table", "other goals", sweeps["goal_sweep"]["rows"]),
            ("loss_table", "other loss limits", sweeps["loss_sweep"]["rows"]),
        ):
            caption = d.find_element("css selector", f"#{table} caption").text
            assert caption == f"Your strategy with {what} {each}"
            shown_rows = table_rows(d, table)
            assert len(shown_rows) == len(rows)
            for shown_row, row in zip(shown_rows, rows):
                # each row with its interval, and its plays where its time ended it (the rows of
                # another estimate, as `rows`, are the same where both did all their plays)
                cut = re.fullmatch(
                    r"[0-9.]+% \([0-9.]+% to [0-9.]+%\)(, ([0-9,]+) plays \(its time ended the run\))?", shown_row[1]
                )
                assert cut or shown_row[1].startswith("not simulated: "), shown_row
                if cut and not cut[1] and row["status"] == "ok" and row["plays"] == 1000:
                    low, high = row["won_interval"]
                    assert shown_row[1] == f"{row['won']:.2f}% ({low:.2f}% to {high:.2f}%)"
                    assert shown_row[2].startswith(f"{row['expected_result']:+,.2f} EUR (")
                elif cut and cut[1]:
                    assert 0 < int(cut[2].replace(",", "")) < 1000
        assert "(yours)" in table_rows(d, "chip_table")[0][0]  # the base unit 0.10, the table's first chip
        assert_simulated_chips_named(d, sweeps)
        assert_simulated_final_balances(d, sim, amounts)
    else:  # the exact figures stand, and the simulated ones beside them
        assert d.find_element("id", "figures_title").text == "Your strategy, exactly"
        assert d.find_element("id", "estimate_strategy_chance").text.startswith(f"{o['won']:.2f}% (exact")
        assert not d.find_element("id", "simulated_stake").is_displayed()
        for element in ("simulated_best", "simulated_least_loss", "simulated_finals_section"):
            assert not d.find_element("id", element).is_displayed()  # the exact ones stand beside
    describes = d.find_element("id", "simulated_describes").text
    assert describes.startswith(f"Simulated: {sim['plays']:,} plays of your strategy")
    assert "bound of 20,000 spins" in describes
    assert re.search(r"\(seed 0, [1-9][0-9]{0,2}(,[0-9]{3})* ms\)", describes)  # whole ms, grouped: not "1,945.713 ms"
    for element in ("simulated_outcomes", "simulated_result", "simulated_length", "simulated_wagered"):
        assert label in d.find_element("id", element).text
    assert d.find_element("id", "simulated_result").text.startswith(f"{sim['expected_result']:+,.2f} EUR")
    # the bands over the spins and the first plays' paths, with their numbers in a table
    assert len(d.find_elements("css selector", "#bands_chart path.sample-path")) == len(sim["sample_paths"]) > 0
    assert {"spins (results read)", "balance (EUR)"} <= set(svg_texts(d, "bands_chart"))
    rows = table_rows(d, "bands_table")
    bands = dict((p, v) for p, v in sim["bands"])
    first = sim["sample_paths"][0]
    by_spins = {int(r[0].replace(",", "")): r for r in rows}
    assert set(sim["band_spins"]) <= set(by_spins) and first[-1][0] in by_spins
    for i, spins in enumerate(sim["band_spins"]):
        assert by_spins[spins][1:6] == [f"{bands[p][i]:,.2f}" for p in (5, 25, 50, 75, 95)]
    for spins, balance in first:
        assert by_spins[spins][6] == f"{balance:,.2f}"
    # the confirmation names the stakes of the progression and the simulated chance
    d.find_element("id", "start_button").click()
    wait_until(d, lambda drv: drv.find_element("id", "start_dialog").is_displayed())
    assert focused(d) == "start_cancel"  # the safe button: a second Enter does not start a play
    # and it is marked, though the dialog was opened with the mouse
    ring = "var s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth]"
    assert d.execute_script(ring) == ["solid", "3px"]
    stakes = d.find_element("id", "start_dialog_stakes").text
    side = ", ".join(f"{x:,.2f}" for x in o["stakes"]) + " EUR"
    if steep:  # mode 2: a spin stakes both sides, each at its own step
        assert side == "0.10, 0.20, 0.40, 0.80, 1.60, 3.20, 6.40, 12.80 EUR"
        assert stakes == (
            "both sides together: 0.20, 0.40, 0.80, 1.60, 3.20, 6.40, 12.80, 25.60 EUR (at the same step); "
            f"each side: {side}"
        )
        assert d.find_element("id", "start_dialog_largest").text.endswith(
            " on a side; up to 25.60 EUR a spin on both sides together"
        )
        assert d.find_element("id", "start_dialog_chance").text.endswith(f"{won[0]:.2f}% to {won[1]:.2f}%)")
        assert label in d.find_element("id", "start_dialog_chance").text
        loss = sim["intervals"]["loss"]
        # the plays that the bound cuts, most of them below their start, are losses: not "0.00%"
        cut = f", the {sim['capped']:.2f}% that this server's bound ends counted at their balance then"
        assert sim["loss"] > 50 and d.find_element("id", "start_dialog_loss").text == (
            f"{sim['loss']:.2f}% ({label} {loss[0]:.2f}% to {loss[1]:.2f}%){cut}"
        )
        assert d.find_element("id", "start_dialog_result").text.startswith(
            f"{sim['expected_result']:+.2f} EUR on average"
        )
        assert d.find_element("id", "start_dialog_most_loss").text == (
            f"{sim['most_loss']:,.2f} EUR (the simulated most: the start less the lowest final balance, "
            f"{sim['lowest_final']:,.2f}); one spin can lose up to 25.60 EUR (both sides' largest stakes together)"
        )
    else:
        assert stakes == side
        assert d.find_element("id", "start_dialog_loss").text == f"{o['loss']:.2f}% (exact)"
        assert d.find_element("id", "start_dialog_most_loss").text.startswith("200.00 EUR (exact: ")
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    d.find_element("id", "start_cancel").click()
    if not steep:
        # a setting whose expected length passes the server's bound on a play (20,000 spins): the
        # length says so, with the share of plays that the bound would end (the simulation cuts them)
        fill(d, "base_unit_input", "0.1")
        fill(d, "goal_input", "100")
        o = estimate_in_page(d, bounded)["strategy"]
        assert o["expected_spins"] > 20000 and 0 < o["simulated"]["capped"] < 100
        # the share as the page shows it (its own run, which a loaded machine may cut short)
        bound = (
            r"this server's bound of 20,000 spins on a play: it would end ([\d.]+)% of plays \(simulated, ([\d,]+) "
            r"plays, 95% interval ([\d.]+)% to ([\d.]+)%\)"
        )
        length = d.find_element("id", "estimate_strategy_length").text
        said = re.search(rf"of table time; longer than {bound}$", length)
        assert said, length
        share, low, high = float(said[1]), float(said[3]), float(said[4])
        assert low < share < high and 50 < share < 95  # about 72.8% of its plays pass 20,000 spins
        assert re.search(rf"or fewer; reaching {bound}$", d.find_element("id", "simulated_length").text)
        assert "cut at the server's bound on a play" in d.find_element("id", "simulated_ended").text
    d.find_element("css selector", "#bands_section summary").click()
    if name == "phone":
        assert_fits_a_phone(d)
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


def assert_simulated_chips_named(d, sweeps):
    """The simulated chips of the highest chance and of the smallest expected loss named in words,
    labelled simulated; where another chip's 95% interval overlaps the chip's own, each such chip
    is "possibly" that one in the table and none in the chart. `sweeps`: the server's answer for
    the same form; its figures are the page's where every chip did all its plays in both."""
    rows = table_rows(d, "chip_table")
    names = {float(r[0].split(" ")[0]): r[0] for r in rows}
    same = all(c["status"] != "ok" or c["plays"] == 1000 for c in sweeps["chips"]) and not any(
        "time ended" in r[1] or r[1].startswith("not simulated") for r in rows
    )
    for key, word, chart in (
        ("best", "highest chance", "chip_chance_chart"),
        ("least_loss", "smallest expected loss", "chip_result_chart"),
    ):
        text = d.find_element("id", "simulated_" + key).text
        term = d.find_element("id", f"simulated_{key}_term").text
        assert term == "Base unit of the " + word and "(simulated, 1,000 plays each" in text
        labels = [t for t in svg_texts(d, chart) if word in t]
        if not same:
            assert re.match(r"(the simulation cannot tell [0-9., and]+ apart \(|[0-9.]+ at )", text), text
            continue
        named = sweeps[key]
        value = f"{named['value']:.2f}%" if key == "best" else f"{named['value']:+,.2f} EUR"
        low, high = (f"{x:.2f}%" if key == "best" else f"{x:+,.2f} EUR" for x in named["interval"])
        per_play = "" if key == "best" else " on average per play"
        if not named["close"]:  # told apart: the chip, in the chart and the table
            assert text == (
                f"{named['chip']:g} at {value}{per_play} (simulated, 1,000 plays each, 95% interval {low} to {high}, "
                "which no other chip's overlaps)"
            )
            assert labels == [f"{named['chip']:g}: {word}"] or labels == [f"{named['chip']:g}: yours, {word}"]
            assert word in names[named["chip"]] and "possibly" not in names[named["chip"]]
        else:  # not told apart: every such chip possibly the one, in the table only
            group = [c["chip"] for c in sweeps["chips"] if c["chip"] == named["chip"] or c["chip"] in named["close"]]
            listed = ", ".join(f"{c:g}" for c in group[:-1]) + f" and {group[-1]:g}"
            assert text == (
                f"the simulation cannot tell {listed} apart (simulated, 1,000 plays each: their 95% intervals "
                f"overlap); in these plays {named['chip']:g} is ahead, at {value}{per_play}"
            )
            assert labels == []
            assert [c for c, name in names.items() if word in name] == group
            assert all("possibly the " + word in names[c] for c in group)
    # both cases are met: chip 5 is told apart by its chance, 25 not by its expected result (10 and
    # 100 are near it: the bound cuts their plays before they end)
    if same:
        assert not sweeps["best"]["close"] and sweeps["least_loss"]["close"]


def assert_simulated_final_balances(d, sim, amounts):
    """The simulated final balances in the exact chart's groups, labelled with their plays, each
    share with its 95% (Wilson) interval, and the plays cut at the server's bound where it cut them."""
    import verrow_odds

    assert d.find_element("id", "simulated_finals_section").is_displayed()
    title = d.find_element("id", "simulated_finals_title").text
    assert title == f"Final balances (simulated, {sim['plays']:,} plays)"
    start, target = amounts[1], amounts[1] + amounts[2]
    finals = sim["final_balances"]
    d.find_element("css selector", "#simulated_finals_section summary").click()
    rows = table_rows(d, "simulated_finals_table")

    def share(test):
        x = sum(p for b, p in finals if test(b))
        low, high = verrow_odds.estimate_interval(min(100.0, x), sim["plays"])
        return f"{x:.2f}% ({low:.2f}% to {high:.2f}%)"

    assert rows[0][:3] == ["the goal reached", f"{target:,.2f} or more", share(lambda b: b >= target)]
    # the loss side in bands of 20,000 of the loss limit of 50,000, the last one cut at it
    assert [r[0] for r in rows if r[0].startswith("a loss")] == [
        "a loss of 0-20,000",
        "a loss of 20,000-40,000",
        "a loss of 40,000-50,000",
    ]
    below = share(lambda b: b < start)
    assert rows[-1] == ["all below the start", f"under {start:,.2f}", below, below]
    # as the chance of ending with a loss counts them: every play at its final balance
    low, high = sim["intervals"]["loss"]
    assert below == f"{sim['loss']:.2f}% ({low:.2f}% to {high:.2f}%)"
    # the plays that the server's bound cuts (most of these) end there, at their balance
    assert 50 < sim["capped"] < 100
    assert d.find_element("id", "simulated_finals_describes").text == (
        f"The {sim['capped']:.2f}% of plays cut at this server's bound of 20,000 spins are counted at their "
        "balance there, where the server ends such a play."
    )
    texts = svg_texts(d, "simulated_finals_chart")
    assert {"share of plays (%)", "final balance (EUR)", "floor 50,000"} <= set(texts)
    assert [r[0] for r in rows] == [
        t for t in texts if t.startswith(("the goal", "a ", "back at", "below", "all below"))
    ]
    label = d.find_element("id", "simulated_finals_chart").get_attribute("aria-label")
    assert label.startswith(f"How the plays end, by final balance (EUR, simulated, {sim['plays']:,} plays): ")


def cell_parts(d, table_id):
    """{row header: [[the cell's own text, its best mark, its difference from pin 1], ...]}."""
    return d.execute_script(
        """
        var rows = {};
        document.querySelectorAll('#' + arguments[0] + ' tbody tr').forEach(function (tr) {
            rows[tr.cells[0].textContent] = Array.prototype.slice.call(tr.cells, 1).map(function (c) {
                var best = c.querySelector('.pin-best'), diff = c.querySelector('.pin-diff');
                var own = c.firstChild && c.firstChild.firstChild ? c.firstChild.firstChild.textContent : c.textContent;
                return [own, best ? best.textContent : '', diff ? diff.textContent : ''];
            });
        });
        return rows;""",
        table_id,
    )


def test_pinned_settings_stay_side_by_side(served_page, served):
    name, d = served_page
    choose_mode1_ftw(d)
    answers = [estimate_in_page(d, served)["strategy"]]
    d.find_element("id", "pin_button").click()
    assert d.find_element("id", "pin_button").get_attribute("aria-disabled") == "true"  # these settings are pinned
    fill(d, "goal_input", "100")
    assert d.find_element("id", "pinned_panel").is_displayed()  # editing keeps the pinned column
    answers.append(estimate_in_page(d, served)["strategy"])
    d.find_element("id", "pin_button").click()
    d.get(served.url)  # and so does a reload
    rows = {r[0]: r[1:] for r in table_rows(d, "pinned_table")}
    assert [s.split("goal ")[1].split(",")[0] for s in rows["Settings"]] == ["50", "100"]
    assert rows["Settings that differ"] == ["goal 50", "goal 100"]  # the only setting that differs
    # each row of figures: its values, the best one named by its criterion, pin 2 against pin 1
    loss = [sum(p for b, p in o["final_balances"] if b < 500) for o in answers]
    lowest = [min(b for b, p in o["final_balances"] if p > 0) for o in answers]
    parts = cell_parts(d, "pinned_table")
    expected = {
        "Chance to reach the goal": ([f"{o['won']:.2f}%" for o in answers], "best: highest", True, " points"),
        "Chance of ending with a loss": ([f"{x:.2f}%" for x in loss], "best: lowest", False, " points"),
        "Expected result": ([f"{o['expected_result']:+.2f} EUR" for o in answers], "best: smallest loss", True, " EUR"),
    }
    figures = {
        "Chance to reach the goal": [o["won"] for o in answers],
        "Chance of ending with a loss": loss,
        "Expected result": [o["expected_result"] for o in answers],
    }
    for row, (texts, word, higher, unit) in expected.items():
        values = figures[row]
        best = values.index(max(values) if higher else min(values))
        assert [p[0] for p in parts[row]] == texts, row
        assert [p[1] for p in parts[row]] == [word if i == best else "" for i in range(2)], row
        assert parts[row][0][2] == "" and parts[row][1][2] == f"against pin 1: {values[1] - values[0]:+.2f}{unit}"
    # the goal of 100 makes plays longer and leaves the most a play can lose where it was: no best there
    assert [p[0] for p in parts["Most a play can lose"]] == [f"{500 - x:.2f} EUR" for x in lowest]
    assert lowest[0] == lowest[1] and [p[1] + p[2] for p in parts["Most a play can lose"]] == ["", ""]
    assert [p[1] for p in parts["Expected length"]] == ["shortest", ""]
    assert {"Table time", "Largest stake"} <= set(rows)
    # one chart of the pins side by side: each pin's chance of the goal and of a loss, in words
    texts = svg_texts(d, "pins_chart")
    assert {"Pin 1", "Pin 2"} <= set(texts)
    assert [t for t in texts if t.startswith(("goal ", "loss "))] == [
        f"{w} {x:.2f}%" for o, x in zip(answers, loss) for w, x in (("goal", o["won"]), ("loss", x))
    ]
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    if name == "phone":
        assert_fits_a_phone(d)
    d.find_element("css selector", "#pinned_table button.unpin").click()
    rows = {r[0]: r[1:] for r in table_rows(d, "pinned_table")}
    assert [s.split("goal ")[1].split(",")[0] for s in rows["Settings"]] == ["100"]
    assert "Settings that differ" not in rows and not d.find_elements("css selector", "#pinned_table .pin-best")
    # the focus goes on from the pin left in the removed one's place, not from the page's body
    assert d.execute_script("return document.activeElement.textContent") == "Unpin 1"
    d.find_element("css selector", "#pinned_table button.unpin").click()
    assert not d.find_element("id", "pinned_panel").is_displayed()
    assert focused(d) == "estimate_button"  # no figures since the reload, so no Pin: the next step is Estimate


def focused(d):
    return d.execute_script("return document.activeElement.id")


def press(d, key):
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(d).send_keys(key).perform()


def test_the_keyboard_goes_on_from_the_figures_and_stays_on_pin(served_page, served):
    from selenium.webdriver.common.keys import Keys

    name, d = served_page
    choose_mode1_ftw(d)
    d.execute_script("document.getElementById('estimate_button').focus()")
    press(d, Keys.ENTER)
    wait_until(d, lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    assert focused(d) == "figures_title"  # not the page's body, where the disabled button left it
    d.execute_script("document.getElementById('pin_button').focus()")
    press(d, Keys.ENTER)
    assert focused(d) == "pin_button" and d.find_element("id", "pin_status").text == "Pinned."
    press(d, Keys.ENTER)  # pinned once only
    assert len(table_rows(d, "pinned_table")[0]) == 2
    # the focus ring: thick, and clear of the element, wherever Tab takes it
    for _ in range(3):
        press(d, Keys.TAB)
        ring = d.execute_script(
            "var s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineOffset]"
        )
        assert ring == ["solid", "3px", "2px"], (focused(d), ring)
    # a fold looks like one: its triangle turns when it opens
    summary = d.find_element("css selector", "#model_details summary")
    turn = "return getComputedStyle(arguments[0], '::before').transform"
    closed = d.execute_script(turn, summary)
    summary.click()
    assert closed == "none" and d.execute_script(turn, summary) != "none"
    assert summary.value_of_css_property("cursor") == "pointer"
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    # the same settings estimated after a reload: already pinned, so Pin is not offered
    d.get(served.url)
    d.find_element("id", "estimate_button").click()
    wait_until(d, lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    assert d.find_element("id", "pin_button").get_attribute("aria-disabled") == "true"
    assert d.find_element("id", "pin_status").text == "Pinned."


@pytest.mark.parametrize("button", ["start_button", "estimate_button"])
def test_a_refusal_only_the_server_knows_is_shown_at_its_field(driver, served, button):
    """A stake that the table's chips cannot make: the page cannot tell, the server's estimate
    refuses it at its field (400), and Start then opens no confirmation."""
    d = driver
    open_fresh(d, served.url)
    choose_mode1_ftw(d)
    fill(d, "vr_progression", "1, 1.5")  # 0.75 at a base unit of 0.5
    d.find_element("id", button).click()
    wait_until(d, lambda drv: refusal(drv, "vr_progression") is not None)
    shown = refusal(d, "vr_progression")
    assert shown["invalid"] == "true" and shown["text"].startswith("progression: the stake 0.75 (base unit times 1.5)")
    assert not d.execute_script("return document.getElementById('start_dialog').open")
    assert not d.find_element("id", "estimate_strategy_panel").is_displayed()
    assert served.play_view()["state"] != "running"
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


# Holds the answers of /estimate until window.releaseEstimate() is called.
HOLD_ESTIMATES = """
    var realFetch = window.fetch;
    window.fetch = function (path, init) {
        var answer = realFetch(path, init);
        if (path !== '/estimate') {
            return answer;
        }
        return new Promise(function (resolve) {
            window.releaseEstimate = function () { answer.then(resolve); };
        });
    };"""


def test_figures_belong_to_the_form_that_asked(driver, served):
    d = driver
    open_fresh(d, served.url)
    choose_mode1_ftw(d)
    d.execute_script(HOLD_ESTIMATES)
    d.find_element("id", "estimate_button").click()
    wait_until(d, lambda drv: drv.execute_script("return typeof window.releaseEstimate === 'function'"))
    fill(d, "goal_input", "20")  # while the figures for a goal of 50 are computed
    d.execute_script("window.releaseEstimate()")
    wait_until(d, lambda drv: "changed while they were estimated" in drv.find_element("id", "submit_status").text)
    assert not d.find_element("id", "estimate_strategy_panel").is_displayed()
    assert focused(d) == "goal_input"  # the focus stays where the player typed
    d.execute_script("window.releaseEstimate = null")
    d.find_element("id", "estimate_button").click()  # the settings in the fields now
    wait_until(d, lambda drv: drv.execute_script("return typeof window.releaseEstimate === 'function'"))
    d.execute_script("window.releaseEstimate()")
    wait_until(d, lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())
    assert ", goal 20, " in d.find_element("id", "estimate_for").text
    assert d.find_element("id", "pin_button").get_attribute("aria-disabled") == "false"


def test_at_200_percent_zoom_nothing_scrolls_sideways(driver, served):
    """A desktop of 1366 px at 200% zoom lays the page out 683 px wide: the figures, a pin and
    the history's eight columns among it."""
    d = driver
    open_fresh(d, served.url)
    choose_mode1_ftw(d)
    fill(d, "goal_input", "20")  # a short play
    estimate_in_page(d, served)
    d.find_element("id", "pin_button").click()
    start_play(d)
    wait_until(d, lambda drv: drv.find_elements("css selector", "#history_table tbody tr"), timeout=120)
    try:
        show_as(d, {"width": 683, "height": 450, "mobile": False})
        width, scroll_width = d.execute_script("return [innerWidth, document.documentElement.scrollWidth]")
        assert scroll_width <= width == 683
        row = d.find_element("css selector", "#history_table tbody tr")
        assert row.rect["x"] + row.rect["width"] <= width
    finally:
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


# Every change of a live region's text (play_announce, the status line, any aria-live element).
COUNT_ANNOUNCEMENTS = """
    window.announcements = [];
    var regions = document.querySelectorAll('[aria-live], [role="status"], [role="alert"]');
    var observer = new MutationObserver(function (changes) {
        changes.forEach(function (c) {
            var region = (c.target.nodeType === 1 ? c.target : c.target.parentNode).closest(
                '[aria-live], [role="status"], [role="alert"]');
            if (region && region.id !== 'submit_status') {
                window.announcements.push([Date.now(), region.textContent]);
            }
        });
    });
    regions.forEach(function (r) { observer.observe(r, {childList: true, subtree: true, characterData: true}); });"""


# While a play runs and its chance is shown: the live list's labels' and values' widths as shares
# of the list's width, and how many lines each label's words take (null until then).
LIVE_COLUMNS = """
    var list = document.getElementById('play_live'), chance = document.getElementById('play_chance');
    if (list.offsetParent === null || !chance.textContent.endsWith('(exact, your strategy from here)')) {
        return null;
    }
    var width = list.getBoundingClientRect().width, range = document.createRange();
    var shares = function (s) {
        return Array.prototype.map.call(list.querySelectorAll(s), function (e) {
            return e.getBoundingClientRect().width / width; });
    };
    return {labels: shares('dt'), values: shares('dd'), lines: Array.prototype.map.call(
        list.querySelectorAll('dt'), function (e) {
            range.selectNodeContents(e);
            return range.getClientRects().length;
        })};"""


def test_start_is_a_decision_and_the_chance_is_live(served_page, served):
    name, d = served_page
    choose_mode1_ftw(d)
    fill(d, "goal_input", "20")
    before = served.play_view()["play"]
    d.find_element("id", "start_button").click()
    wait_until(d, lambda drv: drv.execute_script("return document.getElementById('start_dialog').open"))
    o = served.post("/estimate", form_values(d))[1]["strategy"]
    assert o["stakes"] == [0.5, 0.5, 1, 1.5, 2.5, 4]
    assert d.find_element("id", "start_dialog_stakes").text == "0.50, 0.50, 1.00, 1.50, 2.50, 4.00 EUR"
    assert d.find_element("id", "start_dialog_largest").text == "4.00 EUR (the table takes up to 1,000.00)"
    assert d.find_element("id", "start_dialog_chance").text == f"{o['won']:.2f}% (exact, your strategy)"
    # the downside beside the chance: the chance of a loss, the expected result, the most it can lose
    assert d.find_element("id", "start_dialog_loss").text == f"{o['loss']:.2f}% (exact)"
    assert d.find_element("id", "start_dialog_result").text == f"{o['expected_result']:+.2f} EUR on average (exact)"
    assert d.find_element("id", "start_dialog_most_loss").text.startswith(
        f"{o['most_loss']:.2f} EUR (exact: the start less the lowest final balance, "
    ) and d.find_element("id", "start_dialog_most_loss").text.endswith("; one spin can lose up to 4.00 EUR")
    assert not d.find_element("id", "start_dialog_warning").is_displayed()
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)
    # the dialog opens on Cancel: Enter (a double Enter on Start, say) cancels
    assert focused(d) == "start_cancel"
    press(d, "\ue007")
    wait_until(d, lambda drv: not drv.execute_script("return document.getElementById('start_dialog').open"))
    assert served.play_view()["play"] == before  # nothing started
    d.execute_script(COUNT_ANNOUNCEMENTS)
    start_play(d)
    wait_until(d, lambda drv: drv.find_element("id", "play_panel").is_displayed())
    started = d.execute_script("return Date.now()")
    # The panel may show first through the page's poll of /play, the focus moving to its title
    # when the answer to the Start arrives: the focus is waited for, then read with the scroll.
    wait_until(d, lambda drv: drv.execute_script("return document.activeElement.id") == "play_title")
    assert d.execute_script("""var t = document.activeElement, r = t.getBoundingClientRect();
        return [t.id, r.top >= 0 && r.bottom <= innerHeight]""") == ["play_title", True]
    # the live list as it is shown: each label's and each value's share of the list's width
    # and each label's height in lines
    live = wait_until(d, lambda drv: drv.execute_script(LIVE_COLUMNS))
    assert d.find_element("id", "play_panel").get_attribute("aria-live") is None
    if name == "phone":  # the labels as wide as they need, on one line; the values the rest of the row
        assert max(live["labels"]) < 0.4 and max(live["lines"]) == 1 and min(live["values"]) > 0.6, live
    wait_until(d, lambda drv: drv.find_element("id", "play_end").is_displayed(), timeout=120)
    ended_at = d.execute_script("return Date.now()")
    view = served.play_view()
    assert view["play"] == before + 1 if before else view["play"] >= 1
    assert d.find_element("id", "play_start_chance").text == f"{view['chance_at_start']:.2f}% (exact, your strategy)"
    # the heading and the outcome say everything that was played
    assert view["configuration"].startswith("base unit 0.5 EUR, starting balance 500, goal 20, loss limit 200; ")
    assert d.find_element("id", "play_title").text.split("\n") == [
        f"Play {view['play']} at Virtual Casino, Table 1",
        view["configuration"],
    ]
    assert d.find_element("id", "play_outcome").text.split("\n")[1] == "Played: " + view["configuration"]
    # the chance as a line of its own colour on the live chart
    assert (
        d.execute_script("""var c = document.getElementById('balance_chart'), n = 0;
        var data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (var i = 0; i < data.length; i += 4) {
            if (Math.abs(data[i] - 176) + Math.abs(data[i + 1] - 106) + data[i + 2] < 60 && data[i + 3] > 100) { n++; }
        }
        return n;""")
        > 50
    )
    # announced: the start, the end, and at most one line of progress every ten seconds
    # (the history's page line, a status of its own, is left out)
    said = [a for a in d.execute_script("return window.announcements") if not a[1].startswith("Plays ")]
    texts = [t for _, t in said]
    assert (
        texts[0].startswith(f"Play {view['play']} started: base unit 0.5 EUR")
        and texts[-1].startswith(f"Play {view['play']} ended. {view['reason']}: ")
        and texts[-1].endswith(f" (recorded as {view['outcome']}).")
    )
    assert len(said) <= 2 + 1 + (ended_at - started) / 10000, texts
    if name == "desktop":
        # a stake the table cannot take: the confirmation warns
        fill(d, "vr_progression", "1, 2, 4000")
        d.find_element("id", "start_button").click()
        wait_until(d, lambda drv: drv.execute_script("return document.getElementById('start_dialog').open"))
        warning = d.find_element("id", "start_dialog_warning")
        assert warning.is_displayed() and "above the table's limit of 1,000.00 EUR" in warning.text
        d.find_element("id", "start_cancel").click()
    else:
        assert_fits_a_phone(d)
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


def test_stop_by_the_keyboard_goes_on_from_the_end(served_page, served):
    """Stop, pressed with Enter, is disabled once the play has ended: the focus goes to the end's
    words (what ended the play and its net), not to the page's body."""
    from selenium.webdriver.common.keys import Keys

    name, d = served_page
    choose_mode1_ftw(d)
    fill(d, "initial_balance_input", "1000")
    fill(d, "goal_input", "500")
    fill(d, "max_loss_input", "1000")  # a play of thousands of spins: it runs until stopped
    start_play(d)
    wait_until(d, lambda drv: drv.find_element("id", "stop_button").is_enabled())
    d.execute_script("document.getElementById('stop_button').focus()")
    press(d, Keys.ENTER)
    wait_until(d, lambda drv: drv.find_element("id", "play_end").is_displayed(), timeout=120)
    assert focused(d) == "play_outcome"
    assert d.find_element("id", "play_outcome").text.startswith("Stopped by you: ")
    violations = axe_violations(d)
    assert violations == [], axe_report(violations)


def test_start_asks_for_the_settings_on_the_form_even_without_figures(driver, tmp_path):
    """An estimate that fails at its limit leaves the confirmation without figures: it still
    names the settings it would play, and settings changed while they were checked are not
    asked about (nor played) in their old form."""
    from support.page_server import Server

    s = Server(tmp_path, "--estimate-seconds", "1")
    try:
        d = driver
        open_fresh(d, s.url)
        choose_mode1_ftw(d)
        for control, text in [("base_unit_input", "0.1"), ("initial_balance_input", "10000000")]:
            fill(d, control, text)
        fill(d, "goal_input", "1000000")
        fill(d, "max_loss_input", "1000000")
        d.find_element("id", "start_button").click()
        show_mode(d, "mode 2")  # while the settings are checked
        choose(d, "vr_pair", "d2c3")
        wait_until(d, lambda drv: "changed while" in drv.find_element("id", "submit_status").text)
        assert not d.execute_script("return document.getElementById('start_dialog').open")
        d.find_element("id", "start_button").click()
        wait_until(d, lambda drv: drv.execute_script("return document.getElementById('start_dialog').open"))
        config = d.find_element("id", "start_dialog_config").text
        assert config.startswith("As typed: base unit 0.1 EUR, starting balance 10,000,000, goal 1,000,000, ")
        assert "; mode 2, pair d2c3; " in config
        # the stakes are the progression's times the base unit, though no figures came
        assert d.find_element("id", "start_dialog_stakes").text == (
            "both sides together: 0.20, 0.20, 0.40, 0.60, 1.00, 1.60 EUR (at the same step); "
            "each side: 0.10, 0.10, 0.20, 0.30, 0.50, 0.80 EUR"
        )
        largest = d.find_element("id", "start_dialog_largest").text
        assert largest.startswith("0.80 EUR (the table takes up to") and largest.endswith(
            "on a side; up to 1.60 EUR a spin on both sides together"
        )
        # without figures the downside says it is not known, beside what one spin can lose
        assert d.find_element("id", "start_dialog_loss").text == "not known (no exact or simulated figures)"
        assert d.find_element("id", "start_dialog_most_loss").text == (
            "not known (no exact or simulated figures); one spin can lose up to 1.60 EUR"
        )
        d.find_element("id", "start_cancel").click()
        assert s.play_view()["play"] is None
    finally:
        s.stop()


def test_the_history_survives_a_restart(driver, tmp_path):
    from support.page_server import MODE1, TABLE, Server, ended

    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        done = first.wait_for_view(ended)
        endless = {**TABLE, **MODE1, "initial_balance": "200000", "goal": "100000", "max_loss": "100000"}
        assert first.post("/form", endless)[0] == 202
        first.wait_for_view(lambda v: v["spins"] >= 3)
        wait_until(None, lambda _: first.get_json("/history")["plays"][0]["net"] is not None)  # its course written
    finally:
        first.proc.kill()  # the server ends while play 2 runs
        first.stop()
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        d = driver
        open_fresh(d, s.url)
        wait_until(d, lambda drv: len(table_rows(drv, "history_table")) == 2)
        rows = table_rows(d, "history_table")  # newest first
        money = "even" if done["net"] == 0 else f"{'won' if done['net'] > 0 else 'lost'} {abs(done['net']):,.2f} EUR"
        assert rows[1][:3] == ["1", "Settings 1", f"{done['reason']}: {money} (recorded as {done['outcome']})"]
        assert rows[0][:2] == ["2", "Settings 2"] and rows[0][2].startswith("cut off")
        cut = s.get_json("/history")["plays"][0]
        assert rows[0][5] == f"{cut['spins']:,}"  # its course up to its last spin written before the kill
        assert rows[0][3].endswith(" EUR (up to its last recorded spin)")
        groups = table_rows(d, "history_groups")
        assert [g[0].split(":")[0] for g in groups] == ["Settings 2", "Settings 1"]
        assert groups[1][0] == f"Settings 1: Virtual Casino, Table 1; {done['configuration']}"
        links = d.find_elements("css selector", "#history_table tbody tr:last-child a")
        assert links and all(
            s.request("GET", a.get_attribute("href")[len(s.url.rstrip("/")) :])[0] == 200 for a in links
        )  # the old links still answer
        status, view = s.post("/form", {**TABLE, **MODE1, "goal": "5"})
        assert status == 202 and view["play"] == 3  # numbered after the last play
        s.wait_for_view(ended)
        d.get(s.url)
        wait_until(d, lambda drv: len(table_rows(drv, "history_table")) == 3)
        assert d.find_element("id", "history_totals").text.startswith("All settings together: 3 plays, 2 ended: won ")
        kept = s.get_json("/history")
        ended_plays = [p for p in kept["plays"] if p["state"] == "done"]
        assert [p["play"] for p in ended_plays] == [3, 1] and kept["totals"]["with_odds"] == 2
        assert kept["totals"]["expected_won"] == pytest.approx(sum(p["chance_at_start"] for p in ended_plays) / 100)
        assert kept["totals"]["expected_net"] == round(sum(p["expected_result"] for p in ended_plays), 2)
        assert "Expected from the exact odds at each play's start: " in d.find_element("id", "history_totals").text
        export = d.find_element("id", "export_link").get_attribute("href")
        status, headers, body = s.request("GET", export[len(s.url.rstrip("/")) :])
        rows = body.decode().splitlines()
        assert status == 200 and headers["Content-Type"].startswith("text/csv") and len(rows) == 4
        assert (
            rows[1].startswith("1,done,") and ",0.50,500.00,5.00,200.00,mode 1,dozens ftw,1 1 2 3 5 8,0,0," in rows[1]
        )
        with sqlite3.connect(tmp_path / "out" / "history.sqlite3") as db:  # a stored play spoilt: the others stay
            db.execute("UPDATE plays SET options = 'not JSON' WHERE number = 3")
        db.close()
        d.get(s.url)
        wait_until(d, lambda drv: len(table_rows(drv, "history_table")) == 3)
        spoilt = table_rows(d, "history_table")[0]
        assert spoilt[:3] == [
            "3",
            "Cannot be read (stored options: JSONDecodeError: Expecting value: line 1 column 1 (char 0))",
            "cannot be read",
        ]
        totals = d.find_element("id", "history_totals").text
        assert totals.startswith("All settings together: 3 plays, 1 ended: won ")
        assert "Of these, 1 cannot be read and is left out" in totals
        rows = s.request("GET", export[len(s.url.rstrip("/")) :])[2].decode().splitlines()
        assert (
            rows[1].startswith("1,done,")
            and rows[3].startswith("3,unreadable,")
            and rows[3].endswith(",stored options: JSONDecodeError: Expecting value: line 1 column 1 (char 0)")
        )
        # clearing asks first, and is a POST under the checks of Start
        assert s.post("/history/clear", {}, Origin="http://other.example")[0] == 403
        assert s.request("POST", "/history/clear", b"{}", {"Content-Type": "text/plain"})[0] == 415
        assert len(s.get_json("/history")["plays"]) == 3
        d.find_element("id", "clear_button").click()
        assert d.find_element("id", "clear_dialog").is_displayed()
        assert focused(d) == "clear_cancel"  # the safe button: a second Enter does not clear
        violations = axe_violations(d)
        assert violations == [], axe_report(violations)
        d.find_element("id", "clear_confirm").click()
        wait_until(d, lambda drv: not drv.find_element("id", "history_panel").is_displayed())
        assert s.get_json("/history")["plays"] == []
    finally:
        s.stop()


def test_a_long_history_is_paged_newest_first_and_grouped_by_settings(screen, tmp_path):
    """121 plays: 50 a page, newest first, with the page's place among them; the totals of each
    group of settings; Clear says what it removes, and the links of a cleared play whose files
    remain keep working."""
    import sys

    from support.interpreters import VIRTUAL_HOST
    from support.page_server import MODE1, TABLE, Server, ended

    name, d = screen
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        played = first.wait_for_view(ended)
    finally:
        first.stop()
    sys.path.insert(0, str(VIRTUAL_HOST))
    from history import store

    history = store.History(tmp_path / "out")
    settings = {**played["settings"], "goal": 7.0}
    for n in range(2, 122):
        history.record_start(n, settings, played["options"])
        view = {
            "state": "done",
            "outcome": "Won" if n % 4 == 0 else "Table Limit",
            "reason": "x",
            "final_balance": 500.0 + (7 if n % 4 == 0 else -3),
            "net": 7.0 if n % 4 == 0 else -3.0,
            "spins": n,
            "table_time": "00:01:00",
        }
        history.record_end(n, view, {})
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        open_fresh(d, s.url)
        wait_until(d, lambda drv: len(table_rows(drv, "history_table")) == 50)
        assert [r[0] for r in table_rows(d, "history_table")] == [str(n) for n in range(121, 71, -1)]
        text = d.find_element("id", "history_page_text")
        # the page's place by the numbers its rows show, not by places that read as other plays' numbers
        assert text.text == "Page 1 of 3, newest first: play 121 to play 72; 121 plays in all"
        assert not d.find_element("id", "history_newer").is_enabled()
        groups = table_rows(d, "history_groups")
        assert [g[0].split(":")[0] for g in groups] == ["Settings 2", "Settings 1"]
        assert groups[0][1:4] == ["120 plays", "30 of 120", "-60.00 EUR"]
        assert groups[1][1] == "1 play" and {r[1] for r in table_rows(d, "history_table")} == {"Settings 2"}
        older = d.find_element("id", "history_older")
        # at the end of the list (about 14,000 px down on a phone) it pages on too, and the next
        # page is read from its top: its heading takes the focus, and so comes into view
        end = d.find_element("id", "history_older_end")
        d.execute_script("arguments[0].scrollIntoView()", end)
        end.click()
        wait_until(d, lambda drv: table_rows(drv, "history_table")[0][0] == "71")
        assert text.text == "Page 2 of 3, newest first: play 71 to play 22; 121 plays in all"
        assert focused(d) == "plays_title"
        top = d.execute_script("return document.getElementById('plays_title').getBoundingClientRect().top")
        assert 0 <= top < d.execute_script("return innerHeight")
        assert not d.find_element("id", "history_newer_end").get_attribute("disabled")
        older.click()
        wait_until(d, lambda drv: table_rows(drv, "history_table")[-1][0] == "1")
        assert len(table_rows(d, "history_table")) == 21 and not older.is_enabled()
        assert focused(d) == "history_newer"  # not the page's body, where the disabled button left it
        # a figure reads on one line where the columns stand side by side: "-3.00 EUR", "30 of 120"
        lines = d.execute_script("""return Array.prototype.map.call(
            document.querySelectorAll('#history_table td.figure, #history_groups td.figure'), function (td) {
                var range = document.createRange(); range.selectNodeContents(td);
                var tops = Array.prototype.map.call(range.getClientRects(), function (r) { return r.top; });
                return new Set(tops).size; });""")
        assert len(lines) == 21 * 2 + 2 * 3 and set(lines) == {1}
        wide = d.execute_script("return document.documentElement.scrollWidth > window.innerWidth")
        assert not wide  # nothing scrolls sideways
        violations = axe_violations(d)
        assert violations == [], axe_report(violations)
        link = d.find_element("css selector", "#history_table tbody tr:last-child a").get_attribute("href")
        path = link[len(s.url.rstrip("/")) :]
        d.find_element("id", "clear_button").click()
        assert d.find_element("id", "clear_dialog_text").text == (
            "The 121 plays that have ended leave the list, the totals and the export. Their folders and files "
            "stay where they are, and their links keep working."
        )
        violations = axe_violations(d)
        assert violations == [], axe_report(violations)
        d.find_element("id", "clear_confirm").click()
        wait_until(d, lambda drv: not drv.find_element("id", "history_panel").is_displayed())
        assert focused(d) == "estimate_button"  # not the page's body, where the hidden Clear button left it
        assert d.find_element("id", "submit_status").text == (
            "The history is cleared: 121 plays left the list, the totals and the export. Their folders and "
            "files stay where they are, and their links keep working."
        )
        assert s.request("GET", path)[0] == 200  # play 1's files remain, and so does its link
        assert s.request("GET", "/plays/1/record")[0] == 200
    finally:
        s.stop()
