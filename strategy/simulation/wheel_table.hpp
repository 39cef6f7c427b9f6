// The spin cycles (cycles.hpp) at a simulated wheel, on whole cents beside doubles.
//
// The model: every betting window opens, every result is read, a stake is always
// placed as staked.  Every amount that the live play rounds to 2 digits is here a whole
// number of cents together with its double, the double nearest to it: what
// round(x, 2) gives.  The live play's sums and products of such doubles (a balance less
// a stake, a balance plus 3 times a stake, two stakes) lie within a few units in the
// last place of the exact sum of their cents, far less than half a cent for the amounts
// that a play holds (below 2**45, about 3.5e13; verrow_odds admits at most 1e12 an
// amount), so round(x, 2) of each is the double of the sum of the cents, which is what
// the cents here give without rounding at all.  The stop tests compare the doubles as
// the live play does (balance - stake < floor on doubles, ties at a limit included).
// The stakes of the progression are the interpreter's own, rounded once before the
// plays (PlaySettings::stakes).  A play keeps what its figures need: its balance, its
// results read, its lowest balance between spins, the money it staked, and why it ended.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cycles.hpp"
#include "wheel.hpp"

namespace verrow::simulation {

// An amount rounded to 2 digits: its whole cents and the double nearest to them.
struct Cents {
    long long cents = 0;
    double value = 0.0;
    static Cents of_cents(long long c) { return Cents{c, static_cast<double>(c) / 100.0}; }
    // A double that round(x, 2) gave: the double nearest to its cents.
    static Cents of_rounded(double v) { return of_cents(std::llround(v * 100.0)); }
};

// What ended a play.
enum class Cause : std::uint8_t {
    goal,           // the balance reached the target (a stop test or the closing check)
    room,           // the stake would take the balance below the loss floor
    table_limit,    // a stake above the table's limit
    closing_check,  // the closing check found the balance below the loss floor
    play_bound,     // max_spins results read: the play was cut, not ended
};

// The outcome word that the host records (capped: the play was cut by max_spins).
enum class Word : std::uint8_t { won, lost, tied, table_limit, capped };

// The settings of every play of a run, read once with the interpreter's lock held.
struct PlaySettings {
    bool mode2 = false;
    bool dozens = true;                     // mode 1: the family
    int fixed_target = 0;                   // mode 1: 1 to 3, 0 for ftw
    bool pair_ftw = true;                   // mode 2
    int pair_dozen = 1, pair_column = 1;    // mode 2's fixed pair
    int start_dozen = 1, start_column = 1;  // ftw: the newest dozen and column of the history (1: none)
    std::optional<long long> misses;        // mode 1: the target's miss streak in the history
    std::optional<std::pair<long long, long long>> pair_misses;  // mode 2: the pair's
    SideRules rules;
    std::vector<Cents> stakes;  // per element of the progression, rounded
    Cents initial;
    double floor = 0, target = 0;  // not rounded again, as in the live play
    double table_max = 0;          // +inf without a limit
    long long max_spins = -1;      // -1: no bound
};

struct PlayRecord {
    double final_balance = 0, lowest = 0, wagered = 0;
    long long spins = 0;
    Word word = Word::won;
    Cause cause = Cause::goal;
};

// What a play shows along the way, chosen when it is compiled: nothing in the run's
// plays; the balance at a grid of result counts in the bands' plays (BandWatch); every
// chart point and stake where a test compares the play with the live play's
// (module.cpp).  A Watch has point(balance, bet) at each chart point, stake(amount,
// dozen, target) at each stake, spun(results, balance) after each cycle's result and
// ended(balance) at the end.
struct NoWatch {
    static void point(double /*balance*/, double /*bet*/) {}
    static void stake(double /*amount*/, bool /*dozen*/, int /*target*/) {}
    static void spun(long long /*results*/, double /*balance*/) {}
    static void ended(double /*balance*/) {}
};

// The balance after given numbers of results read: `grid` ascending from 0, `row` one
// entry per grid point; an ended play keeps its final balance at every later point.
class BandWatch {
public:
    BandWatch(const std::vector<long long>& grid, double* row) : grid_(grid), row_(row) {}
    static void point(double /*balance*/, double /*bet*/) {}
    static void stake(double /*amount*/, bool /*dozen*/, int /*target*/) {}
    void spun(long long results, double balance) {
        while (next_ < grid_.size() && grid_[next_] <= results) row_[next_++] = balance;
    }
    void ended(double balance) {
        for (; next_ < grid_.size(); ++next_) row_[next_] = balance;
    }

private:
    const std::vector<long long>& grid_;
    double* row_;
    std::size_t next_ = 0;
};

// Source: spin() gives the next result, 0 to 36, or -1 when it has none left (a
// scripted source).
template <class Source = Wheel, class Watch = NoWatch>
class WheelTable {
public:
    using Money = Cents;

    WheelTable(const PlaySettings& s, Source source, const std::atomic<bool>& stop, Watch& watch)
        : s_(s),
          wheel_(std::move(source)),
          watch_(watch),
          stop_(stop),
          balance_(s.initial),
          lowest_(s.initial),
          last_dozen_(s.start_dozen),
          last_column_(s.start_column) {
        watch_.spun(0, balance_.value);
    }

