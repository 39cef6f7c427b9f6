"""Loaded at the start of every interpreter of the Windows tests under wine (run.sh puts
this folder on PYTHONPATH there, and only there). What wine 8.0 lacks of Windows:

- KERNEL32's CopyFile2 is unimplemented, and calling it aborts the process; shutil.copy2
  (and so shutil.copytree) calls it through _winapi since Python 3.12 when _winapi has it.
  Without it, shutil copies the file's bytes and its times as on any other system, which
  is all the tests need of a copy.
- propsys's VariantToString is unimplemented, and the platform module calls it through
  _wmi (the WMI query behind platform.machine(), which scipy asks while it loads). Without
  _wmi, platform reads the same from the environment and sys.getwindowsversion().
- ucrtbase's C99 complex functions (crealf, cabs, cexp, ...) are stubs that abort the
  process; numpy calls crealf while it loads. run.sh builds wine_crt/complex_functions.c
  and names the DLL in VERROW_WINE_COMPLEX_FUNCTIONS; its complex_functions_fill() puts
  mingw-w64's own functions in place of the stubs, before anything imports numpy.

On Windows itself nothing changes.
"""

import ctypes
import os
import sys

under_wine = False
if sys.platform == "win32":
    try:
        under_wine = hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")
    except (AttributeError, OSError):
        pass

if under_wine:
    import _winapi

    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
    sys.modules["_wmi"] = None  # type: ignore[assignment]  # import _wmi raises ImportError
    fills = os.environ.get("VERROW_WINE_COMPLEX_FUNCTIONS")
    if fills and ctypes.CDLL(fills).complex_functions_fill() < 0:
        raise OSError(f"{fills}: ucrtbase.dll's stubs could not be made writable")
