"""The README's pictures of `./run ui`: the settings with their estimates, a play under way,
and its end.  Run from the project folder:  .venv/bin/python tools/ui_screenshots.py [DIR]"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from browser import make_driver  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402


def main(argv: list[str]) -> int:
    docs = Path(argv[0]) if argv else ROOT / "docs"
    work = Path(tempfile.mkdtemp(prefix="ui_shots."))
    env = dict(os.environ, APPDATA=str(work / "appdata"), MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(ROOT / "virtual_host"), os.environ.get("PYTHONPATH", "")]))
    server = subprocess.Popen([sys.executable, str(ROOT / "virtual_host" / "server.py"), "--port", "0",
                               "--out", str(work / "out"), "--spin-seconds", "0.03"],
                              stdout=subprocess.PIPE, text=True, env=env)
    url = next(line.split(" ", 1)[1].strip() for line in server.stdout if line.startswith("Serving "))
    d = make_driver()
    try:
        d.set_window_size(1000, 2600)
        d.get(url)
        Select(d.find_element("id", "option_menu_strategy")).select_by_value("Verrow")
        Select(d.find_element("id", "vr_mode")).select_by_value("mode 1")
        Select(d.find_element("id", "vr_family")).select_by_value("dozens")
        Select(d.find_element("id", "vr_play")).select_by_value("ftw")
        d.find_element("id", "vr_progression").send_keys("1, 1, 2, 3, 5, 8")
        d.find_element("id", "estimate_button").click()
        WebDriverWait(d, 30).until(lambda drv: drv.find_element("id", "estimate_panel").is_displayed())
        d.find_element("tag name", "main").screenshot(str(docs / "ui_settings.png"))
        d.find_element("id", "start_button").click()
        WebDriverWait(d, 60, 0.05).until(lambda drv: int(drv.find_element("id", "play_spins").text or 0) >= 150)
        d.find_element("id", "play_panel").screenshot(str(docs / "ui_playing.png"))
        WebDriverWait(d, 120).until(lambda drv: drv.find_element("id", "play_end").is_displayed())
        d.find_element("id", "play_panel").screenshot(str(docs / "ui_outcome.png"))
    finally:
        d.quit()
        server.terminate()
        server.wait(timeout=10)
    for name in ("ui_settings.png", "ui_playing.png", "ui_outcome.png"):
        print(docs / name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
