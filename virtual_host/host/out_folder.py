"""The output folder of the demo and of the page's server; no symbolic link in it is followed.

The demo replaces an earlier run's files and leaves whatever else the folder holds alone
(`clear`).  The page server's folder is its own (`ServerFolder`): a list of the files it
wrote (MANIFEST) marks it, a folder holding any file not on that list is refused at start,
naming one, and nothing in it is ever deleted; the page is written anew, earlier plays stay.
Both keep the patched page in its "ui" folder.  Every file a play writes is opened through
`open_below`, which follows no link on its way and refuses a file with another name (a hard
link).  A server holds a lock file in its folders while it runs, so that a second one
refuses them.
"""

from __future__ import annotations

import fnmatch
import json
import os
import shutil
import stat
import sys
from collections.abc import Callable, Iterable, Iterator
from pathlib import Path, PureWindowsPath

UI = Path(__file__).resolve().parents[1] / "ui"  # the virtual host's page

# What a play leaves in its folder, relative to it.
PLAY_FILES = ("records.csv", "balances.jsonl", "Verrow_chart_*.png", "mail/Verrow_*.eml")
# The kind of each file of a play's wind-up, by its name's suffix (one file of each kind a play).
PLAY_FILE_KINDS = {".png": "chart", ".csv": "record", ".eml": "mail", ".jsonl": "balances"}
PAGE_FILES = ("ui/index.html", "ui/scripts.js", "ui/app.js", "ui/app/*.js", "ui/styles.css")
# the demo: one folder for both plays, and each session's simulated balance bands
DEMO_FILES = PLAY_FILES + PAGE_FILES + ("Verrow_bands_*.png", "Verrow_bands_*.csv")
SERVER_FILES = PAGE_FILES + tuple(f"plays/[0-9]*/{f}" for f in PLAY_FILES)  # the page server: plays/N/ for play N


class NotAFolder(ValueError):
    """The output path names something that is not a folder."""


class NotThere(NotAFolder):
    """The file to open is not there (and was not to be made)."""


LOCK_FILE = "ui_server.lock"
MANIFEST = "ui_server_files.jsonl"  # one line per file the page server wrote: {"file": "plays/1/records.csv"}
# Files of the server's own whose names the manifest does not list one by one: the history
# database, its journal and the copies of one that could not be read (history.store).
OWN_PREFIXES = ("history.sqlite3",)
NO_FOLLOW = getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
NO_WAIT = getattr(os, "O_NONBLOCK", 0)  # a FIFO planted in a file's place is refused, not waited for


def clear(folder: Path, patterns: Iterable[str]) -> None:
    """Make `folder` (created when missing) ready for a fresh run: remove the files that
    match `patterns` (globs relative to it), then the folders below it that this left empty.
    A symbolic link where one of the patterns' folders would be is refused (NotAFolder):
    the run would write through it into a folder that is not its own."""
    if folder.exists() and not folder.is_dir():
        raise NotAFolder(f"{folder} is not a folder")
    folder.mkdir(parents=True, exist_ok=True)
    found = [path for pattern in patterns for path in _matches(folder, Path(pattern).parts)]
    emptied: set[Path] = set()
    for path in found:
        path.unlink()  # a link itself, never what it points to
        emptied.update(p for p in path.parents if p != folder and p.is_relative_to(folder))
    for path in sorted(emptied, key=lambda p: len(p.parts), reverse=True):
        if not any(path.iterdir()):
            path.rmdir()


def _matches(folder: Path, parts: tuple[str, ...]) -> list[Path]:
    """The files and links below `folder` that match the glob `parts`, reached through no link."""
    found: list[Path] = []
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
                raise NotAFolder(
                    f"{path} is a symbolic link, not a folder of this run's; remove it or choose another folder"
                )
            if entry.is_dir(follow_symlinks=False):
                found += _matches(path, parts[1:])
        elif entry.is_symlink() or entry.is_file(follow_symlinks=False):
            found.append(path)
    return found


