// The stop rules of a live play, shared by both spin cycles.
//
// Before a stake (mode 1 whenever it stakes, mode 2 when its rounded total is above
// 0): the play ends when the stake would take the balance below the loss floor, or
// when the balance has reached the target.  The table's maximum is tested per area by
// table_limit_ok (table.hpp).  After every cycle: the closing check.
#pragma once

#include "play_state.hpp"

namespace verrow {

// balance - amount < loss floor, or balance >= target balance.
bool stake_ends_play(const PlayState& st, PyObject* amount);
// balance < loss floor, or balance >= target balance.
bool closing_check(const PlayState& st);

}  // namespace verrow
