# Type stubs for the strategy module Verrow.
from datetime import datetime as datetime
from tkinter import messagebox as messagebox, simpledialog as simpledialog
from types import ModuleType
from typing import Any

import json as json
import os as os
import random as random
import time as time
import tkinter as tk
import numpy as np

# The host's modules, imported by name when Verrow is loaded.
Wheelhand: ModuleType
Live_Graph: ModuleType

test: int

from typing import TypeAlias

_Number: TypeAlias = int | float
_Options: TypeAlias = list[Any] | tuple[Any, ...]

def read_data_from_file(file_path: str | os.PathLike[str], /) -> Any: ...
def process_verrow_data(data: Any, /) -> list[Any]: ...
def Verrow_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    number: int | _Options,
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None: ...
def Verrow_Simulator(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any) -> str: ...
def Verrow_Percentage(
    base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any, username: Any, already_checked: object
) -> float: ...
def Verrow_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: _Number, goal: _Number, max_loss: _Number, username: Any
) -> tuple[Any, float]: ...
