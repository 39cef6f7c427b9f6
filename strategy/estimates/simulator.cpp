// Verrow_Simulator: one play of the staking model (play_model.hpp), its draws
// through the interpreter for its first spins and natively from then on.
#include "simulator.hpp"

#include "play_model.hpp"

namespace verrow {
namespace {

using namespace play_model;

constexpr NativeRandom::Options kDirectOnSteps{kShareEveryOnSteps, "Verrow_Simulator"};
constexpr NativeRandom::Options kDirectOnObjects{kShareEveryOnObjects, "Verrow_Simulator"};

bool simulate(const PlayAmounts<double>& a) {
    Fibonacci<double> fib;
    Play<double> p{a.initial_balance};
    LateBoundRandom late;
    if (run_play(a, fib, p, late, kLateBoundSpins)) return reached_goal(a, p);
    Steps steps;
    if (tables_for(a, steps)) {
        bool portable = portable_draws_requested();
        if (py::Ref instance = NativeRandom::untouched_instance()) {
            bool ended = with_native_random(instance, kDirectOnSteps, [&](NativeRandom& native) {
                HitStream hits(native, portable);
                TablePlay tp{p.balance, static_cast<uint32_t>(p.index)};
                bool done = run_steps(steps, tp, hits);
                hits.settle();
                p = {tp.balance, tp.index};
                return done;
            });
            if (ended) return reached_goal(a, p);
        }
    }
    run_play(a, fib, p, late, -1);
    return reached_goal(a, p);
}

bool simulate(const Amounts& amounts, const PlayAmounts<ObjectNumber>& a) {
    Fibonacci<ObjectNumber> fib;
    Play<ObjectNumber> p{a.initial_balance};
    LateBoundRandom late;
    if (!run_play(a, fib, p, late, kLateBoundSpins)) {
        if (py::Ref instance = native_instance_for(amounts)) {
            with_native_random(instance, kDirectOnObjects,
                               [&](NativeRandom& native) { return run_play(a, fib, p, native, -1); });
        } else {
            run_play(a, fib, p, late, -1);
        }
    }
    return reached_goal(a, p);
}

}  // namespace

void check_base_unit(PyObject* base_unit) {
    py::Ref zero = py::integer(0);
    if (!py::compare(base_unit, zero.get(), Py_GT)) py::raise(PyExc_ValueError, "base_unit must be greater than 0");
}

py::Ref verrow_simulator(const Amounts& a) {
    check_base_unit(a.base_unit);
    PlayAmounts<double> native;
    bool yes = native_amounts(a, native) ? simulate(native) : simulate(a, object_amounts(a));
    return py::str(yes ? "yes" : "no");
}
}  // namespace verrow
