// MT19937 a block at a time, for the simulator's native draws.
//
// The interpreter's generator twists its 624 words when the last one is used and
// tempers one word per 32-bit output; randint(0, 36) shifts the output right by
// 26 and draws again while that is 37 or more.  Here the twist regenerates the
// whole block at once and the tempering and that acceptance test run over the
// rest of the block in one pass, writing one flag per accepted draw: 1 when the
// number is a hit of the simulator (1 to 13), else 0.  The draws are the same,
// word for word, as the interpreter's.
//
// Free of the C API.  The AVX2 variants live in their own unit, built for AVX2
// and only called after the run-time check.
#pragma once

#include <cstdint>

namespace verrow::mt_block {

inline constexpr int kWords = 624;
// Room for the flags of one block: the vector code stores 8 bytes at a time.
inline constexpr int kFlagsCapacity = kWords + 16;

using TwistFn = void (*)(uint32_t* mt);
// Flags for the words mt[from] .. mt[kWords - 1]; returns their number.
using FlagsFn = int (*)(const uint32_t* mt, int from, uint8_t* flags);

void twist_portable(uint32_t* mt);
int hit_flags_portable(const uint32_t* mt, int from, uint8_t* flags);

// The position just after the word of the `count`-th accepted draw (count >= 1)
// from mt[from] on: the generator's index once that draw is made.
int index_after(const uint32_t* mt, int from, int count);

// True when this CPU and its operating system run AVX2 code.
bool avx2_available();

#ifdef VERROW_AVX2_UNIT
void twist_avx2(uint32_t* mt);
int hit_flags_avx2(const uint32_t* mt, int from, uint8_t* flags);
#endif

}  // namespace verrow::mt_block
