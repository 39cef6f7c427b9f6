// The live play frame: options, the is_light wait, the history warm-up, the
// starting values and chart, the spin cycle of the mode, and the wind-up.
//
// Money stays in interpreter numbers with the interpreter's arithmetic and
// round, in the order the steps give; the pace of play comes from the host.
// Nothing is caught here: any error ends the play before the wind-up.
#include "live_play.hpp"

#include "host.hpp"
#include "money.hpp"
#include "names.hpp"
#include "options.hpp"
#include "targets.hpp"

namespace verrow {
namespace {

constexpr const char* kStrategyName = "Verrow";
constexpr const char* kSenderAddress = "support@verrow.example";  // from_addr of the closing mail
constexpr Py_ssize_t kRecentCap = 2000;
constexpr double kFormPollPause = 0.02;  // the form-data wait re-reads the file at this pace

// --- Options -------------------------------------------------------------------
// number == 0: read the option list from the host's form-data file, emptying it.
py::Ref options_from_form() {
    py::Ref os = global("os");
    py::Ref os_path = py::attr(os.get(), "path");
    py::Ref appdata_key = py::str("APPDATA");
    py::Ref appdata = py::call_method(os.get(), "getenv", appdata_key);
    py::Ref folder_name = py::str("Norvale_Roulette");
    py::Ref folder = py::call_method(os_path.get(), "join", appdata, folder_name);
    py::Ref makedirs = py::attr(os.get(), "makedirs");
    py::call_with_keywords(makedirs.get(), py::tuple(folder), {{"exist_ok", Py_True}});
    py::Ref file_name = py::str("form_data.txt");
    py::Ref path = py::call_method(os_path.get(), "join", folder, file_name);

    // Every read that returns a form consumes it: the next play waits for a new one.
    auto consume = [&] {
        py::Ref emptied = py::open_text(path.get(), "w");
        py::call_method(emptied.get(), "close");
    };
    py::Ref data = py::call(global("read_data_from_file"), path);
    consume();
    while (data.get() == Py_None) {
        host::sleep(kFormPollPause);
        data = py::call(global("read_data_from_file"), path);
        if (data.get() != Py_None) consume();
    }
    return py::call(global("process_verrow_data"), data);
}

py::Ref choose_options(PyObject* number) {
    py::Ref zero = py::integer(0);
    if (py::compare(number, zero.get(), Py_EQ)) return options_from_form();
    return py::Ref::borrow(number);
}

// --- Before play ----------------------------------------------------------------------
void wait_while_light(PyObject* casino, PyObject* table) {
    bool first_pass = true;
    while (host::is_light(casino, table)) {
        if (!first_pass) continue;
        first_pass = false;
        host::mute(casino, table);
        host::speak_message();
        host::sleep(7.0);
        host::speak_message();
    }
}

void warm_up(PlayState& st) {
    st.recent = py::require(PyList_New(0));
    if (host::bet_time_closed(st.casino, st.table)) {
        host::sleep(0.2);
        if (host::can_I_bet(st.casino, st.table)) {
            for (long k = 13; k >= 1; --k) {
                py::Ref raw = host::result_check(st.casino, st.table, k);
                py::append(st.recent.get(), normalize_result(raw.get()).get());
            }
        }
    }
    if (host::bet_time_closed(st.casino, st.table)) {
        host::sleep(0.2);
        if (host::can_I_bet(st.casino, st.table)) {
            py::Ref raw = host::result_check(st.casino, st.table, 1);
            py::Ref r_last = normalize_result(raw.get());
            Py_ssize_t n = PyList_GET_SIZE(st.recent.get());  // our own list, never handed out
            bool repeat = n > 0 && py::compare(py::Ref::borrow(PyList_GET_ITEM(st.recent.get(), n - 1)).get(),
                                               r_last.get(), Py_EQ);
            if (!repeat) py::append(st.recent.get(), r_last.get());
        }
    }
}

void starting_values(PlayState& st, const StrategyArgs& a) {
    st.start_time = host::clock();
    st.label = py::str(kStrategyName);
    st.initial_balance = round_money(a.initial_balance);
    st.balance = st.initial_balance;
    st.max_loss = round_money(a.max_loss);
    st.goal = round_money(a.goal);
    st.loss_floor = py::sub(st.initial_balance.get(), st.max_loss.get());
    st.target_balance = py::add(st.initial_balance.get(), st.goal.get());
    st.spin = 1;
    st.spins = py::require(PyList_New(0));
    st.balances = py::require(PyList_New(0));
}

void open_chart(PlayState& st) {
    if (!py::truth(st.live_stats)) return;
    py::Ref caption = py::str("Live Stats");
    py::Ref icon = py::str("assets/Wheelhand_logo.ico");
    st.live_graph = host::new_live_graph(caption.get(), st.label.get(), icon.get(), st.initial_balance.get());
    py::Ref xs = py::list(py::integer(0));
    py::Ref ys = py::list(st.initial_balance);
    py::Ref bet = py::integer(0);
    host::update_graph(st.live_graph.get(), st.label.get(), xs.get(), ys.get(), bet.get());
    host::keep_alive(st.live_graph.get());
}

// liveStats is tested at each use; a chart that was not opened at the start
// (liveStats false then) stays unused even when liveStats turns true later.
bool chart_in_use(const PlayState& st) { return py::truth(st.live_stats) && st.live_graph; }

// --- Wind-up ----------------------------------------------------------------------------
const char* outcome_word(const PlayState& st) {
    if (py::compare(st.balance.get(), st.target_balance.get(), Py_GE)) return "Won";
    if (py::compare(st.balance.get(), st.loss_floor.get(), Py_LT)) return "Lost";
    if (py::compare(st.balance.get(), st.initial_balance.get(), Py_EQ)) return "Tied";
    return "Table Limit";
}

void wind_up(PlayState& st, const StrategyArgs& a) {
    py::Ref zero = py::integer(0);
    record_point(st, zero.get());
    py::Ref outcome = py::str(outcome_word(st));
    py::Ref end_time = host::clock();
    py::Ref elapsed = py::sub(end_time.get(), st.start_time.get());
    py::Ref whole_seconds = py::require(PyNumber_Long(elapsed.get()));
    py::Ref total_time = host::format_time(whole_seconds.get());
    py::Ref formatted_date = host::today("%d/%m/%Y");

    host::save_balance(st.spins.get());
    host::save_balance(st.balances.get());
    py::Ref strategy = py::str(kStrategyName);
    py::Ref record = py::list(formatted_date, a.casino, strategy, a.base_unit, st.initial_balance, st.goal, st.balance,
                              outcome, total_time);
    host::save_data(record.get());
    py::Ref sender = py::str(kSenderAddress);
    host::send_email(a.casino, a.table, a.to_addr, outcome.get(), a.currency, a.base_unit, st.initial_balance.get(),
                     st.balance.get(), st.goal.get(), total_time.get(), strategy.get(), sender.get());
    if (chart_in_use(st)) host::run(st.live_graph.get());
}

}  // namespace

// --- Shared steps of the spin cycles ------------------------------------------------------
void record_point(PlayState& st, PyObject* bet) {
    py::Ref x = py::integer(st.spin - 1);
    py::append(st.spins.get(), x.get());
    py::append(st.balances.get(), st.balance.get());
    if (chart_in_use(st)) {
        // The chart gets the play's own growing lists, not copies.
        host::update_graph(st.live_graph.get(), st.label.get(), st.spins.get(), st.balances.get(), bet);
        host::keep_alive(st.live_graph.get());
    }
}

py::Ref read_result(PlayState& st) {
    if (!host::bet_time_closed(st.casino, st.table)) return {};
    host::sleep(0.2);
    if (!host::can_I_bet(st.casino, st.table)) return {};
    st.spin += 1;
    py::Ref raw = host::result_check(st.casino, st.table, 1);
    py::Ref r = normalize_result(raw.get());
    py::append(st.recent.get(), r.get());
    Py_ssize_t n = PyList_GET_SIZE(st.recent.get());
    if (n > kRecentCap) st.recent = py::require(PyList_GetSlice(st.recent.get(), n - kRecentCap, n));
    return r;
}

py::Ref verrow_strategy(const StrategyArgs& a) {
    py::Ref options = choose_options(a.number);
    bool mode2 = plays_mode2(options.get());
    wait_while_light(a.casino, a.table);

    PlayState st;
    st.casino = a.casino;
    st.table = a.table;
    st.currency = a.currency;
    st.version = a.version;
    st.live_stats = a.live_stats;
    st.base_unit = a.base_unit;
    warm_up(st);
    starting_values(st, a);
    open_chart(st);

    if (mode2)
        play_mode2(st, options.get());
    else
        play_mode1(st, options.get());

    wind_up(st, a);
    return py::none();
}

}  // namespace verrow
