// The block generator with AVX2, eight words at a time.
//
// Built with AVX2 code generation and called only when avx2_available() says so.
// It includes nothing but the intrinsics and its own declarations, so that no
// inline function of a shared header is compiled here for AVX2 and then picked
// by the linker for the portable code.
#include <immintrin.h>

#include "mt_block.hpp"

namespace verrow::mt_block {
namespace {

constexpr int kShift = 397;

// For each 8-bit mask of accepted lanes: the byte positions of those lanes in
// order (0x80 elsewhere, which the byte shuffle turns into zero) and their number.
struct Compress {
    uint8_t order[256][8];
    uint8_t count[256];
};

constexpr Compress make_compress() {
    Compress c{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (mask & (1 << lane)) c.order[mask][n++] = static_cast<uint8_t>(lane);
        c.count[mask] = static_cast<uint8_t>(n);
        for (int k = n; k < 8; ++k) c.order[mask][k] = 0x80;
    }
    return c;
}

constexpr Compress kCompress = make_compress();

inline __m256i mix8(__m256i a, __m256i b, __m256i far) {
    const __m256i upper = _mm256_set1_epi32(static_cast<int>(0x80000000U));
    const __m256i lower = _mm256_set1_epi32(0x7fffffff);
    const __m256i matrix = _mm256_set1_epi32(static_cast<int>(0x9908b0dfU));
    const __m256i one = _mm256_set1_epi32(1);
    __m256i y = _mm256_or_si256(_mm256_and_si256(a, upper), _mm256_and_si256(b, lower));
    __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, one));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), _mm256_and_si256(matrix, odd));
}

inline uint32_t mix1(uint32_t a, uint32_t b, uint32_t far) {
    uint32_t y = (a & 0x80000000U) | (b & 0x7fffffffU);
    return far ^ (y >> 1) ^ (0x9908b0dfU & (0U - (y & 1U)));
}

inline uint32_t temper1(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

inline __m256i load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

// Eight words at a time: the words read ahead (k + 1 .. k + 8, k + 397 ..) are
// still the old ones and those read behind (k - 227 ..) already the new ones,
// exactly as in the word-by-word order.
void twist_avx2(uint32_t* mt) {
    int k = 0;
    for (; k + 8 <= kWords - kShift; k += 8) store(mt + k, mix8(load(mt + k), load(mt + k + 1), load(mt + k + kShift)));
    for (; k < kWords - kShift; ++k) mt[k] = mix1(mt[k], mt[k + 1], mt[k + kShift]);
    for (; k + 8 <= kWords - 1; k += 8)
        store(mt + k, mix8(load(mt + k), load(mt + k + 1), load(mt + k + kShift - kWords)));
    for (; k < kWords - 1; ++k) mt[k] = mix1(mt[k], mt[k + 1], mt[k + kShift - kWords]);
    mt[kWords - 1] = mix1(mt[kWords - 1], mt[0], mt[kShift - 1]);
}

int hit_flags_avx2(const uint32_t* mt, int from, uint8_t* flags) {
    const __m256i thirty_seven = _mm256_set1_epi32(37), fourteen = _mm256_set1_epi32(14);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i temper_b = _mm256_set1_epi32(static_cast<int>(0x9d2c5680U));
    const __m256i temper_c = _mm256_set1_epi32(static_cast<int>(0xefc60000U));
    // byte 0 of each 32-bit lane to the low four bytes of its 128-bit half
    const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int n = 0, i = from;
    for (; i + 8 <= kWords; i += 8) {
        __m256i y = load(mt + i);
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), temper_b));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), temper_c));
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
        __m256i number = _mm256_srli_epi32(y, 26);
        __m256i accepted = _mm256_cmpgt_epi32(thirty_seven, number);
        __m256i hit = _mm256_and_si256(_mm256_cmpgt_epi32(number, zero), _mm256_cmpgt_epi32(fourteen, number));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(accepted)));
        __m256i packed = _mm256_shuffle_epi8(_mm256_and_si256(hit, one), low_bytes);
        __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress.order[mask]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(flags + n), _mm_shuffle_epi8(eight, order));
        n += kCompress.count[mask];
    }
    for (; i < kWords; ++i) {
        uint32_t number = temper1(mt[i]) >> 26;
        flags[n] = static_cast<uint8_t>(number - 1U < 13U);
        n += number < 37U ? 1 : 0;
    }
    return n;
}

}  // namespace verrow::mt_block
