// Table geometry and staking helpers.
//
// The helpers read the play's state at the moment they run: the balance that a
// chip selection reports is the balance before the current stake is deducted,
// and "ftw" targets follow the history as it stands.
#include "table.hpp"

#include <climits>

#include "host.hpp"
#include "money.hpp"
#include "options.hpp"

namespace verrow {

// --- Results and geometry ----------------------------------------------------
py::Ref normalize_result(PyObject* x) {
    // Anything int() refuses becomes -1, which lies outside every dozen and column and so counts
    // as a miss for targets 1 to 3.
    return py::try_or([&] { return py::require(PyNumber_Long(x)); }, [] { return py::integer(-1); });
}

long long result_value(PyObject* normalized) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(normalized, &overflow);
    if (v == -1 && !overflow) py::check_error();
    return overflow ? LLONG_MIN : v;  // outside the table either way
}

int dozen_of(long long n) {
    if (1 <= n && n <= 12) return 1;
    if (13 <= n && n <= 24) return 2;
    if (25 <= n && n <= 36) return 3;
    return 0;
}

int column_of(long long n) {
    // This test must come before the remainder: 0 % 3 is 0 and would otherwise land in column 3.
    // Inside the range, 14 gives 2 and 36 gives 3.
    if (n < 1 || n > 36) return 0;
    int rem = static_cast<int>(n % 3);
    return rem == 0 ? 3 : rem;
}

// Walks back from the newest result until the target's category appears: for [5, 20, 0] and dozen
// 1 the count is 2, as 0 belongs to no dozen. If the target never appears, the count is the full
// length.
long long tail_miss_count_recent(PyObject* recent_list, bool dozens, int target_cat) {
    long long count = 0;
    for (Py_ssize_t i = py::length(recent_list) - 1; i >= 0; --i) {
        py::Ref entry = py::item(recent_list, i);
        py::Ref r = normalize_result(entry.get());
        if (category_of(result_value(r.get()), dozens) == target_cat) break;
        ++count;
    }
    return count;
}

int current_target_cat(const PlayState& st) {
    if (py::text_equals(st.play.get(), "first")) return 1;
    if (py::text_equals(st.play.get(), "second")) return 2;
    if (py::text_equals(st.play.get(), "third")) return 3;
    PyObject* recent = st.recent.get();  // only read_result replaces it, and no interpreter code reaches that
    for (Py_ssize_t i = py::length(recent) - 1; i >= 0; --i) {
        py::Ref entry = py::item(recent, i);
        py::Ref r = normalize_result(entry.get());
        // Results outside 1 to 36 are skipped, so [30, 0] with dozens still targets dozen 3.
        if (int cat = category_of(result_value(r.get()), st.dozens); cat != 0) return cat;
    }
    return 1;
}

std::pair<int, int> pick_pair(const PlayState& st) {
    if (py::text_equals(st.pair_key.get(), "ftw")) {
        int dozen = 0, column = 0;
        PyObject* recent = st.recent.get();  // as in current_target_cat
        // dozen_of and column_of are both non-zero for exactly 1 to 36, so one result fills both:
        // [17, 0] gives dozen 2 and column 2.
        for (Py_ssize_t i = py::length(recent) - 1; i >= 0 && !(dozen && column); --i) {
            py::Ref entry = py::item(recent, i);
            py::Ref r = normalize_result(entry.get());
            long long n = result_value(r.get());
            if (!dozen) dozen = dozen_of(n);
            if (!column) column = column_of(n);
        }
        return {dozen ? dozen : 1, column ? column : 1};
    }
    py::Ref d, c;
    if (search_pair(st.pair_key.get(), d, c)) {
        int dozen = pair_digit(d.get()), column = pair_digit(c.get());
        // Both digits must be valid: "d2c7" does not keep dozen 2 but plays 1, 1.
        if (dozen && column) return {dozen, column};
    }
    return {1, 1};
}

// --- Table limit ----------------------------------------------------------------
namespace {
constexpr Py_ssize_t kDozenOrColumn = 5;  // MAX_INDEX["dozen_or_column"] in the host's max_bets list
}

bool table_limit_ok(const PlayState& st, PyObject* stake_per_area) {
    double amount = PyFloat_AsDouble(stake_per_area);
    if (amount == -1.0) py::check_error();
    py::Ref rounded = py::real(round2(amount));
    // The limits are asked of the host at each test; a stake equal to the limit passes.
    py::Ref limits = host::max_bets(st.casino, st.table);
    py::Ref limit = py::item(limits.get(), kDozenOrColumn);
    return py::compare(rounded.get(), limit.get(), Py_LE);
}

// --- Staking -----------------------------------------------------------------------
void AreaClick::operator()(const PlayState& st) const {
    py::Ref target = py::integer(t);
    if (dozen)
        host::click_on_twelve(st.casino, st.table, target.get());
    else
        host::click_on_column(st.casino, st.table, target.get());
}

void place_area_oldway(const PlayState& st, PyObject* amount, const AreaClick& click_fn) {
    py::Ref rounded = round_money(amount);
    py::Ref zero = py::integer(0);
    // A stake that rounds to 0 or less returns before the host is asked for a chip combination.
    if (py::compare(rounded.get(), zero.get(), Py_LE)) return;
    py::Ref combination = host::find_best_combination(st.casino, st.table, st.currency, rounded.get(), st.version);
    py::Ref items = py::call_method(combination.get(), "items");
    py::Ref it = py::require(PyObject_GetIter(items.get()));
    while (py::Ref pair = py::next(it.get())) {
        py::Ref chip = py::item(pair.get(), 0);
        py::Ref count_obj = py::item(pair.get(), 1);
        // One selection serves all clicks of that chip: {5: 2, 1: 1} selects 5, clicks the area
        // twice, then selects 1 and clicks once. The spin cycles deduct the stake only after
        // placing, so in mode 2 both areas report the same balance.
        host::click_at_base_unit(st.casino, st.table, st.currency, chip.get(), st.balance.get(),
                                 st.initial_balance.get(), st.version);
        // range(count): a count must be a whole number.
        py::Ref count_index = py::require(PyNumber_Index(count_obj.get()));
        // With PyExc_OverflowError a count too large for Py_ssize_t raises instead of being
        // clamped.
        Py_ssize_t count = PyNumber_AsSsize_t(count_index.get(), PyExc_OverflowError);
        if (count == -1) py::check_error();
        for (Py_ssize_t k = 0; k < count; ++k) {
            click_fn(st);
            host::sleep(0.05);
        }
    }
}

// Both spin cycles call this when betting is open but they stake nothing in that cycle. Nothing
// here writes to the play's balance.
void place_dummy_coin(const PlayState& st) {
    // Any error of these steps is dropped; what was done before it stays done.
    py::try_or(
        [&] {
            py::Ref units = host::get_base_units(st.casino, st.table, st.currency);
            py::Ref chip;
            // min() raises on an empty sequence, so an empty set of units takes 0.01 instead.
            if (py::truth(units.get())) {
                py::Ref min_fn = py::builtin("min");
                chip = py::call(min_fn, units);
            } else {
                chip = py::real(0.01);
            }
            host::click_at_base_unit(st.casino, st.table, st.currency, chip.get(), st.balance.get(),
                                     st.initial_balance.get(), st.version);
            // The chip has to be selected before the click on black, and the undo comes after the
            // click it is meant to take back.
            host::click_on_black(st.casino, st.table);
            host::sleep(0.1);
            host::click_at_undo(st.casino, st.table, st.balance.get(), st.initial_balance.get());
            return 0;
        },
        [] { return 0; });
}

}  // namespace verrow
