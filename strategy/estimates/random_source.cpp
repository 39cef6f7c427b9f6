// State transfer between the interpreter's random.Random and Mt19937.
#include "random_source.hpp"

#include "names.hpp"
#include "untouched.hpp"

namespace verrow {

py::Ref NativeRandom::untouched_instance() { return untouched::randint_instance(); }

namespace {

// The module's `_test_switches`: a dict that only the test suite and the benchmarks
// set, with the keys "portable_draws" (the portable block code even where AVX2 runs)
// and "share_interval" (draws between two shares); where "portable_draws" is a key,
// the module writes "block_code" into it ("avx2" or "portable", the block code that
// the last block run took).  Only an exact dict counts, and only str keys are used,
// so that no look-up runs interpreter code.
PyObject* test_switches() {  // borrowed from the module's dict
    PyObject* mod = module_object();
    if (!mod) return nullptr;
    PyObject* switches = PyDict_GetItemString(PyModule_GetDict(mod), "_test_switches");
    return switches && PyDict_CheckExact(switches) ? switches : nullptr;
}

// A switch's value, or an empty Ref when it is unset.
py::Ref test_switch(const char* name) {
    PyObject* switches = test_switches();
    return switches ? py::Ref::borrow(PyDict_GetItemString(switches, name)) : py::Ref();
}

}  // namespace

bool portable_draws_requested() {
    py::Ref setting = test_switch("portable_draws");
    return setting && py::truth(setting.get());
}

namespace {

void note_block_code(bool portable) {
    py::Ref switches = py::Ref::borrow(test_switches());
    if (!switches || !test_switch("portable_draws")) return;
    py::Ref name = py::str(portable ? "portable" : "avx2");
    py::require_status(PyDict_SetItemString(switches.get(), "block_code", name.get()));
}

}  // namespace

NativeRandom::NativeRandom(py::Ref instance, const Options& options)
    : instance_(std::move(instance)),
      share_every_(options.share_every),
      function_(options.function),
      watch_simulator_(options.watch_simulator) {
    if (py::Ref setting = test_switch("share_interval")) {
        long long every = PyLong_AsLongLong(setting.get());
        if (every == -1) py::check_error();
        if (every < 1) py::raise(PyExc_ValueError, "share_interval must be at least 1");
        share_every_ = static_cast<unsigned long long>(every);
    }
    read_state();
}

// The transfer runs no interpreter code (where another thread could take its turn
// halfway, or a finalizer draw): the words go through _random.Random's own getstate
// and setstate, on the words alone.  randint never reads the rest of random.Random's
// state (gauss_next), so it is left as it is.
void NativeRandom::read_state() {
    py::Ref words = py::call(untouched::core_getstate(), instance_);
    if (!PyTuple_CheckExact(words.get()) || PyTuple_GET_SIZE(words.get()) != Mt19937::N + 1)
        py::raise(PyExc_ValueError, "unexpected random generator state");
    for (int i = 0; i < Mt19937::N; ++i) {
        unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.get(), i));
        if (w == static_cast<unsigned long>(-1)) py::check_error();
        mt_.mt[i] = static_cast<uint32_t>(w);
    }
    // The C getstate gives exact ints: no __index__ runs here.
    long index = PyLong_AsLong(PyTuple_GET_ITEM(words.get(), Mt19937::N));
    if (index == -1) py::check_error();
    if (index < 0 || index > Mt19937::N) py::raise(PyExc_ValueError, "unexpected random generator state");
    mt_.index = static_cast<int>(index);
    owned_ = true;
}

void NativeRandom::write_back() {
    py::Ref words = py::require(PyTuple_New(Mt19937::N + 1));
    for (int i = 0; i < Mt19937::N; ++i)
        PyTuple_SET_ITEM(words.get(), i, py::require(PyLong_FromUnsignedLong(mt_.mt[i])).release());
    PyTuple_SET_ITEM(words.get(), Mt19937::N, py::integer(mt_.index).release());
    py::call(untouched::core_setstate(), instance_, words);
    owned_ = false;
}

void NativeRandom::give_back() {
    if (owned_) write_back();
}

