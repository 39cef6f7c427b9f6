// The side state machine shared by both spin cycles.
#include "side.hpp"

#include <algorithm>

#include "money.hpp"

namespace verrow {

void Side::start_staking() {
    staking = true;
    step_idx = 0;
    consec_losses = 0;
}

// Back to the first element; with a wait, back to waiting with no misses counted.
void Side::restart(const PlayOptions& o) {
    step_idx = 0;
    consec_losses = 0;
    if (o.wait_n > 0) {
        staking = false;
        miss_streak = 0;
    }
}

void Side::start_waiting(const PlayOptions& o, long long misses) {
    miss_streak = misses;
    // A streak that is already long enough skips the wait: wait_n 3 with 4 misses starts staking
    // at once.
    if (miss_streak >= o.wait_n) start_staking();
}

void Side::count_result(const PlayOptions& o, bool hit) {
    // The spin cycles call this before settle, so the result that wins a stake is not also counted
    // towards the new wait.
    if (staking) return;
    miss_streak = hit ? 0 : miss_streak + 1;
    if (miss_streak >= o.wait_n) start_staking();
}

void Side::settle(PlayState& st, const PlayOptions& o, PyObject* stake, bool hit) {
    if (hit) {
        py::Ref three = py::integer(3);
        // The stake was already deducted when it was placed, so a 5.00 stake returns 15.00 and
        // nets 10.00.
        py::Ref win = round_money(py::mul(three.get(), stake).get());
        st.balance = round_money(py::add(st.balance.get(), win.get()).get());
        restart(o);
        return;
    }
    // With six elements the index stops at 5, so further losses repeat the last stake.
    step_idx = std::min(step_idx + 1, py::length(o.progression.get()) - 1);
    consec_losses += 1;
    // A reset_n of 0 turns the reset off.
    if (o.reset_n > 0 && consec_losses >= o.reset_n) restart(o);
}

py::Ref stake_at(const PlayState& st, PyObject* progression, Py_ssize_t step) {
    Py_ssize_t pos = step < py::length(progression) ? step : -1;
    py::Ref element = py::item(progression, pos);
    py::Ref factor = py::require(PyNumber_Float(element.get()));
    py::Ref product = py::mul(st.base_unit, factor.get());
    return round_money(product.get());
}

}  // namespace verrow
