// Money rounding: the interpreter's round(x, 2).
//
// round(x, 2) rounds the exact binary value of a float to the nearest multiple
// of 0.01, an exact tie going to the even last digit, and returns the double
// nearest to that decimal; an int comes back unchanged.  round_money() calls the
// interpreter's own round on objects; round2() is the same rule on doubles
// without leaving C++, for the simulator's hot loop.
#pragma once

#include <cmath>

#include "pyref.hpp"

namespace verrow {

inline py::Ref round_money(PyObject* x) {
    py::Ref round_fn = py::builtin("round");
    py::Ref two = py::integer(2);
    return py::call(round_fn, x, two);
}

// Beyond this magnitude x * 100 no longer has a quarter-unit resolution and the
// exact method below does not apply; such values go through the interpreter.
inline constexpr double kNativeRoundLimit = 17592186044416.0;  // 2**44

// round(x, 2) for |x| < 2**44 (and for NaN and infinities, which stay as they are).
inline double round2_native(double x) {
    if (!std::isfinite(x)) return x;
    // p + e is exactly x * 100: p the rounded product, e its rounding error.
    double p = x * 100.0;
    double e = std::fma(x, 100.0, -p);
    double r = std::nearbyint(p);  // ties to even, the default rounding mode
    double d = p - r;              // exact: |d| <= 0.5 and r is next to p
    // |d| < 0.5 leaves |d + e| < 0.5, since |e| is at most half an ulp of p and
    // d is a multiple of that ulp.  At a tie of p itself, e decides.
    if (d == 0.5 && e > 0) r += 1.0;
    if (d == -0.5 && e < 0) r -= 1.0;
    double result = r / 100.0;  // correctly rounded: the double nearest to r/100
    if (result == 0.0) result = std::copysign(0.0, x);
    return result;
}

// round(x, 2) on a double: native where exact, else the interpreter's round.
inline double round2(double x) {
    if (std::fabs(x) < kNativeRoundLimit || !std::isfinite(x)) return round2_native(x);
    py::Ref f = py::real(x);
    py::Ref r = round_money(f.get());
    double v = PyFloat_AsDouble(r.get());
    if (v == -1.0) py::check_error();
    return v;
}

}  // namespace verrow
