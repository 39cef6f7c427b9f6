"""The files the page server serves: the patched page, and the files a play's wind-up wrote.

Neither is read through a symbolic link: the page server serves only what it wrote itself
in its own output folder, whatever else the folder comes to hold.
"""

from __future__ import annotations

import os
import stat
from pathlib import Path

PAGE_FILES = {"/": "index.html", "/index.html": "index.html", "/scripts.js": "scripts.js",
              "/app.js": "app.js", "/styles.css": "styles.css"}
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".png": "image/png", ".csv": "text/csv; charset=utf-8",
                 ".jsonl": "text/plain; charset=utf-8", ".eml": "text/plain; charset=utf-8"}
NO_FOLLOW = getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)


class NotServed(Exception):
    """The file is not there as the server wrote it (missing, or a link)."""


def read_own(folder: Path, name: str) -> bytes:
    """The bytes of `folder`/`name`, a regular file reached through no symbolic link below `folder`."""
    path = folder
    for part in Path(name).parts[:-1]:
        path = path / part
        if not stat.S_ISDIR(_lstat(path).st_mode):
            raise NotServed(name)
    path = path / Path(name).name
    if not stat.S_ISREG(_lstat(path).st_mode):
        raise NotServed(name)
    try:
        fd = os.open(path, os.O_RDONLY | NO_FOLLOW)
    except OSError:
        raise NotServed(name) from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise NotServed(name)
        return f.read()


def _lstat(path: Path) -> os.stat_result:
    try:
        return path.lstat()
    except OSError:
        raise NotServed(str(path)) from None


def content_type(name: str) -> str:
    return CONTENT_TYPES[Path(name).suffix]
