// Many plays of the configured strategy at the simulated wheel, in threads.
//
// Plays 0 .. N-1 are handed out in small chunks to the threads; each play writes its
// own record at its own index, so the records (and the figures summed from them in
// play order) are the same for every number of threads.  A run that stops early (its
// time is up) keeps the plays 0 .. n-1 that all completed, the longest such prefix:
// exactly the records of a run of n plays.  The bands replay the first plays of that
// prefix (their results depend only on the seed and the play: a tenth of them, at least
// 100, at most 1000, and no more than read a tenth of the run's results) and keep their
// balance at a grid of result counts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "wheel_table.hpp"

namespace verrow::simulation {

struct RunSettings {
    long long plays = 10000;
    std::uint64_t seed = 0;
    int threads = 1;
    double seconds = -1;          // -1: no time limit
    long long band_plays = 1000;  // at most this many plays in the bands (and a tenth of them)
    long long band_points = 101;  // at most this many points of the grid
};

struct RunResult {
    std::vector<PlayRecord> records;  // plays 0 .. n-1, in play order
    bool timed_out = false;
    std::vector<long long> grid;  // results read at each point of the bands
    std::vector<double> bands;    // band plays x grid points, by play
    long long band_plays = 0;
};

// Asked now and then, on the calling thread, while the threads play: returns false
// to stop the run (Ctrl-C); the run then returns nothing of use.
using KeepGoing = std::function<bool()>;

// Runs the plays; `keep_going` false ends it with `interrupted` true.
RunResult run_plays(const PlaySettings& s, const RunSettings& r, const KeepGoing& keep_going, bool& interrupted);

}  // namespace verrow::simulation
