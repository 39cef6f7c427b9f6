// One word of MT19937 in portable code: the twist's mix of three words and the
// tempering of one output, for the per-draw generator and the portable block code.
//
// The AVX2 unit must not include this header: an inline function compiled there
// for AVX2 could be the copy that the linker keeps for every unit.
#pragma once

#include <cstdint>

namespace verrow::mt_word {

inline constexpr int kShift = 397;
inline constexpr uint32_t kUpper = 0x80000000U, kLower = 0x7fffffffU, kMatrix = 0x9908b0dfU;

// The new word at k from mt[k] (a), mt[k + 1] (b) and mt[k + 397] (far), without a branch.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t far) {
    uint32_t y = (a & kUpper) | (b & kLower);
    return far ^ (y >> 1) ^ (kMatrix & (0U - (y & 1U)));
}

inline uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

}  // namespace verrow::mt_word
