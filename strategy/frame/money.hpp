// Money rounding: the interpreter's round(x, 2).
//
// round(x, 2) rounds the exact binary value of a float to the nearest multiple
// of 0.01, an exact tie going to the even last digit, and returns the double
// nearest to that decimal; an int comes back unchanged.  round_money() calls the
// interpreter's own round on objects; round2() is the same rule on doubles
// without leaving C++ while `round` is the builtin (else it calls what `round`
// names, as the interpreter would).
#pragma once

#include <cmath>

#include "money_native.hpp"
#include "pyref.hpp"
#include "untouched.hpp"

namespace verrow {

inline py::Ref round_money(PyObject* x) {
    py::Ref round_fn = py::builtin("round");
    py::Ref two = py::integer(2);
    return py::call(round_fn, x, two);
}

// round(x, 2) on a double: native where exact and `round` is the builtin, else the
// interpreter's round.
inline double round2(double x) {
    if ((std::fabs(x) < kNativeRoundLimit || !std::isfinite(x)) && untouched::round_is_builtin())
        return round2_native(x);
    py::Ref f = py::real(x);
    py::Ref r = round_money(f.get());
    double v = PyFloat_AsDouble(r.get());
    if (v == -1.0) py::check_error();
    return v;
}

}  // namespace verrow