// A moment of interpreter code: the interpreter's own check at the start of code
// hands the lock to a thread that has asked for it (after waiting its switch
// interval) and waits until that thread has taken it, as between two bytecodes.
// Releasing and retaking the lock here instead would starve such a thread: each
// retake counts as a switch, so a waiting thread, woken too late to win the lock,
// never asks for it.  The code is named for the function that runs (a frame of
// Verrow_Percentage, say, in the module's namespace), which is what a tracer or a
// profiler shows of it.
void NativeRandom::let_others_run() {
    if (!pause_code_) {
        py::Ref code = py::require(Py_CompileString("None", kSourceFile, Py_eval_input));
        py::Ref replace = py::attr(code.get(), "replace");
        py::Ref name = py::str(function_);
        pause_code_ = py::call_with_keywords(replace.get(), py::tuple(),
                                             {{"co_name", name.get()}, {"co_qualname", name.get()}});
    }
    if (!pause_globals_) pause_globals_ = py::Ref::borrow(PyModule_GetDict(module_object()));
    py::require(PyEval_EvalCode(pause_code_.get(), pause_globals_.get(), pause_globals_.get()));
}

namespace {

// Verrow_Simulator still names our own function; a look-up that raises says no (the
// estimate looks it up again, outside the native run, and raises there).
bool simulator_still_ours() {
    return py::try_or(
        [] {
            py::Ref simulator = global("Verrow_Simulator");
            return is_own_function(simulator.get(), "Verrow_Simulator");
        },
        [] { return false; });
}

}  // namespace

bool NativeRandom::share() {
    give_back();
    let_others_run();
    if (PyErr_CheckSignals() < 0) throw py::PyError{};
    if (watch_simulator_ && !simulator_still_ours()) return false;
    py::Ref now = untouched_instance();
    if (now.get() != instance_.get()) return false;
    read_state();
    return true;
}

Draw NativeRandom::draw() {
    if (!late_ && ++since_share_ >= share_every_) {
        since_share_ = 0;
        late_ = !share();
    }
    if (late_) return Draw{0, late_random_.draw()};
    return Draw{wheel_number(mt_), {}};
}

// --- Block draws ------------------------------------------------------------------------
HitStream::HitStream(NativeRandom& native, bool portable) : native_(native), g_(native.generator()) {
    twist_ = mt_block::twist_portable;
    flags_fn_ = mt_block::hit_flags_portable;
#ifdef VERROW_AVX2_UNIT
    if (!portable && mt_block::avx2_available()) {
        twist_ = mt_block::twist_avx2;
        flags_fn_ = mt_block::hit_flags_avx2;
    }
#else
    (void)portable;
#endif
    note_block_code(flags_fn_ == mt_block::hit_flags_portable);
}

void HitStream::settle() {
    if (!active_) return;
    // refill() hands out a block only to a draw that uses its first flag, so at
    // least one flag of it is used here.
    g_.index = mt_block::index_after(g_.mt.data(), from_, static_cast<int>(cur - flags_));
    active_ = false;
    cur = end = nullptr;
}

bool HitStream::refill() {
    for (;;) {
        if (since_share_ >= native_.share_every()) {
            settle();
            since_share_ = 0;
            if (!native_.share()) return false;
        } else if (active_) {
            // The whole block is used: the words after its last draw are rejected
            // ones, which this draw skips before the generator regenerates.
            g_.index = Mt19937::N;
            active_ = false;
        }
        if (g_.index >= Mt19937::N) {
            twist_(g_.mt.data());
            g_.index = 0;
        }
        from_ = g_.index;
        int n = flags_fn_(g_.mt.data(), from_, flags_);
        since_share_ += static_cast<unsigned long long>(n);
        if (n == 0) {
            g_.index = Mt19937::N;  // every word left was rejected
            continue;
        }
        active_ = true;
        cur = flags_;
        end = flags_ + n;
        return true;
    }
}

py::Ref LateBoundRandom::draw() {
    py::Ref randint = global_attr("random", "randint");
    py::Ref lo = py::integer(0), hi = py::integer(36);
    return py::call(randint, lo, hi);
}

}  // namespace verrow
