// The option list's words and the live play's reading of it.
#include "options.hpp"

#include <climits>

namespace verrow {

bool is_mode2_text(PyObject* text) {
    // The whole text must equal one of these spellings, so "mode 20" or "two" is not mode 2.
    for (const char* two : {"mode 2", "mode2", "2"})
        if (py::text_equals(text, two)) return true;
    return false;
}

bool is_columns_text(PyObject* text) { return py::text_starts_with(text, "col"); }

py::Ref play_word(PyObject* text) {
    for (const char* word : {"first", "second", "third"})
        if (py::text_starts_with(text, word)) return py::str(word);
    return py::str(kFtw);
}

bool search_pair(PyObject* text, py::Ref& dozen_digit, py::Ref& column_digit) {
    py::Ref re = py::import("re");
    // The digits are not limited to 1 to 3 here; pair_digit does that. Only the first match
    // counts, so "d9c1 d2c2" yields "9" and "1", and pick_pair falls back to 1, 1.
    py::Ref pattern = py::str("d(\\d)c(\\d)");
    py::Ref match = py::call_method(re.get(), "search", pattern, text);
    if (match.get() == Py_None) return false;
    py::Ref one = py::integer(1), two = py::integer(2);
    dozen_digit = py::call_method(match.get(), "group", one);
    column_digit = py::call_method(match.get(), "group", two);
    return true;
}

int pair_digit(PyObject* digit) {
    for (int v = 1; v <= 3; ++v) {
        const char text[2] = {static_cast<char>('0' + v), '\0'};
        if (py::text_equals(digit, text)) return v;
    }
    return 0;
}

py::Ref floats_of(PyObject* items) {
    py::Ref copy = py::require(PySequence_List(items));  // an item's __float__ may change the caller's container
    py::Ref out = py::require(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
        py::Ref item = py::Ref::borrow(PyList_GET_ITEM(copy.get(), i));
        // Numeric strings convert as well, so "2.5" becomes 2.5; an item that cannot convert
        // raises, and no partial list is returned.
        py::Ref f = py::require(PyNumber_Float(item.get()));
        py::append(out.get(), f.get());
    }
    return out;
}

namespace {

// [float(x) for x in item] for a list or tuple, else (or on any error) kPlayProgression.
py::Ref play_progression(PyObject* item_or_null) {
    auto fallback = [] { return whole_numbers(kPlayProgression); };
    // A string is a sequence too: without the type test "123" would be read as the steps 1.0, 2.0,
    // 3.0.
    py::Ref source = item_or_null && (PyList_Check(item_or_null) || PyTuple_Check(item_or_null))
                         ? py::Ref::borrow(item_or_null)
                         : fallback();
    // One bad item discards the whole list: [2, "x", 4] plays 1, 1, 2, 3, 5, 8.
    return py::try_or([&] { return floats_of(source.get()); }, fallback);
}

// int(item), negatives raised to 0; int()'s error ends the play.
long long play_count(PyObject* item) {
    // int() truncates toward zero, so 2.9 counts as 2 and -0.5 as 0.
    py::Ref n = py::require(PyNumber_Long(item));
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    // -1 is both a real value and the error marker; only a pending interpreter error tells them
    // apart.
    if (v == -1 && !overflow) py::check_error();
    if (overflow > 0) return LLONG_MAX;  // a count that no streak can reach
    return v < 0 || overflow < 0 ? 0 : v;
}

}  // namespace

bool plays_mode2(PyObject* options) {
    if (!(PyList_Check(options) || PyTuple_Check(options)) || py::length(options) == 0) return false;
    py::Ref first = py::item(options, 0);
    py::Ref mode = py::normalised_text(first.get());
    return is_mode2_text(mode.get());
}

PlayOptions read_mode1_options(PyObject* options) {
    PlayOptions o;
    py::Ref family = py::item(options, 1);  // position 2 is read unconditionally
    o.dozens = !is_columns_text(py::normalised_text(family.get()).get());
    Py_ssize_t n = py::length(options);
    // The temporary from py::item lives until the full expression ends, so the raw pointer stays
    // valid throughout the call.
    o.progression = play_progression(n >= 3 ? py::item(options, 2).get() : nullptr);
    o.play = n >= 4 ? play_word(py::normalised_text(py::item(options, 3).get()).get()) : py::str(kFtw);
    o.wait_n = n >= 5 ? play_count(py::item(options, 4).get()) : 0;
    o.reset_n = n >= 6 ? play_count(py::item(options, 5).get()) : 0;
    o.pair_key = py::str(kFtw);
    return o;
}

PlayOptions read_mode2_options(PyObject* options) {
    PlayOptions o;
    Py_ssize_t n = py::length(options);
    // Mode 2 has no family item, so the progression and the counts sit one place earlier than in
    // mode 1: ["mode 2", [1, 2], "d2c3", 3, 4] waits for 3 misses and resets after 4 losses.
    o.progression = play_progression(n >= 2 ? py::item(options, 1).get() : nullptr);
    o.pair_key = n >= 3 ? py::normalised_text(py::item(options, 2).get()) : py::str(kFtw);
    o.wait_n = n >= 4 ? play_count(py::item(options, 3).get()) : 0;
    o.reset_n = n >= 5 ? play_count(py::item(options, 4).get()) : 0;
    o.play = py::str(kFtw);
    return o;
}

}  // namespace verrow
