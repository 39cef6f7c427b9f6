// One side of a play: the state machine that both spin cycles run (mode 1 one
// side, mode 2 a dozen side and a column side), for the live play and for the
// simulated plays alike.
//
//   waiting --(miss_streak reaches waitN)--> staking
//   staking --(a win, or a reset after resetN losses in a row; waitN > 0)--> waiting
//   staking --(a win or a reset; waitN 0)--> staking at the progression's first element
//
// While waiting, miss_streak counts the results that missed the side's target; while
// staking, step_idx is the progression's element staked next (the last one repeats)
// and consec_losses the stakes lost since the last win or reset.  No money and no
// interpreter object here: the cycles credit a win themselves (cycles.hpp).
#pragma once

#include <algorithm>
#include <cstddef>

namespace verrow {

// What the state machine reads of the options: the counts and the progression's length.
struct SideRules {
    long long wait_n = 0, reset_n = 0;
    std::ptrdiff_t length = 1;  // elements of the progression (at least 1 where a stake is made)
};

struct Side {
    bool staking = false;
    long long miss_streak = 0;
    std::ptrdiff_t step_idx = 0;
    long long consec_losses = 0;

    // At the top of the play: staking at once without a wait, else waiting with the
    // target's current miss streak in the history (`misses`), which may be enough.
    void start(const SideRules& o) { staking = o.wait_n == 0; }
    void start_waiting(const SideRules& o, long long misses) {
        miss_streak = misses;
        if (miss_streak >= o.wait_n) start_staking();
    }

    // A result read while waiting: a hit of the target starts the count afresh.
    void count_result(const SideRules& o, bool hit) {
        if (staking) return;
        miss_streak = hit ? 0 : miss_streak + 1;
        if (miss_streak >= o.wait_n) start_staking();
    }

    // Settles a stake placed in this cycle (the cycle has credited a win): a win
    // restarts the progression; a loss moves it one element on, and after resetN
    // losses in a row restarts it.
    void settle(const SideRules& o, bool hit) {
        if (hit) {
            restart(o);
            return;
        }
        step_idx = std::min(step_idx + 1, o.length - 1);
        consec_losses += 1;
        if (o.reset_n > 0 && consec_losses >= o.reset_n) restart(o);
    }

private:
    void start_staking() {
        staking = true;
        step_idx = 0;
        consec_losses = 0;
    }
    // Back to the first element; with a wait, back to waiting with no misses counted.
    void restart(const SideRules& o) {
        step_idx = 0;
        consec_losses = 0;
        if (o.wait_n > 0) {
            staking = false;
            miss_streak = 0;
        }
    }
};

}  // namespace verrow
