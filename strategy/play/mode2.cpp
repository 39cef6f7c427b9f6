// Mode 2 spin cycle: one dozen and one column side by side, each a side of its own
// (side.hpp); the balance, the stop rules and the chart are shared.
//
// The stop tests run only when the rounded total of both stakes is above 0, and
// the balance is debited once per cycle by that total; each winning side is
// credited separately.
#include <tuple>

#include "host.hpp"
#include "money.hpp"
#include "side.hpp"
#include "stop_rules.hpp"
#include "table.hpp"

namespace verrow {
namespace {

// A side and what it does in the current cycle.
struct Lane {
    explicit Lane(bool is_dozen) : dozen(is_dozen) {}
    bool dozen;  // the dozen side, else the column side
    Side side;
    int sel = 1;    // selection of the current cycle
    py::Ref stake;  // stake of the current cycle, 0.0 while waiting
    bool placed = false;
};

bool stake_positive(const Lane& l) {
    py::Ref zero = py::integer(0);
    return py::compare(l.stake.get(), zero.get(), Py_GT);
}

}  // namespace

void play_mode2(PlayState& st, PyObject* options) {
    const PlayOptions o = read_mode2_options(options);
    st.pair_key = o.pair_key;
    Lane d{true}, c{false};

    // Start: with a history, each side's waiting count is its current miss streak.
    d.side.start(o);
    c.side.start(o);
    if (o.wait_n > 0 && py::length(st.recent.get()) > 0) {
        auto [d_sel, c_sel] = pick_pair(st);
        long long d_misses = tail_miss_count_recent(st.recent.get(), true, d_sel);
        long long c_misses = tail_miss_count_recent(st.recent.get(), false, c_sel);
        d.side.start_waiting(o, d_misses);
        c.side.start_waiting(o, c_misses);
    }

    py::Ref zero = py::integer(0);
    for (;;) {
        std::tie(d.sel, c.sel) = pick_pair(st);
        for (Lane* l : {&d, &c})
            l->stake = l->side.staking ? stake_at(st, o.progression.get(), l->side.step_idx) : py::real(0.0);
        py::Ref total_bet = round_money(py::add(d.stake.get(), c.stake.get()).get());

        if (py::compare(total_bet.get(), zero.get(), Py_GT)) {
            if (stake_ends_play(st, total_bet.get())) break;
            if (stake_positive(d) && !table_limit_ok(st, d.stake.get())) break;
            if (stake_positive(c) && !table_limit_ok(st, c.stake.get())) break;
        }

        d.placed = c.placed = false;
        if (host::can_I_bet(st.casino, st.table)) {
            record_point(st, total_bet.get());
            for (Lane* l : {&d, &c}) {
                if (!stake_positive(*l)) continue;
                place_area_oldway(st, l->stake.get(), AreaClick{l->dozen, l->sel});
                l->placed = true;
            }
            if (d.placed || c.placed)
                st.balance = round_money(py::sub(st.balance.get(), total_bet.get()).get());
            else
                place_dummy_coin(st);
        }

        if (py::Ref r = read_result(st)) {
            long long n = result_value(r.get());
            int d_hit = dozen_of(n), c_hit = column_of(n);
            d.side.count_result(o, d_hit == d.sel);
            c.side.count_result(o, c_hit == c.sel);
            if (d.placed) d.side.settle(st, o, d.stake.get(), d_hit == d.sel);
            if (c.placed) c.side.settle(st, o, c.stake.get(), c_hit == c.sel);
        }

        if (closing_check(st)) break;
    }
}

}  // namespace verrow
