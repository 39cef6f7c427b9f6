# Type stubs for the UI installer module Verrowpatch.
import os as os
import sys as sys
from typing import Iterable, TypeAlias

# What the interpreter's open takes as a path.
_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

code1: str
code2: str
code3: str
code4: str
base_path: str
file_path_html: str
file_path_js: str

def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def delete_blocks_from_html_file(file_path: _Path, start_markers: Iterable[str]) -> None: ...
def delete_blocks_from_js_file(file_path: _Path, start_markers: Iterable[str]) -> None: ...
