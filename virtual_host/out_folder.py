"""The output folder of the demo and of the page's server: an earlier run's files are
replaced, and whatever else the folder holds is left alone; no symbolic link in it is
followed.  Both keep the patched page in its "ui" folder.  A server holds a lock file in
its folders while it runs, so that a second one refuses them."""

from __future__ import annotations

import fnmatch
import os
import shutil
import stat
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What a play leaves in its folder, relative to it.
PLAY_FILES = ("records.csv", "balances.jsonl", "Verrow_chart_*.png", "mail/Verrow_*.eml")
PAGE_FILES = ("ui/index.html", "ui/scripts.js", "ui/app.js", "ui/styles.css")
DEMO_FILES = PLAY_FILES + PAGE_FILES                                       # demo.py: one folder for both plays
SERVER_FILES = PAGE_FILES + tuple(f"plays/[0-9]*/{f}" for f in PLAY_FILES)  # server.py: plays/N/ for play N


class NotAFolder(ValueError):
    """The output path names something that is not a folder."""


LOCK_FILE = "ui_server.lock"


def clear(folder: Path, patterns) -> None:
    """Make `folder` (created when missing) ready for a fresh run: remove the files that
    match `patterns` (globs relative to it), then the folders below it that this left empty.
    A symbolic link where one of the patterns' folders would be is refused (NotAFolder):
    the run would write through it into a folder that is not its own."""
    if folder.exists() and not folder.is_dir():
        raise NotAFolder(f"{folder} is not a folder")
    folder.mkdir(parents=True, exist_ok=True)
    found = [path for pattern in patterns for path in _matches(folder, Path(pattern).parts)]
    emptied = set()
    for path in found:
        path.unlink()  # a link itself, never what it points to
        emptied.update(p for p in path.parents if p != folder and p.is_relative_to(folder))
    for path in sorted(emptied, key=lambda p: len(p.parts), reverse=True):
        if not any(path.iterdir()):
            path.rmdir()


def _matches(folder: Path, parts: tuple) -> list[Path]:
    """The files and links below `folder` that match the glob `parts`, reached through no link."""
    found = []
    try:
        entries = list(os.scandir(folder))
    except (FileNotFoundError, NotADirectoryError):
        return found
    for entry in entries:
        if not fnmatch.fnmatch(entry.name, parts[0]):
            continue
        path = Path(entry.path)
        if len(parts) > 1:
            if entry.is_symlink():
                raise NotAFolder(f"{path} is a symbolic link, not a folder of this run's; remove it or choose "
                                 "another folder")
            if entry.is_dir(follow_symlinks=False):
                found += _matches(path, parts[1:])
        elif entry.is_symlink() or entry.is_file(follow_symlinks=False):
            found.append(path)
    return found


def make_own(folder: Path, relative: str) -> Path:
    """`folder`/`relative`, its folders made where missing, none of them a symbolic link."""
    path = folder
    for part in Path(relative).parts:
        path = path / part
        try:
            path.mkdir()
        except FileExistsError:
            if not stat.S_ISDIR(path.lstat().st_mode):
                raise NotAFolder(f"{path} is not a folder of this run's") from None
    return path


class InUse(Exception):
    """Another server holds the folder's lock file."""


class FolderLock:
    """The lock file of a folder that one server uses: it holds the server's pid, and an
    operating-system lock on it (released when the process ends, however it ends) tells
    whether that server still runs."""

    def __init__(self, folder: Path) -> None:
        self.path = folder / LOCK_FILE
        flags = os.O_RDWR | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
        try:
            self.fd = os.open(self.path, flags, 0o644)
        except OSError as e:
            raise NotAFolder(f"{self.path}: {e.strerror or e}") from None
        if not _try_lock(self.fd):
            other = os.read(self.fd, 64).decode("ascii", "replace").strip() or "unknown"
            os.close(self.fd)
            raise InUse(f"{folder} is in use by another server (pid {other}, lock file {self.path})")
        os.ftruncate(self.fd, 0)
        os.write(self.fd, f"{os.getpid()}\n".encode())

    def release(self) -> None:
        os.close(self.fd)


def _try_lock(fd: int) -> bool:
    try:
        if os.name == "nt":
            import msvcrt

            os.lseek(fd, 1 << 20, os.SEEK_SET)  # a byte past the pid, which stays readable
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
            os.lseek(fd, 0, os.SEEK_SET)
        else:
            import fcntl

            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.lseek(fd, 0, os.SEEK_SET)
        return False
    return True


def patch_page(folder: Path) -> Path:
    """Copy the virtual host's page into `folder`/ui and patch it with Verrowpatch; the page's path."""
    ui = make_own(folder, "ui")
    shutil.copytree(HERE / "ui", ui, dirs_exist_ok=True)
    sys._MEIPASS = str(ui)  # the host's bundle folder, as the frozen host sets it
    try:
        import Verrowpatch  # noqa: F401  (importing patches the page)
    finally:
        del sys._MEIPASS
    return ui / "index.html"
