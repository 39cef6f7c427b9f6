// The staking helpers of a live play at the host's table.
#pragma once

#include "play_state.hpp"

namespace verrow {

bool table_limit_ok(const PlayState& st, PyObject* stake_per_area);

// A click callback bound to one dozen or one column.
struct AreaClick {
    bool dozen;
    int t;
    void operator()(const PlayState& st) const;
};

void place_area_oldway(const PlayState& st, PyObject* amount, const AreaClick& click_fn);
void place_dummy_coin(const PlayState& st);

}  // namespace verrow
