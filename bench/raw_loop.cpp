// The limit for the estimate: the same 10000 plays as a bare C++ loop with
// std::mt19937 and doubles, no interpreter at all.
// usage: raw_loop base_unit initial_balance goal max_loss repetitions seed
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const double bu = std::atof(argv[1]), ib = std::atof(argv[2]), goal = std::atof(argv[3]), ml = std::atof(argv[4]);
    const long reps = std::atol(argv[5]);
    std::mt19937 mt(static_cast<unsigned>(std::atol(argv[6])));
    double fib[90] = {1, 1};
    for (int k = 2; k < 90; ++k) fib[k] = fib[k - 1] + fib[k - 2];
    auto t0 = std::chrono::steady_clock::now();
    long wins = 0, spins = 0;
    for (long r = 0; r < reps; ++r) {
        double balance = ib;
        int idx = 0;
        while (balance >= (ib - ml) + ((13 * bu) * fib[idx]) && balance < ib + goal) {
            double f = fib[idx];
            unsigned result;
            do result = mt() >> 26; while (result >= 37);
            ++spins;
            balance -= (f * bu) * 13;
            if (result >= 1 && result <= 13) {
                double x = (36 * f) * bu;
                balance += std::nearbyint(x * 100) / 100;  // not exact at ties: fine for timing
                idx = 0;
            } else {
                ++idx;
            }
        }
        wins += balance >= ib + goal;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.9f %ld %ld\n", secs, spins, wins);
    return 0;
}
