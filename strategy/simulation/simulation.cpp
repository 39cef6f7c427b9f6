// The run: threads, the prefix of completed plays, and the bands.
#include "simulation.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace verrow::simulation {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kChunk = 16;                       // plays claimed at a time
constexpr auto kPoll = std::chrono::milliseconds(20);  // how often the caller is asked to go on

// Plays `count` plays from `first_play`, record k into out[k]; band rows when `bands`.
struct Pass {
    const PlaySettings& s;
    long long chunk;  // plays claimed at a time
    std::uint64_t seed;
    long long count;
    PlayRecord* out;
    std::uint8_t* done;
    const std::vector<long long>* grid = nullptr;
    double* bands = nullptr;
};

// The counter of the plays handed out, on a cache line of its own (64 bytes of padding on
// each side; no alignas, which /W4 warns about where it pads): the threads take chunks from
// it, and the line holding the run's stop flag (which every play reads) is not the one that
// each claim writes.
struct Claims {
    char before[64] = {};
    std::atomic<long long> next{0};
    char after[64] = {};
};

void play_chunks(const Pass& p, Claims& claims, const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) {
        long long first = claims.next.fetch_add(p.chunk, std::memory_order_relaxed);
        if (first >= p.count) return;
        long long last = std::min(first + p.chunk, p.count);
        long long k = first;
        for (; k < last; ++k) {
            auto play = static_cast<std::uint64_t>(k);
            std::optional<PlayRecord> rec;
            if (p.bands) {
                BandWatch band(*p.grid, p.bands + static_cast<std::size_t>(k) * p.grid->size());
                rec = play_once(p.s, Wheel(p.seed, play), stop, band);
            } else {
                rec = play_once(p.s, Wheel(p.seed, play), stop);
            }
            if (!rec) break;  // stopped in the middle of a play
            p.out[k] = *rec;
        }
        // The chunk's plays marked done at once: the flags are bytes, so a line of them holds
        // several chunks of other threads, and a flag written per play would move that line
        // between the cores at every play.
        std::fill(p.done + first, p.done + k, std::uint8_t{1});
        if (k < last) return;
    }
}

// Runs a pass in `threads` threads; returns false when `keep_going` said stop.
bool run_pass(const Pass& p, int threads, double seconds, const KeepGoing& keep_going, bool& timed_out) {
    Claims claims;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    int running = threads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            play_chunks(p, claims, stop);
            std::lock_guard<std::mutex> lock(m);
            --running;
            cv.notify_all();
        });
    Clock::time_point deadline = Clock::now();
    bool limited = seconds >= 0;
    if (limited) deadline += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool go_on = true;
    {
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            // on the system clock: a wait on the steady clock needs glibc 2.30's
            // pthread_cond_clockwait, which would raise the wheel's manylinux tag to 2_34
            cv.wait_until(lock, std::chrono::system_clock::now() + kPoll);
            if (running == 0) break;
            lock.unlock();
            if (!keep_going()) {
                go_on = false;
                stop.store(true);
            } else if (limited && Clock::now() >= deadline) {
                timed_out = true;
                stop.store(true);
            }
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    return go_on;
}

// The grid of the bands: 0 and up to band_points - 1 points up to the 99th
// percentile of the plays' lengths.
std::vector<long long> band_grid(const std::vector<PlayRecord>& records, long long points) {
    std::vector<long long> lengths;
    lengths.reserve(records.size());
    for (const PlayRecord& r : records) lengths.push_back(r.spins);
    std::vector<long long> grid{0};
    if (lengths.empty()) return grid;
    auto at = lengths.begin() + static_cast<std::ptrdiff_t>((lengths.size() - 1) * 99 / 100);
    std::nth_element(lengths.begin(), at, lengths.end());
    long long top = *at;
    long long steps = std::min(top, points - 1);
    for (long long i = 1; i <= steps; ++i) grid.push_back(i * top / steps);
    return grid;
}

// Plays claimed at a time: up to kChunk, and some 64 claims a thread, so that the threads
// end together where the plays are few and long.
long long chunk_for(long long plays, int threads) { return std::clamp<long long>(plays / (64LL * threads), 1, kChunk); }

// How many of the first plays the bands replay: a tenth of the plays (at least 100, or all
// of fewer), at most `most`, and no more than replay a tenth of the results that all the
// plays read (at least the first 10 plays): the replay costs at most a tenth of the run.
long long band_plays(const std::vector<PlayRecord>& records, long long most) {
    auto n = static_cast<long long>(records.size());
    long long count = std::min({most, std::max(n / 10, std::min<long long>(n, 100))});
    double total = 0;
    for (const PlayRecord& r : records) total += static_cast<double>(r.spins);
    double replayed = 0;
    for (long long k = 0; k < count; ++k) {
        replayed += static_cast<double>(records[static_cast<std::size_t>(k)].spins);
        if (k >= 10 && replayed > total / 10) return k;
    }
    return count;
}

}  // namespace

RunResult run_plays(const PlaySettings& s, const RunSettings& r, const KeepGoing& keep_going, bool& interrupted) {
    RunResult out;
    interrupted = false;
    std::vector<PlayRecord> records(static_cast<std::size_t>(r.plays));
    std::vector<std::uint8_t> done(static_cast<std::size_t>(r.plays), 0);
    int threads = static_cast<int>(std::max<long long>(1, std::min<long long>(r.threads, r.plays)));
    Pass main_pass{s, chunk_for(r.plays, threads), r.seed, r.plays, records.data(), done.data()};
    if (!run_pass(main_pass, threads, r.seconds, keep_going, out.timed_out)) {
        interrupted = true;
        return out;
    }
    auto prefix = static_cast<std::size_t>(std::find(done.begin(), done.end(), 0) - done.begin());
    records.resize(prefix);
    out.records = std::move(records);

    // The bands: the first plays again, their balance at each point of the grid.
    out.grid = band_grid(out.records, r.band_points);
    out.band_plays = band_plays(out.records, r.band_plays);
    out.bands.assign(static_cast<std::size_t>(out.band_plays) * out.grid.size(), 0.0);
    std::vector<PlayRecord> again(static_cast<std::size_t>(out.band_plays));
    std::vector<std::uint8_t> again_done(again.size(), 0);
    int band_threads = static_cast<int>(std::max<long long>(1, std::min<long long>(threads, out.band_plays)));
    Pass band_pass{s,
                   chunk_for(out.band_plays, band_threads),
                   r.seed,
                   out.band_plays,
                   again.data(),
                   again_done.data(),
                   &out.grid,
                   out.bands.data()};
    bool unused = false;
    if (!run_pass(band_pass, band_threads, -1, keep_going, unused)) interrupted = true;
    return out;
}

}  // namespace verrow::simulation
