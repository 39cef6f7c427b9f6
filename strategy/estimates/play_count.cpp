// The count of Verrow_Percentage: up to 10000 plays of the staking model
// (play_model.hpp) with one state transfer of the shared generator.
#include "play_count.hpp"

#include "names.hpp"
#include "play_model.hpp"

namespace verrow {
namespace {

using namespace play_model;

constexpr NativeRandom::Options kCountOnSteps{kShareEveryOnSteps, "Verrow_Percentage", true};
constexpr NativeRandom::Options kCountOnObjects{kShareEveryOnObjects, "Verrow_Percentage", true};

// --- Counting plays for Verrow_Percentage ----------------------------------------------
// Verrow_Percentage looks up Verrow_Simulator at every repetition.  The name can
// change only while interpreter code runs: at every draw through randint, at a
// share of the generator.  A share ends the native run once the name is rebound
// (looked up while the interpreter holds the state); with the draws through the
// interpreter the name is looked up before every play, and the count stops while
// it names something else.
bool simulator_is_ours() {
    py::Ref simulator = global("Verrow_Simulator");
    return is_own_function(simulator.get(), "Verrow_Simulator");
}

class SimulatorWatch {
public:
    bool due(const LateBoundRandom&) { return true; }
    bool due(const NativeRandom& native) { return native.late(); }
};

// Each call of Verrow_Simulator refuses a base unit not above 0.  On doubles the
// test is the same at every play and runs no code, so it is made once, before the
// count; on objects it is made before every play, as the calls would make it.
void check_base_unit_of_play(const PlayAmounts<double>&) {}
void check_base_unit_of_play(const PlayAmounts<ObjectNumber>& a) { check_base_unit(a.base_unit.get()); }

// Plays on from `c` up to `repetitions` plays, or until Verrow_Simulator is rebound.
template <class Num, class Random>
PlayCount count_plays(const PlayAmounts<Num>& a, long long repetitions, Random& random, PlayCount c = {}) {
    Fibonacci<Num> fib;
    SimulatorWatch watch;
    for (; c.plays < repetitions; ++c.plays) {
        if (watch.due(random) && !simulator_is_ours()) break;
        check_base_unit_of_play(a);
        Play<Num> p{a.initial_balance};
        run_play(a, fib, p, random, -1);
        c.wins += reached_goal(a, p) ? 1 : 0;
    }
    return c;
}

PlayCount count_on_steps(const PlayAmounts<double>& a, const Steps& steps, NativeRandom& native, long long repetitions,
                         bool portable) {
    HitStream hits(native, portable);
    PlayCount c;
    for (; c.plays < repetitions; ++c.plays) {
        TablePlay tp{a.initial_balance, 0};
        if (!run_steps(steps, tp, hits)) {
            // the draws go through the interpreter from this spin on
            Fibonacci<double> fib;
            Play<double> p{tp.balance, tp.index};
            LateBoundRandom late;
            run_play(a, fib, p, late, -1);
            c.wins += reached_goal(a, p) ? 1 : 0;
            ++c.plays;
            return count_plays(a, repetitions, late, c);
        }
        c.wins += tp.balance >= steps.target ? 1 : 0;
    }
    hits.settle();
    return c;
}

PlayCount count_with_best_random(const PlayAmounts<double>& a, long long repetitions) {
    Steps steps;
    if (tables_for(a, steps)) {
        bool portable = portable_draws_requested();
        if (py::Ref instance = NativeRandom::untouched_instance())
            return with_native_random(instance, kCountOnSteps, [&](NativeRandom& native) {
                return count_on_steps(a, steps, native, repetitions, portable);
            });
    }
    LateBoundRandom late;
    return count_plays(a, repetitions, late);
}

PlayCount count_with_best_random(const Amounts& amounts, const PlayAmounts<ObjectNumber>& a, long long repetitions) {
    if (py::Ref instance = native_instance_for(amounts))
        return with_native_random(instance, kCountOnObjects,
                                  [&](NativeRandom& native) { return count_plays(a, repetitions, native); });
    LateBoundRandom late;
    return count_plays(a, repetitions, late);
}

}  // namespace

PlayCount count_reaching_goal(const Amounts& a, long long repetitions) {
    PlayAmounts<double> native;
    if (native_amounts(a, native)) {
        check_base_unit(a.base_unit);
        return count_with_best_random(native, repetitions);
    }
    return count_with_best_random(a, object_amounts(a), repetitions);
}
}  // namespace verrow