def make_own(folder: Path, relative: str, make: bool = True) -> Path:
    """`folder`/`relative`, its folders made where missing (where `make`), none of them a symbolic link."""
    path = folder
    for part in Path(relative).parts:
        path = path / part
        if make:
            try:
                path.mkdir()
                continue
            except FileExistsError:
                pass
        try:
            mode = path.lstat().st_mode
        except FileNotFoundError:
            raise NotThere(f"{path}: no such folder") from None
        if not stat.S_ISDIR(mode):
            raise NotAFolder(f"{path} is not a folder of this run's")
    return path


def below(relative: str) -> bool:
    """Whether `relative` names a place below a folder: not absolute, and each of its parts a
    name (none of them "..", "." or empty)."""
    parts = relative.replace("\\", "/").split("/")
    return (
        not os.path.isabs(relative)
        and not PureWindowsPath(relative).drive
        and all(part not in ("", ".", "..") for part in parts)
    )


def open_below(base: Path, relative: str, flags: int, mode: int = 0o644) -> int:
    """A file descriptor of `base`/`relative` opened with `flags`: its folders below `base` made
    where missing when `flags` create the file, none of them nor the file a symbolic link (on
    POSIX each is opened relative to the one before, so a folder swapped for a link on the way
    is not followed either), and the file one of a single name (a hard link to it is refused).
    NotAFolder otherwise (NotThere: the file or a folder on its way is missing); NotAFolder too
    for a `relative` that is not a name below `base` (absolute, or with a ".." part)."""
    if not below(relative):
        raise NotAFolder(f"{relative!r} is not a name below {base}")
    parts = Path(relative).parts
    make = bool(flags & os.O_CREAT)
    truncate = bool(flags & os.O_TRUNC)  # only once the file is known to be one of a single name
    flags = (flags & ~os.O_TRUNC) | NO_FOLLOW | NO_WAIT
    if os.open in os.supports_dir_fd and hasattr(os, "O_DIRECTORY"):
        try:
            folder = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
        except OSError as e:
            raise _not_opened(base, e) from None
        try:
            for part in parts[:-1]:
                if make:
                    try:
                        os.mkdir(part, dir_fd=folder)
                    except FileExistsError:
                        pass
                try:
                    inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=folder)
                except FileNotFoundError:
                    raise NotThere(f"{base / part}: no such folder") from None
                except OSError:
                    raise NotAFolder(f"{base / part} is not a folder of this run's") from None
                os.close(folder)
                folder, base = inner, base / part
            try:
                fd = os.open(parts[-1], flags, mode, dir_fd=folder)
            except OSError as e:
                raise _not_opened(base / parts[-1], e) from None
        finally:
            os.close(folder)
    else:
        folder_path = make_own(base, os.path.join(*parts[:-1]), make) if len(parts) > 1 else base
        try:
            fd = os.open(folder_path / parts[-1], flags, mode)
        except OSError as e:
            raise _not_opened(folder_path / parts[-1], e) from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode) or info.st_nlink != 1:
        os.close(fd)
        raise NotAFolder(f"{base / parts[-1]} is not a file of this run's (a link or not a regular file)")
    if truncate:
        os.ftruncate(fd, 0)
    if NO_WAIT:
        os.set_blocking(fd, True)
    return fd


def _not_opened(path: Path, e: OSError) -> NotAFolder:
    kind = NotThere if isinstance(e, FileNotFoundError) else NotAFolder
    return kind(f"{path}: {e.strerror or e}")


def check_below(base: Path, relative: str) -> None:
    """Refuse (NotAFolder) `base`/`relative` where it is there and is not what open_below would
    open: a regular file of a single name, reached through no symbolic link."""
    try:
        os.close(open_below(base, relative, os.O_RDONLY))
    except NotThere:
        pass


