"""The pictures of `./run ui` in docs/: on a desktop, the settings with the strategy's figures
(every chip, the goal and loss sweeps, the final balances), two pinned settings side by side,
a refusal at its field, the confirmation of Start, a play under way and its end with the
history; on a phone, the settings, the figures and the end of a play.  Run from the project folder:
    .venv/bin/python tools/ui_screenshots.py [DIR]"""

from __future__ import annotations

import importlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from selenium.webdriver.support.ui import WebDriverWait

ROOT = Path(__file__).resolve().parent.parent
# the browser helpers of the tests: Chromium and its driver, the screens, the page's controls
sys.path.insert(0, str(ROOT / "tests"))
browser = importlib.import_module("support.browser")
DESKTOP, PHONE = browser.DESKTOP, browser.PHONE
choose, make_driver, open_fresh, show_as = browser.choose, browser.make_driver, browser.open_fresh, browser.show_as

NAMES = (
    "ui_settings.png",
    "ui_figures.png",
    "ui_pinned.png",
    "ui_refusal.png",
    "ui_confirm.png",
    "ui_playing.png",
    "ui_outcome.png",
    "ui_phone_settings.png",
    "ui_phone_figures.png",
    "ui_phone_outcome.png",
)


def fill(d, element_id, text):
    field = d.find_element("id", element_id)
    field.clear()
    field.send_keys(text)


def mode_1(d):
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", "mode 1")
    choose(d, "vr_family", "dozens")
    choose(d, "vr_play", "ftw")
    fill(d, "vr_progression", "1, 1, 2, 3, 5, 8")


def whole_page(d, screen, path):
    """A picture of the whole page as `screen` lays it out."""
    height = d.execute_script("return document.documentElement.scrollHeight")
    show_as(d, {**screen, "height": height})
    time.sleep(0.3)  # the chart redraws at its new size on the next poll
    d.save_screenshot(str(path))
    show_as(d, screen)


def play_title(d):
    return d.find_element("id", "play_title").get_attribute("textContent")


def wait_for_end(d, before, timeout=180):
    """Until the play that started after the title read `before` has ended: a page opened on a
    server whose last play ended shows that play's end until the new play's first view."""
    WebDriverWait(d, 30).until(lambda drv: play_title(drv) != before)
    WebDriverWait(d, timeout).until(lambda drv: drv.find_element("id", "play_end").is_displayed())
    WebDriverWait(d, 20).until(lambda drv: drv.find_elements("css selector", "#history_table tbody tr"))


def dialog_open(d):
    return d.execute_script("return document.getElementById('start_dialog').open")


def estimate(d):
    d.find_element("id", "estimate_button").click()
    WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "estimate_strategy_panel").is_displayed())


def tall(d, screen):
    """Lay the page out as tall as it is, so an element's picture holds all of it."""
    show_as(d, {**screen, "height": d.execute_script("return document.documentElement.scrollHeight")})
    time.sleep(0.3)


def desktop(url, docs):
    d = make_driver(DESKTOP)
    try:
        open_fresh(d, url)
        mode_1(d)
        estimate(d)
        tall(d, DESKTOP)
        d.find_element("tag name", "form").screenshot(str(docs / "ui_settings.png"))
        d.find_element("id", "estimate_strategy_panel").screenshot(str(docs / "ui_figures.png"))
        show_as(d, DESKTOP)
        d.find_element("id", "pin_button").click()
        fill(d, "base_unit_input", "5")
        estimate(d)
        d.find_element("id", "pin_button").click()
        tall(d, DESKTOP)
        d.find_element("id", "pinned_panel").screenshot(str(docs / "ui_pinned.png"))
        show_as(d, DESKTOP)
        fill(d, "base_unit_input", "0,5")
        d.find_element("id", "start_button").click()
        WebDriverWait(d, 30).until(lambda drv: drv.find_elements("id", "base_unit_input_error"))
        d.save_screenshot(str(docs / "ui_refusal.png"))
        fill(d, "base_unit_input", "0.5")
        d.find_element("id", "start_button").click()
        WebDriverWait(d, 30).until(dialog_open)
        d.save_screenshot(str(docs / "ui_confirm.png"))
        before = play_title(d)
        d.find_element("id", "start_confirm").click()
        WebDriverWait(d, 60, 0.05).until(lambda drv: int(drv.find_element("id", "play_spins").text or 0) >= 150)
        d.find_element("id", "play_panel").screenshot(str(docs / "ui_playing.png"))
        wait_for_end(d, before)
        d.execute_script("document.getElementById('play_panel').scrollIntoView()")
        time.sleep(0.3)
        d.execute_script("""var s = document.getElementById('play_panel'), h = document.getElementById('history_panel');
            var box = document.createElement('div'); box.id = 'shot'; s.parentNode.insertBefore(box, s);
            box.appendChild(s); box.appendChild(h);""")
        tall(d, DESKTOP)
        d.find_element("id", "shot").screenshot(str(docs / "ui_outcome.png"))
    finally:
        d.quit()


def phone(url, docs):
    d = make_driver(PHONE)
    try:
        open_fresh(d, url)
        mode_1(d)
        whole_page(d, PHONE, docs / "ui_phone_settings.png")
        estimate(d)
        tall(d, PHONE)
        d.find_element("id", "chips_section").screenshot(str(docs / "ui_phone_figures.png"))
        show_as(d, PHONE)
        d.find_element("id", "start_button").click()
        WebDriverWait(d, 30).until(dialog_open)
        before = play_title(d)
        d.find_element("id", "start_confirm").click()
        wait_for_end(d, before)
        d.execute_script("document.getElementById('play_panel').scrollIntoView()")
        d.save_screenshot(str(docs / "ui_phone_outcome.png"))
    finally:
        d.quit()


def main(argv: list[str]) -> int:
    docs = Path(argv[0]) if argv else ROOT / "docs"
    docs.mkdir(parents=True, exist_ok=True)  # a folder of its own for a trial run
    work = Path(tempfile.mkdtemp(prefix="ui_shots."))
    env = dict(
        os.environ,
        APPDATA=str(work / "appdata"),
        MPLBACKEND="Agg",
        PYTHONPATH=os.pathsep.join([str(ROOT / "virtual_host"), os.environ.get("PYTHONPATH", "")]),
    )
    server = subprocess.Popen(
        [
            sys.executable,
            "-P",
            "-m",
            "page_server",
            "--port",
            "0",
            "--out",
            str(work / "out"),
            "--spin-seconds",
            "0.03",
        ],
        stdout=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        url = next(line.split(" ", 1)[1].strip() for line in server.stdout if line.startswith("Serving "))
        desktop(url, docs)
        phone(url, docs)
    finally:
        server.terminate()
        server.wait(timeout=10)
    for name in NAMES:
        print(docs / name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
