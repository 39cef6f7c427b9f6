// The portable block generator, the index recovery and the CPU check.
#include "mt_block.hpp"
#include "mt_word.hpp"

#ifdef VERROW_AVX2_UNIT
#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace verrow::mt_block {
using mt_word::kShift;
using mt_word::mix;
using mt_word::temper;

void twist_portable(uint32_t* mt) {
    int k = 0;
    // These first 227 words mix in words 397 ahead, which this pass has not rewritten yet, so the
    // loops must run upwards.
    for (; k < kWords - kShift; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kShift]);
    // From k = 227 the far word wraps to mt[k - 227], starting at mt[0], which already holds its
    // new value as the recurrence requires.
    for (; k < kWords - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kShift - kWords]);
    mt[kWords - 1] = mix(mt[kWords - 1], mt[0], mt[kShift - 1]);
}

int hit_flags_portable(const uint32_t* mt, int from, uint8_t* flags) {
    int n = 0;
    for (int i = from; i < kWords; ++i) {
        uint32_t number = temper(mt[i]) >> 26;
        // For 0 the unsigned subtraction wraps to a huge value, so one comparison covers 1 to 13:
        // 13 gives 12 and passes, 14 gives 13 and fails.
        flags[n] = static_cast<uint8_t>(number - 1U < 13U);  // written always, kept when accepted
        n += number < 37U ? 1 : 0;
    }
    return n;
}

// Nothing stops the scan at kWords, so `count` must not exceed what the flag pass returned for the
// same `from`; a count of 0 returns `from`.
int index_after(const uint32_t* mt, int from, int count) {
    int i = from;
    for (; count > 0; ++i) count -= (temper(mt[i]) >> 26) < 37U ? 1 : 0;
    return i;
}

#ifdef VERROW_AVX2_UNIT
namespace {

void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(r[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

unsigned long long xcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
    // clang-cl's _xgetbv needs the xsave target feature; it takes the inline assembly instead
    return _xgetbv(0);
#else
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

bool detect_avx2() {
    unsigned r[4];
    cpuid(0, 0, r);
    if (r[0] < 7) return false;
    cpuid(1, 0, r);
    constexpr unsigned kOsxsave = 1U << 27, kAvx = 1U << 28;
    // This test must precede xcr0(), because xgetbv faults unless the system has enabled OSXSAVE.
    if ((r[2] & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    if ((xcr0() & 0x6) != 0x6) return false;  // the system saves the SSE and AVX registers
    cpuid(7, 0, r);
    return (r[1] & (1U << 5)) != 0;
}

}  // namespace

bool avx2_available() {
    // Detection runs once, on the first call, and later calls reuse the answer.
    static const bool available = detect_avx2();
    return available;
}
#else
bool avx2_available() { return false; }
#endif

}  // namespace verrow::mt_block
