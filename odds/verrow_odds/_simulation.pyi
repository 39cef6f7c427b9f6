# The private extension of verrow_odds.simulation (strategy/simulation/module.cpp).
from collections.abc import Sequence
from typing import Any

def run(
    options: Sequence[object],
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    table_max: float | None,
    history: list[object] | None,
    plays: int,
    seed: int,
    threads: int,
    max_spins: int,
    seconds: float,
    /,
) -> dict[str, Any]: ...
def play_script(
    options: Sequence[object],
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    table_max: float | None,
    history: list[object] | None,
    results: Sequence[int],
    /,
) -> dict[str, Any]: ...
