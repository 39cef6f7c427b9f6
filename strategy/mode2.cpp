// Mode 2 spin cycle: one dozen and one column side by side.
//
// Each side is mode 1's two-state machine with its own miss count, step and
// loss count; the balance, the stop rules and the chart are shared.  The
// balance is debited once per cycle by the rounded total of both stakes and
// credited separately for each winning side.
#include <algorithm>
#include <tuple>

#include "host.hpp"
#include "money.hpp"
#include "table.hpp"

namespace verrow {
namespace {

struct Side {
    explicit Side(bool is_dozen) : dozen(is_dozen) {}
    bool dozen;  // the dozen side, else the column side
    bool active = false;
    long long miss = 0;
    Py_ssize_t step = 0;
    long long loss = 0;

    int sel = 1;      // selection of the current cycle
    py::Ref stake;    // stake of the current cycle, 0.0 while waiting
    bool placed = false;

    void start_staking() {
        active = true;
        step = 0;
        loss = 0;
    }
};

struct Mode2 {
    py::Ref progression;
    long long wait_n = 0, reset_n = 0;
    Side d{true}, c{false};

    void back_to_waiting(Side& s) const {
        if (wait_n > 0) {
            s.active = false;
            s.miss = 0;
        }
    }
};

Mode2 mode2_options(PlayState& st, PyObject* options) {
    Mode2 m;
    Py_ssize_t n = py::length(options);
    m.progression = cycle_progression(n >= 2 ? py::item(options, 1).get() : nullptr);
    st.pair_key = n >= 3 ? py::normalised_text(py::item(options, 2).get()) : py::str("ftw");
    m.wait_n = n >= 4 ? cycle_count(py::item(options, 3).get()) : 0;
    m.reset_n = n >= 5 ? cycle_count(py::item(options, 4).get()) : 0;
    return m;
}

bool stake_positive(const Side& s) {
    py::Ref zero = py::integer(0);
    return py::compare(s.stake.get(), zero.get(), Py_GT);
}

void settle(PlayState& st, const Mode2& m, Side& s, int hit) {
    if (!s.placed) return;
    if (hit == s.sel) {
        py::Ref three = py::integer(3);
        py::Ref win = round_money(py::mul(three.get(), s.stake.get()).get());
        st.balance = round_money(py::add(st.balance.get(), win.get()).get());
        s.step = 0;
        s.loss = 0;
        m.back_to_waiting(s);
    } else {
        s.step = std::min(s.step + 1, py::length(m.progression.get()) - 1);
        s.loss += 1;
        if (m.reset_n > 0 && s.loss >= m.reset_n) {
            s.step = 0;
            s.loss = 0;
            m.back_to_waiting(s);
        }
    }
}

}  // namespace

void play_mode2(PlayState& st, PyObject* options) {
    Mode2 m = mode2_options(st, options);

    // Start: with a history, each side's waiting count is its current miss streak.
    m.d.active = m.c.active = m.wait_n == 0;
    if (m.wait_n > 0 && py::length(st.recent.get()) > 0) {
        auto [d_sel, c_sel] = pick_pair(st);
        m.d.miss = tail_miss_count_recent(st.recent.get(), true, d_sel);
        m.c.miss = tail_miss_count_recent(st.recent.get(), false, c_sel);
        if (m.d.miss >= m.wait_n) m.d.start_staking();
        if (m.c.miss >= m.wait_n) m.c.start_staking();
    }

    py::Ref zero = py::integer(0);
    for (;;) {
        std::tie(m.d.sel, m.c.sel) = pick_pair(st);
        for (Side* s : {&m.d, &m.c})
            s->stake = s->active ? stake_at(st, m.progression.get(), s->step) : py::real(0.0);
        py::Ref total_bet = round_money(py::add(m.d.stake.get(), m.c.stake.get()).get());

        if (py::compare(total_bet.get(), zero.get(), Py_GT)) {
            py::Ref after = py::sub(st.balance.get(), total_bet.get());
            if (py::compare(after.get(), st.loss_floor.get(), Py_LT)) break;
            if (py::compare(st.balance.get(), st.target_balance.get(), Py_GE)) break;
            if (stake_positive(m.d) && !table_limit_ok(st, m.d.stake.get())) break;
            if (stake_positive(m.c) && !table_limit_ok(st, m.c.stake.get())) break;
        }

        m.d.placed = m.c.placed = false;
        if (host::can_I_bet(st.casino, st.table)) {
            record_point(st, total_bet.get());
            for (Side* s : {&m.d, &m.c}) {
                if (!stake_positive(*s)) continue;
                place_area_oldway(st, s->stake.get(), AreaClick{s->dozen, s->sel});
                s->placed = true;
            }
            if (m.d.placed || m.c.placed)
                st.balance = round_money(py::sub(st.balance.get(), total_bet.get()).get());
            else
                place_dummy_coin(st);
        }

        if (py::Ref r = read_result(st)) {
            long long n = result_value(r.get());
            int d_hit = dozen_of(n), c_hit = column_of(n);
            for (auto [s, hit] : {std::pair{&m.d, d_hit}, std::pair{&m.c, c_hit}}) {
                if (s->active) continue;
                s->miss = hit == s->sel ? 0 : s->miss + 1;
                if (s->miss >= m.wait_n) s->start_staking();
            }
            settle(st, m, m.d, d_hit);
            settle(st, m, m.c, c_hit);
        }

        if (closing_check(st)) break;
    }
}

}  // namespace verrow
