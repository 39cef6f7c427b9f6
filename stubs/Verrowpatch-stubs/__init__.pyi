# Type stubs for the UI installer module Verrowpatch.  Importing the module once
# per process adds the strategy's selector option, settings controls and toggle
# script to the host's index.html and scripts.js in base_path (sys._MEIPASS in a
# frozen host, else the module's own folder).
import os as os
import sys as sys
from collections.abc import Iterable
from typing import TypeAlias

# What the interpreter's open takes as a path.
_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

code1: str
code2: str
code3: str
code4: str
base_path: str
file_path_html: str
file_path_js: str

def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """Insert `code_to_add` right after the first line that contains `target_line`.

    Never raises: a missing target or an unreadable file prints one line and
    leaves the file as it was.
    """

def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """As add_code_after_line, after first copying the one line that follows the target line."""

def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """As add_code_after_line, after first copying the three lines that follow the target line."""

def delete_blocks_from_html_file(file_path: _Path, start_markers: Iterable[str]) -> None:
    """Remove each block of lines that starts at a line holding one of `start_markers`
    and ends where its <div> ... </div> nesting closes.  Errors propagate."""

def delete_blocks_from_js_file(file_path: _Path, start_markers: Iterable[str]) -> None:
    """Remove each block of lines that starts at a line holding one of `start_markers`
    and ends where its { ... } nesting closes.  Errors propagate."""
