"""The main job at the virtual table (`./run demo`, `python -P -m demo`; the code is in `demo.demo`)."""
