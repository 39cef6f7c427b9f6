"""What the page server says about a play in words: its settings in one line (for the chart,
the history and the console) and its record as an HTML table for the browser."""

from __future__ import annotations

import csv
import html
import io

def describe(options: list) -> str:
    """The option list in one line, as the demo's charts name their plays:
    "mode 1 (dozens, ftw)", "mode 2 (dozen 2 + column 3, wait 1, reset 4)"."""
    if options[0] == "mode 1":
        _, family, _, play, wait, reset = options
        what = [f"{family}, {play}"]
    else:
        _, _, pair, wait, reset = options
        what = ["dozen and column ftw" if pair == "ftw" else f"dozen {pair[1]} + column {pair[3]}"]
    if wait:
        what.append(f"wait {wait}")
    if reset:
        what.append(f"reset {reset}")
    return f"{options[0]} ({', '.join(what)})"


def record_page(number: int, csv_text: str, csv_link: str) -> str:
    """The play's records.csv as a page: its header as the table's head, a row per record."""
    rows = list(csv.reader(io.StringIO(csv_text)))
    head, body = (rows[0], rows[1:]) if rows else ([], [])
    cells = "".join(f"<th scope=\"col\">{html.escape(h)}</th>" for h in head)
    lines = "\n".join("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in row) + "</tr>" for row in body)
    title = f"Record of play {number}"
    return (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        f"<title>{title}</title>\n<link rel=\"stylesheet\" href=\"/styles.css\">\n</head>\n<body>\n"
        f"<main class=\"wide\">\n<h1>{title}</h1>\n<div class=\"table-scroll\">\n<table id=\"record_table\">\n"
        f"<thead><tr>{cells}</tr></thead>\n<tbody>\n{lines}\n</tbody>\n</table>\n</div>\n"
        f"<p class=\"links\"><a href=\"{html.escape(csv_link)}\">records.csv</a> <a href=\"/\">Back to the table</a></p>\n"
        "</main>\n</body>\n</html>\n"
    )
