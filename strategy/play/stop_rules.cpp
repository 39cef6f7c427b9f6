// The stop rules of a live play.
#include "stop_rules.hpp"

namespace verrow {

bool stake_ends_play(const PlayState& st, PyObject* amount) {
    py::Ref after = py::sub(st.balance.get(), amount);
    // Landing exactly on the floor is allowed: with balance 100 and floor 50, a stake of 50 goes
    // on to the target test, while 51 ends the play.
    if (py::compare(after.get(), st.loss_floor.get(), Py_LT)) return true;
    return py::compare(st.balance.get(), st.target_balance.get(), Py_GE);
}

bool closing_check(const PlayState& st) {
    return py::compare(st.balance.get(), st.loss_floor.get(), Py_LT) ||
           py::compare(st.balance.get(), st.target_balance.get(), Py_GE);
}

}  // namespace verrow