    // --- Money ---------------------------------------------------------------------------
    const Cents& stake_at(std::ptrdiff_t step) const {
        auto n = static_cast<std::ptrdiff_t>(s_.stakes.size());
        return s_.stakes[static_cast<std::size_t>(step < n ? step : n - 1)];
    }
    static Cents no_stake() { return Cents{}; }
    static Cents total(const Cents& a, const Cents& b) { return Cents::of_cents(a.cents + b.cents); }
    static bool positive(const Cents& x) { return x.cents > 0; }

    // --- The stop tests ------------------------------------------------------------------
    bool stake_ends_play(const Cents& x) {
        if (balance_.value - x.value < s_.floor) return end(Cause::room);
        if (balance_.value >= s_.target) return end(Cause::goal);
        return false;
    }
    // round(x, 2) of a rounded stake is the stake itself.
    bool table_limit_ok(const Cents& x) {
        if (x.value <= s_.table_max) return true;
        return !end(Cause::table_limit);
    }
    bool closing_check() {
        if (aborted_) return true;
        if (balance_.cents < lowest_.cents) lowest_ = balance_;
        watch_.spun(spins_, balance_.value);
        if (balance_.value < s_.floor) return end(Cause::closing_check);
        if (balance_.value >= s_.target) return end(Cause::goal);
        if (s_.max_spins >= 0 && spins_ >= s_.max_spins) return end(Cause::play_bound);
        // a long play looks at the run's stop now and then
        if ((spins_ & 0xFFFF) == 0 && stop_.load(std::memory_order_relaxed)) {
            aborted_ = true;
            return true;
        }
        return false;
    }

    // --- The table -----------------------------------------------------------------------
    static bool can_bet() { return true; }
    void record_point(const Cents& bet) { watch_.point(balance_.value, bet.value); }
    void place(const Cents& x, bool dozen, int t) {
        wagered_ += x.cents;
        watch_.stake(x.value, dozen, t);
    }
    void debit(const Cents& x) { balance_ = Cents::of_cents(balance_.cents - x.cents); }
    static void place_dummy() {}
    std::optional<long long> read_result() {
        int r = wheel_.spin();
        if (r < 0) {  // a scripted source has run out: the play stops here
            aborted_ = true;
            return std::nullopt;
        }
        ++spins_;
        if (r != 0) {  // ftw follows the newest result that lies in a dozen and a column
            last_dozen_ = dozen_of(r);
            last_column_ = column_of(r);
        }
        return r;
    }
    void credit_win(const Cents& x) { balance_ = Cents::of_cents(balance_.cents + 3 * x.cents); }

    // --- Targets -------------------------------------------------------------------------
    bool dozens() const { return s_.dozens; }
    std::optional<long long> history_misses() const { return s_.misses; }
    std::optional<std::pair<long long, long long>> history_pair_misses() const { return s_.pair_misses; }
    int target() const {
        if (s_.fixed_target) return s_.fixed_target;
        return s_.dozens ? last_dozen_ : last_column_;
    }
    std::pair<int, int> pair() const {
        if (s_.pair_ftw) return {last_dozen_, last_column_};
        return {s_.pair_dozen, s_.pair_column};
    }

    // --- The play's record ---------------------------------------------------------------
    bool aborted() const { return aborted_; }
    PlayRecord record() {
        watch_.ended(balance_.value);
        watch_.point(balance_.value, 0.0);  // the wind-up's last point
        PlayRecord r;
        r.final_balance = balance_.value;
        r.lowest = lowest_.value;
        r.wagered = static_cast<double>(wagered_) / 100.0;
        r.spins = spins_;
        r.cause = cause_;
        if (cause_ == Cause::play_bound)
            r.word = Word::capped;
        else if (balance_.value >= s_.target)
            r.word = Word::won;
        else if (balance_.value < s_.floor)
            r.word = Word::lost;
        else if (balance_.cents == s_.initial.cents)
            r.word = Word::tied;
        else
            r.word = Word::table_limit;
        return r;
    }

private:
    bool end(Cause c) {
        cause_ = c;
        return true;
    }

    const PlaySettings& s_;
    Source wheel_;
    Watch& watch_;
    const std::atomic<bool>& stop_;
    Cents balance_, lowest_;
    long long wagered_ = 0;  // cents
    long long spins_ = 0;
    int last_dozen_, last_column_;
    Cause cause_ = Cause::goal;
    bool aborted_ = false;
};

// One play from its start to its end (or to the run's stop: none); its watch sees it.
template <class Source = Wheel, class Watch = NoWatch>
std::optional<PlayRecord> play_once(const PlaySettings& s, Source source, const std::atomic<bool>& stop, Watch& watch) {
    WheelTable<Source, Watch> t(s, std::move(source), stop, watch);
    if (s.mode2)
        mode2_cycles(t, s.rules);
    else
        mode1_cycles(t, s.rules);
    if (t.aborted()) return std::nullopt;
    return t.record();
}

template <class Source = Wheel>
std::optional<PlayRecord> play_once(const PlaySettings& s, Source source, const std::atomic<bool>& stop) {
    NoWatch none;
    return play_once(s, std::move(source), stop, none);
}

}  // namespace verrow::simulation
