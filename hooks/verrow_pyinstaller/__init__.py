"""PyInstaller hooks for the extension modules Verrow and Verrowpatch.

PyInstaller finds this folder through the ``pyinstaller40`` entry point
``hook-dirs`` of the installed distribution, so a host that imports the modules
is frozen with everything they import from C, with no hidden imports of its own.
"""

from __future__ import annotations

import os


def get_hook_dirs() -> list[str]:
    return [os.path.dirname(__file__)]
