// Estimates built on the simulator.
//
// Verrow_Percentage runs Verrow_Simulator 10000 times; while the module's
// Verrow_Simulator is still our own function the plays run here with one state
// transfer of the shared generator, otherwise (from the start, or from the
// repetition after interpreter code rebound it) the looked-up function is called
// at every repetition.  Verrow_Optimal_Base_Unit estimates every eligible chip
// value of the table through the module's Verrow_Percentage.
#include "estimates.hpp"

#include "host.hpp"
#include "money.hpp"
#include "names.hpp"
#include "play_count.hpp"

namespace verrow {
namespace {

constexpr long long kRepetitions = 10000;

// The wins of `repetitions` calls of the module's Verrow_Simulator, looked up at each.
long long count_by_calls(const Amounts& a, long long repetitions) {
    py::Ref yes = py::str("yes");
    long long wins = 0;
    for (long long k = 0; k < repetitions; ++k) {
        py::Ref simulator = global("Verrow_Simulator");
        py::Ref answer = py::call(simulator, a.base_unit, a.initial_balance, a.goal, a.max_loss);
        if (py::compare(answer.get(), yes.get(), Py_EQ)) ++wins;
    }
    return wins;
}

}  // namespace

py::Ref verrow_percentage(const Amounts& a, PyObject* /*username*/, PyObject* already_checked) {
    if (!py::truth(already_checked)) py::print("Please wait while calculating the probability ...");
    py::Ref simulator = global("Verrow_Simulator");
    PlayCount here = is_own_function(simulator.get(), "Verrow_Simulator") ? count_reaching_goal(a, kRepetitions)
                                                                          : PlayCount{};
    long long wins = here.wins + count_by_calls(a, kRepetitions - here.plays);
    py::Ref scaled = py::integer(wins * 100);
    py::Ref repetition = py::integer(kRepetitions);
    py::Ref share = py::require(PyNumber_TrueDivide(scaled.get(), repetition.get()));
    return round_money(share.get());
}

py::Ref verrow_optimal_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* initial_balance,
                                 PyObject* goal, PyObject* max_loss, PyObject* username) {
    py::print("Please wait while calculating the optimal base unit ...");
    py::Ref percentages = py::require(PyList_New(0));
    py::Ref base_units = host::get_base_units(casino, table, currency);
    py::Ref it = py::require(PyObject_GetIter(base_units.get()));
    while (py::Ref base_unit = py::next(it.get())) {
        bool eligible = py::compare(base_unit.get(), goal, Py_LE) &&
                        py::compare(base_unit.get(), initial_balance, Py_LE) &&
                        py::compare(base_unit.get(), max_loss, Py_LE);
        py::Ref percentage;
        if (eligible) {
            py::Ref percentage_fn = global("Verrow_Percentage");
            percentage = py::call(percentage_fn, base_unit, initial_balance, goal, max_loss, username, Py_True);
        } else {
            percentage = py::real(0.0);
        }
        py::append(percentages.get(), percentage.get());
    }
    py::Ref max_percentage = py::call(py::builtin("max"), percentages);
    py::Ref index = py::call_method(percentages.get(), "index", max_percentage);
    py::Ref chosen = py::require(PyObject_GetItem(base_units.get(), index.get()));
    return py::tuple(chosen, max_percentage);
}

}  // namespace verrow
