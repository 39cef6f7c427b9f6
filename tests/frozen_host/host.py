"""A small host that the suite freezes with PyInstaller.

It imports nothing of its own beyond the two modules, so whatever else the frozen
program holds came to it through their hooks.  Its page (index.html, scripts.js)
is frozen as data; Verrowpatch patches it in the bundle folder.  It prints one
line: how many copies of each inserted text the page held before and after the
import, the bundle folder, and an estimate at this host's table.
"""

import os
import sys

FILES = ("index.html", "index.html", "scripts.js", "scripts.js")  # where code1 ... code4 go


def read_page():
    texts = {}
    for name in FILES:
        with open(os.path.join(sys._MEIPASS, name), encoding="utf-8") as f:
            texts[name] = f.read()
    return texts


before = read_page()
import Verrow  # noqa: E402
import Verrowpatch  # noqa: E402  (patches the page)

after = read_page()
inserted = [Verrowpatch.code1, Verrowpatch.code2, Verrowpatch.code3, Verrowpatch.code4]

Verrow.random.seed(int(sys.argv[1]))
estimate = Verrow.Verrow_Optimal_Base_Unit("Casino", "Table 1", "EUR", 100, 20, 50, "frozen")
print(
    "host:",
    repr(
        {
            "bundle": sys._MEIPASS,
            "before": [before[name].count(text) for name, text in zip(FILES, inserted)],
            "after": [after[name].count(text) for name, text in zip(FILES, inserted)],
            "host": Verrow.Wheelhand.HOST,
            "estimate": estimate,
        }
    ),
)
