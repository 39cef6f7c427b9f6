// Win probability and optimal base unit.
#pragma once

#include "simulator.hpp"

namespace verrow {

// The percentage of 10000 simulated plays that reach the goal, round(wins * 100 / 10000, 2).
py::Ref verrow_percentage(const Amounts& a, PyObject* username, PyObject* already_checked);

// (base unit, percentage) for the table's chip value with the best estimate; the
// first of equal bests wins.
py::Ref verrow_optimal_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* initial_balance,
                                 PyObject* goal, PyObject* max_loss, PyObject* username);

}  // namespace verrow
