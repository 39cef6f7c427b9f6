"""Reliability: no leaks over many calls, faults injected at the host, property-based fuzzing."""

from __future__ import annotations

import gc
import json
import os
import random
import sys
import types
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Verrowpatch as vp
from support.play_model import model_play
from support.scripted_host import SERVICES, ScriptedHost

SANITIZED = bool(os.environ.get("VERROW_SANITIZED"))


# --- no leaks ------------------------------------------------------------------------------
def rss_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return None


class Rebinder:
    """Sets attributes like monkeypatch, but keeps only the first original of each, so
    that the hosts of earlier rounds (and what their errors hold) can go."""

    def __init__(self):
        self.originals = {}

    def setattr(self, obj, name, value):
        self.originals.setdefault((obj, name), getattr(obj, name))
        setattr(obj, name, value)

    def undo(self):
        for (obj, name), value in self.originals.items():
            setattr(obj, name, value)


class Exerciser:
    """One round calls every exported function on its success and its error paths."""

    def __init__(self, verrow, tmp_path, monkeypatch):
        self.v = verrow
        self.good = tmp_path / "form.txt"
        self.good.write_text(json.dumps({"vr_mode": "mode 2", "vr_pair": "d1c2", "vr_progression": "1;2"}))
        self.empty = tmp_path / "empty.txt"
        self.empty.write_text("")
        self.bad = tmp_path / "bad.txt"
        self.bad.write_text("{")
        self.missing = str(tmp_path / "missing.txt")
        self.page = tmp_path / "page.html"
        self.forms = [
            {},
            {"vr_mode": "2", "vr_pair": "1,3", "wait": "2"},
            {"vr_progression": [1, "2", 3.5]},
            {"vr_family": "col", "vr_play": "third", "vr_reset": 7.9},
        ]
        self.bad_forms = [None, {"vr_progression": "2;x"}, {"vr_progression": None}]
        self.amounts = [float("0.3"), int("100"), int("20"), int("50")]
        self.decimal = [Decimal("0.3"), Decimal("100"), Decimal("20"), Decimal("50")]
        self.options = ["mode 1", "dozens", [1, 2], "first", 0, 0]
        self.monkeypatch = monkeypatch
        self.table = types.SimpleNamespace(get_base_units=lambda *a: [1, 2, 5])

    def tracked(self):
        return [
            self.amounts,
            self.decimal,
            self.options,
            *self.amounts,
            *self.decimal,
            *self.forms,
            *self.bad_forms,
            str(self.good),
        ]

    def expect(self, error, fn, *args, **kwargs):
        try:
            fn(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"{fn} did not raise {error}")

    def round(self):
        v = self.v
        v.read_data_from_file(str(self.good))
        v.read_data_from_file(str(self.empty))
        self.expect(FileNotFoundError, v.read_data_from_file, self.missing)
        self.expect(ValueError, v.read_data_from_file, str(self.bad))
        self.expect(TypeError, v.read_data_from_file)
        for form in self.forms:
            v.process_verrow_data(form)
        for form in self.bad_forms:
            self.expect(Exception, v.process_verrow_data, form)
        v.Verrow_Simulator(*self.amounts)
        v.Verrow_Simulator(*self.decimal)
        self.expect(TypeError, v.Verrow_Simulator, 1, "x", 2, 3)
        self.expect(ValueError, v.Verrow_Simulator, 0, 100, 20, 50)
        self.expect(TypeError, v.Verrow_Simulator, *self.amounts, base_unit=1)
        self.expect(TypeError, v.Verrow_Simulator, self.amounts[0], goal=1, nope=2)
        v.Verrow_Percentage(self.amounts[0], 100, 0, 50, "u", True)
        v.Verrow_Percentage(*self.decimal[:2], 0, 50, "u", True)
        self.expect(TypeError, v.Verrow_Percentage, 1, 2, 3, 4, 5, 6, 7)
        self.monkeypatch.setattr(v, "Wheelhand", self.table)
        v.Verrow_Optimal_Base_Unit("C", "T", "EUR", 100, 0, 50, "u")
        self.expect(TypeError, v.Verrow_Optimal_Base_Unit, "C", "T", "EUR", 100, "x", 50, "u")
        host = ScriptedHost(results=[20, 5], closed=[False, False])
        host.install(self.monkeypatch, v)
        v.Verrow_Strategy("C", "T", "EUR", 1, 100, 1, 50, self.options, "a@b", "v", True)
        host = ScriptedHost(results=[20, 5], closed=[False, False])
        host.failures["click_on_twelve"] = RuntimeError("host")
        host.install(self.monkeypatch, v)
        self.expect(RuntimeError, v.Verrow_Strategy, "C", "T", "EUR", 1, 100, 1, 50, self.options, "a@b", "v", True)
        self.page.write_text("A\nB\nC\nD\n")
        vp.add_code_after_line(str(self.page), "\nX\n", "A")
        vp.add_code_after_three_lines(str(self.page), "\nY\n", "nowhere")
        vp.add_code_after_two_lines(self.missing, "\nY\n", "A")
        vp.delete_blocks_from_js_file(str(self.page), ["X"])
        self.expect(FileNotFoundError, vp.delete_blocks_from_html_file, self.missing, ["A"])


