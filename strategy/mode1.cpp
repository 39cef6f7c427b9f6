// Mode 1 spin cycle: one dozen or one column at a time.
//
// A two-state machine per play: waiting (counting misses of the target) and
// staking (climbing the progression after each lost stake, back to its first
// element after a win or a reset).  The stop tests run only while staking.
#include <algorithm>

#include "host.hpp"
#include "money.hpp"
#include "table.hpp"

namespace verrow {
namespace {

struct Mode1 {
    py::Ref progression;
    long long wait_n = 0, reset_n = 0;

    bool active = false;
    long long miss_streak = 0;
    Py_ssize_t step_idx = 0;
    long long consec_losses = 0;

    void start_staking() {
        active = true;
        step_idx = 0;
        consec_losses = 0;
    }
    void back_to_waiting() {
        if (wait_n > 0) {
            active = false;
            miss_streak = 0;
        }
    }
};

// Options taken again from the option list, so a caller's list is read the same way.
Mode1 mode1_options(PlayState& st, PyObject* options) {
    Mode1 m;
    py::Ref family = py::item(options, 1);  // position 2 is read unconditionally
    st.dozens = !py::text_starts_with(py::normalised_text(family.get()).get(), "col");
    Py_ssize_t n = py::length(options);
    m.progression = cycle_progression(n >= 3 ? py::item(options, 2).get() : nullptr);
    st.play = py::str("ftw");
    if (n >= 4) {
        py::Ref play = py::normalised_text(py::item(options, 3).get());
        for (const char* word : {"first", "second", "third"}) {
            if (py::text_starts_with(play.get(), word)) {
                st.play = py::str(word);
                break;
            }
        }
    }
    m.wait_n = n >= 5 ? cycle_count(py::item(options, 4).get()) : 0;
    m.reset_n = n >= 6 ? cycle_count(py::item(options, 5).get()) : 0;
    return m;
}

}  // namespace

void play_mode1(PlayState& st, PyObject* options) {
    Mode1 m = mode1_options(st, options);

    // Start: with a history, the waiting count is the target's current miss streak.
    m.active = m.wait_n == 0;
    if (!m.active && py::length(st.recent.get()) > 0) {
        int tgt0 = current_target_cat(st);
        m.miss_streak = tail_miss_count_recent(st.recent.get(), st.dozens, tgt0);
        if (m.miss_streak >= m.wait_n) m.start_staking();
    }

    py::Ref three = py::integer(3);
    py::Ref no_bet = py::real(0.0);
    for (;;) {
        int tgt = current_target_cat(st);
        py::Ref stake = stake_at(st, m.progression.get(), m.step_idx);

        if (m.active) {
            py::Ref after = py::sub(st.balance.get(), stake.get());
            if (py::compare(after.get(), st.loss_floor.get(), Py_LT)) break;
            if (py::compare(st.balance.get(), st.target_balance.get(), Py_GE)) break;
            if (!table_limit_ok(st, stake.get())) break;
        }

        bool placed_bet = false;
        if (host::can_I_bet(st.casino, st.table)) {
            record_point(st, m.active ? stake.get() : no_bet.get());
            if (m.active) {
                place_area_oldway(st, stake.get(), AreaClick{st.dozens, tgt});
                st.balance = round_money(py::sub(st.balance.get(), stake.get()).get());
                placed_bet = true;
            } else {
                place_dummy_coin(st);
            }
        }

        if (py::Ref r = read_result(st)) {
            int cat = category_of(result_value(r.get()), st.dozens);
            if (!m.active) {
                m.miss_streak = cat == tgt ? 0 : m.miss_streak + 1;
                if (m.miss_streak >= m.wait_n) m.start_staking();
            }
            if (placed_bet && cat == tgt) {
                py::Ref win = round_money(py::mul(three.get(), stake.get()).get());
                st.balance = round_money(py::add(st.balance.get(), win.get()).get());
                m.step_idx = 0;
                m.consec_losses = 0;
                m.back_to_waiting();
            } else if (placed_bet) {
                m.step_idx = std::min(m.step_idx + 1, py::length(m.progression.get()) - 1);
                m.consec_losses += 1;
                if (m.reset_n > 0 && m.consec_losses >= m.reset_n) {
                    m.step_idx = 0;
                    m.consec_losses = 0;
                    m.back_to_waiting();
                }
            }
        }

        if (closing_check(st)) break;
    }
}

}  // namespace verrow
