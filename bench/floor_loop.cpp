// The floor for the native estimate: the same plays as a bare C++ loop with no
// interpreter at all.  MT19937 regenerated a block at a time and tempered over
// the block, the accepted draws kept as hit flags without branches, the play on
// per-index tables (stake test bound, stake, credit) with the hit taken without
// a branch.  Also times generating and tempering the same number of words alone.
//
// usage: floor_loop base_unit initial_balance goal max_loss repetitions < state
//   state: the generator's 624 words and its index, as 625 native 32-bit words
// prints: play_seconds spins wins final_index words words_seconds
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "money_native.hpp"
#include "mt_block.hpp"
#include "mt_word.hpp"

namespace {

constexpr int N = 624, M = 397;

struct Generator {
    uint32_t mt[N];
    int index;
};

// The portable twist, word by word (the block code's own is in mt_block.cpp).
void twist(uint32_t* mt) {
    using verrow::mt_word::mix;
    int k = 0;
    for (; k < N - M; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + M]);
    for (; k < N - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + M - N]);
    mt[N - 1] = mix(mt[N - 1], mt[0], mt[M - 1]);
}

using verrow::mt_word::temper;

struct Step {
    double limit, stake, gain[2];
};

// Spins while flags last: true when the play ended.  Out of line, so that the
// balance stays in a register.
[[gnu::noinline]] bool play_on(const Step* steps, double target, double& balance_ref, uint32_t& index_ref,
                               const uint8_t*& cur_ref, const uint8_t* end) {
    double balance = balance_ref;
    uint32_t index = index_ref;
    const uint8_t* cur = cur_ref;
    bool plays;
    while ((plays = balance >= steps[index].limit && balance < target) && cur != end) {
        uint32_t hit = *cur++;
        balance = balance - steps[index].stake;
        balance = balance + steps[index].gain[hit];
        index = (index + 1) & (hit - 1U);
    }
    balance_ref = balance;
    index_ref = index;
    cur_ref = cur;
    return !plays;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const double bu = std::atof(argv[1]), ib = std::atof(argv[2]), goal = std::atof(argv[3]), ml = std::atof(argv[4]);
    const long reps = std::atol(argv[5]);
    Generator g;
    uint32_t raw[N + 1];
    if (std::fread(raw, sizeof(uint32_t), N + 1, stdin) != N + 1) return 3;
    for (int i = 0; i < N; ++i) g.mt[i] = raw[i];
    g.index = static_cast<int>(raw[N]);

    double t0 = now();
    std::vector<Step> steps;
    const double floor = ib - ml, target = ib + goal;
    for (double f = 1, next = 1;; ) {
        Step s{floor + ((13 * bu) * f), (f * bu) * 13, {-0.0, verrow::round2_native((36 * f) * bu)}};
        steps.push_back(s);
        if (!(s.limit < target) || f > 9e15) break;
        double sum = f + next;
        f = next;
        next = sum;
    }
    uint8_t flags[verrow::mt_block::kFlagsCapacity];
    auto twist_block = verrow::mt_block::twist_portable;
    auto flags_block = verrow::mt_block::hit_flags_portable;
#ifdef VERROW_AVX2_UNIT
    if (verrow::mt_block::avx2_available()) {
        twist_block = verrow::mt_block::twist_avx2;
        flags_block = verrow::mt_block::hit_flags_avx2;
    }
#endif
    int from = 0;
    const uint8_t* cur = flags;
    const uint8_t* end = flags;
    long wins = 0, spins = 0, words = 0;
    for (long r = 0; r < reps; ++r) {
        double balance = ib;
        uint32_t index = 0;
        for (;;) {
            const uint8_t* before = cur;
            bool ended = play_on(steps.data(), target, balance, index, cur, end);
            spins += cur - before;
            if (ended) break;
            int count;
            do {
                if (g.index >= N) {
                    twist_block(g.mt);
                    g.index = 0;
                }
                from = g.index;
                count = flags_block(g.mt, from, flags);
                g.index = N;
            } while (count == 0);
            cur = flags;
            end = flags + count;
        }
        wins += balance >= target;
    }
    // the index just after the last draw used
    int index = g.index;
    if (cur != flags) index = verrow::mt_block::index_after(g.mt, from, static_cast<int>(cur - flags));
    double t_play = now() - t0;

    // the words of those draws, generated and tempered alone
    {
        Generator h;
        for (int i = 0; i < N; ++i) h.mt[i] = raw[i];
        h.index = static_cast<int>(raw[N]);
        // words used by the plays: the draws' words up to the final position
        long used = 0;
        {
            Generator c = h;
            for (long k = 0; k < spins;) {
                if (c.index >= N) {
                    twist(c.mt);
                    c.index = 0;
                }
                ++used;
                k += (temper(c.mt[c.index++]) >> 26) < 37U;
            }
        }
        words = used;
        double t1 = now();
        uint32_t sink = 0;
        for (long done = 0; done < used;) {
            if (h.index >= N) {
                twist_block(h.mt);
                h.index = 0;
            }
            int count = flags_block(h.mt, h.index, flags);
            sink += flags[count / 2];
            done += N - h.index;
            h.index = N;
        }
        double t_words = now() - t1;
        std::printf("%.9f %ld %ld %d %ld %.9f %u\n", t_play, spins, wins, index, words, t_words, sink & 1U);
    }
    return 0;
}
