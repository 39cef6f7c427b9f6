"""CSV as the page server and the host write it: whole in any spreadsheet, never run as a formula.

Every text cell that holds a separator (`,` `;` or a tab), a quote or a line break is quoted,
so that it stays one cell in a spreadsheet that splits on any of them, and a text cell that a
spreadsheet would take for a formula (it starts with `=`, `+`, `-`, `@`, a tab or a CR) gets a
leading apostrophe, which shows it as text.  The same holds inside a text, after each
separator or line break: a spreadsheet that splits on `;` or a tab without reading the
quotes (the row's earlier cells come first, unquoted) starts a cell there, which then starts
with the apostrophe.  Numbers are written as they are and stay numbers.
The changes are the file's only: what the page shows of a name is what was typed.
"""

from __future__ import annotations

import csv
import io
import re
from collections.abc import Iterable
from typing import Any, TextIO

# A text that starts with one of these is a formula to a spreadsheet.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
# A text cell holding one of these is quoted.
NEEDS_QUOTES = re.compile(r'[,;\t"\r\n]')
# A formula start after a separator or a line break inside a text (spaces and quotes between):
# a spreadsheet that splits on that separator without reading the quotes begins a cell there.
INNER_FORMULA = re.compile(r'([,;\t\r\n])([ "]*)(?=[=+\-@\t\r])')


def cell(value: Any) -> Any:
    """A cell as the CSV holds it: a text that reads as a formula is made text, at its start and
    after each separator or line break inside it; anything else as it is."""
    if isinstance(value, str):
        value = INNER_FORMULA.sub(r"\1\2'", value)
        if value.startswith(FORMULA_STARTS):
            return "'" + value
    return value


def write_rows(file: TextIO, rows: Iterable[Iterable[Any]]) -> None:
    """Write `rows` to `file` (a text file opened with newline=""), CRLF after each row; None is an empty cell."""
    for row in rows:
        file.write(",".join(_cell_text(value) for value in row) + "\r\n")


def _cell_text(value: Any) -> str:
    """One cell's text, quoted and escaped by the csv module where the rules above ask it."""
    value = cell(value)
    if value is None or value == "":
        return ""
    buffer = io.StringIO(newline="")
    if isinstance(value, str) and NEEDS_QUOTES.search(value):
        csv.writer(buffer, quoting=csv.QUOTE_ALL, lineterminator="").writerow([value])
    else:
        csv.writer(buffer, quoting=csv.QUOTE_MINIMAL, lineterminator="").writerow([value])
    return buffer.getvalue()


def rows_text(rows: Iterable[Iterable[Any]]) -> str:
    """`rows` as the text of a CSV file, by the rules of write_rows."""
    buffer = io.StringIO(newline="")
    write_rows(buffer, rows)
    return buffer.getvalue()
