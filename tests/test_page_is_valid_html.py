"""The patched virtual host page is valid HTML, as Debian's `tidy` checks it."""

from __future__ import annotations

import shutil
import subprocess

import pytest

from support.interpreters import patched_ui


def tidy_report(page) -> tuple[int, str]:
    tidy = shutil.which("tidy")
    if tidy is None:
        pytest.skip("tidy is not installed (./run setup installs it)")
    r = subprocess.run([tidy, "-q", "-e", "-utf8", str(page)], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def twice(ui):
    """A fault for the check to find: the settings controls inserted a second time."""
    import Verrowpatch as vp

    vp.add_code_after_two_lines(str(ui / "index.html"), vp.code2, 'id="vr_reset"')


def unclosed(ui):
    """Another: the reset container left open (its closing line not copied after the controls)."""
    page = ui / "index.html"
    lines = page.read_text().split("\n")
    reset = next(i for i, line in enumerate(lines) if 'id="vr_reset"' in line)
    assert lines[reset + 1].strip() == "</div>"
    del lines[reset + 1]
    page.write_text("\n".join(lines))


@pytest.mark.parametrize(
    "spoil, complaint", [(None, None), (twice, 'anchor "vr_mode" already defined'), (unclosed, "missing </div>")]
)
def test_patched_page_is_valid_html(tmp_path, spoil, complaint):
    ui = patched_ui(tmp_path / "ui")
    assert 'id="vr_mode_container"' in (ui / "index.html").read_text()
    if spoil:
        spoil(ui)
    status, report = tidy_report(ui / "index.html")
    if complaint is None:
        assert (status, report) == (0, "")
    else:
        assert status != 0 and complaint in report
