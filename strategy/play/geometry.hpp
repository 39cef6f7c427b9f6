// The table's geometry: which dozen and which column a result lies in.
//
// A category is 1, 2 or 3 for the first, second or third dozen or column, and 0 for
// none: the zero, the marker -1 of a result that could not be read, or any value that
// is no table number.  Dozens are 1-12, 13-24 and 25-36; columns follow the remainder
// of the number divided by 3 (remainder 0 is the third column).
#pragma once

namespace verrow {

inline int dozen_of(long long n) {
    if (1 <= n && n <= 12) return 1;
    if (13 <= n && n <= 24) return 2;
    if (25 <= n && n <= 36) return 3;
    return 0;
}

inline int column_of(long long n) {
    if (n < 1 || n > 36) return 0;
    int rem = static_cast<int>(n % 3);
    return rem == 0 ? 3 : rem;
}

inline int category_of(long long n, bool dozens) { return dozens ? dozen_of(n) : column_of(n); }

}  // namespace verrow
