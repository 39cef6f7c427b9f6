// The simulated wheel: 37 equally likely results, counter-based and so reproducible.
//
// Play k of a run with seed s draws from its own SplitMix64 stream: the stream starts
// at mix64(mix64(s) + k) (mod 2**64) and its i-th word (i = 1, 2, ...) is
// mix64(start + i * 0x9E3779B97F4A7C15), mix64 being SplitMix64's finaliser.  Each
// 64-bit word gives two 32-bit draws, its low half first; a draw w becomes the result
// (w * 37) >> 32 unless the low 32 bits of w * 37 are below 2**32 mod 37 (= 7), in
// which case it is dropped and the next draw taken (Lemire's method: every result
// exactly 1/37).  So the results of play k depend only on s and k, whatever thread
// plays it and whatever else runs.
#pragma once

#include <cstdint>

namespace verrow::simulation {

inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

inline std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

class Wheel {
public:
    Wheel(std::uint64_t seed, std::uint64_t play) : state_(mix64(mix64(seed) + play)) {}

    // The next result, 0 to 36.
    int spin() {
        for (;;) {
            std::uint64_t m = static_cast<std::uint64_t>(next32()) * 37U;
            if (static_cast<std::uint32_t>(m) >= kReject) return static_cast<int>(m >> 32);
        }
    }

private:
    static constexpr std::uint32_t kReject = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % 37U);

    std::uint32_t next32() {
        if (high_left_) {
            high_left_ = false;
            return static_cast<std::uint32_t>(word_ >> 32);
        }
        state_ += kGolden;
        word_ = mix64(state_);
        high_left_ = true;
        return static_cast<std::uint32_t>(word_);
    }

    std::uint64_t state_;
    std::uint64_t word_ = 0;
    bool high_left_ = false;
};

}  // namespace verrow::simulation
