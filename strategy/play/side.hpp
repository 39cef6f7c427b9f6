// One side of a play: the state machine that both spin cycles run (mode 1 one
// side, mode 2 a dozen side and a column side).
//
//   waiting --(miss_streak reaches waitN)--> staking
//   staking --(a win, or a reset after resetN losses in a row; waitN > 0)--> waiting
//   staking --(a win or a reset; waitN 0)--> staking at the progression's first element
//
// While waiting, miss_streak counts the results that missed the side's target; while
// staking, step_idx is the progression's element staked next (the last one repeats)
// and consec_losses the stakes lost since the last win or reset.
#pragma once

#include "options.hpp"
#include "play_state.hpp"

namespace verrow {

struct Side {
    bool staking = false;
    long long miss_streak = 0;
    Py_ssize_t step_idx = 0;
    long long consec_losses = 0;

    // At the top of the play: staking at once without a wait, else waiting with the
    // target's current miss streak in the history (`misses`), which may be enough.
    void start(const PlayOptions& o) { staking = o.wait_n == 0; }
    void start_waiting(const PlayOptions& o, long long misses);

    // A result read while waiting: a hit of the target starts the count afresh.
    void count_result(const PlayOptions& o, bool hit);

    // Settles a stake placed in this cycle: a win credits 3 times the stake (each
    // rounded to 2 digits, then the sum) and restarts the progression; a loss moves
    // it one element on, and after resetN losses in a row restarts it.
    void settle(PlayState& st, const PlayOptions& o, PyObject* stake, bool hit);

private:
    void start_staking();
    void restart(const PlayOptions& o);
};

// base_unit * float(progression[step_idx]) (the last element past the end), rounded.
py::Ref stake_at(const PlayState& st, PyObject* progression, Py_ssize_t step);

}  // namespace verrow
