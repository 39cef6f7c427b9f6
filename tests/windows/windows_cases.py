"""What differs on Windows: paths with drive letters, backslashes, spaces and letters
outside ASCII, the platform's line break in text files, and the ANSI code page as the
default encoding. Run on a Windows CPython by tests/windows/run.sh (under wine here),
beside the suite's own modules that selection.txt names; the suite on Linux does not
collect this file.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

import Live_Graph
import Wheelhand
from host import virtual_clock
from support.interpreters import fresh_ui, run_fresh

pytestmark = pytest.mark.skipif(sys.platform != "win32", reason="checks a Windows CPython")

# folder names as Windows users have them
FOLDERS = ["Roaming", "Zoë Müller\\AppData\\Roaming", "Program Files (x86)\\Wheelhand Host"]


def form_file(appdata: Path) -> Path:
    return appdata / "Norvale_Roulette" / "form_data.txt"


# --- the form-data file under %APPDATA% ----------------------------------------------------
@pytest.mark.parametrize("folder", FOLDERS)
def test_the_play_reads_and_empties_the_form_under_appdata(verrow, tmp_path, monkeypatch, folder):
    # One live play at the virtual table with number 0: the form comes from
    # %APPDATA%\Norvale_Roulette\form_data.txt, and the table's ledger agrees with the record.
    appdata = tmp_path / folder
    monkeypatch.setenv("APPDATA", str(appdata))
    form = form_file(appdata)
    form.parent.mkdir(parents=True)
    form.write_text(
        json.dumps({"vr_mode": "mode 1", "vr_family": "columns", "vr_play": "second", "vr_progression": "1;2;3"}),
        encoding="utf-8",
    )
    out = tmp_path / "out"
    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(out))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", str(out))
    monkeypatch.setattr(verrow, "time", virtual_clock)
    for name in ("saved_balances", "saved_records", "sent_mails"):
        monkeypatch.setattr(Wheelhand, name, [])
    table = Wheelhand.open_table("Virtual Casino", "Table 1", seed=7, balance_cents=50_000)

    verrow.Verrow_Strategy("Virtual Casino", "Table 1", "EUR", 0.5, 500, 40, 200, 0, "player@example.org", "v1", False)

    assert form.read_bytes() == b""
    record = Wheelhand.saved_records[-1]
    assert round(record[6], 2) == table.balance_cents / 100 and table.layout == []
    assert record[7] in ("Won", "Lost", "Tied", "Table Limit") and table.spins_played > 0
    stakes = {call for call in table.calls if call[0] in ("click_on_twelve", "click_on_column")}
    assert stakes == {("click_on_column", 2)}  # the form's column, and only it
    assert (out / "records.csv").read_text(encoding="utf-8").splitlines()[0].startswith("date,casino")
    assert Path(Wheelhand.sent_mails[-1]).is_file()


# --- the page: line breaks and the default encoding ----------------------------------------
def patch_in(ui: Path) -> list[str]:
    """Import Verrowpatch in a new interpreter whose bundle folder (sys._MEIPASS) is `ui`; its lines."""
    r = run_fresh(f"import sys; sys._MEIPASS = {str(ui)!r}; import Verrowpatch; print(Verrowpatch.base_path)")
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def page_with(ui: Path, newline: bytes, encoding: str, extra: str) -> dict[str, bytes]:
    """The page's two files with `newline` after every line, and `extra` in a comment of each."""
    before = {}
    for name, comment in (("index.html", f"<!-- {extra} -->"), ("scripts.js", f"// {extra}")):
        lines = (ui / name).read_bytes().decode("ascii").splitlines()
        data = newline.join(line.encode(encoding) for line in [comment, *lines]) + newline
        (ui / name).write_bytes(data)
        before[name] = data
    return before


@pytest.mark.parametrize("folder", FOLDERS)
@pytest.mark.parametrize("newline", [b"\r\n", b"\n"], ids=["CRLF", "LF"])
def test_the_plan_writes_the_platforms_line_breaks(tmp_path, folder, newline):
    # Text files on Windows end their lines in CRLF: a CRLF page keeps its line breaks, and a
    # page with bare line feeds comes back in CRLF, as the interpreter's own text files do.
    ui = fresh_ui(tmp_path / folder / "_internal")
    before = page_with(ui, newline, "ascii", "host page")
    assert patch_in(ui) == [str(ui)]
    for name, old in before.items():
        new = (ui / name).read_bytes()
        assert new.count(b"\n") == new.count(b"\r\n") > old.count(b"\n")
        rest = iter(new.split(b"\r\n"))
        assert all(line in rest for line in old.split(newline))  # every old line, in its order
    html = (ui / "index.html").read_bytes()
    assert b'<option value="Verrow">' in html and b'id="vr_mode"' in html
    assert b"toggleVerrowOptions();\r\n" in (ui / "scripts.js").read_bytes()


@pytest.mark.parametrize(
    "encoding, text",
    [
        ("cp1252", "café € ÿ"),  # the ANSI code page's own letters: not UTF-8
        ("utf-8", "Ōsaka café 🎲"),  # UTF-8 where the default encoding is cp1252
        ("utf-8-sig", "Ōsaka café 🎲"),  # with its byte-order mark
    ],
)
def test_a_page_goes_back_in_its_own_encoding_under_the_ansi_code_page(tmp_path, encoding, text):
    default = run_fresh("import locale; print(locale.getencoding())").stdout.strip()
    if default != "cp1252":
        pytest.skip(f"the system's ANSI code page is {default}, not cp1252")
    ui = fresh_ui(tmp_path / "ui")
    before = page_with(ui, b"\r\n", encoding, text)
    assert patch_in(ui) == [str(ui)]
    for name, old in before.items():
        new = (ui / name).read_bytes()
        assert new.startswith(old.split(b"\r\n")[0] + b"\r\n")  # the first line, byte for byte
        assert "Verrow" in new.decode(encoding) and "Verrow" not in old.decode(encoding)
        if encoding == "cp1252":
            with pytest.raises(UnicodeDecodeError):
                new.decode("utf-8")


# --- the bundle folder of a frozen host ----------------------------------------------------
@pytest.mark.parametrize("folder", FOLDERS)
def test_the_plan_takes_the_bundle_folder_as_windows_names_it(tmp_path, folder):
    ui = fresh_ui(tmp_path / folder / "_MEI123452")
    r = run_fresh(f"""
        import sys; sys._MEIPASS = {str(ui)!r}
        import Verrowpatch as vp
        print(vp.base_path); print(vp.file_path_html); print(vp.file_path_js)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [str(ui), f"{ui}\\index.html", f"{ui}\\scripts.js"]
    assert b"function toggleVerrowOptions()" in (ui / "scripts.js").read_bytes()
