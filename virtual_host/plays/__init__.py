"""A play of the page's strategy, before and beside the table: the settings check, a play's
description in words, the live chance of the running play, and the estimates with their worker
processes.  Imports the host's modules and nothing of the history or the page server."""
