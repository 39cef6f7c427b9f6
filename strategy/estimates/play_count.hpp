// The plays of Verrow_Percentage, counted here.
#pragma once

#include "simulator.hpp"

namespace verrow {

// Plays run here and how many of them reached the goal.
struct PlayCount {
    long long plays = 0;
    long long wins = 0;
};

// Up to `repetitions` plays, run here with the shared generator's state
// transferred once.  Verrow_Percentage looks up Verrow_Simulator at every
// repetition, so the count stops short, before a play, once interpreter code has
// rebound that name: the caller calls what it names for the plays left.
PlayCount count_reaching_goal(const Amounts& a, long long repetitions);

}  // namespace verrow
