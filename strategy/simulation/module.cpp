// Module verrow_odds._simulation: the configured strategy played many times at a
// simulated wheel, natively and in threads.  Private to verrow_odds, whose
// strategy_simulation checks the arguments first; in interpreter terms
//
//     run(options, base_unit, initial_balance, goal, max_loss, table_max, history,
//         plays, seed, threads, max_spins, seconds) -> dict
//
// reads the option list as the live play reads it (its own readers: the interpreter's
// str and int), rounds the amounts and the stakes with the interpreter's round, reads
// the history's targets and miss streaks with the live play's functions, and then
// plays without the interpreter's lock.  The dict holds the records of the plays
// 0 .. n-1 that completed, as bytes of native arrays, and the bands.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "money.hpp"
#include "options.hpp"
#include "simulation.hpp"
#include "targets.hpp"

namespace verrow::simulation {
namespace {

double to_double(PyObject* number) {
    double v = PyFloat_AsDouble(number);
    if (v == -1.0) py::check_error();
    return v;
}

// --- Reading the settings, with the lock held ---------------------------------------------
PlaySettings read_settings(PyObject* options, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                           PyObject* max_loss, PyObject* table_max, PyObject* history, long long max_spins) {
    PlaySettings s;
    s.mode2 = plays_mode2(options);
    const PlayOptions o = s.mode2 ? read_mode2_options(options) : read_mode1_options(options);
    s.rules = SideRules{o.wait_n, o.reset_n, py::length(o.progression.get())};
    s.dozens = o.dozens;

    // The stakes, as the live play computes each: base_unit * float(p), rounded.
    for (Py_ssize_t i = 0; i < py::length(o.progression.get()); ++i) {
        py::Ref element = py::item(o.progression.get(), i);
        py::Ref factor = py::require(PyNumber_Float(element.get()));
        py::Ref product = py::mul(base_unit, factor.get());
        s.stakes.push_back(Cents::of_rounded(to_double(round_money(product.get()).get())));
    }

    // The amounts, rounded as the frame rounds them; the limits from the rounded values.
    py::Ref initial = round_money(initial_balance);
    py::Ref goal_r = round_money(goal);
    py::Ref loss_r = round_money(max_loss);
    s.initial = Cents::of_rounded(to_double(initial.get()));
    s.floor = to_double(py::sub(initial.get(), loss_r.get()).get());
    s.target = to_double(py::add(initial.get(), goal_r.get()).get());
    s.table_max = table_max == Py_None ? std::numeric_limits<double>::infinity() : to_double(table_max);
    s.max_spins = max_spins;

    // The history's targets and miss streaks, by the live play's own functions.
    PlayState st;
    st.recent = py::require(PyList_New(0));
    if (history != Py_None) {
        for (Py_ssize_t i = 0; i < py::length(history); ++i) {
            py::Ref x = py::item(history, i);
            py::append(st.recent.get(), normalize_result(x.get()).get());
        }
    }
    st.dozens = o.dozens;
    st.play = o.play;
    st.pair_key = o.pair_key;
    bool has_history = py::length(st.recent.get()) > 0;
    if (!s.mode2) {
        bool ftw = py::text_equals(o.play.get(), kFtw);
        int target = current_target_cat(st);
        if (!ftw) s.fixed_target = target;
        (o.dozens ? s.start_dozen : s.start_column) = target;
        if (has_history) s.misses = tail_miss_count_recent(st.recent.get(), o.dozens, target);
    } else {
        s.pair_ftw = py::text_equals(o.pair_key.get(), kFtw);
        auto [d_sel, c_sel] = pick_pair(st);
        s.start_dozen = s.pair_dozen = d_sel;
        s.start_column = s.pair_column = c_sel;
        if (has_history) {
            long long d_misses = tail_miss_count_recent(st.recent.get(), true, d_sel);
            long long c_misses = tail_miss_count_recent(st.recent.get(), false, c_sel);
            s.pair_misses = std::pair{d_misses, c_misses};
        }
    }
    return s;
}

// --- The figures back to the interpreter ---------------------------------------------------
template <class T, class F>
py::Ref bytes_of(const std::vector<PlayRecord>& records, F field) {
    py::Ref out = py::require(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(records.size() * sizeof(T))));
    char* p = PyBytes_AS_STRING(out.get());
    for (const PlayRecord& r : records) {
        T v = field(r);
        std::memcpy(p, &v, sizeof(T));
        p += sizeof(T);
    }
    return out;
}

void set(PyObject* dict, const char* key, const py::Ref& value) {
    py::require_status(PyDict_SetItemString(dict, key, value.get()));
}

// Sums in play order, each with its rounding error carried (Neumaier): the same figures
// for every number of threads and on every platform.
class PlayOrderSum {
public:
    void add(double x) {
        double t = sum_ + x;
        carry_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const { return sum_ + carry_; }

private:
    double sum_ = 0, carry_ = 0;
};

// (mean, standard error of the mean) of field(record) over the records, in play order.
template <class F>
py::Ref mean_and_error(const std::vector<PlayRecord>& records, F field) {
    auto n = static_cast<double>(records.size());
    PlayOrderSum total;
    for (const PlayRecord& r : records) total.add(field(r));
    double mean = total.value() / n;
    PlayOrderSum squares;
    for (const PlayRecord& r : records) {
        double d = field(r) - mean;
        squares.add(d * d);
    }
    double error = records.size() < 2 ? std::numeric_limits<double>::quiet_NaN()
                                      : std::sqrt(squares.value() / (n - 1) / n);
    py::Ref m = py::real(mean), e = py::real(error);
    return py::tuple(m, e);
}

py::Ref counts_of(const std::vector<long long>& counts) {
    py::Ref out = py::require(PyList_New(0));
    for (long long c : counts) py::append(out.get(), py::integer(c).get());
    return out;
}

py::Ref result_dict(const RunResult& r, const PlaySettings& s) {
    py::Ref d = py::require(PyDict_New());
    set(d.get(), "plays", py::integer(static_cast<long long>(r.records.size())));
    set(d.get(), "timed_out", py::Ref::borrow(r.timed_out ? Py_True : Py_False));
    // counts of the words, the causes and the plays that ended below their start
    std::vector<long long> words(5, 0), causes(5, 0);
    long long losses = 0;
    for (const PlayRecord& p : r.records) {
        ++words[static_cast<std::size_t>(p.word)];
        ++causes[static_cast<std::size_t>(p.cause)];
        if (p.cause != Cause::play_bound && p.final_balance < s.initial.value) ++losses;
    }
    set(d.get(), "words", counts_of(words));
    set(d.get(), "causes", counts_of(causes));
    set(d.get(), "losses", py::integer(losses));
    if (!r.records.empty()) {
        set(d.get(), "final_mean", mean_and_error(r.records, [](const PlayRecord& p) { return p.final_balance; }));
        set(d.get(), "spins_mean",
            mean_and_error(r.records, [](const PlayRecord& p) { return static_cast<double>(p.spins); }));
        set(d.get(), "wagered_mean", mean_and_error(r.records, [](const PlayRecord& p) { return p.wagered; }));
    }
    // each play's final and lowest balance and its length, for the quantiles and the bins
    set(d.get(), "final", bytes_of<double>(r.records, [](const PlayRecord& p) { return p.final_balance; }));
    set(d.get(), "lowest", bytes_of<double>(r.records, [](const PlayRecord& p) { return p.lowest; }));
    set(d.get(), "spins", bytes_of<long long>(r.records, [](const PlayRecord& p) { return p.spins; }));
    py::Ref grid = py::require(PyList_New(0));
    for (long long g : r.grid) py::append(grid.get(), py::integer(g).get());
    set(d.get(), "grid", grid);
    set(d.get(), "band_plays", py::integer(r.band_plays));
    set(d.get(), "bands",
        py::require(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(r.bands.data()),
                                              static_cast<Py_ssize_t>(r.bands.size() * sizeof(double)))));
    return d;
}

// --- The run, without the lock ---------------------------------------------------------------
RunResult run_without_lock(const PlaySettings& s, const RunSettings& rs) {
    PyThreadState* ts = PyEval_SaveThread();
    // Ctrl-C: the interpreter's signal handlers run when asked, with the lock.
    KeepGoing keep_going = [&ts] {
        PyEval_RestoreThread(ts);
        int rc = PyErr_CheckSignals();
        ts = PyEval_SaveThread();
        return rc == 0;
    };
    bool interrupted = false;
    RunResult r;
    try {
        r = run_plays(s, rs, keep_going, interrupted);
    } catch (...) {
        PyEval_RestoreThread(ts);
        throw;
    }
    PyEval_RestoreThread(ts);
    if (interrupted) throw py::PyError{};  // the signal handler's exception is set
    return r;
}

PyObject* run(PyObject*, PyObject* args) {
    return py::guard([&] {
        PyObject *options, *base_unit, *initial_balance, *goal, *max_loss, *table_max, *history;
        long long plays, max_spins;
        unsigned long long seed;
        int threads;
        double seconds;
        if (!PyArg_ParseTuple(args, "OOOOOOOLKiLd:run", &options, &base_unit, &initial_balance, &goal, &max_loss,
                              &table_max, &history, &plays, &seed, &threads, &max_spins, &seconds))
            throw py::PyError{};
        if (plays < 1 || threads < 1) py::raise(PyExc_ValueError, "run: plays and threads must be at least 1");
        PlaySettings s = read_settings(options, base_unit, initial_balance, goal, max_loss, table_max, history,
                                       max_spins);
        RunSettings rs;
        rs.plays = plays;
        rs.seed = seed;
        rs.threads = threads;
        rs.seconds = seconds;
        return result_dict(run_without_lock(s, rs), s);
    });
}

// --- One play of given results, traced (the tests compare it with the live play) -----------
class ScriptedSource {
public:
    explicit ScriptedSource(std::vector<int> results) : results_(std::move(results)) {}
    int spin() { return next_ < results_.size() ? results_[next_++] : -1; }

private:
    std::vector<int> results_;
    std::size_t next_ = 0;
};

struct ListTrace {
    static void spun(long long /*results*/, double /*balance*/) {}
    static void ended(double /*balance*/) {}
    std::vector<std::pair<double, double>> points;  // balance, bet
    struct Stake {
        double amount;
        bool dozen;
        int target;
    };
    std::vector<Stake> stakes;
    void point(double balance, double bet) { points.emplace_back(balance, bet); }
    void stake(double amount, bool dozen, int target) { stakes.push_back({amount, dozen, target}); }
};

constexpr const char* kWords[] = {"Won", "Lost", "Tied", "Table Limit", "capped"};
constexpr const char* kCauses[] = {"goal", "room", "table_limit", "closing_check", "play_bound"};

PyObject* play_script(PyObject*, PyObject* args) {
    return py::guard([&] {
        PyObject *options, *base_unit, *initial_balance, *goal, *max_loss, *table_max, *history, *results;
        if (!PyArg_ParseTuple(args, "OOOOOOOO:play_script", &options, &base_unit, &initial_balance, &goal, &max_loss,
                              &table_max, &history, &results))
            throw py::PyError{};
        PlaySettings s = read_settings(options, base_unit, initial_balance, goal, max_loss, table_max, history, -1);
        std::vector<int> script;
        for (Py_ssize_t i = 0; i < py::length(results); ++i) {
            py::Ref r = py::item(results, i);
            long v = PyLong_AsLong(r.get());
            if (v == -1) py::check_error();
            if (v < 0 || v > 36) py::raise(PyExc_ValueError, "play_script: a result is a number 0 to 36");
            script.push_back(static_cast<int>(v));
        }
        std::atomic<bool> stop{false};
        ListTrace trace;
        std::optional<PlayRecord> rec = play_once(s, ScriptedSource(std::move(script)), stop, trace);

        py::Ref d = py::require(PyDict_New());
        py::Ref points = py::require(PyList_New(0));
        for (auto [balance, bet] : trace.points) {
            py::Ref b = py::real(balance), x = py::real(bet);
            py::append(points.get(), py::tuple(b, x).get());
        }
        set(d.get(), "points", points);
        py::Ref stakes = py::require(PyList_New(0));
        for (const ListTrace::Stake& st : trace.stakes) {
            py::Ref a = py::real(st.amount), kind = py::str(st.dozen ? "dozen" : "column"), t = py::integer(st.target);
            py::append(stakes.get(), py::tuple(a, kind, t).get());
        }
        set(d.get(), "stakes", stakes);
        if (rec) {
            set(d.get(), "word", py::str(kWords[static_cast<int>(rec->word)]));
            set(d.get(), "cause", py::str(kCauses[static_cast<int>(rec->cause)]));
            set(d.get(), "final", py::real(rec->final_balance));
            set(d.get(), "spins", py::integer(rec->spins));
        }
        return d;
    });
}

PyMethodDef methods[] = {
    {"run", run, METH_VARARGS,
     "run(options, base_unit, initial_balance, goal, max_loss, table_max, history, plays, seed, threads, "
     "max_spins, seconds)\n--\n\nThe plays' records (private: verrow_odds.strategy_simulation checks the arguments)."},
    {"play_script", play_script, METH_VARARGS,
     "play_script(options, base_unit, initial_balance, goal, max_loss, table_max, history, results)\n--\n\n"
     "One play of the given results, with its chart points and stakes (private: for the tests)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "verrow_odds._simulation",
    "The configured strategy simulated natively (private).",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace verrow::simulation

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the interpreter looks for
PyMODINIT_FUNC PyInit__simulation() { return PyModuleDef_Init(&verrow::simulation::module_def); }
