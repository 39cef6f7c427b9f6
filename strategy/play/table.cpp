// The staking helpers at the host's table.
//
// The helpers read the play's state at the moment they run: the balance that a
// chip selection reports is the balance before the current stake is deducted.
#include "table.hpp"

#include "host.hpp"
#include "money.hpp"
#include "options.hpp"

namespace verrow {

// --- Table limit ----------------------------------------------------------------
namespace {
constexpr Py_ssize_t kDozenOrColumn = 5;  // MAX_INDEX["dozen_or_column"] in the host's max_bets list
}

bool table_limit_ok(const PlayState& st, PyObject* stake_per_area) {
    double amount = PyFloat_AsDouble(stake_per_area);
    if (amount == -1.0) py::check_error();
    py::Ref rounded = py::real(round2(amount));
    // The limits are asked of the host at each test; a stake equal to the limit passes.
    py::Ref limits = host::max_bets(st.casino, st.table);
    py::Ref limit = py::item(limits.get(), kDozenOrColumn);
    return py::compare(rounded.get(), limit.get(), Py_LE);
}

// --- Staking -----------------------------------------------------------------------
void AreaClick::operator()(const PlayState& st) const {
    py::Ref target = py::integer(t);
    if (dozen)
        host::click_on_twelve(st.casino, st.table, target.get());
    else
        host::click_on_column(st.casino, st.table, target.get());
}

void place_area_oldway(const PlayState& st, PyObject* amount, const AreaClick& click_fn) {
    py::Ref rounded = round_money(amount);
    py::Ref zero = py::integer(0);
    // A stake that rounds to 0 or less returns before the host is asked for a chip combination.
    if (py::compare(rounded.get(), zero.get(), Py_LE)) return;
    py::Ref combination = host::find_best_combination(st.casino, st.table, st.currency, rounded.get(), st.version);
    py::Ref items = py::call_method(combination.get(), "items");
    py::Ref it = py::require(PyObject_GetIter(items.get()));
    while (py::Ref pair = py::next(it.get())) {
        py::Ref chip = py::item(pair.get(), 0);
        py::Ref count_obj = py::item(pair.get(), 1);
        // One selection serves all clicks of that chip: {5: 2, 1: 1} selects 5, clicks the area
        // twice, then selects 1 and clicks once. The spin cycles deduct the stake only after
        // placing, so in mode 2 both areas report the same balance.
        host::click_at_base_unit(st.casino, st.table, st.currency, chip.get(), st.balance.get(),
                                 st.initial_balance.get(), st.version);
        // range(count): a count must be a whole number.
        py::Ref count_index = py::require(PyNumber_Index(count_obj.get()));
        // With PyExc_OverflowError a count too large for Py_ssize_t raises instead of being
        // clamped.
        Py_ssize_t count = PyNumber_AsSsize_t(count_index.get(), PyExc_OverflowError);
        if (count == -1) py::check_error();
        for (Py_ssize_t k = 0; k < count; ++k) {
            click_fn(st);
            host::sleep(0.05);
        }
    }
}

// Both spin cycles call this when betting is open but they stake nothing in that cycle. Nothing
// here writes to the play's balance.
void place_dummy_coin(const PlayState& st) {
    // Any error of these steps is dropped; what was done before it stays done.
    py::try_or(
        [&] {
            py::Ref units = host::get_base_units(st.casino, st.table, st.currency);
            py::Ref chip;
            // min() raises on an empty sequence, so an empty set of units takes 0.01 instead.
            if (py::truth(units.get())) {
                py::Ref min_fn = py::builtin("min");
                chip = py::call(min_fn, units);
            } else {
                chip = py::real(0.01);
            }
            host::click_at_base_unit(st.casino, st.table, st.currency, chip.get(), st.balance.get(),
                                     st.initial_balance.get(), st.version);
            // The chip has to be selected before the click on black, and the undo comes after the
            // click it is meant to take back.
            host::click_on_black(st.casino, st.table);
            host::sleep(0.1);
            host::click_at_undo(st.casino, st.table, st.balance.get(), st.initial_balance.get());
            return 0;
        },
        [] { return 0; });
}

}  // namespace verrow
