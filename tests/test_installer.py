"""Verrowpatch: line insertion, block removal, and the patch plan on the host's files.

Its length: line insertion, block removal and the patch plan run on the same copies of the
host's page and script, made by the fixtures here; most cases are rows of parametrized tables."""

from __future__ import annotations

import builtins
import difflib
import errno
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from pathlib import Path

import pytest

import Verrowpatch as vp
from support.interpreters import VIRTUAL_HOST, fresh_ui, run_fresh

X = "\nX1\nX2\n"
ADD = {0: vp.add_code_after_line, 1: vp.add_code_after_two_lines, 3: vp.add_code_after_three_lines}


def write(tmp_path, text, name="f.txt", newline=None):
    p = tmp_path / name
    p.write_text(text, newline=newline)
    return p


@pytest.mark.parametrize(
    "copies, before, target, after",
    [
        (0, "A\nB\nC\n", "A", "A\nX1\nX2\nB\nC\n"),
        (0, "A\nB\nT", "T", "A\nB\nT\nX1\nX2\n"),  # target on the last line, no line feed
        (0, "A\nB\nT\n", "T", "A\nB\nT\nX1\nX2\n"),  # ... with one: the same result
        (1, "A\nB\nC\n", "A", "A\nB\n\nX1\nX2\nB\nC\n"),
        (1, "A\nB\nT\n", "T", "A\nB\nT\n\nX1\nX2\n"),  # nothing follows: nothing copied
        (3, "A\nB\nC\nD\nE\n", "A", "A\nB\nC\nD\n\nX1\nX2\nB\nC\nD\nE\n"),
        (3, "A\nB\nC\n", "A", "A\n\nX1\nX2\nB\nC\n"),  # fewer than three lines follow
        (0, "xAx\nA\n", "A", "xAx\nX1\nX2\nA\n"),  # first line containing the target
        (0, "    indented T\n", "T", "    indented T\nX1\nX2\n"),
        (0, "A\nB\n", "", "A\nX1\nX2\nB\n"),  # the empty target is in every line
        (0, "A\r\nB\r\nC\r\n", "B", "A\nB\nX1\nX2\nC\n"),  # CRLF reads as LF
        (0, "A\rB\rC", "B", "A\nB\nX1\nX2\nC"),  # so does a lone CR
        (0, "A\n", "A\n", "A\nX1\nX2\n"),  # the line feed belongs to the searched text
    ],
)
def test_insertion(tmp_path, capsys, copies, before, target, after):
    p = write(tmp_path, before, newline="")
    assert ADD[copies](str(p), X, target) is None
    assert p.read_bytes() == after.replace("\n", os.linesep).encode()
    assert capsys.readouterr().out == ""


def test_text_without_leading_line_feed_continues_the_target_line(tmp_path):
    p = write(tmp_path, "A\nB\n")
    vp.add_code_after_line(file_path=str(p), code_to_add="+more\n", target_line="A")
    assert p.read_text() == "A+more\nB\n"


@pytest.mark.parametrize("content", ["A\nB\n", ""])
def test_missing_target_leaves_the_file(tmp_path, capsys, content):
    p = write(tmp_path, content)
    stamp = p.stat().st_mtime_ns
    vp.add_code_after_two_lines(str(p), X, "zzz")
    assert capsys.readouterr().out == "Target line 'zzz' not found in file. Code not added.\n"
    assert p.read_text() == content and p.stat().st_mtime_ns == stamp


def test_missing_file_is_reported(tmp_path, capsys):
    vp.add_code_after_three_lines(str(tmp_path / "nope.html"), X, "A")
    out = capsys.readouterr().out
    assert out.startswith("An error occurred: [Errno 2] No such file or directory") and out.count("\n") == 1


def test_failed_rewrite_leaves_the_file_as_it_was(tmp_path, capsys):
    p = write(tmp_path, "A\nB\n" * 1000)
    p.chmod(0o640)
    vp.add_code_after_line(str(p), "\nnot encodable \ud800\n", "B")
    assert capsys.readouterr().out.startswith("An error occurred: 'utf-8' codec can't encode")
    assert p.read_text() == "A\nB\n" * 1000
    assert os.listdir(tmp_path) == ["f.txt"]  # no temporary file left behind
    vp.add_code_after_line(str(p), X, "B")
    assert (p.stat().st_mode & 0o777) == 0o640  # a rewrite keeps the permissions


