// The simulated play, written once as a template over
//   * the number type: double when every amount is an exact float or a small
//     int (so that double arithmetic gives the interpreter's results bit for
//     bit), else ObjectNumber, the interpreter's own arithmetic on objects;
//   * the random source: NativeRandom (MT19937 on the transferred state) or
//     LateBoundRandom (the module's random.randint at every spin).
// The order of the arithmetic is the interpreter's: the stake test computes
// (13 * base_unit) * F, the stake (F * base_unit) * 13, the credit
// round((36 * F) * base_unit, 2); only the credit is rounded.
//
// On doubles with native draws the play runs on tables instead (run_steps):
// everything that depends only on the multiplier's index is computed once per
// call, and the draws come a block at a time as hit flags (HitStream).
//
// Shared by the direct call (simulator.cpp) and the count of Verrow_Percentage
// (play_count.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "money.hpp"
#include "random_source.hpp"
#include "simulator.hpp"
#include "untouched.hpp"

#if defined(_MSC_VER)
#define VERROW_NOINLINE __declspec(noinline)
#else
#define VERROW_NOINLINE [[gnu::noinline]]
#endif

namespace verrow::play_model {

// --- Number types ------------------------------------------------------------------
class ObjectNumber {
public:
    explicit ObjectNumber(py::Ref v) : v_(std::move(v)) {}
    static ObjectNumber whole(long long n) { return ObjectNumber(py::integer(n)); }
    PyObject* get() const { return v_.get(); }

