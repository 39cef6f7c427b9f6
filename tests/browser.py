"""Headless Chromium for the page tests (Debian's chromium and chromium-driver)."""

from __future__ import annotations

import os
import shutil

import pytest

DRIVER_PATHS = ("/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver")
BROWSER_PATHS = ("/usr/bin/chromium", "/usr/lib/chromium/chromium")


def find(paths, name):
    for p in paths:
        if os.path.exists(p):
            return p
    return shutil.which(name)


def make_driver():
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
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=options)


def choose(d, element_id, value):
    from selenium.webdriver.support.ui import Select
    Select(d.find_element("id", element_id)).select_by_value(value)
