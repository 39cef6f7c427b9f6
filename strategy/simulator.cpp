// The play simulator, written once as a template over
//   * the number type: double when every amount is an exact float or a small
//     int (so that double arithmetic gives the interpreter's results bit for
//     bit), else ObjectNumber, the interpreter's own arithmetic on objects;
//   * the random source: NativeRandom (MT19937 on the transferred state) or
//     LateBoundRandom (the module's random.randint at every spin).
// The order of the arithmetic is the interpreter's: the stake test computes
// (13 * base_unit) * F, the stake (F * base_unit) * 13, the credit
// round((36 * F) * base_unit, 2); only the credit is rounded.
#include "simulator.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "money.hpp"
#include "names.hpp"
#include "random_source.hpp"

namespace verrow {
namespace {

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
    friend bool operator>=(const ObjectNumber& a, const ObjectNumber& b) { return py::compare(a.get(), b.get(), Py_GE); }
    friend bool operator<(const ObjectNumber& a, const ObjectNumber& b) { return py::compare(a.get(), b.get(), Py_LT); }

private:
    py::Ref v_;
};

inline ObjectNumber money(const ObjectNumber& x) { return ObjectNumber(round_money(x.get())); }
inline double money(double x) { return round2(x); }

template <class Num>
Num whole(long long n);
template <>
double whole<double>(long long n) { return static_cast<double>(n); }
template <>
ObjectNumber whole<ObjectNumber>(long long n) { return ObjectNumber::whole(n); }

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
template <class Num, class Random>
bool run_play(const PlayAmounts<Num>& a, Fibonacci<Num>& fib, Play<Num>& p, Random& random, long long max_spins) {
    const Num thirteen = whole<Num>(13), thirty_six = whole<Num>(36);
    for (long long spins = 0;; ++spins) {
        const Num& f = fib[p.index];
        if (!(p.balance >= (a.initial_balance - a.max_loss) + ((thirteen * a.base_unit) * f))) return true;
        if (!(p.balance < a.initial_balance + a.goal)) return true;
        if (spins == max_spins) return false;
        Num bet_amount = (f * a.base_unit) * thirteen;
        auto result = random.draw();
        p.balance = p.balance - bet_amount;
        if (is_hit(result)) {
            p.balance = p.balance + money((thirty_six * f) * a.base_unit);
            p.index = 0;
        } else {
            p.index += 1;
        }
    }
}

template <class Num>
bool reached_goal(const PlayAmounts<Num>& a, const Play<Num>& p) {
    return p.balance >= a.initial_balance + a.goal;
}

// --- Choosing the number type --------------------------------------------------------
// Ints this small keep every sum, difference and product of the play exact in a double.
constexpr double kExactIntLimit = 140737488355328.0;  // 2**47

bool exact_as_double(PyObject* v, double& out) {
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
bool native_amounts(const Amounts& a, PlayAmounts<double>& out) {
    if (!exact_as_double(a.base_unit, out.base_unit) || !exact_as_double(a.initial_balance, out.initial_balance) ||
        !exact_as_double(a.goal, out.goal) || !exact_as_double(a.max_loss, out.max_loss))
        return false;
    constexpr double kMultiplierLimit = 35184372088832.0;  // 2**45
    double size = std::fabs(out.initial_balance) + std::fabs(out.goal) + std::fabs(out.max_loss);
    return out.base_unit > 0 && size <= 13.0 * out.base_unit * kMultiplierLimit;
}

PlayAmounts<ObjectNumber> object_amounts(const Amounts& a) {
    auto num = [](PyObject* v) { return ObjectNumber(py::Ref::borrow(v)); };
    return {num(a.base_unit), num(a.initial_balance), num(a.goal), num(a.max_loss)};
}

// The draws of a direct call go through the interpreter until the play proves
// long enough to pay for one state transfer.
constexpr long long kLateBoundSpins = 48;

template <class Num>
bool simulate(const PlayAmounts<Num>& a) {
    Fibonacci<Num> fib;
    Play<Num> p{a.initial_balance};
    LateBoundRandom late;
    if (!run_play(a, fib, p, late, kLateBoundSpins)) {
        if (py::Ref instance = NativeRandom::untouched_instance()) {
            with_native_random(instance, [&](NativeRandom& native) { return run_play(a, fib, p, native, -1); });
        } else {
            run_play(a, fib, p, late, -1);
        }
    }
    return reached_goal(a, p);
}

template <class Num, class Random>
long long count_plays(const PlayAmounts<Num>& a, long long repetitions, Random& random) {
    Fibonacci<Num> fib;
    long long wins = 0;
    for (long long k = 0; k < repetitions; ++k) {
        Play<Num> p{a.initial_balance};
        run_play(a, fib, p, random, -1);
        wins += reached_goal(a, p) ? 1 : 0;
    }
    return wins;
}

template <class Num>
long long count_with_best_random(const PlayAmounts<Num>& a, long long repetitions) {
    if (py::Ref instance = NativeRandom::untouched_instance())
        return with_native_random(instance, [&](NativeRandom& native) { return count_plays(a, repetitions, native); });
    LateBoundRandom late;
    return count_plays(a, repetitions, late);
}

}  // namespace

void check_base_unit(PyObject* base_unit) {
    py::Ref zero = py::integer(0);
    if (!py::compare(base_unit, zero.get(), Py_GT)) py::raise(PyExc_ValueError, "base_unit must be greater than 0");
}

py::Ref verrow_simulator(const Amounts& a) {
    check_base_unit(a.base_unit);
    PlayAmounts<double> native;
    bool yes = native_amounts(a, native) ? simulate(native) : simulate(object_amounts(a));
    return py::str(yes ? "yes" : "no");
}

long long count_reaching_goal(const Amounts& a, long long repetitions) {
    check_base_unit(a.base_unit);
    PlayAmounts<double> native;
    if (native_amounts(a, native)) return count_with_best_random(native, repetitions);
    return count_with_best_random(object_amounts(a), repetitions);
}


}  // namespace verrow
