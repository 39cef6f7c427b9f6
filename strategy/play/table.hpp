// Table geometry and staking helpers of a live play.
#pragma once

#include <utility>

#include "play_state.hpp"

namespace verrow {

// int(x), or -1 when the conversion fails in any way.
py::Ref normalize_result(PyObject* x);
// The value of a normalised result for the geometry; huge ints count as no number.
long long result_value(PyObject* normalized);

int dozen_of(long long n);
int column_of(long long n);
inline int category_of(long long n, bool dozens) { return dozens ? dozen_of(n) : column_of(n); }

long long tail_miss_count_recent(PyObject* recent_list, bool dozens, int target_cat);
int current_target_cat(const PlayState& st);
std::pair<int, int> pick_pair(const PlayState& st);
bool table_limit_ok(const PlayState& st, PyObject* stake_per_area);

// A click callback bound to one dozen or one column.
struct AreaClick {
    bool dozen;
    int t;
    void operator()(const PlayState& st) const;
};

void place_area_oldway(const PlayState& st, PyObject* amount, const AreaClick& click_fn);
void place_dummy_coin(const PlayState& st);

}  // namespace verrow
