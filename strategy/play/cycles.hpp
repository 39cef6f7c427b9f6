// The two spin cycles, written once over the table that they play at.
//
// The live play runs them at the host's table on interpreter numbers (host_table.hpp:
// every amount an object, the interpreter's arithmetic and round, the host's
// services); the simulated plays run them at a wheel of 37 equally likely results on
// doubles (strategy/simulation/wheel_table.hpp).  A Table gives:
//
//   Money                       the type of an amount
//   stake_at(step)              base_unit * float(progression[step]), rounded (the last
//                               element past the end)
//   no_stake()                  0.0
//   total(a, b)                 round(a + b, 2)
//   positive(x)                 x > 0
//   stake_ends_play(x)          balance - x < loss floor, or balance >= target
//   table_limit_ok(x)           x within the table's limit on one dozen or column
//   can_bet()                   the betting window is open
//   record_point(bet)           a point of the chart
//   place(x, dozen, t)          x on dozen (or column) t
//   debit(x)                    balance = round(balance - x, 2)
//   place_dummy()               the dummy coin of a cycle without a stake
//   read_result()               the result read, or none
//   credit_win(x)               balance = round(balance + round(3 * x, 2), 2)
//   closing_check()             the play ends after this cycle
//   dozens()                    mode 1: the family is the dozens
//   history_misses()            mode 1: the target's miss streak in the history, none
//                               when the history is empty
//   history_pair_misses()       mode 2: the same for the pair's dozen and column
//   target(), pair()            mode 1's target, mode 2's dozen and column for a cycle
//
// The calls come in the order the live play makes them: a Table that calls the
// interpreter calls it in that order.
#pragma once

#include <optional>
#include <tuple>
#include <utility>

#include "geometry.hpp"
#include "side.hpp"

namespace verrow {

// --- Mode 1: one dozen or one column at a time, one side ---------------------------------
// The stop tests run whenever the side stakes (a stake of 0.00 too), and a placed
// stake is settled whenever a result is read.
template <class Table>
void mode1_cycles(Table& t, const SideRules& o) {
    // Start: with a history, the waiting count is the target's current miss streak.
    Side side;
    side.start(o);
    if (!side.staking)
        if (std::optional<long long> misses = t.history_misses()) side.start_waiting(o, *misses);

    const typename Table::Money no_bet = t.no_stake();
    for (;;) {
        int tgt = t.target();
        const typename Table::Money stake = t.stake_at(side.step_idx);

        if (side.staking) {
            if (t.stake_ends_play(stake)) break;
            if (!t.table_limit_ok(stake)) break;
        }

        bool placed_bet = false;
        if (t.can_bet()) {
            t.record_point(side.staking ? stake : no_bet);
            if (side.staking) {
                t.place(stake, t.dozens(), tgt);
                t.debit(stake);
                placed_bet = true;
            } else {
                t.place_dummy();
            }
        }

        if (std::optional<long long> r = t.read_result()) {
            bool hit = category_of(*r, t.dozens()) == tgt;
            side.count_result(o, hit);
            if (placed_bet) {
                if (hit) t.credit_win(stake);
                side.settle(o, hit);
            }
        }

        if (t.closing_check()) break;
    }
}

// --- Mode 2: one dozen and one column side by side -------------------------------------------
// Each a side of its own; the balance, the stop rules and the chart are shared.  The
// stop tests run only when the rounded total of both stakes is above 0, and the
// balance is debited once per cycle by that total; each winning side is credited
// separately.  A side places only a stake above 0.
template <class Money>
struct Lane {
    explicit Lane(bool is_dozen) : dozen(is_dozen) {}
    bool dozen;  // the dozen side, else the column side
    Side side;
    int sel = 1;    // selection of the current cycle
    Money stake{};  // stake of the current cycle, 0.0 while waiting
    bool placed = false;
};

template <class Table>
void mode2_cycles(Table& t, const SideRules& o) {
    using Money = typename Table::Money;
    Lane<Money> d{true}, c{false};
    auto both = [&](auto&& step) {  // the dozen side, then the column side
        step(d);
        step(c);
    };

    // Start: with a history, each side's waiting count is its current miss streak.
    d.side.start(o);
    c.side.start(o);
    if (o.wait_n > 0)
        if (std::optional<std::pair<long long, long long>> misses = t.history_pair_misses()) {
            d.side.start_waiting(o, misses->first);
            c.side.start_waiting(o, misses->second);
        }

    for (;;) {
        std::tie(d.sel, c.sel) = t.pair();
        both([&](Lane<Money>& l) { l.stake = l.side.staking ? t.stake_at(l.side.step_idx) : t.no_stake(); });
        const Money total_bet = t.total(d.stake, c.stake);

        if (t.positive(total_bet)) {
            if (t.stake_ends_play(total_bet)) break;
            if (t.positive(d.stake) && !t.table_limit_ok(d.stake)) break;
            if (t.positive(c.stake) && !t.table_limit_ok(c.stake)) break;
        }

        d.placed = c.placed = false;
        if (t.can_bet()) {
            t.record_point(total_bet);
            both([&](Lane<Money>& l) {
                if (!t.positive(l.stake)) return;
                t.place(l.stake, l.dozen, l.sel);
                l.placed = true;
            });
            if (d.placed || c.placed)
                t.debit(total_bet);
            else
                t.place_dummy();
        }

        if (std::optional<long long> r = t.read_result()) {
            int d_hit = dozen_of(*r), c_hit = column_of(*r);
            d.side.count_result(o, d_hit == d.sel);
            c.side.count_result(o, c_hit == c.sel);
            both([&](Lane<Money>& l) {
                if (!l.placed) return;
                bool hit = (l.dozen ? d_hit : c_hit) == l.sel;
                if (hit) t.credit_win(l.stake);
                l.side.settle(o, hit);
            });
        }

        if (t.closing_check()) break;
    }
}

}  // namespace verrow