def test_no_reference_or_memory_growth(verrow, tmp_path, capsys):
    rebind = Rebinder()
    ex = Exerciser(verrow, tmp_path, rebind)
    try:
        for _ in range(30):
            ex.round()
        gc.collect()  # cycles of earlier rounds (errors and their tracebacks) hold references too
        counts = [sys.getrefcount(o) for o in ex.tracked()]
        before = rss_bytes()
        for _ in range(200 if SANITIZED else 1000):
            ex.round()
        gc.collect()
        after = rss_bytes()
        assert [sys.getrefcount(o) for o in ex.tracked()] == counts
    finally:
        rebind.undo()
        capsys.readouterr()
    if before is not None and not SANITIZED:
        assert after - before < 8 * 2**20, f"memory grew by {(after - before) / 2**20:.1f} MiB"


# --- faults at the host ------------------------------------------------------------------------
PLAY_SERVICES = [s for s in SERVICES if s not in ("mute", "speak_message")] + ["is_light"]
BAD_ANSWERS = [RuntimeError("injected"), None, "x", [1], {1: 1.5}]
RECORDS = ("save_balance", "save_data", "send_email")


@pytest.mark.parametrize(
    "options",
    [["mode 1", "dozens", [1, 1, 2], "first", 1, 0], ["mode 2", [1, 2], "d1c1", 1, 0]],
    ids=["mode1", "mode2"],
)
@pytest.mark.parametrize("service", sorted(set(PLAY_SERVICES)))
def test_faults_at_each_point(verrow, monkeypatch, options, service):
    for k in (1, 2, 3):
        for answer in BAD_ANSWERS:
            host = ScriptedHost(results=[20, 20, 5, 20, 5, 5] * 10, history=[7] * 12, light=[True])
            host.faults[service] = (k, answer)
            host.install(monkeypatch, verrow)
            try:
                verrow.Verrow_Strategy("C", "T", "EUR", 1, 100, 3, 50, options, "a@b", "v", True)
            except Exception as e:
                if isinstance(answer, BaseException):
                    assert e is answer
                names = host.names()
                assert "FAULT" in [c[1] for c in host.calls if len(c) > 1], (service, k, answer, e)
                fault_at = next(i for i, c in enumerate(host.calls) if len(c) > 1 and c[1] == "FAULT")
                assert not set(names[fault_at + 1 :]) & set(RECORDS), (service, k, answer)
                assert service not in ("get_base_units", "click_on_black", "click_at_undo"), (k, answer, e)
            else:
                assert "send_email" in host.names()
            monkeypatch.undo()


