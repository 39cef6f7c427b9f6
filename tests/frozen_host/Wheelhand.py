"""The frozen host's own main module: only what an estimate asks of it."""

HOST = "frozen test host"


def get_base_units(casino, table, currency):
    return [0.5, 1, 2, 5]
