"""The output folder of the demo and of the page's server: an earlier run's files are
replaced, and whatever else the folder holds is left alone.  Both keep the patched page
in its "ui" folder."""

from __future__ import annotations

import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What a play leaves in its folder, relative to it.
PLAY_FILES = ("records.csv", "balances.jsonl", "Verrow_chart_*.png", "mail/Verrow_*.eml")
PAGE_FILES = ("ui/index.html", "ui/scripts.js", "ui/styles.css")
DEMO_FILES = PLAY_FILES + PAGE_FILES                                       # demo.py: one folder for both plays
SERVER_FILES = PAGE_FILES + tuple(f"plays/[0-9]*/{f}" for f in PLAY_FILES)  # server.py: plays/N/ for play N


class NotAFolder(ValueError):
    """The output path names something that is not a folder."""


def clear(folder: Path, patterns) -> None:
    """Make `folder` (created when missing) ready for a fresh run: remove the files that
    match `patterns` (globs relative to it), then the folders below it that this left empty."""
    if folder.exists() and not folder.is_dir():
        raise NotAFolder(f"{folder} is not a folder")
    emptied = set()
    for pattern in patterns:
        for path in folder.glob(pattern):
            if path.is_file() or path.is_symlink():
                path.unlink()
                emptied.update(p for p in path.parents if p != folder and p.is_relative_to(folder))
    for path in sorted(emptied, key=lambda p: len(p.parts), reverse=True):
        if not any(path.iterdir()):
            path.rmdir()
    folder.mkdir(parents=True, exist_ok=True)


def patch_page(folder: Path) -> Path:
    """Copy the virtual host's page into `folder`/ui and patch it with Verrowpatch; the page's path."""
    ui = folder / "ui"
    shutil.copytree(HERE / "ui", ui, dirs_exist_ok=True)
    sys._MEIPASS = str(ui)  # the host's bundle folder, as the frozen host sets it
    try:
        import Verrowpatch  # noqa: F401  (importing patches the page)
    finally:
        del sys._MEIPASS
    return ui / "index.html"
