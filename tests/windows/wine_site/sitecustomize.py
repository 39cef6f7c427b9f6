"""Loaded at the start of every interpreter of the Windows tests under wine (run.sh puts
this folder on PYTHONPATH there, and only there).

Wine 8.0 leaves KERNEL32's CopyFile2 unimplemented, and calling it aborts the process;
shutil.copy2 (and so shutil.copytree) calls it through _winapi since Python 3.12 when
_winapi has it. Without it, shutil copies the file's bytes and its times as on any other
system, which is all the tests need of a copy. On Windows itself nothing changes.
"""

import ctypes

try:
    under_wine = hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")
except (AttributeError, OSError):
    under_wine = False

if under_wine:
    import _winapi

    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
