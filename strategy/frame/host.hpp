// The host's services, as plain C++ functions.
//
// Each function looks up the module's `Wheelhand` (or `Live_Graph`, `time`,
// `datetime`) at the moment of the call and calls the named service with the
// arguments the strategy hands it.  Host errors propagate as py::PyError.
// Truth answers are the interpreter's truth value of whatever the host returns.
#pragma once

#include "pyref.hpp"

namespace verrow::host {

using Obj = py::Borrowed;

// Table state
bool is_light(Obj casino, Obj table);
void mute(Obj casino, Obj table);
void speak_message();
bool bet_time_closed(Obj casino, Obj table);
bool can_I_bet(Obj casino, Obj table);
py::Ref result_check(Obj casino, Obj table, long k);
py::Ref max_bets(Obj casino, Obj table);

// Chips
py::Ref get_base_units(Obj casino, Obj table, Obj currency);
py::Ref find_best_combination(Obj casino, Obj table, Obj currency, Obj amount, Obj version);
void click_at_base_unit(Obj casino, Obj table, Obj currency, Obj chip, Obj balance, Obj initial_balance, Obj version);
py::Ref click_on_twelve(Obj casino, Obj table, Obj dozen);
py::Ref click_on_column(Obj casino, Obj table, Obj column);
void click_on_black(Obj casino, Obj table);
void click_at_undo(Obj casino, Obj table, Obj balance, Obj initial_balance);

// Records and mail
py::Ref format_time(Obj whole_seconds);
void save_balance(Obj values);
void save_data(Obj record);
void send_email(Obj casino, Obj table, Obj to_addr, Obj outcome, Obj currency, Obj base_unit, Obj initial_balance,
                Obj balance, Obj goal, Obj total_time, Obj strategy, Obj from_addr);

// The live chart (Live_Graph.LiveGraph)
py::Ref new_live_graph(Obj caption, Obj name, Obj icon_path, Obj starting_balance);
void update_graph(Obj graph, Obj name, Obj xs, Obj ys, Obj bet);
void keep_alive(Obj graph);
void run(Obj graph);

// Interpreter services read through the module namespace, so a host or a test
// that rebinds `time` or `datetime` on the module controls the clock.
void sleep(double seconds);
py::Ref clock();                 // time.time()
py::Ref today(const char* fmt);  // datetime.now().strftime(fmt)

}  // namespace verrow::host
