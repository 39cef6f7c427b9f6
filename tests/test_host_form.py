"""The host form round trip: the served page, the form-data file and a play that waits for it."""

from __future__ import annotations

import json
import os
import queue
import subprocess
import sys
import threading
import time

import pytest

from browser import make_driver
from conftest import CALLER_PATH, ROOT, VIRTUAL_HOST

pytestmark = pytest.mark.browser


class Server:
    def __init__(self, tmp_path):
        env = dict(os.environ, APPDATA=str(tmp_path / "appdata"),
                   PYTHONPATH=os.pathsep.join([str(VIRTUAL_HOST), *CALLER_PATH]), MPLBACKEND="Agg")
        self.proc = subprocess.Popen([sys.executable, str(VIRTUAL_HOST / "server.py"), "--port", "0",
                                      "--out", str(tmp_path / "out")], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env, cwd=ROOT)
        self.lines: queue.Queue[str] = queue.Queue()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix, timeout=60):
        end = time.monotonic() + timeout
        seen = []
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            seen.append(line)
            if line.startswith(prefix):
                return line
        raise AssertionError(f"no line starting {prefix!r}; saw {seen}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.pump.join(timeout=10)
        self.proc.stdout.close()


@pytest.fixture
def server(tmp_path):
    s = Server(tmp_path)
    yield s
    s.stop()


def test_form_round_trip_plays_the_chosen_options(server, tmp_path, verrow):
    from selenium.webdriver.support.ui import Select, WebDriverWait

    folder = server.wait_for("Form data folder: ").split(": ", 1)[1]
    assert folder == str(tmp_path / "appdata" / "Norvale_Roulette")
    url = server.wait_for("Serving ").split(" ", 1)[1]
    d = make_driver()
    try:
        d.get(url)
        Select(d.find_element("id", "option_menu_strategy")).select_by_value("Verrow")
        Select(d.find_element("id", "vr_mode")).select_by_value("mode 2")
        Select(d.find_element("id", "vr_pair")).select_by_value("d2c3")
        d.find_element("id", "vr_progression").send_keys("1, 2, 3")
        d.find_element("id", "vr_reset").send_keys("2")
        d.find_element("id", "start_button").click()
        WebDriverWait(d, 20).until(lambda drv: drv.find_element("id", "submit_status").text)
        assert d.find_element("id", "submit_status").text == "Sent to the table."
        submitted = d.execute_script("return window.lastSubmitted")
    finally:
        d.quit()
    form_line = server.wait_for("form: ")
    assert json.loads(form_line[len("form: "):]) == submitted
    played = server.wait_for("play: ")
    options = json.loads(played.split("options=", 1)[1].split(" outcome=", 1)[0])
    assert options == verrow.process_verrow_data(submitted) == ["mode 2", [1.0, 2.0, 3.0], "d2c3", 0, 2]
    outcome = played.split("outcome=", 1)[1].split(" ", 1)[0]
    assert outcome in ("Won", "Lost", "Tied", "Table")
    # the form that ended the wait stays in the file
    assert json.loads((tmp_path / "appdata" / "Norvale_Roulette" / "form_data.txt").read_text()) == submitted


def test_server_refuses_what_is_not_a_form(server):
    import urllib.error
    import urllib.request

    url = server.wait_for("Serving ").split(" ", 1)[1]
    for body in (b"[1, 2]", b"not json"):
        req = urllib.request.Request(url + "form", data=body, method="POST")
        with pytest.raises(urllib.error.HTTPError) as info:
            urllib.request.urlopen(req, timeout=10)
        info.value.close()
        assert info.value.code == 400
    with pytest.raises(urllib.error.HTTPError) as info:
        urllib.request.urlopen(url + "../../etc/passwd", timeout=10)
    info.value.close()
    assert info.value.code == 404