    friend ObjectNumber operator+(const ObjectNumber& a, const ObjectNumber& b) {
        return ObjectNumber(py::add(a.get(), b.get()));
    }
    friend ObjectNumber operator-(const ObjectNumber& a, const ObjectNumber& b) {
        return ObjectNumber(py::sub(a.get(), b.get()));
    }
    friend ObjectNumber operator*(const ObjectNumber& a, const ObjectNumber& b) {
        return ObjectNumber(py::mul(a.get(), b.get()));
    }
    friend bool operator>=(const ObjectNumber& a, const ObjectNumber& b) {
        return py::compare(a.get(), b.get(), Py_GE);
    }
    friend bool operator<(const ObjectNumber& a, const ObjectNumber& b) { return py::compare(a.get(), b.get(), Py_LT); }

private:
    py::Ref v_;
};

inline ObjectNumber money(const ObjectNumber& x) { return ObjectNumber(round_money(x.get())); }
inline double money(double x) { return round2(x); }

template <class Num>
Num whole(long long n);
template <>
inline double whole<double>(long long n) {
    return static_cast<double>(n);
}
template <>
inline ObjectNumber whole<ObjectNumber>(long long n) {
    return ObjectNumber::whole(n);
}

// The multipliers: element k is the (k+1)-th Fibonacci number.  A hit starts the
// list afresh as [1, 1]; the elements beyond are the same numbers again, so the
// list built so far is kept and reused.
template <class Num>
class Fibonacci {
public:
    Fibonacci() : f_{whole<Num>(1), whole<Num>(1)} {}
    const Num& operator[](size_t k) {
        while (f_.size() <= k) f_.push_back(f_[f_.size() - 1] + f_[f_.size() - 2]);
        return f_[k];
    }

private:
    std::vector<Num> f_;
};

// --- Draws ----------------------------------------------------------------------------
inline bool is_hit(long r) { return 1 <= r && r <= 13; }
inline bool is_hit(const py::Ref& r) {
    py::Ref one = py::integer(1), thirteen = py::integer(13);
    return py::compare(one.get(), r.get(), Py_LE) && py::compare(r.get(), thirteen.get(), Py_LE);
}
inline bool is_hit(const Draw& d) { return d.object ? is_hit(d.object) : is_hit(d.number); }

// --- The play --------------------------------------------------------------------------
template <class Num>
struct PlayAmounts {
    Num base_unit, initial_balance, goal, max_loss;
};

template <class Num>
struct Play {
    Num balance;
    size_t index = 0;  // bet_sequence_index
};

// Plays spins until the play ends (true) or `max_spins` spins were played (false).
// The count is checked before the spin's stop tests, so that a play handed on at
// that point runs each of its stop tests once (on objects they may run code that draws).
template <class Num, class Random>
bool run_play(const PlayAmounts<Num>& a, Fibonacci<Num>& fib, Play<Num>& p, Random& random, long long max_spins) {
    const Num thirteen = whole<Num>(13), thirty_six = whole<Num>(36);
    for (long long spins = 0;; ++spins) {
        if (spins == max_spins) return false;
        const Num& f = fib[p.index];
        // One statement per operation on Num, in the interpreter's order: the operands
        // of a C++ expression are evaluated in an unspecified order.
        const Num loss_floor = a.initial_balance - a.max_loss;
        const Num units = thirteen * a.base_unit;
        const Num next_stake = units * f;
        const Num limit = loss_floor + next_stake;
        if (!(p.balance >= limit)) return true;
        const Num target = a.initial_balance + a.goal;
        if (!(p.balance < target)) return true;
        const Num per_number = f * a.base_unit;
        const Num bet_amount = per_number * thirteen;
        auto result = random.draw();
        p.balance = p.balance - bet_amount;
        if (is_hit(result)) {
            const Num multiple = thirty_six * f;
            const Num returned = multiple * a.base_unit;
            const Num credit = money(returned);
            p.balance = p.balance + credit;
            p.index = 0;
        } else {
            p.index += 1;
        }
    }
}

template <class Num>
bool reached_goal(const PlayAmounts<Num>& a, const Play<Num>& p) {
    const Num target = a.initial_balance + a.goal;
    return p.balance >= target;
}

// --- The play on tables --------------------------------------------------------------
// What a spin at multiplier index k needs, in the interpreter's order of operations:
// the stake test's bound (initial_balance - max_loss) + ((13 * base_unit) * F),
// the stake (F * base_unit) * 13 and what the draw adds: -0.0 for a miss (x + -0.0
// is x for every x, negative zero included) or round((36 * F) * base_unit, 2).
struct Step {
    double limit;
    double stake;
    double gain[2];  // [miss, hit]
};

struct Steps {
    std::vector<Step> steps;
    double target;
};

// The steps up to the first index at which no balance passes both tests, where
// every play ends; false when that index is not reached while the multipliers
// stay exact in a double (the play on Fibonacci<double> takes over then).
inline bool build_steps(const PlayAmounts<double>& a, Steps& out) {
    constexpr double kExactLimit = 9007199254740992.0;  // 2**53
    const double floor = a.initial_balance - a.max_loss;
    out.target = a.initial_balance + a.goal;
    out.steps.clear();
    double f = 1.0, next = 1.0;
    while (f < kExactLimit) {
        Step s{floor + ((13.0 * a.base_unit) * f), (f * a.base_unit) * 13.0, {-0.0, money((36.0 * f) * a.base_unit)}};
        out.steps.push_back(s);
        if (!(s.limit < out.target)) return true;
        double sum = f + next;
        f = next;
        next = sum;
    }
    return false;
}

struct TablePlay {
    double balance;
    uint32_t index;
};

// Plays spins while flags last: true when the play ended, false when it needs a
// draw beyond `end` (`p` then at the top of that spin).  No call here, so that
// the balance stays in a register (kept out of line: inlined into a loop that
// does call, the balance would live on the stack).
VERROW_NOINLINE inline bool play_on_flags(const Steps& t, TablePlay& p, const uint8_t*& cur_ref, const uint8_t* end) {
    const Step* steps = t.steps.data();
    const double target = t.target;
    double balance = p.balance;
    uint32_t index = p.index;
    const uint8_t* cur = cur_ref;
    bool plays;
    for (;;) {
        plays = balance >= steps[index].limit && balance < target;
        if (!plays || cur == end) break;
        const uint32_t hit = *cur++;
        const Step& s = steps[index];
        balance = balance - s.stake;
        balance = balance + s.gain[hit];
        index = (index + 1) & (hit - 1U);  // a hit starts the multipliers afresh
    }
    cur_ref = cur;
    p = {balance, index};
    return !plays;
}

// Plays spins until the play ends (true), or until the draws must go through the
// interpreter (false), with `p` then at the top of the spin that has yet to draw.
inline bool run_steps(const Steps& t, TablePlay& p, HitStream& hits) {
    while (!play_on_flags(t, p, hits.cur, hits.end))
        if (!hits.refill()) return false;
    return true;
}

// --- Choosing the number type --------------------------------------------------------
// Ints this small keep every sum, difference and product of the play exact in a double.
constexpr double kExactIntLimit = 140737488355328.0;  // 2**47

inline bool exact_as_double(PyObject* v, double& out) {
    if (PyFloat_CheckExact(v)) {
        out = PyFloat_AS_DOUBLE(v);
        return std::isfinite(out);
    }
    if (PyLong_CheckExact(v) || PyBool_Check(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        out = static_cast<double>(n);
        return std::fabs(out) < kExactIntLimit;
    }
    return false;
}

// Doubles reproduce the interpreter only while the multipliers F stay exact in a
// double, as the interpreter's ints are.  A stake test passes only while
// 13 * base_unit * F is within the balance's distance from the loss floor, and
// that distance is bounded by the sizes of the amounts; bounding their sum
// against 13 * base_unit * 2**45 keeps every F, and 36 * F, far below 2**53.
inline bool native_amounts(const Amounts& a, PlayAmounts<double>& out) {
    if (!exact_as_double(a.base_unit, out.base_unit) || !exact_as_double(a.initial_balance, out.initial_balance) ||
        !exact_as_double(a.goal, out.goal) || !exact_as_double(a.max_loss, out.max_loss))
        return false;
    constexpr double kMultiplierLimit = 35184372088832.0;  // 2**45
    double size = std::fabs(out.initial_balance) + std::fabs(out.goal) + std::fabs(out.max_loss);
    return out.base_unit > 0 && size <= 13.0 * out.base_unit * kMultiplierLimit;
}

inline PlayAmounts<ObjectNumber> object_amounts(const Amounts& a) {
    auto num = [](PyObject* v) { return ObjectNumber(py::Ref::borrow(v)); };
    return {num(a.base_unit), num(a.initial_balance), num(a.goal), num(a.max_loss)};
}

// Interpreter numbers whose arithmetic runs no interpreter code (ints and floats),
// so that nothing else can draw from the generator while a play holds its state
// between two shares.  Other types (Decimal, Fraction, ...) draw through the
// interpreter at every spin.
inline bool arithmetic_runs_no_code(const Amounts& a) {
    for (PyObject* v : {a.base_unit, a.initial_balance, a.goal, a.max_loss})
        if (!PyFloat_CheckExact(v) && !PyLong_CheckExact(v) && !PyBool_Check(v)) return false;
    return true;
}

// The generator to draw from natively on interpreter numbers, or an empty Ref.
inline py::Ref native_instance_for(const Amounts& a) {
    return arithmetic_runs_no_code(a) ? NativeRandom::untouched_instance() : py::Ref();
}

// Draws between two shares of the generator: a few milliseconds of work.
constexpr unsigned long long kShareEveryOnSteps = 1ULL << 20;
constexpr unsigned long long kShareEveryOnObjects = 1ULL << 12;

// The draws of a direct call go through the interpreter until the play proves
// long enough to pay for one state transfer.
constexpr long long kLateBoundSpins = 48;

// The tables hold the credits as the builtin round gives them: built only while
// `round` is the builtin (otherwise every credit calls what it names).
inline bool tables_for(const PlayAmounts<double>& a, Steps& steps) {
    return untouched::round_is_builtin() && build_steps(a, steps);
}

}  // namespace verrow::play_model