def _in_a_play_folder(relative: str) -> bool:
    """Whether `relative` is a name a play's wind-up writes in one of the server's play folders."""
    parts = relative.split("/")
    return (
        len(parts) > 2
        and parts[0] == "plays"
        and parts[1].isascii()
        and parts[1].isdigit()
        and any(fnmatch.fnmatchcase("/".join(parts[2:]), pattern) for pattern in PLAY_FILES)
    )


def listed_play_files(folder: Path) -> dict[int, dict[str, str]]:
    """The files of each play folder that the list of the server's files in `folder` names, by
    play and kind (kind -> name in the play's folder; of two of a kind, the one listed last);
    nothing where there is no list or it cannot be read."""
    try:
        with os.fdopen(open_below(folder, MANIFEST, os.O_RDONLY), "rb") as f:
            lines = f.read().split(b"\n")
    except (OSError, NotAFolder):
        return {}
    found: dict[int, dict[str, str]] = {}
    for line in lines:
        try:
            relative = json.loads(line)["file"]
        except (ValueError, KeyError, TypeError):
            continue
        if isinstance(relative, str) and _in_a_play_folder(relative):
            _, number, name = relative.split("/", 2)
            kind = PLAY_FILE_KINDS.get(os.path.splitext(name)[1])
            if kind is not None:
                found.setdefault(int(number), {})[kind] = name
    return found


