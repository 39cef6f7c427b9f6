// Reads doubles from stdin (raw, native byte order) and writes round2_native of
// each to stdout, for comparison with the interpreter's round(x, 2).
#include <cstdio>
#include <vector>

#include "money_native.hpp"

int main() {
    std::vector<double> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), sizeof(double), buf.size(), stdin)) > 0) {
        for (size_t i = 0; i < n; ++i) buf[i] = verrow::round2_native(buf[i]);
        std::fwrite(buf.data(), sizeof(double), n, stdout);
    }
    return 0;
}
