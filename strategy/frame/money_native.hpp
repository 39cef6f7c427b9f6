// The interpreter's round(x, 2) on doubles, without the interpreter.
//
// Kept free of the C API so that it can be checked bit for bit against the
// interpreter's round by a small stand-alone program.
#pragma once

#include <cmath>

namespace verrow {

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

}  // namespace verrow