def test_insertion_argument_errors_are_the_interpreters(tmp_path):
    with pytest.raises(TypeError, match="add_code_after_line"):
        vp.add_code_after_line("a", "b")
    with pytest.raises(TypeError):
        vp.add_code_after_two_lines("a", "b", "c", target_line="d")


KEYWORD_CALLS = [  # each function by keyword on "Alpha\nBeta\n", and what the file then holds
    ("add_code_after_line", dict(code_to_add=X, target_line="Alpha"), "Alpha\nX1\nX2\nBeta\n"),
    ("add_code_after_two_lines", dict(code_to_add=X, target_line="Alpha"), "Alpha\nBeta\n\nX1\nX2\nBeta\n"),
    ("add_code_after_three_lines", dict(code_to_add=X, target_line="Nope"), "Alpha\nBeta\n"),
    ("delete_blocks_from_html_file", dict(start_markers=["Alpha"]), "Beta\n"),
    ("delete_blocks_from_js_file", dict(start_markers=["Beta"]), "Alpha\n"),
]


@pytest.mark.parametrize("name, keywords, after", KEYWORD_CALLS, ids=[c[0] for c in KEYWORD_CALLS])
def test_keyword_arguments_outlive_their_dict(fresh, tmp_path, name, keywords, after):
    # A caller that passes its own dict through the C API, and a path whose __fspath__ empties that
    # dict: every other argument was held by the dict alone, and the call goes on with it all the same.
    p = write(tmp_path, "Alpha\nBeta\n")
    r = fresh(f"""
        import ctypes, gc, sys
        sys._MEIPASS = {str(tmp_path)!r}   # the import's own plan finds no page there
        import Verrowpatch
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object] * 3
        fresh = lambda v: [fresh(x) for x in v] if isinstance(v, list) else "".join(list(v))

        class EmptyingPath:
            def __fspath__(self):
                kwargs.clear()
                gc.collect()
                return {str(p)!r}

        kwargs = dict(file_path=EmptyingPath(), **{{k: fresh(v) for k, v in {keywords!r}.items()}})
        call(getattr(Verrowpatch, {name!r}), (), kwargs)
        print("emptied", kwargs == {{}})
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == "emptied True", r.stdout
    assert p.read_text() == after


@pytest.mark.parametrize(
    "fn, markers, before, after",
    [
        (vp.delete_blocks_from_html_file, [], "A\n<div>\n", "A\n<div>\n"),
        (vp.delete_blocks_from_html_file, ["M"], "A\n<div M></div>\nB\n", "A\nB\n"),
        (vp.delete_blocks_from_html_file, ["M"], "A\n<div M>\n<div>x</div>\n</div>\nB\n", "A\nB\n"),
        (vp.delete_blocks_from_html_file, ["M"], "A\n<div M>\nB\nC\n", "A\n"),  # never closes
        (vp.delete_blocks_from_html_file, ["M"], "A\nM </div>\nB\n", "A\nB\n"),  # below zero at once
        (vp.delete_blocks_from_html_file, ["M"], "<div M>\n<div M>\n</div>\nB\n</div>\n", "B\n</div>\n"),
        (vp.delete_blocks_from_html_file, ["M", "N"], "<divx N>\nq\n</div>\nM\nB\n", "B\n"),
        (vp.delete_blocks_from_js_file, ["f()"], "a\nf() {\n  if (x) { y(); }\n}\nb\n", "a\nb\n"),
        (vp.delete_blocks_from_js_file, ["f();"], "f();\nfunction f() {\n}\n", "function f() {\n}\n"),
        (vp.delete_blocks_from_js_file, ["s"], "s = '{';\nkept? no\n}\nb\n", "b\n"),  # braces in strings count
    ],
)
def test_block_removal(tmp_path, fn, markers, before, after):
    p = write(tmp_path, before.replace("\n", "\r\n"), newline="")
    assert fn(str(p), markers) is None
    assert p.read_bytes() == after.replace("\n", os.linesep).encode()


def test_block_removal_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        vp.delete_blocks_from_js_file(str(tmp_path / "nope.js"), ["x"])
    with pytest.raises(TypeError):
        vp.delete_blocks_from_html_file(str(write(tmp_path, "a\n")), [1])


# --- the patch plan -------------------------------------------------------------------
def import_patch(fresh, ui: Path, *, meipass: bool = True, extra: str = "", env: dict | None = None):
    return fresh(
        f"""
        import sys
        {"sys._MEIPASS = " + repr(str(ui)) if meipass else ""}
        import Verrowpatch
        {extra}
    """,
        env=env,
    )


def test_plan_patches_page_and_script(fresh, tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    r = import_patch(
        fresh,
        ui,
        extra="""
        print(Verrowpatch.base_path, Verrowpatch.file_path_html, Verrowpatch.file_path_js)
        print(sorted(k for k in vars(Verrowpatch) if not k.startswith('__')))
    """,
    )
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == f"{ui} {ui / 'index.html'} {ui / 'scripts.js'}"
    assert lines[1] == str(
        sorted(
            [
                "add_code_after_line",
                "add_code_after_two_lines",
                "add_code_after_three_lines",
                "delete_blocks_from_html_file",
                "delete_blocks_from_js_file",
                "code1",
                "code2",
                "code3",
                "code4",
                "base_path",
                "file_path_html",
                "file_path_js",
                "os",
                "sys",
            ]
        )
    )
    html = (ui / "index.html").read_text()
    js = (ui / "scripts.js").read_text()
    assert html.count(vp.code1.strip("\n")) == 1 and html.count(vp.code2) == 1
    assert "Oxbell</option> \n" + vp.code1.lstrip("\n") in html
    assert js.count("\ntoggleVerrowOptions();\n") == 1 and js.count("function toggleVerrowOptions()") == 1
    # the copied closing lines close what code4 leaves open
    assert js.count("{") == js.count("}")
    assert html.count("<div") == html.count("</div>")


def test_plan_uses_the_module_folder_without_meipass(fresh, tmp_path):
    import Verrowpatch

    ui = fresh_ui(tmp_path / "ui")
    shutil.copy(Verrowpatch.__file__, ui)
    r = fresh("import Verrowpatch; print(Verrowpatch.base_path)", pythonpath=[str(ui)])
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(ui)
    assert "toggleVerrowOptions();" in (ui / "scripts.js").read_text()


def test_plan_runs_once_and_skips_what_is_there(fresh, tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    r = import_patch(
        fresh,
        ui,
        extra="""
        import importlib
        del sys.modules['Verrowpatch']
        import Verrowpatch
    """,
    )
    assert r.returncode == 0, r.stderr
    once_html, once_js = (ui / "index.html").read_text(), (ui / "scripts.js").read_text()
    r = import_patch(fresh, ui)  # the host starts again on the same files
    assert r.returncode == 0 and r.stdout == ""
    assert (ui / "index.html").read_text() == once_html and (ui / "scripts.js").read_text() == once_js


def test_functions_still_add_a_second_copy(tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    js = str(ui / "scripts.js")
    vp.add_code_after_line(js, vp.code3, "toggleTesselOptions();")
    vp.add_code_after_line(js, vp.code3, "toggleTesselOptions();")
    assert Path(js).read_text().count("toggleVerrowOptions();") == 2


PLUME = 'placeholder="Your plume" min="1" max="36">'
NO_OXBELL = "Target line '<option value=\"Oxbell\">Oxbell</option> ' not found in file. Code not added."
NO_PLUME = (
    "Target line '"
    + 40 * " "
    + '<input type="number" id="plume_center_input" name="plume_center" '
    + PLUME
    + "' not found in file. Code not added."
)
NO_PAGE = "An error occurred: [Errno 2] No such file or directory: "
SCRIPT_LEFT = "Settings controls not found in the page. Script left unchanged."


def page_without_oxbell_space(html: Path):
    html.write_text(html.read_text().replace("Oxbell</option> \n", "Oxbell</option>\n"))


def page_without_plume_target(html: Path):
    html.write_text(html.read_text().replace(PLUME, 'placeholder="Plume" min="1" max="36">'))


def page_patched_before(html: Path):
    """A page patched by an earlier start, beside a fresh copy of the script."""
    assert import_patch(run_fresh, html.parent).stdout == ""
    shutil.copy(VIRTUAL_HOST / "ui" / "scripts.js", html.parent / "scripts.js")


@pytest.mark.parametrize(
    "spoil, out, script_patched",
    [
        (page_without_oxbell_space, [NO_OXBELL], True),  # the controls still go in: so does the script
        (page_without_plume_target, [NO_PLUME, SCRIPT_LEFT], False),
        (Path.unlink, [NO_PAGE, NO_PAGE, SCRIPT_LEFT], False),
        (page_patched_before, [], True),  # the controls are there already
    ],
)
def test_script_is_patched_only_with_the_controls(fresh, tmp_path, spoil, out, script_patched):
    ui = fresh_ui(tmp_path / "ui")
    html, js = ui / "index.html", ui / "scripts.js"
    spoil(html)
    page_before, script_before = html.exists() and html.read_text(), js.read_bytes()
    r = import_patch(fresh, ui)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == len(out) and all(line.startswith(expected) for line, expected in zip(lines, out))
    if script_patched:
        assert js.read_text().count("function toggleVerrowOptions()") == 1
    else:
        assert js.read_bytes() == script_before
    if spoil is page_without_oxbell_space:
        assert "vr_mode_container" in html.read_text() and 'value="Verrow"' not in html.read_text()
    if spoil is page_patched_before:
        assert html.read_text() == page_before


def test_removal_takes_out_what_the_plan_put_in(fresh, tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    import_patch(fresh, ui)
    html, js = str(ui / "index.html"), str(ui / "scripts.js")
    patched = Path(html).read_text().splitlines()
    vp.delete_blocks_from_html_file(html, ['id="vr_mode_container"'])
    text = Path(html).read_text()
    assert 'id="vr_mode"' not in text and 'id="vr_family_container"' in text
    vp.delete_blocks_from_html_file(html, ['id="vr_reset_container"'])
    # what went is two runs of lines, each from its marker's line to the </div> that closes it
    left = Path(html).read_text().splitlines()
    opcodes = difflib.SequenceMatcher(None, patched, left, autojunk=False).get_opcodes()
    assert {op for op, *_ in opcodes} == {"equal", "delete"}
    runs = [patched[i1:i2] for op, i1, i2, _, _ in opcodes if op == "delete"]
    assert [
        (run[0].strip().split()[1], len(run), "".join(run).count("<div"), "".join(run).count("</div>")) for run in runs
    ] == [('id="vr_mode_container"', 7, 1, 1), ('id="vr_reset_container"', 3, 1, 1)]
    vp.delete_blocks_from_js_file(js, ["function toggleVerrowOptions"])
    vp.delete_blocks_from_js_file(js, ["toggleVerrowOptions();"])
    # the host's own script is left, with at most the blank lines that came before the insertions
    script = Path(js).read_text().splitlines()
    host_script = (VIRTUAL_HOST / "ui" / "scripts.js").read_text().splitlines()
    added = [
        line
        for op, _, _, j1, j2 in difflib.SequenceMatcher(None, host_script, script, autojunk=False).get_opcodes()
        if op != "equal"
        for line in (script[j1:j2] if op == "insert" else ["changed"])
    ]
    assert "toggleVerrowOptions" not in "\n".join(script) and set(added) <= {""}


# --- paths, encodings and the rewrite -------------------------------------------------
class BytesPathLike:
    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


FIVE = [  # each function with a call on "A\nB\n", what the file then holds, and whether it raises on errors
    (lambda p: vp.add_code_after_line(p, X, "A"), "A\nX1\nX2\nB\n", False),
    (lambda p: vp.add_code_after_two_lines(p, X, "A"), "A\nB\n\nX1\nX2\nB\n", False),
    (lambda p: vp.add_code_after_three_lines(p, X, "B"), "A\nB\n\nX1\nX2\n", False),
    (lambda p: vp.delete_blocks_from_html_file(p, ["A"]), "B\n", True),
    (lambda p: vp.delete_blocks_from_js_file(p, ["B"]), "A\n", True),
]
FIVE_IDS = ["line", "two", "three", "html", "js"]


@pytest.mark.parametrize("as_path", [str, os.fsencode, Path, BytesPathLike], ids=["str", "bytes", "Path", "bytes-like"])
@pytest.mark.parametrize("call, after, raises", FIVE, ids=FIVE_IDS)
def test_any_path_that_open_takes(tmp_path, capsys, as_path, call, after, raises):
    folder = tmp_path / "dösiø"
    folder.mkdir()
    p = write(folder, "A\nB\n", name="Café ŌŌ 🎲.html")
    assert call(as_path(str(p))) is None
    assert capsys.readouterr().out == ""
    assert p.read_text() == after and os.listdir(folder) == [p.name]


@pytest.mark.parametrize("call, after, raises", FIVE, ids=FIVE_IDS)
def test_a_path_that_open_would_not_take(tmp_path, capsys, call, after, raises):
    message = "expected str, bytes or os.PathLike object, not int"
    fd = os.open(write(tmp_path, "A\nB\n"), os.O_RDONLY)
    try:
        if raises:
            with pytest.raises(TypeError, match=message):
                call(fd)
        else:
            call(fd)
            assert capsys.readouterr().out == f"An error occurred: {message}\n"
        os.fstat(fd)  # the caller's descriptor is still open
    finally:
        os.close(fd)


ASCII_LOCALE = {"PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0", "LC_ALL": "C"}


@pytest.fixture(scope="session")
def cp1252_locale(tmp_path_factory):
    """The environment of a host whose default encoding is Windows' Western page."""
    folder = tmp_path_factory.mktemp("locales")
    try:
        subprocess.run(
            ["localedef", "-i", "C", "-f", "CP1252", str(folder / "C.CP1252")], capture_output=True, timeout=60
        )
    except OSError as e:
        pytest.skip(f"localedef cannot make a CP1252 locale: {e}")
    if not (folder / "C.CP1252").exists():
        pytest.skip("localedef cannot make a CP1252 locale (Debian's locales package has its charmap)")
    return {**ASCII_LOCALE, "LC_ALL": "C.CP1252", "LOCPATH": str(folder)}


@pytest.mark.parametrize(
    "where, default, encoding, first",
    [
        ("ascii", "ANSI_X3.4-1968", "utf-8", "Ōsaka café 🎲"),
        ("ascii", "ANSI_X3.4-1968", "utf-8-sig", "Ōsaka café 🎲"),  # the byte-order mark stays
        ("cp1252", "CP1252", "cp1252", "café € ÿ"),  # not UTF-8: the default encoding
        ("cp1252", "CP1252", "utf-8", "Ōsaka café 🎲"),  # UTF-8 where the default is not
        ("ascii", "ANSI_X3.4-1968", "cp1252", "café"),  # in neither: an error, the file as it was
    ],
)
def test_a_file_goes_back_in_its_own_encoding(fresh, request, tmp_path, where, default, encoding, first):
    env = ASCII_LOCALE if where == "ascii" else request.getfixturevalue("cp1252_locale")
    text = f"{first}\nB\nend é\n"
    inserted, removed = tmp_path / "inserted.html", tmp_path / "removed.js"
    for p in (inserted, removed):
        p.write_bytes(text.encode(encoding))
    r = fresh(
        f"""
        import locale, sys
        sys._MEIPASS = {str(tmp_path)!r}              # no page here: the plan's lines come first
        import Verrowpatch as vp
        print("--", locale.getpreferredencoding(False))
        vp.add_code_after_line({str(inserted)!r}, "\\nX \\u00e9\\n", "B")
        try:
            vp.delete_blocks_from_js_file({str(removed)!r}, ["B"])
        except UnicodeDecodeError as e:
            print("raised", e)
    """,
        env=env,
    )
    out = r.stdout.split("-- ")[1].splitlines()
    assert r.returncode == 0 and out[0] == default, r.stderr
    if encoding == "cp1252" and where == "ascii":
        error = "'ascii' codec can't decode byte 0xe9 in position 3: ordinal not in range(128)"
        assert out[1:] == [f"An error occurred: {error}", f"raised {error}"]
        assert inserted.read_bytes() == removed.read_bytes() == text.encode(encoding)
        return
    assert out[1:] == []
    assert inserted.read_bytes() == f"{first}\nB\nX é\nend é\n".replace("\n", os.linesep).encode(encoding)
    assert removed.read_bytes() == f"{first}\nend é\n".replace("\n", os.linesep).encode(encoding)


def test_plan_patches_a_utf8_page_under_an_ascii_locale(fresh, tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    html, js = ui / "index.html", ui / "scripts.js"
    html.write_text(html.read_text().replace("<h1>Wheelhand</h1>", "<h1>Wheelhand · Ōsaka café 🎲</h1>"))
    js.write_text("// Ōsaka café 🎲\n" + js.read_text())
    before_html = html.read_text()
    r = import_patch(fresh, ui, env=ASCII_LOCALE)
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr
    assert html.read_text() == before_html.replace(
        "Oxbell</option> \n", "Oxbell</option> \n" + vp.code1.lstrip("\n")
    ).replace(PLUME + "\n", PLUME + "\n" + before_html.split(PLUME + "\n")[1].split("\n")[0] + "\n" + vp.code2)
    assert js.read_text().startswith("// Ōsaka café 🎲\n") and "function toggleVerrowOptions()" in js.read_text()


def regular_file(tmp_path, monkeypatch):
    p = write(tmp_path, "A\nB\n")
    p.chmod(0o640)
    return p, [p]


def symlink(tmp_path, monkeypatch):
    (tmp_path / "real").mkdir()
    target = write(tmp_path / "real", "A\nB\n")
    link = tmp_path / "link.txt"
    link.symlink_to(Path("real") / "f.txt")
    return link, [target]


def hard_link(tmp_path, monkeypatch):
    p = write(tmp_path, "A\nB\n")
    os.link(p, tmp_path / "other name.txt")
    return p, [p, tmp_path / "other name.txt"]


def another_owner(tmp_path, monkeypatch):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    p = write(tmp_path, "A\nB\n")
    os.chown(p, 65534, 65534)
    return p, [p]


def mode_not_given(tmp_path, monkeypatch):
    """A folder whose new files keep the mode they are made with (chmod changes nothing)."""
    p = write(tmp_path, "A\nB\n")
    p.chmod(0o644)
    monkeypatch.setattr(os, "chmod", lambda *args, **kwargs: None)
    return p, [p]


def folder_refuses_temporary_file(tmp_path, monkeypatch):
    def refuse(*args, **kwargs):
        raise PermissionError(13, "Permission denied", kwargs.get("dir"))

    monkeypatch.setattr(tempfile, "mkstemp", refuse)
    p = write(tmp_path, "A\nB\n")
    return p, [p]


@pytest.mark.parametrize("call, after, raises", [FIVE[0], FIVE[4]], ids=["insert", "remove"])
@pytest.mark.parametrize(
    "make, replaced",
    [
        (regular_file, True),
        (symlink, True),  # the file it points to is replaced
        (hard_link, False),
        (another_owner, True),  # root gives the new file to the owner
        (mode_not_given, False),  # the new file would keep mkstemp's 0600
        (folder_refuses_temporary_file, False),
    ],
)
def test_rewrite_keeps_what_a_rewrite_in_place_keeps(
    tmp_path, monkeypatch, capsys, call, after, raises, make, replaced
):
    path, files = make(tmp_path, monkeypatch)
    kept = ["st_mode", "st_uid", "st_gid", "st_nlink"]
    before = [os.stat(f) for f in files]
    link_before = os.readlink(path) if path.is_symlink() else None
    call(str(path))
    assert capsys.readouterr().out == ""
    for f, st in zip(files, before):
        now = os.stat(f)
        assert f.read_text() == after
        assert [getattr(now, k) for k in kept] == [getattr(st, k) for k in kept]
        assert (now.st_ino != st.st_ino) == replaced
    assert (os.readlink(path) if path.is_symlink() else None) == link_before
    leftovers = {p.name for folder in {tmp_path, *(f.parent for f in files)} for p in folder.iterdir()}
    assert not [name for name in leftovers if name.endswith(".tmp")]


@pytest.mark.parametrize("refuse_temporary_file", [False, True])
def test_a_write_that_fails_half_way(fresh, tmp_path, refuse_temporary_file):
    """Past a file size limit every write fails: through a temporary file the page
    stays whole; rewritten in place, the error line says why it was in place."""
    text = "A\n" + "B\n" * 5000
    inserted, removed = write(tmp_path, text, "inserted.html"), write(tmp_path, text, "removed.js")
    limit = len(text) // 2
    r = fresh(f"""
        import os, resource, sys, tempfile
        sys._MEIPASS = {str(tmp_path / "no ui")!r}
        import Verrowpatch as vp
        print("--")
        if {refuse_temporary_file}:
            def refuse(*args, **kwargs):
                raise PermissionError(13, "Permission denied", kwargs["dir"])
            tempfile.mkstemp = refuse
        resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
        vp.add_code_after_line({str(inserted)!r}, "\\nX\\n", "A")
        try:
            vp.delete_blocks_from_js_file({str(removed)!r}, ["A"])
        except OSError as e:
            print("raised", e, "after", repr(e.__context__))
    """)
    assert r.returncode == 0, r.stderr
    too_large = f"[Errno {errno.EFBIG}] {os.strerror(errno.EFBIG)}"
    out = r.stdout.split("--\n")[1].splitlines()
    if refuse_temporary_file:
        refused = f"[Errno 13] Permission denied: {str(tmp_path)!r}"
        assert out == [
            f"An error occurred: {too_large} (rewriting in place, since the folder refused a "
            f"temporary file: {refused})",
            f"raised {too_large} after PermissionError(13, 'Permission denied')",
        ]
        assert inserted.stat().st_size == removed.stat().st_size == limit
    else:
        assert out == [f"An error occurred: {too_large}", f"raised {too_large} after None"]
        assert inserted.read_text() == removed.read_text() == text
    assert sorted(os.listdir(tmp_path)) == ["inserted.html", "removed.js"]


class OtherFile:
    """A file opened by another `open`, whose readlines() answers lines(the file it wraps)."""

    def __init__(self, file, lines):
        self.file, self.lines = file, lines

    def readlines(self):
        return self.lines(self.file)

    def close(self):
        self.file.close()


def open_as_other_files(monkeypatch, lines):
    """From here on, builtins.open hands out each file opened for reading as an OtherFile."""
    real_open = builtins.open

    def other_open(file, mode="r", *args, **kwargs):
        f = real_open(file, mode, *args, **kwargs)
        return OtherFile(f, lines) if mode == "r" else f

    monkeypatch.setattr(builtins, "open", other_open)


@pytest.mark.parametrize(
    "lines, error",
    [
        (lambda: ("A\n", "B\n"), None),  # any iterable of str does
        (lambda: (line for line in ["A\n", "B\n"]), None),
        (lambda: 5, "'int' object is not iterable"),
        (lambda: ["A\n", 5], "write() argument must be str, not int"),
        (lambda: [b"A\n", b"B\n"], "write() argument must be str, not bytes"),
    ],
)
def test_lines_from_another_open(tmp_path, capsys, monkeypatch, lines, error):
    inserted, removed = write(tmp_path, "A\nB\n", "inserted.html"), write(tmp_path, "A\nB\n", "removed.js")
    open_as_other_files(monkeypatch, lambda f: lines())
    vp.add_code_after_line(str(inserted), X, "A")
    if error:
        with pytest.raises(TypeError) as raised:
            vp.delete_blocks_from_js_file(str(removed), ["A"])
        assert str(raised.value) == error
    else:
        vp.delete_blocks_from_js_file(str(removed), ["A"])
    monkeypatch.undo()
    if error:
        assert capsys.readouterr().out == f"An error occurred: {error}\n"
        assert inserted.read_text() == removed.read_text() == "A\nB\n"
    else:
        assert inserted.read_text() == "A\nX1\nX2\nB\n" and removed.read_text() == "B\n"


class OwnRules(str):
    """A line of another `open` whose own methods say where it ends and what it holds."""

    def endswith(self, suffix, *args):
        return False

    def count(self, sub, *args):
        return 1 if sub in ("<div", "{") else 0


@pytest.mark.parametrize(
    "call, after",
    [
        (lambda p: vp.add_code_after_line(p, X, "A"), "A\n\nX1\nX2\nB\n"),  # its line feed stays
        (lambda p: vp.delete_blocks_from_html_file(p, ["A"]), ""),  # every line opens a block
        (lambda p: vp.delete_blocks_from_js_file(p, ["A"]), ""),
    ],
    ids=["line", "html", "js"],
)
def test_lines_of_a_str_subclass_answer_for_themselves(tmp_path, monkeypatch, call, after):
    # As the interpreter's `line.endswith(...)` and `line.count(...)` would.
    p = write(tmp_path, "A\nB\n")
    open_as_other_files(monkeypatch, lambda f: [OwnRules(line) for line in f.readlines()])
    call(str(p))
    monkeypatch.undo()
    assert p.read_text() == after


# --- as a user without root's rights --------------------------------------------------
NOBODY = 65534
STDLIB_LEFT_OUT = shutil.ignore_patterns(
    "test", "site-packages", "idlelib", "tkinter", "turtledemo", "ensurepip", "config-*"
)


def link_or_copy(source, destination):
    try:
        os.link(source, destination)
    except OSError:
        shutil.copy2(source, destination)


@pytest.fixture(scope="session")
def unprivileged():
    """Runs code as user and group 65534 through setpriv, with a copy of this
    interpreter and of Verrowpatch where that user can reach them (the originals
    may sit in root's home).  Yields the runner and a folder the user can reach."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("the suite does not run as root, so it cannot run code as another user")
    setpriv = shutil.which("setpriv")
    if not setpriv:
        pytest.skip("setpriv (util-linux) is not installed")
    home = Path(tempfile.mkdtemp(prefix="verrow-unprivileged-"))
    try:
        home.chmod(0o755)
        version = f"python{sys.version_info.major}.{sys.version_info.minor}"
        prefix, libdir = Path(sys.base_prefix), Path(sysconfig.get_config_var("LIBDIR") or "")
        (home / "bin").mkdir()
        (home / "lib").mkdir()
        shutil.copy2(os.path.realpath(sys.executable), home / "bin" / version)
        for shared in libdir.glob("libpython*.so*") if libdir.is_dir() else []:
            shutil.copy2(shared, home / "lib" / shared.name)
        shutil.copytree(
            prefix / "lib" / version, home / "lib" / version, ignore=STDLIB_LEFT_OUT, copy_function=link_or_copy
        )
        (home / "site").mkdir()
        shutil.copy2(vp.__file__, home / "site")
        env = {k: v for k, v in os.environ.items() if k.startswith(("LD_PRELOAD", "ASAN_", "UBSAN_", "PYTHONMALLOC"))}
        env.update(
            PYTHONHOME=str(home),
            PYTHONPATH=str(home / "site"),
            LD_LIBRARY_PATH=str(home / "lib"),
            PYTHONNOUSERSITE="1",
            PYTHONDONTWRITEBYTECODE="1",
            LC_ALL="C.UTF-8",
            PATH="/usr/bin:/bin",
        )

        def run(code: str) -> subprocess.CompletedProcess:
            return subprocess.run(
                [
                    setpriv,
                    f"--reuid={NOBODY}",
                    f"--regid={NOBODY}",
                    "--clear-groups",
                    "--",
                    str(home / "bin" / version),
                    "-c",
                    textwrap.dedent(code),
                ],
                capture_output=True,
                text=True,
                env=env,
                cwd=home,
                timeout=120,
            )

        probe = run("import os, Verrowpatch; print(os.geteuid())")
        if probe.returncode != 0 or probe.stdout.split()[-1:] != [str(NOBODY)]:
            pytest.skip(f"the copy of the interpreter does not run as user {NOBODY}: {probe.stderr.strip()}")
        yield run, home
    finally:
        shutil.rmtree(home, ignore_errors=True)


@pytest.mark.parametrize(
    "folder_owner, file_owner, file_mode, outcome",
    [  # the folder: 0755
        (NOBODY, NOBODY, 0o640, "replaced"),  # one's own file in one's own folder
        (NOBODY, 0, 0o644, "refused"),  # root's file in one's own folder
        (NOBODY, NOBODY, 0o444, "refused"),  # one's own read-only file
        (0, NOBODY, 0o644, "in place"),  # a folder one may not write: no temporary file
        (NOBODY, 0, 0o666, "in place"),  # root's file, open to all: it stays root's
    ],
)
def test_as_an_unprivileged_user(unprivileged, folder_owner, file_owner, file_mode, outcome):
    run, home = unprivileged
    folder = Path(tempfile.mkdtemp(dir=home))
    inserted, removed = folder / "index.html", folder / "scripts.js"
    for p in (inserted, removed):
        p.write_text("A\nB\n")
        os.chown(p, file_owner, file_owner)
        p.chmod(file_mode)
    os.chown(folder, folder_owner, folder_owner)
    folder.chmod(0o755)
    before = {p: os.stat(p) for p in (inserted, removed)}
    r = run(f"""
        import sys
        sys._MEIPASS = {str(folder / "no ui")!r}
        import Verrowpatch as vp
        print("--")
        vp.add_code_after_line({str(inserted)!r}, "\\nX\\n", "A")
        try:
            vp.delete_blocks_from_js_file({str(removed)!r}, ["A"])
        except OSError as e:
            print("raised", type(e).__name__, e)
    """)
    assert r.returncode == 0, r.stderr
    out = r.stdout.split("--\n")[1].splitlines()
    if outcome == "refused":
        assert out == [
            f"An error occurred: [Errno 13] Permission denied: {str(inserted)!r}",
            f"raised PermissionError [Errno 13] Permission denied: {str(removed)!r}",
        ]
        assert inserted.read_text() == removed.read_text() == "A\nB\n"
    else:
        assert out == []
        assert inserted.read_text() == "A\nX\nB\n" and removed.read_text() == "B\n"
    for p, st in before.items():
        now = os.stat(p)
        assert (now.st_uid, now.st_gid, now.st_mode) == (st.st_uid, st.st_gid, st.st_mode)
        assert (now.st_ino != st.st_ino) == (outcome == "replaced")
    assert sorted(os.listdir(folder)) == ["index.html", "scripts.js"]