class ServerFolder:
    """The page server's output folder, and the list of the files it wrote there."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.written: set[str] = set()

    def check(self, say: Callable[[str], None] = print) -> None:
        """Refuse the folder (NotAFolder) when it holds a link, or a file this server did not write.
        What a kill or a full disk leaves of the server's own writes is mended, each said in one
        line: a last line of the list cut off as it was written is dropped, and a file in one of
        the server's play folders that is not on the list (cut off as a wind-up wrote it, by a
        server that listed its files only once written) is set aside under a name of its own."""
        manifest = self.folder / MANIFEST
        if manifest.is_symlink():
            raise NotAFolder(f"{manifest} is a symbolic link, not a file of this run's")
        listed = manifest.exists()
        if listed:
            self._read_list(manifest, say)
        partial = []
        for relative in self._files():
            own = (
                relative in self.written
                or relative in (LOCK_FILE, MANIFEST)
                or "/" not in relative
                and relative.startswith(OWN_PREFIXES)
            )
            if own:
                continue
            if listed and _in_a_play_folder(relative):
                partial.append(relative)
                continue
            raise NotAFolder(
                f"{self.folder} holds files that this server did not write (such as {relative}); "
                "choose an empty folder or one of this server's"
            )
        for relative in partial:
            aside = self._set_aside(relative)
            say(
                f"Output folder: {relative} is not on the list of this server's files (a play's wind-up "
                f"was cut off as it wrote it); set aside as {aside}"
            )

    def _read_list(self, manifest: Path, say: Callable[[str], None]) -> None:
        with os.fdopen(open_below(self.folder, MANIFEST, os.O_RDONLY), "rb") as f:
            data = f.read()
        *lines, torn = data.split(b"\n")  # torn: what follows the last line break, a line cut off
        for line in lines:
            try:
                self.written.add(json.loads(line)["file"])
            except (ValueError, KeyError, TypeError):
                raise NotAFolder(f"{manifest} is not a list of this server's files") from None
        if torn:
            with os.fdopen(open_below(self.folder, MANIFEST, os.O_WRONLY), "wb") as f:
                f.truncate(len(data) - len(torn))
            say(f"Output folder: the last line of {MANIFEST} was cut off as it was written; it is dropped")

    def _set_aside(self, relative: str) -> str:
        """Rename the file `relative` to a name of the server's own beside it, on the list; that name."""
        n = 1
        while os.path.lexists(self.folder / (aside := f"{relative}.partial" + (f"-{n}" if n > 1 else ""))):
            n += 1
        self.wrote(aside)
        os.rename(self.folder / relative, self.folder / aside)
        return aside

    def _files(self, below: str = "") -> Iterator[str]:
        """The relative names of the files below the folder, refusing any symbolic link."""
        for entry in sorted(os.scandir(self.folder / below), key=lambda e: e.name):
            relative = f"{below}{entry.name}"
            if entry.is_symlink():
                raise NotAFolder(
                    f"{self.folder / relative} is a symbolic link, not a folder of this run's; remove "
                    "it or choose another folder"
                )
            if entry.is_dir(follow_symlinks=False):
                yield from self._files(relative + "/")
            else:
                yield relative

    def wrote(self, relative: str) -> None:
        """Add a file the server wrote to the list."""
        if relative in self.written:
            return
        self.written.add(relative)
        fd = open_below(self.folder, MANIFEST, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        with os.fdopen(fd, "a", encoding="utf-8") as f:
            f.write(json.dumps({"file": relative}) + "\n")

    def write(self, relative: str, data: bytes) -> None:
        """Write a file of the server's own (created, or one it wrote before, replaced)."""
        if relative not in self.written and os.path.lexists(self.folder / relative):
            raise NotAFolder(f"{self.folder / relative} is not a file of this server's")
        self.wrote(relative)
        fd = open_below(self.folder, relative, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def play_numbers(self) -> list[int]:
        """The numbers of the play folders there are (whatever each holds)."""
        try:
            entries = list(os.scandir(self.folder / "plays"))
        except FileNotFoundError:
            return []
        return sorted(int(e.name) for e in entries if e.name.isascii() and e.name.isdigit())

    def patch_page(self) -> Path:
        """The page written anew into "ui" (patched by Verrowpatch in a folder of its own first)."""
        import tempfile

        with tempfile.TemporaryDirectory(prefix="verrow-page-") as tmp:
            page = patch_page(Path(tmp))
            for path in sorted(page.parent.rglob("*")):
                if path.is_file():
                    self.write(f"ui/{path.relative_to(page.parent).as_posix()}", path.read_bytes())
        return self.folder / "ui" / "index.html"


class InUse(Exception):
    """Another server holds the folder's lock file."""


class FolderLock:
    """The lock file of a folder that one server uses: it holds the server's pid, and an
    operating-system lock on it (released when the process ends, however it ends) tells
    whether that server still runs."""

    def __init__(self, folder: Path) -> None:
        self.path = folder / LOCK_FILE
        self.fd = open_below(folder, LOCK_FILE, os.O_RDWR | os.O_CREAT)
        if not _try_lock(self.fd):
            other = os.read(self.fd, 64).decode("ascii", "replace").strip() or "unknown"
            os.close(self.fd)
            raise InUse(f"{folder} is in use by another server (pid {other}, lock file {self.path})")
        held = os.read(self.fd, 64)
        if held.strip() and not (held.strip().isdigit() and os.fstat(self.fd).st_size < 64):
            os.close(self.fd)  # another program's file of that name: kept as it is
            raise NotAFolder(f"{self.path} is not a lock file of this server's (it holds no pid); it is left as it is")
        os.lseek(self.fd, 0, os.SEEK_SET)
        os.ftruncate(self.fd, 0)
        os.write(self.fd, f"{os.getpid()}\n".encode())

    def release(self) -> None:
        os.close(self.fd)


def _try_lock(fd: int) -> bool:
    try:
        if sys.platform == "win32":  # os.name == "nt", as the type checker reads platforms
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
    shutil.copytree(UI, ui, dirs_exist_ok=True)
    # the host's bundle folder, as the frozen host sets it (sys declares no such attribute)
    sys._MEIPASS = str(ui)  # type: ignore[attr-defined]
    try:
        import Verrowpatch  # noqa: F401  (importing patches the page)
    finally:
        del sys._MEIPASS  # type: ignore[attr-defined]
    return ui / "index.html"
