// Results and the targets that they give: reading a result, the miss streak of a
// target in the history, mode 1's target and mode 2's pair.  The live play and the
// simulated plays read a history with these same functions.
#pragma once

#include <utility>

#include "geometry.hpp"
#include "play_state.hpp"

namespace verrow {

// int(x), or -1 when the conversion fails in any way.
py::Ref normalize_result(PyObject* x);
// The value of a normalised result for the geometry; huge ints count as no number.
long long result_value(PyObject* normalized);

long long tail_miss_count_recent(PyObject* recent_list, bool dozens, int target_cat);
// Read from the play's family and play (mode 1) or pair key (mode 2), and its history.
int current_target_cat(const PlayState& st);
std::pair<int, int> pick_pair(const PlayState& st);

}  // namespace verrow
