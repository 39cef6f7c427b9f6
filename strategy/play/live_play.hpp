// Verrow_Strategy: one live play at the host's table.
#pragma once

#include "play_state.hpp"

namespace verrow {

// Runs the play to its end on the calling thread and returns None.
py::Ref verrow_strategy(const StrategyArgs& args);

}  // namespace verrow