# --- fuzzing ---------------------------------------------------------------------------------
json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(-(10**6), 10**6)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(alphabet="0123456789 ,;.-+eE[]()dcftwmoDCFTWcolumnsdozenfirstsecondthird'\"\t", max_size=20),
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=5), children, max_size=3),
    max_leaves=8,
)
KEYS = ["vr_mode", "vr_progression", "wait", "vr_reset", "vr_family", "vr_play", "vr_pair"]
FUZZ = settings(
    max_examples=60 if SANITIZED else 300,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


@FUZZ
@given(st.dictionaries(st.sampled_from(KEYS), json_values))
def test_normaliser_fails_only_on_the_progression(verrow, data):
    try:
        options = verrow.process_verrow_data(data)
    except (ValueError, TypeError):
        assert "vr_progression" in data
        rest = {k: v for k, v in data.items() if k != "vr_progression"}
        verrow.process_verrow_data(rest)
        return
    pairs = {f"d{d}c{c}" for d in "123" for c in "123"} | {"ftw"}
    if options[0] == "mode 1":
        _, family, progression, play, wait_n, reset_n = options
        assert family in ("dozens", "columns") and play in ("first", "second", "third", "ftw")
    else:
        _, progression, pair, wait_n, reset_n = options
        assert pair in pairs
    assert progression and all(type(x) in (float, int) for x in progression)
    assert type(wait_n) is int and wait_n >= 0 and type(reset_n) is int and reset_n >= 0


def insert_model(lines, code, target, copies):
    out, found = [], False
    for i, line in enumerate(lines):
        out.append(line)
        if not found and target in line:
            if copies == 0 and line.endswith("\n"):
                out[-1] = line[:-1]
            elif copies and i + copies < len(lines):
                out.extend(lines[i + 1 : i + 1 + copies])
            out.append(code)
            found = True
    return out if found else None


def remove_model(lines, markers, opening, closing):
    kept, inside, depth = [], False, 0
    for line in lines:
        if any(m in line for m in markers):
            inside, depth = True, 0
        if inside:
            depth += line.count(opening) - line.count(closing)
            if depth <= 0:
                inside = False
            continue
        kept.append(line)
    return kept


texts = st.text(alphabet="ab{}<>/div \n\r", max_size=80)


def text_lines(text):
    """The lines of a text read with universal newlines, each keeping its line feed."""
    parts = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return [part + "\n" for part in parts[:-1]] + ([parts[-1]] if parts[-1] else [])


@FUZZ
@given(
    texts, st.text(alphabet="ab{} \n", max_size=10), st.text(alphabet="ab{ ", max_size=3), st.sampled_from([0, 1, 3])
)
def test_insertion_keeps_exactly_its_lines(tmp_path, capsys, text, code, target, copies):
    p = tmp_path / "f.txt"
    p.write_text(text, newline="")
    lines = text_lines(text)
    expected = insert_model(lines, code, target, copies)
    {0: vp.add_code_after_line, 1: vp.add_code_after_two_lines, 3: vp.add_code_after_three_lines}[copies](
        str(p), code, target
    )
    out = capsys.readouterr().out
    if expected is None:
        assert p.read_bytes() == text.encode() and "not found" in out
    else:
        assert p.read_text() == "".join(expected) and out == ""


@FUZZ
@given(texts, st.lists(st.text(alphabet="ab<d{", min_size=1, max_size=3), max_size=2), st.booleans())
def test_removal_keeps_exactly_its_lines(tmp_path, text, markers, html):
    p = tmp_path / "f.txt"
    p.write_text(text, newline="")
    lines = text_lines(text)
    opening, closing = ("<div", "</div>") if html else ("{", "}")
    (vp.delete_blocks_from_html_file if html else vp.delete_blocks_from_js_file)(str(p), markers)
    assert p.read_text() == "".join(remove_model(lines, markers, opening, closing))


amount = st.floats(min_value=0.0, max_value=300.0).map(lambda x: round(x, 3))


@FUZZ
@given(
    st.floats(min_value=0.01, max_value=20.0).map(lambda x: round(x, 2)) | st.integers(1, 10),
    amount | st.integers(0, 300),
    amount | st.integers(-5, 60),
    amount | st.integers(0, 200),
    st.integers(0, 2**32),
)
def test_native_and_late_bound_plays_agree(verrow, base_unit, initial_balance, goal, max_loss, seed):
    random.seed(seed)
    native = [verrow.Verrow_Simulator(base_unit, initial_balance, goal, max_loss) for _ in range(5)]
    state = random.getstate()
    random.seed(seed)
    assert native == [model_play(base_unit, initial_balance, goal, max_loss) for _ in range(5)]
    assert random.getstate() == state
