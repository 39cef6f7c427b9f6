# Type stubs for the strategy module Verrow.
import json as json
import os as os
import random as random
import time as time
import tkinter as tk
from collections.abc import Mapping
from datetime import datetime as datetime
from decimal import Decimal
from fractions import Fraction
from tkinter import messagebox as messagebox
from tkinter import simpledialog as simpledialog
from types import ModuleType
from typing import Any, Literal, TypeAlias

import numpy as np

# The host's modules, imported by name when Verrow is loaded.
Wheelhand: ModuleType
Live_Graph: ModuleType

test: int

# The functions below take the caller's numbers with the interpreter's own arithmetic and
# errors: numpy's integers and floats work as the ints and floats they stand for, and a bool
# is the int it is (True counts 1), as the interpreter has it (verrow_odds refuses bool).
# The base unit and the starting balance of the live play: its stakes are base_unit
# times float(multiple), so a Decimal base unit or balance raises TypeError there.
_Money: TypeAlias = int | float | Fraction | np.integer[Any] | np.floating[Any]
# An amount of Verrow_Simulator and Verrow_Percentage, which keep the caller's numbers
# and their arithmetic (ints and floats run natively; Decimal and Fraction in the
# interpreter; Decimal does not mix with float).
_Number: TypeAlias = int | float | Decimal | Fraction | np.integer[Any] | np.floating[Any]
# An item of an option list: the mode, family, play or pair key (text), the
# progression (stake multiples) or the wait and reset counts.
_Option: TypeAlias = str | list[float] | int
_Options: TypeAlias = list[Any] | tuple[Any, ...]

def read_data_from_file(file_path: str | os.PathLike[str], /) -> Any:
    """The JSON value of the form-data file (normally a dict), or None when the file is empty."""

def process_verrow_data(data: Mapping[str, Any], /) -> list[_Option]:
    """Normalise the strategy form's values into the option list of one play.

    Fields read from `data` (any other key is ignored):
      vr_mode         'mode 1' (default) or 'mode 2'; also '1', 'mode1', '2', 'mode2'
      vr_progression  stake multiples: a list, a number, or text such as '2,4,6',
                      '[2, 4, 6]' or '2;4;6' (default 1, 1, 2, 3, 5, 8, 13, 21)
      wait            misses of the target to wait for before staking (default 0)
      vr_reset        consecutive losses after which the progression restarts (default 0)
      vr_family       mode 1: 'dozens' (default) or 'columns' (any text beginning 'col')
      vr_play         mode 1: 'first', 'second', 'third' or 'ftw' (default)
      vr_pair         mode 2: 'ftw' (default) or a dozen and a column such as 'd2c3'

    Returns ['mode 1', family, progression, play, waitN, resetN] in mode 1 and
    ['mode 2', progression, pair_key, waitN, resetN] in mode 2.
    """

def Verrow_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: _Money,
    initial_balance: _Money,
    goal: _Number,
    max_loss: _Number,
    number: int | _Options,
    to_addr: str,
    version: object,
    liveStats: object,
) -> None:
    """Play at the host's table until a stop rule ends the play; returns None.

    `number` 0 waits for the form-data file and plays its settings; an option
    list (see process_verrow_data) plays those.  Before each stake the play stops,
    in this order, when the next stake would take the balance below the loss floor
    initial_balance - max_loss (no room for it: the usual end of a losing play),
    when the balance has reached initial_balance + goal, or when the next stake
    exceeds the table's maximum; after each result it stops when the balance is
    below the floor or at the goal.  The outcome word recorded and mailed depends
    on the final balance alone, not on what ended the play: "Won" at the goal,
    "Lost" only below the floor (which the stake test practically never lets a
    play reach), "Tied" at the starting balance, and "Table Limit" for every other
    end, so a play stopped at the loss limit with a loss is recorded as "Table
    Limit".  The records and the closing mail to `to_addr` go
    through the host; `version` is handed on to the host's chip services, and a
    true `liveStats` shows the live chart.  The amounts are ints, floats or
    Fractions (the goal and the loss limit may be Decimals too): a Decimal base unit
    or balance raises TypeError at the first stake.
    """

def Verrow_Simulator(
    base_unit: _Number, initial_balance: _Number, goal: _Number, max_loss: _Number
) -> Literal["yes", "no"]:
    """Simulate one play of the staking model on a single-zero wheel.

    Returns "yes" when the balance reaches initial_balance + goal before the
    loss limit initial_balance - max_loss, else "no".  Draws from the module's
    `random`; raises ValueError unless base_unit is greater than 0.
    """

def Verrow_Percentage(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    username: str,
    already_checked: object,
) -> float:
    """The percentage (0.0 to 100.0, two decimals) of 10,000 simulated plays that reach the goal.

    Prints a progress line first unless `already_checked` is true.  `username`
    does not change the figure.
    """

def Verrow_Optimal_Base_Unit(
    casino: str,
    table: str,
    currency: str,
    initial_balance: _Money,
    goal: _Money,
    max_loss: _Money,
    username: str,
) -> tuple[int | float, float]:
    """The table's base unit with the best chance to reach the goal, and that percentage.

    Asks the host for the table's chip values (Wheelhand.get_base_units) and
    estimates each one that is no greater than the goal, the balance and the
    loss limit (the others count 0.0); the first of equal best ones wins.  The base
    unit is the chip value as the host gave it; the table's chips are floats, so a
    Decimal amount raises TypeError in the estimates.
    """
