// Verrow_Simulator: one imaginary play with a fixed staking model.
//
// Thirteen numbers (1 to 13) are staked with F base units each, F following the
// Fibonacci numbers 1, 1, 2, 3, 5, ... one step up after every miss and back to
// 1 after every hit; a hit returns the winning stake at 35 to 1.  The play goes
// on while the next stake fits above the loss floor and the target balance is
// not reached.
#pragma once

#include "pyref.hpp"

namespace verrow {

// Borrowed from the references that the module frame holds for the call.
struct Amounts {
    py::Borrowed base_unit;
    py::Borrowed initial_balance;
    py::Borrowed goal;
    py::Borrowed max_loss;
};

// "yes" when the play ends at or above the target balance, else "no".
py::Ref verrow_simulator(const Amounts& a);

// Refuses a base unit that is not greater than zero (the play would never end,
// or stakes would turn into gains).
void check_base_unit(PyObject* base_unit);

}  // namespace verrow
