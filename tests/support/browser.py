"""Headless Chromium for the page tests (Debian's chromium and chromium-driver): a desktop
window or a phone's screen, and axe-core's accessibility check (axe-selenium-python)."""

from __future__ import annotations

import os
import shutil

import pytest

DRIVER_PATHS = ("/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver")
BROWSER_PATHS = ("/usr/bin/chromium", "/usr/lib/chromium/chromium")

# The two screens the page is tried on: a laptop's window, and a phone held upright
# (a touch screen that honours the page's viewport, as a phone's browser does).
DESKTOP = {"width": 1366, "height": 900, "mobile": False}
PHONE = {"width": 390, "height": 844, "mobile": True}
SCREENS = {"desktop": DESKTOP, "phone": PHONE}


def find(paths, name):
    for p in paths:
        if os.path.exists(p):
            return p
    return shutil.which(name)


def make_driver(screen: dict | None = None, modules_from_files: bool = True):
    """Headless Chromium showing pages on `screen` (its default window without one).  The page's
    own app is ES modules, which Chromium loads from a page opened as a file only when allowed to
    (`modules_from_files`); the tests open most pages as files, where the app runs without a server."""
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    driver_path = find(DRIVER_PATHS, "chromedriver")
    browser_path = find(BROWSER_PATHS, "chromium")
    if not driver_path or not browser_path:
        pytest.skip("chromium and chromium-driver are not installed (./run setup installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = browser_path
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1200,1600"):
        options.add_argument(arg)
    if modules_from_files:
        options.add_argument("--allow-file-access-from-files")
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    if screen is not None:
        show_as(driver, screen)
    return driver


def show_as(driver, screen: dict) -> None:
    """Lay pages out for `screen`: its width and height in CSS pixels; a mobile screen also
    takes the page's viewport tag as a phone does (without one, a phone lays a page out
    980 px wide and zooms it out)."""
    driver.execute_cdp_cmd(
        "Emulation.setDeviceMetricsOverride",
        {
            "width": screen["width"],
            "height": screen["height"],
            "deviceScaleFactor": 2 if screen["mobile"] else 1,
            "mobile": screen["mobile"],
        },
    )
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": screen["mobile"]})


def open_fresh(d, url):
    """The page at `url` as a first visit shows it: nothing that an earlier test's visit left in
    the browser's storage (the page restores its settings and pins from there)."""
    d.get(url)
    d.execute_script("window.localStorage.clear()")
    d.get(url)


def start_play(d, timeout=60):
    """Start, then the confirmation's "Start the play" once it opens (or a refusal, which opens none)."""
    from selenium.webdriver.support.ui import WebDriverWait

    d.find_element("id", "start_button").click()
    WebDriverWait(d, timeout).until(
        lambda drv: drv.execute_script(
            "return document.getElementById('start_dialog').open || "
            "document.querySelector('#strategy_form [aria-invalid=\"true\"]') !== null || "
            "document.getElementById('submit_status').classList.contains('error')"
        )
    )
    if d.execute_script("return document.getElementById('start_dialog').open"):
        d.find_element("id", "start_confirm").click()


def choose(d, element_id, value, timeout=10):
    """Picks `value` in the menu once the page offers it: the page's script enables a menu's
    choices only after what they depend on is chosen."""
    from selenium.webdriver.support.ui import Select, WebDriverWait

    def offered(drv):
        menu = drv.find_element("id", element_id)
        options = [o for o in menu.find_elements("css selector", "option") if o.get_attribute("value") == value]
        return menu if menu.is_enabled() and options and options[0].is_enabled() else False

    Select(WebDriverWait(d, timeout).until(offered)).select_by_value(value)


def choose_mode1_ftw(d):
    """Verrow in the strategy list, then the demo's mode 1 settings: dozens, ftw, 1-1-2-3-5-8."""
    choose(d, "option_menu_strategy", "Verrow")
    choose(d, "vr_mode", "mode 1")
    choose(d, "vr_family", "dozens")
    choose(d, "vr_play", "ftw")
    d.find_element("id", "vr_progression").send_keys("1, 1, 2, 3, 5, 8")


def axe_violations(d, impacts=("critical", "serious")) -> list[dict]:
    """axe-core's violations of the page as it is shown now, of the given impacts."""
    axe_module = pytest.importorskip("axe_selenium_python")
    axe = axe_module.Axe(d)
    axe.inject()
    results = axe.run()
    return [v for v in results["violations"] if v["impact"] in impacts]


def axe_report(violations: list[dict]) -> str:
    """The violations in short: rule, impact and the elements it names."""
    return "\n".join(f"{v['id']} ({v['impact']}): {[n['target'] for n in v['nodes']]}" for v in violations)
