"""The patched virtual host page in headless Chromium: visibility, clearing and submitted values."""

from __future__ import annotations

import pytest

from browser import choose, make_driver
from conftest import fresh_ui, patched_ui, run_fresh

pytestmark = pytest.mark.browser

CONTAINERS = ["vr_mode_container", "vr_family_container", "vr_play_container", "vr_pair_container",
              "vr_progression_container", "vr_reset_container"]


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
    driver.get(patched_page)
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
    assert value(d, "vr_pair") == ""          # the prompt, the user has not chosen yet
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


@pytest.mark.parametrize("mode, picks, expected", [
    ("mode 1", {"vr_family": "dozens", "vr_play": "ftw"},
     {"vr_mode": "mode 1", "vr_family": "dozens", "vr_play": "ftw", "vr_pair": ""}),
    ("mode 2", {"vr_pair": "d3c1"},
     {"vr_mode": "mode 2", "vr_family": "", "vr_play": "", "vr_pair": "d3c1"}),
])
def test_submitted_values(page, mode, picks, expected):
    d = page
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", mode)
    for control, v in picks.items():
        choose(d, control, v)
    d.find_element("id", "vr_progression").send_keys("2;4;6")
    d.find_element("id", "vr_reset").send_keys("2")
    d.find_element("id", "start_button").click()
    submitted = d.execute_script("return window.lastSubmitted")
    assert submitted["strategy"] == "Verrow"
    assert {k: submitted[k] for k in expected} == expected
    assert submitted["vr_progression"] == "2;4;6" and submitted["vr_reset"] == "2"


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
    d.find_element("id", "start_button").click()
    submitted = d.execute_script("return window.lastSubmitted")
    assert submitted is not None and submitted["strategy"] == "Oxbell" and submitted["oxbell_units"] == "4"


LABELS = {"vr_mode_container": "Mode", "vr_family_container": "Bet on", "vr_play_container": "Which one",
          "vr_pair_container": "Dozen and column", "vr_progression_container": "Progression",
          "vr_reset_container": "Reset"}


@pytest.mark.parametrize("mode, containers", [
    ("mode 1", ["vr_mode_container", "vr_family_container", "vr_play_container", "vr_progression_container",
                "vr_reset_container"]),
    ("mode 2", ["vr_mode_container", "vr_pair_container", "vr_progression_container", "vr_reset_container"]),
])
def test_shown_controls_carry_the_stylesheets_labels(page, mode, containers):
    d = page
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", mode)
    assert [c for c in CONTAINERS if d.find_element("id", c).is_displayed()] == containers
    labels = {c: d.execute_script("return getComputedStyle(document.getElementById(arguments[0]), '::before')"
                                  ".content", c) for c in containers}
    assert labels == {c: f'"{LABELS[c]}"' for c in containers}
    # each label stands to the left of its control, on the same line
    for c in containers:
        box = d.execute_script("""
            var container = document.getElementById(arguments[0]);
            var control = container.querySelector('select, input');
            var a = container.getBoundingClientRect(), b = control.getBoundingClientRect();
            return [b.left - a.left, b.top - a.top, a.height - b.height];""", c)
        assert box[0] > 50 and abs(box[1]) < 20 and box[2] < 20, (c, box)


@pytest.mark.parametrize("control", ["vr_progression", "vr_reset"])
def test_placeholders_are_readable_whole(page, control):
    d = page
    choose(d, "option_menu_strategy", "Verrow")
    text_width, room = d.execute_script("""
        var el = document.getElementById(arguments[0]);
        var s = getComputedStyle(el);
        var ctx = document.createElement('canvas').getContext('2d');
        ctx.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(' ');
        return [ctx.measureText(el.placeholder).width,
                el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)];""", control)
    assert 0 < text_width <= room
