"""The output folder of the demo and of the page's server: an earlier run's files are
replaced, and whatever else the folder holds is left alone."""

from __future__ import annotations

from pathlib import Path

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
