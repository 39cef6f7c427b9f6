"""The files the page server serves: the patched page, and the files a play's wind-up wrote.

Neither is read through a symbolic link: the page server serves only what it wrote itself
in its own output folder, whatever else the folder comes to hold.
"""

from __future__ import annotations

import base64
import hashlib
import os
from html.parser import HTMLParser
from pathlib import Path

from host import out_folder
from page_server import requests

# The page's own app: ui/app.js adds its entry module, ui/app/main.js, which imports the others.
APP_MODULES = (
    "main",
    "fields",
    "rules",
    "settings",
    "figures",
    "charts",
    "simulated",
    "pins",
    "dialogs",
    "play",
    "balance_chart",
    "history",
    "dom",
    "host",
    "words",
    "storage",
    "play_view",
)
PAGE_FILES = {
    "/": "index.html",
    "/index.html": "index.html",
    "/scripts.js": "scripts.js",
    "/app.js": "app.js",
    **{f"/app/{name}.js": f"app/{name}.js" for name in APP_MODULES},
    "/styles.css": "styles.css",
}
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".csv": "text/csv; charset=utf-8",
    ".jsonl": "text/plain; charset=utf-8",
    ".eml": "text/plain; charset=utf-8",
}


class NotServed(Exception):
    """The file is not there as the server wrote it (missing, or a link)."""


def read_own(folder: Path, name: str) -> bytes:
    """The bytes of `folder`/`name`, opened as the output folder opens every file it writes
    (out_folder.open_below): a regular file of a single name, reached through no symbolic link
    below `folder`."""
    try:
        fd = out_folder.open_below(folder, name, os.O_RDONLY)
    except out_folder.NotAFolder:
        raise NotServed(name) from None
    with os.fdopen(fd, "rb") as f:
        return f.read()


def content_type(name: str) -> str:
    return CONTENT_TYPES[Path(name).suffix]


# What a play leaves in its folder, by the service that wrote it.
FILE_KINDS = out_folder.PLAY_FILE_KINDS


class _InlineCode(HTMLParser):
    """The inline scripts and styles of a page, each as its text."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=False)
        self.scripts: list[str] = []
        self.styles: list[str] = []
        self.inside: list[str] | None = None
        self.text: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        if tag == "script" and not any(name == "src" for name, _ in attrs):
            self.inside, self.text = self.scripts, []
        elif tag == "style":
            self.inside, self.text = self.styles, []

    def handle_data(self, data: str) -> None:
        if self.inside is not None:
            self.text.append(data)

    def handle_endtag(self, tag: str) -> None:
        if self.inside is not None and tag in ("script", "style"):
            self.inside.append("".join(self.text))
            self.inside = None


def _hashes(texts: list[str]) -> str:
    return "".join(f" 'sha256-{base64.b64encode(hashlib.sha256(t.encode()).digest()).decode()}'" for t in texts)


def content_security_policy(page: str) -> str:
    """The policy of every answer: this server's own files only, no framing, and the inline
    scripts and styles that `page` (the patched page) holds allowed by their hashes alone."""
    code = _InlineCode()
    code.feed(page)
    code.close()
    return (
        f"default-src 'self'; script-src 'self'{_hashes(code.scripts)}; style-src 'self'{_hashes(code.styles)}; "
        "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"
    )


def answer_headers(page: Path) -> dict[str, str]:
    """The headers of every answer, for the patched page at `page`."""
    return requests.headers(content_security_policy(page.read_text(encoding="utf-8")))
