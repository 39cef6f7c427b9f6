"""The simulated play in plain Python, as the interpreter runs it: what the native simulator is
checked against, bit for bit, in the tests and the estimates' bench."""

from __future__ import annotations

import random


def model_play(base_unit, initial_balance, goal, max_loss, randint=None):
    """The play in plain Python, drawing with random.randint (or `randint`) at every spin."""
    draw = randint or random.randint
    balance = initial_balance
    fibonacci = [1, 1]
    index = 0
    while (
        balance >= (initial_balance - max_loss) + ((13 * base_unit) * fibonacci[index])
        and balance < initial_balance + goal
    ):
        bet_amount = (fibonacci[index] * base_unit) * 13
        result = draw(0, 36)
        balance = balance - bet_amount
        if 1 <= result <= 13:
            balance = balance + round((36 * fibonacci[index]) * base_unit, 2)
            fibonacci = [1, 1]
            index = 0
        else:
            if index + 1 >= len(fibonacci):
                fibonacci.append(fibonacci[-1] + fibonacci[-2])
            index += 1
    return "yes" if balance >= initial_balance + goal else "no"


def model_percentage(*amounts, randint=None):
    """Verrow_Percentage in plain Python: 10000 plays of model_play."""
    wins = sum(model_play(*amounts, randint) == "yes" for _ in range(10000))
    return round(wins * 100 / 10000, 2)
