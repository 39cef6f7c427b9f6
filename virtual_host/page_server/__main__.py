"""`python -P -m page_server`: the page server (./run ui)."""

import sys

from page_server.server import main

sys.exit(main())
