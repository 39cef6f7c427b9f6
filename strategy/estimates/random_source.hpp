// Random draws for the simulator: the interpreter's randint(0, 36), either
// called at every spin or, when the module's random.randint is still the
// untouched method of a random.Random instance, drawn natively from a copy of
// that instance's Mersenne Twister state that is written back afterwards.
//
// A native run hands the generator back at intervals (NativeRandom::share):
// the state is written back, a thread that waits for the interpreter's lock
// gets it, pending signals are handled, and the state is read anew, so that
// other threads and signal handlers draw from the same sequence, as they would
// between two calls of randint.  No interpreter code runs while a copied state
// is held: every look-up that may run some (randint, Verrow_Simulator, the
// module's settings) is made while the interpreter holds the state.
#pragma once

#include <array>
#include <cstdint>

#include "mt_block.hpp"
#include "mt_word.hpp"
#include "pyref.hpp"

namespace verrow {

// MT19937 exactly as the interpreter's _random module runs it: 624 words and
// the index of the next word to temper (624: regenerate first).
class Mt19937 {
public:
    static constexpr int N = mt_block::kWords;
    std::array<uint32_t, N> mt{};
    int index = N;

    uint32_t next() {
        if (index >= N) {
            mt_block::twist_portable(mt.data());
            index = 0;
        }
        return mt_word::temper(mt[index++]);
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

// Draws through the module's random.randint, looked up at every spin.
struct LateBoundRandom {
    py::Ref draw();
};

// One draw: a number drawn natively, or the object that randint returned.
struct Draw {
    long number = 0;
    py::Ref object;
};

// The shared generator's state, borrowed for a native run.
class NativeRandom {
public:
    // The instance behind the module's random.randint when it is untouched, or
    // an empty Ref when draws must go through the interpreter (untouched.hpp).
    static py::Ref untouched_instance();

    // What a native run hands over at each share.
    struct Options {
        unsigned long long share_every;  // draws between two shares (the test switch share_interval overrides it)
        const char* function;            // the exported function that runs: its name is the share's frame's
        bool watch_simulator = false;    // a share also ends the run once Verrow_Simulator is rebound
    };

    // Reads the state.
    NativeRandom(py::Ref instance, const Options& options);

    Mt19937& generator() { return mt_; }
    unsigned long long share_every() const { return share_every_; }
    // Whether the draws go through the interpreter now (a share said so).
    bool late() const { return late_; }

    // Writes the state back, lets a waiting thread run and signal handlers
    // act, and reads the state again.  False when the module's random.randint is no
    // longer this instance's untouched method (or round no longer the builtin, or,
    // when watched, Verrow_Simulator no longer ours): the state stays written back
    // and the draws go through the interpreter from here on.
    bool share();

    // Writes the state back unless the interpreter holds it already.
    void give_back();

    // Per-draw use (the paths on interpreter numbers): a native draw, with a
    // share every `share_every` draws, then randint once sharing said so.
    Draw draw();

private:
    void read_state();
    void write_back();
    void let_others_run();

    py::Ref instance_;
    Mt19937 mt_;
    bool owned_ = false;  // the state here is newer than the interpreter's
    bool late_ = false;
    unsigned long long share_every_;
    const char* function_;
    bool watch_simulator_;
    unsigned long long since_share_ = 0;
    LateBoundRandom late_random_;
    py::Ref pause_code_, pause_globals_;
};

// Runs body(native) with the generator state borrowed from `instance`; the
// state is written back whether the body finishes or raises (Ctrl-C included).
template <class F>
auto with_native_random(py::Ref instance, const NativeRandom::Options& options, F&& body)
    -> decltype(body(std::declval<NativeRandom&>())) {
    NativeRandom native(std::move(instance), options);
    try {
        auto result = body(native);
        native.give_back();
        return result;
    } catch (const py::ForcedUnwind&) {
        throw;       // no thread state: the interpreter is finalizing
    } catch (...) {  // PyError, or std::bad_alloc from the body's own containers
        py::cleanup_keeping_error([&] { native.give_back(); });
        throw;
    }
}

// The simulator's draws a block at a time, as hit flags (see mt_block.hpp), on
// the state of a NativeRandom.  `cur` .. `end` are the flags not yet used; the
// generator's index is exact only after settle().
class HitStream {
public:
    // `portable`: the portable block code even where AVX2 runs.
    HitStream(NativeRandom& native, bool portable);

    const uint8_t* cur = nullptr;
    const uint8_t* end = nullptr;

    // Called when cur == end: the next block's flags, after a share when one is
    // due.  False when draws must go through the interpreter from here on.
    bool refill();
    // Sets the generator's index to just after the last draw used.
    void settle();

private:
    NativeRandom& native_;
    Mt19937& g_;
    mt_block::TwistFn twist_;
    mt_block::FlagsFn flags_fn_;
    int from_ = 0;         // the block's first word
    bool active_ = false;  // cur/end belong to a block taken from the generator
    unsigned long long since_share_ = 0;
    alignas(32) uint8_t flags_[mt_block::kFlagsCapacity];
};

// True when the test switch portable_draws is set and true (its truth may run
// interpreter code: asked before a state is copied).
bool portable_draws_requested();

}  // namespace verrow
