"""`python -P -m demo`: the demo (./run demo)."""

import sys

from demo.demo import main

sys.exit(main())
