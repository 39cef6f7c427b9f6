// The floor for strategy_simulation: the same plays as one bare loop, written for the
// bench, with no template, no table object and no figures but the count of wins and
// of results read.  The same generator (strategy/simulation/wheel.hpp), the same rules:
// one side (mode 1, ftw on the dozens) or a dozen side and a column side (mode 2, ftw),
// waiting, resets, the stop tests on the doubles, money in whole cents.
//
// usage: strategy_loop mode wait reset initial_cents floor target table_max plays seed stake_cents...
//   floor, target: the loss floor and the target balance as the play forms them (doubles)
// prints: seconds results wins
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wheel.hpp"

namespace {

struct Side {
    bool staking;
    long long misses = 0, step = 0, losses = 0;
};

struct Rules {
    int mode;
    long long wait, reset, n;
    const long long* stakes;
    const double* values;
    long long initial;
    double floor, target, table_max;
};

inline int dozen(int r) { return r == 0 ? 0 : (r - 1) / 12 + 1; }
inline int column(int r) { return r == 0 ? 0 : (r - 1) % 3 + 1; }

inline void count(const Rules& u, Side& s, bool hit) {
    if (s.staking) return;
    s.misses = hit ? 0 : s.misses + 1;
    if (s.misses >= u.wait) s.staking = true, s.step = 0, s.losses = 0;
}

inline void settle(const Rules& u, Side& s, bool hit) {
    if (!hit) {
        s.step = s.step + 1 < u.n ? s.step + 1 : u.n - 1;
        if (u.reset == 0 || ++s.losses < u.reset) return;
    }
    s.step = 0, s.losses = 0;
    if (u.wait > 0) s.staking = false, s.misses = 0;
}

// One play: true when it reached the target; `results` grows by the results read.
bool play(const Rules& u, verrow::simulation::Wheel& wheel, long long& results) {
    long long balance = u.initial;
    Side d{u.wait == 0}, c{u.wait == 0};
    int last_d = 1, last_c = 1;
    for (;;) {
        long long sd = d.staking ? u.stakes[d.step] : 0, sc = u.mode == 2 && c.staking ? u.stakes[c.step] : 0;
        double vd = d.staking ? u.values[d.step] : 0.0, vc = u.mode == 2 && c.staking ? u.values[c.step] : 0.0;
        long long total = sd + sc;
        double bal = static_cast<double>(balance) / 100.0;
        double total_v = u.mode == 2 ? static_cast<double>(total) / 100.0 : vd;
        bool tested = u.mode == 2 ? total > 0 : d.staking;
        if (tested && (bal - total_v < u.floor || bal >= u.target)) break;
        if ((sd > 0 || u.mode == 1) && d.staking && vd > u.table_max) break;
        if (sc > 0 && vc > u.table_max) break;
        int sel_d = last_d, sel_c = last_c;
        bool placed_d = u.mode == 2 ? sd > 0 : d.staking, placed_c = sc > 0;
        if (placed_d || placed_c) balance -= total;
        int r = wheel.spin();
        ++results;
        if (r) last_d = dozen(r), last_c = column(r);
        bool hit_d = dozen(r) == sel_d, hit_c = column(r) == sel_c;
        count(u, d, hit_d);
        if (u.mode == 2) count(u, c, hit_c);
        if (placed_d) {
            if (hit_d) balance += 3 * sd;
            settle(u, d, hit_d);
        }
        if (placed_c) {
            if (hit_c) balance += 3 * sc;
            settle(u, c, hit_c);
        }
        bal = static_cast<double>(balance) / 100.0;
        if (bal < u.floor || bal >= u.target) break;
    }
    return static_cast<double>(balance) / 100.0 >= u.target;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 11) {
        std::fprintf(stderr, "usage: strategy_loop mode wait reset initial floor target table_max plays seed stake...\n");
        return 2;
    }
    Rules u{};
    u.mode = std::atoi(argv[1]);
    u.wait = std::atoll(argv[2]);
    u.reset = std::atoll(argv[3]);
    long long initial = std::atoll(argv[4]);
    u.floor = std::strtod(argv[5], nullptr);
    u.target = std::strtod(argv[6], nullptr);
    u.table_max = std::strtod(argv[7], nullptr);
    long long plays = std::atoll(argv[8]);
    std::uint64_t seed = std::strtoull(argv[9], nullptr, 10);
    std::vector<long long> stakes;
    std::vector<double> values;
    for (int i = 10; i < argc; ++i) {
        stakes.push_back(std::atoll(argv[i]));
        values.push_back(static_cast<double>(stakes.back()) / 100.0);
    }
    u.n = static_cast<long long>(stakes.size());
    u.stakes = stakes.data();
    u.values = values.data();
    u.initial = initial;
    long long results = 0, wins = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long long k = 0; k < plays; ++k) {
        verrow::simulation::Wheel wheel(seed, static_cast<std::uint64_t>(k));
        wins += play(u, wheel, results) ? 1 : 0;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %lld %lld\n", seconds, results, wins);
    return 0;
}
