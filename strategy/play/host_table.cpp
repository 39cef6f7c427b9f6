// The spin cycles (cycles.hpp) at the host's table: the live play's two modes.
//
// Money stays in interpreter numbers with the interpreter's arithmetic and round,
// in the order the cycles give; the windows, the results and the chips are the
// host's (host.hpp, table.hpp), and the targets read the play's own history.
#include <optional>
#include <utility>

#include "cycles.hpp"
#include "host.hpp"
#include "money.hpp"
#include "options.hpp"
#include "stop_rules.hpp"
#include "table.hpp"
#include "targets.hpp"

namespace verrow {
namespace {

// Adapter through which the cycle templates reach one live play. It keeps no state of its own:
// each call reads or changes the shared PlayState, so the order of calls matters.
class HostTable {
public:
    using Money = py::Ref;

    HostTable(PlayState& st, const PlayOptions& o) : st_(st), o_(o) {}

    // Stake for a progression step: base unit times factor, rounded only after the multiplication
    // because base_unit is kept unrounded.
    Money stake_at(std::ptrdiff_t step) const {
        PyObject* progression = o_.progression.get();
        // Past the end, position -1 picks the last item: with 1, 1, 2, 3, 5, 8 and a base unit of
        // 0.5, step 5 and step 6 both stake 4.0.
        Py_ssize_t pos = step < py::length(progression) ? step : -1;
        py::Ref element = py::item(progression, pos);
        py::Ref factor = py::require(PyNumber_Float(element.get()));
        py::Ref product = py::mul(st_.base_unit, factor.get());
        return round_money(product.get());
    }
    static Money no_stake() { return py::real(0.0); }
    static Money total(const Money& a, const Money& b) { return round_money(py::add(a.get(), b.get()).get()); }
    static bool positive(const Money& x) {
        py::Ref zero = py::integer(0);
        return py::compare(x.get(), zero.get(), Py_GT);
    }

    bool stake_ends_play(const Money& x) const { return verrow::stake_ends_play(st_, x.get()); }
    bool table_limit_ok(const Money& x) const { return verrow::table_limit_ok(st_, x.get()); }
    bool can_bet() const { return host::can_I_bet(st_.casino, st_.table); }
    // Records the balance as it stands at the call, so a point recorded before debit does not yet
    // show the stake taken off.
    void record_point(const Money& bet) { verrow::record_point(st_, bet.get()); }
    void place(const Money& x, bool dozen, int t) const { place_area_oldway(st_, x.get(), AreaClick{dozen, t}); }
    void debit(const Money& x) { st_.balance = round_money(py::sub(st_.balance.get(), x.get()).get()); }
    void place_dummy() const { place_dummy_coin(st_); }
    // Empty means that no result was read. A successful read also advances st.spin and appends to
    // st.recent, so a target asked for afterwards sees the new result.
    std::optional<long long> read_result() {
        py::Ref r = verrow::read_result(st_);
        if (!r) return std::nullopt;
        return result_value(r.get());
    }
    // Pays three times the stake because debit has already taken it: from 100, a stake of 5 leaves
    // 95, and a win of 15 gives 110, a net gain of 10.
    void credit_win(const Money& x) {
        py::Ref three = py::integer(3);
        py::Ref win = round_money(py::mul(three.get(), x.get()).get());
        st_.balance = round_money(py::add(st_.balance.get(), win.get()).get());
    }
    bool closing_check() const { return verrow::closing_check(st_); }

    bool dozens() const { return st_.dozens; }
    // Empty means no history, which differs from a streak of 0 misses.
    std::optional<long long> history_misses() const {
        if (py::length(st_.recent.get()) == 0) return std::nullopt;
        int tgt0 = current_target_cat(st_);
        return tail_miss_count_recent(st_.recent.get(), st_.dozens, tgt0);
    }
    std::optional<std::pair<long long, long long>> history_pair_misses() const {
        if (py::length(st_.recent.get()) == 0) return std::nullopt;
        // Both streaks are counted for the same single pick; the flag true counts by dozen, false
        // by column.
        auto [d_sel, c_sel] = pick_pair(st_);
        long long d_misses = tail_miss_count_recent(st_.recent.get(), true, d_sel);
        long long c_misses = tail_miss_count_recent(st_.recent.get(), false, c_sel);
        return std::pair{d_misses, c_misses};
    }
    int target() const { return current_target_cat(st_); }
    std::pair<int, int> pair() const { return pick_pair(st_); }

private:
    // Both references must outlive the table; the play functions hold the options as a local
    // declared before it.
    PlayState& st_;
    const PlayOptions& o_;
};

SideRules rules_of(const PlayOptions& o) { return SideRules{o.wait_n, o.reset_n, py::length(o.progression.get())}; }

}  // namespace

void play_mode1(PlayState& st, PyObject* options) {
    const PlayOptions o = read_mode1_options(options);
    // Family and play go into the state before the cycles start, since the target helpers read
    // them there and not from the options.
    st.dozens = o.dozens;
    st.play = o.play;
    HostTable table(st, o);
    mode1_cycles(table, rules_of(o));
}

void play_mode2(PlayState& st, PyObject* options) {
    const PlayOptions o = read_mode2_options(options);
    // pick_pair reads the key from the state, so it must be set before the first cycle.
    st.pair_key = o.pair_key;
    HostTable table(st, o);
    mode2_cycles(table, rules_of(o));
}

}  // namespace verrow
