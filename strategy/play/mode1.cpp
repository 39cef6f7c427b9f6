// Mode 1 spin cycle: one dozen or one column at a time, one side (side.hpp).
//
// The stop tests run whenever the side stakes, and a placed stake is settled
// whenever a result is read.
#include "host.hpp"
#include "money.hpp"
#include "side.hpp"
#include "stop_rules.hpp"
#include "table.hpp"

namespace verrow {

void play_mode1(PlayState& st, PyObject* options) {
    const PlayOptions o = read_mode1_options(options);
    st.dozens = o.dozens;
    st.play = o.play;

    // Start: with a history, the waiting count is the target's current miss streak.
    Side side;
    side.start(o);
    if (!side.staking && py::length(st.recent.get()) > 0) {
        int tgt0 = current_target_cat(st);
        side.start_waiting(o, tail_miss_count_recent(st.recent.get(), st.dozens, tgt0));
    }

    py::Ref no_bet = py::real(0.0);
    for (;;) {
        int tgt = current_target_cat(st);
        py::Ref stake = stake_at(st, o.progression.get(), side.step_idx);

        if (side.staking) {
            if (stake_ends_play(st, stake.get())) break;
            if (!table_limit_ok(st, stake.get())) break;
        }

        bool placed_bet = false;
        if (host::can_I_bet(st.casino, st.table)) {
            record_point(st, side.staking ? stake.get() : no_bet.get());
            if (side.staking) {
                place_area_oldway(st, stake.get(), AreaClick{st.dozens, tgt});
                st.balance = round_money(py::sub(st.balance.get(), stake.get()).get());
                placed_bet = true;
            } else {
                place_dummy_coin(st);
            }
        }

        if (py::Ref r = read_result(st)) {
            int cat = category_of(result_value(r.get()), st.dozens);
            side.count_result(o, cat == tgt);
            if (placed_bet) side.settle(st, o, stake.get(), cat == tgt);
        }

        if (closing_check(st)) break;
    }
}

}  // namespace verrow
