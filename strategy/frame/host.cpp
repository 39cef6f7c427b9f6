// Host services: every call goes to the module's current `Wheelhand` or `Live_Graph`.
#include "host.hpp"

#include "names.hpp"

namespace verrow::host {
namespace {

template <class... A>
py::Ref wheelhand(const char* service, const A&... args) {
    py::Ref fn = global_attr("Wheelhand", service);
    return py::call(fn, args...);
}

}  // namespace

// --- Table state -------------------------------------------------------------
bool is_light(Obj c, Obj t) { return py::truth(wheelhand("is_light", c, t).get()); }
void mute(Obj c, Obj t) { wheelhand("mute", c, t); }
void speak_message() { wheelhand("speak_message"); }
bool bet_time_closed(Obj c, Obj t) { return py::truth(wheelhand("bet_time_closed", c, t).get()); }
bool can_I_bet(Obj c, Obj t) { return py::truth(wheelhand("can_I_bet", c, t).get()); }
py::Ref result_check(Obj c, Obj t, long k) {
    py::Ref pos = py::integer(k);
    return wheelhand("result_check", c, t, pos);
}
py::Ref max_bets(Obj c, Obj t) { return wheelhand("max_bets", c, t); }

// --- Chips -------------------------------------------------------------------
py::Ref get_base_units(Obj c, Obj t, Obj currency) { return wheelhand("get_base_units", c, t, currency); }
py::Ref find_best_combination(Obj c, Obj t, Obj currency, Obj amount, Obj version) {
    return wheelhand("find_best_combination", c, t, currency, amount, version);
}
void click_at_base_unit(Obj c, Obj t, Obj currency, Obj chip, Obj balance, Obj initial_balance, Obj version) {
    wheelhand("click_at_base_unit", c, t, currency, chip, balance, initial_balance, version);
}
py::Ref click_on_twelve(Obj c, Obj t, Obj dozen) { return wheelhand("click_on_twelve", c, t, dozen); }
py::Ref click_on_column(Obj c, Obj t, Obj column) { return wheelhand("click_on_column", c, t, column); }
void click_on_black(Obj c, Obj t) { wheelhand("click_on_black", c, t); }
void click_at_undo(Obj c, Obj t, Obj balance, Obj initial_balance) {
    wheelhand("click_at_undo", c, t, balance, initial_balance);
}

// --- Records and mail --------------------------------------------------------
py::Ref format_time(Obj whole_seconds) { return wheelhand("format_time", whole_seconds); }
void save_balance(Obj values) { wheelhand("save_balance", values); }
void save_data(Obj record) { wheelhand("save_data", record); }
void send_email(Obj c, Obj t, Obj to_addr, Obj outcome, Obj currency, Obj base_unit, Obj initial_balance, Obj balance,
                Obj goal, Obj total_time, Obj strategy, Obj from_addr) {
    py::Ref fn = global_attr("Wheelhand", "send_email");
    py::Ref args = py::tuple(c, t, to_addr, outcome, currency, base_unit, initial_balance, balance, goal, total_time,
                             strategy);
    py::call_with_keywords(fn.get(), args, {{"from_addr", from_addr}});
}

// --- Live chart ----------------------------------------------------------------
py::Ref new_live_graph(Obj caption, Obj name, Obj icon_path, Obj starting_balance) {
    py::Ref cls = global_attr("Live_Graph", "LiveGraph");
    return py::call(cls, caption, name, icon_path, starting_balance);
}
void update_graph(Obj graph, Obj name, Obj xs, Obj ys, Obj bet) {
    py::call_method(graph, "update_graph", name, xs, ys, bet);
}
void keep_alive(Obj graph) { py::call_method(graph, "keep_alive"); }
void run(Obj graph) { py::call_method(graph, "run"); }

// --- Clock -----------------------------------------------------------------------
void sleep(double seconds) {
    py::Ref fn = global_attr("time", "sleep");
    py::Ref s = py::real(seconds);
    py::call(fn, s);
}
py::Ref clock() {
    py::Ref fn = global_attr("time", "time");
    return py::call(fn);
}
py::Ref today(const char* fmt) {
    py::Ref dt = global("datetime");
    py::Ref now = py::call_method(dt.get(), "now");
    py::Ref f = py::str(fmt);
    return py::call_method(now.get(), "strftime", f);
}

}  // namespace verrow::host
