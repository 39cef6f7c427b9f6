// The state of one live play (one call of Verrow_Strategy).
//
// One struct, shared by the frame, both spin cycles and the table helpers, so
// that a helper always reads the play's current balance, history and targets.
#pragma once

#include "pyref.hpp"

namespace verrow {

// The eleven arguments of Verrow_Strategy, borrowed from the references that the
// module frame owns for the whole call (never from the caller's keyword dict).
struct StrategyArgs {
    py::Borrowed casino;
    py::Borrowed table;
    py::Borrowed currency;
    py::Borrowed base_unit;
    py::Borrowed initial_balance;
    py::Borrowed goal;
    py::Borrowed max_loss;
    py::Borrowed number;
    py::Borrowed to_addr;
    py::Borrowed version;
    py::Borrowed live_stats;
};

struct PlayState {
    // Passed through to the host services; borrowed from StrategyArgs.
    py::Borrowed casino;
    py::Borrowed table;
    py::Borrowed currency;
    py::Borrowed version;
    py::Borrowed live_stats;  // its truth value is tested at each use
    py::Borrowed base_unit;   // unrounded

    // Money, rounded to 2 decimals at the start.
    py::Ref initial_balance, goal, max_loss;
    py::Ref loss_floor;      // initial_balance - max_loss
    py::Ref target_balance;  // initial_balance + goal
    py::Ref balance;

    // History and chart.
    py::Ref recent;  // list of int results, oldest first, at most 2000 during play
    long long spin = 1;
    py::Ref spins, balances;
    py::Ref label;
    py::Ref live_graph;
    py::Ref start_time;

    // Read by the helpers: mode 1's family and play, mode 2's pair key.
    bool dozens = true;
    py::Ref play;      // "first", "second", "third" or "ftw"
    py::Ref pair_key;  // "ftw" or "d1c1".."d3c3", or any text a caller passed
};

// Shared steps of both spin cycles.
void record_point(PlayState& st, PyObject* bet);
// Reads one result when the table shows one; returns the result or an empty Ref.
py::Ref read_result(PlayState& st);

void play_mode1(PlayState& st, PyObject* options);
void play_mode2(PlayState& st, PyObject* options);

}  // namespace verrow
