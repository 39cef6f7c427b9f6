// Random draws for the simulator: the interpreter's randint(0, 36), either
// called at every spin or, when the module's random.randint is still the
// untouched method of a random.Random instance, drawn natively from a copy of
// that instance's Mersenne Twister state that is written back afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "pyref.hpp"

namespace verrow {

// MT19937 exactly as the interpreter's _random module runs it: 624 words and
// the index of the next word to temper (624: regenerate first).
class Mt19937 {
public:
    static constexpr int N = 624;
    std::array<uint32_t, N> mt{};
    int index = N;

    uint32_t next() {
        if (index >= N) twist();
        uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

private:
    void twist() {
        constexpr int M = 397;
        constexpr uint32_t upper = 0x80000000U, lower = 0x7fffffffU, matrix = 0x9908b0dfU;
        auto mix = [&](uint32_t a, uint32_t b, uint32_t far) {
            uint32_t y = (a & upper) | (b & lower);
            return far ^ (y >> 1) ^ ((y & 1U) ? matrix : 0U);
        };
        int k = 0;
        for (; k < N - M; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + M]);
        for (; k < N - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + (M - N)]);
        mt[N - 1] = mix(mt[N - 1], mt[0], mt[M - 1]);
        index = 0;
    }
};

// randint(0, 36) of the interpreter: _randbelow(37) takes getrandbits(6), one
// 32-bit output shifted right by 26, and draws again while it is >= 37.
inline long wheel_number(Mt19937& mt) {
    for (;;) {
        uint32_t r = mt.next() >> 26;
        if (r < 37) return static_cast<long>(r);
    }
}

// The shared generator's state, borrowed for a native run.
class NativeRandom {
public:
    // The instance behind the module's random.randint when it is untouched, or
    // an empty Ref when draws must go through the interpreter.
    static py::Ref untouched_instance();

    explicit NativeRandom(py::Ref instance);  // reads getstate() once
    void write_back();                         // setstate() with the advanced state

    long draw() {
        if (++since_check_ == kCheckEvery) check_signals();
        return wheel_number(mt_);
    }

private:
    static constexpr unsigned kCheckEvery = 1u << 16;
    void check_signals();

    py::Ref instance_, version_, gauss_next_;
    Mt19937 mt_;
    unsigned since_check_ = 0;
};

// Runs body(native) with the generator state borrowed from `instance`; the
// state is written back whether the body finishes or raises (Ctrl-C included).
template <class F>
auto with_native_random(py::Ref instance, F&& body) -> decltype(body(std::declval<NativeRandom&>())) {
    NativeRandom native(std::move(instance));
    try {
        auto result = body(native);
        native.write_back();
        return result;
    } catch (const py::PyError&) {
        py::cleanup_keeping_error([&] { native.write_back(); });
        throw;
    }
}

// Draws through the module's random.randint, looked up at every spin.
struct LateBoundRandom {
    py::Ref draw();
};

}  // namespace verrow
