"""A stand-in for numpy in the Windows tests under wine, where numpy's own Windows wheel
aborts at import (its C runtime calls a function that this wine leaves unimplemented).

`Verrow` only binds numpy when it loads (as `Verrow.np`) and calls nothing of it, so the
tests that run under wine need nothing from it but its name. `verrow_odds`, which computes
with numpy, is not among those tests. tests/windows/run.sh puts this folder on the path
only after the real numpy has failed to import there, and says so.
"""

__version__ = "0+stand-in"
STAND_IN = True
