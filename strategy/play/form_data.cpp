// Form data reader and normaliser.
//
// The normaliser never rejects a value it does not understand: each field has a
// default and falls back to it.  Only a progression that cannot be read as
// numbers, even by the fallback split at "," and ";", fails with the float
// conversion's error.  Conversions are the interpreter's own: str, float, int,
// json, ast.literal_eval and re.
#include "form_data.hpp"

#include "names.hpp"
#include "options.hpp"

namespace verrow {

const char process_verrow_data_doc[] =
    "process_verrow_data(data, /)\n"  // the signature that inspect reads, then the text
    "--\n"
    "\n"
    "Normalise the strategy form's values into the option list of one play.\n"
    "\n"
    "Fields read from the mapping `data` (any other key is ignored):\n"
    "  vr_mode         'mode 1' (default) or 'mode 2'; also '1', 'mode1', '2', 'mode2'\n"
    "  vr_progression  stake multiples: a list, a number, or text such as '2,4,6',\n"
    "                  '[2, 4, 6]' or '2;4;6' (default 1, 1, 2, 3, 5, 8, 13, 21)\n"
    "  wait            misses of the target to wait for before staking (default 0)\n"
    "  vr_reset        consecutive losses after which the progression restarts (default 0)\n"
    "  vr_family       mode 1: 'dozens' (default) or 'columns' (any text beginning 'col')\n"
    "  vr_play         mode 1: 'first', 'second', 'third' or 'ftw' (default)\n"
    "  vr_pair         mode 2: 'ftw' (default) or a dozen and a column such as 'd2c3'\n"
    "\n"
    "Returns ['mode 1', family, progression, play, waitN, resetN] in mode 1 and\n"
    "['mode 2', progression, pair_key, waitN, resetN] in mode 2.";

namespace {

py::Ref get(PyObject* data, const char* key, PyObject* fallback) {
    py::Ref k = py::str(key);
    return py::call_method(data, "get", k, fallback);
}

py::Ref get(PyObject* data, const char* key, const char* fallback) {
    py::Ref f = py::str(fallback);
    return get(data, key, f.get());
}

// Steps 1 and 2: literal evaluation of text, then float conversion of the items.
py::Ref progression_from_literal(PyObject* raw) {
    py::Ref value = py::Ref::borrow(raw);
    if (PyUnicode_Check(raw)) {
        py::Ref ast = py::import("ast");
        value = py::call_method(ast.get(), "literal_eval", raw);
    }
    if (PyList_Check(value.get()) || PyTuple_Check(value.get())) return floats_of(value.get());
    py::Ref f = py::require(PyNumber_Float(value.get()));
    return py::list(f);
}

// The fallback: str(raw) with ';' read as ',', split at ',', blank pieces dropped,
// every other piece through float() (whose error propagates).  The results of
// replace, split and strip are whatever a str subclass makes of them: the pieces
// are iterated as the interpreter's for loop would (over our own copy), and a
// piece counts as blank when its strip() is false.
py::Ref progression_from_split(PyObject* raw) {
    py::Ref text = py::require(PyObject_Str(raw));
    py::Ref semicolon = py::str(";"), comma = py::str(",");
    py::Ref commas = py::call_method(text.get(), "replace", semicolon, comma);
    py::Ref pieces = py::call_method(commas.get(), "split", comma);
    py::Ref copy = py::require(PySequence_List(pieces.get()));
    py::Ref out = py::require(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
        py::Ref piece = py::Ref::borrow(PyList_GET_ITEM(copy.get(), i));
        py::Ref stripped = py::call_method(piece.get(), "strip");
        if (!py::truth(stripped.get())) continue;
        py::Ref f = py::require(PyNumber_Float(piece.get()));
        py::append(out.get(), f.get());
    }
    return out;
}

py::Ref read_progression(PyObject* data) {
    py::Ref fallback = whole_numbers(kFormProgression);
    py::Ref raw = get(data, "vr_progression", fallback.get());
    py::Ref progression = py::try_or([&] { return progression_from_literal(raw.get()); },
                                     [&] { return progression_from_split(raw.get()); });
    if (PyList_GET_SIZE(progression.get()) == 0) return whole_numbers(kFormProgression);  // our own list
    return progression;
}

// _to_int(x, default=0): int(x) when it is greater than 0, else 0; the default on any failure.
py::Ref to_int(PyObject* x) {
    return py::try_or(
        [&] {
            py::Ref n = py::require(PyNumber_Long(x));
            py::Ref zero = py::integer(0);
            return py::compare(n.get(), zero.get(), Py_GT) ? n : zero;
        },
        [] { return py::integer(0); });
}

py::Ref read_count(PyObject* data, const char* key) {
    py::Ref zero = py::integer(0);
    py::Ref value = get(data, key, zero.get());
    return to_int(value.get());
}

// "d" + D + "c" + C for the digits 1 to 3.
py::Ref pair_key_of(int dozen, int column) { return py::require(PyUnicode_FromFormat("d%dc%d", dozen, column)); }

// The pair key of two digits, or "ftw" when either is not 1, 2 or 3.
py::Ref pair_key_or_ftw(PyObject* dozen_digit, PyObject* column_digit) {
    int dozen = pair_digit(dozen_digit), column = pair_digit(column_digit);
    return dozen && column ? pair_key_of(dozen, column) : py::str(kFtw);
}

// vr_pair: blanks removed; "ftw", the first d<digit>c<digit>, or the first two digits.
py::Ref read_pair_key(PyObject* data) {
    py::Ref raw = get(data, "vr_pair", kFtw);
    py::Ref norm = py::normalised_text(raw.get());
    py::Ref blank = py::str(" "), empty = py::str("");
    py::Ref text = py::call_method(norm.get(), "replace", blank, empty);
    py::Ref ftw = py::str(kFtw);
    if (py::text_equals(text.get(), kFtw)) return ftw;

    // The first d<digit>c<digit> decides; without one, the first two digits do.
    py::Ref d, c;
    if (search_pair(text.get(), d, c)) return pair_key_or_ftw(d.get(), c.get());
    py::Ref re = py::import("re");
    py::Ref digit = py::str("\\d");
    py::Ref digits = py::call_method(re.get(), "findall", digit, text);
    if (py::length(digits.get()) < 2) return ftw;
    py::Ref first = py::item(digits.get(), 0);
    py::Ref second = py::item(digits.get(), 1);
    return pair_key_or_ftw(first.get(), second.get());
}

py::Ref read_mode(PyObject* data) {
    py::Ref raw = get(data, "vr_mode", kMode1);
    py::Ref text = py::normalised_text(raw.get());
    return py::str(is_mode2_text(text.get()) ? kMode2 : kMode1);  // "1", "mode1", "mode 1" and anything else: mode 1
}

py::Ref read_family(PyObject* data) {
    py::Ref raw = get(data, "vr_family", kDozens);
    py::Ref text = py::normalised_text(raw.get());
    return py::str(is_columns_text(text.get()) ? kColumns : kDozens);
}

py::Ref read_play(PyObject* data) {
    py::Ref raw = get(data, "vr_play", kFtw);
    py::Ref text = py::normalised_text(raw.get());
    return play_word(text.get());
}

}  // namespace

py::Ref read_data_from_file(PyObject* file_path) {
    py::Ref os_path = global_attr("os", "path");
    py::Ref size = py::call_method(os_path.get(), "getsize", file_path);
    py::Ref zero = py::integer(0);
    if (py::compare(size.get(), zero.get(), Py_EQ)) return py::none();
    py::Ref file = py::open_text(file_path, "r");
    return py::with_closed(file.get(), [&] {
        py::Ref json = global("json");
        return py::call_method(json.get(), "load", file);
    });
}

py::Ref process_verrow_data(PyObject* data) {
    py::Ref mode = read_mode(data);
    py::Ref progression = read_progression(data);
    py::Ref wait_n = read_count(data, "wait");
    py::Ref reset_n = read_count(data, "vr_reset");
    if (py::text_equals(mode.get(), kMode1)) {
        py::Ref family = read_family(data);
        py::Ref play = read_play(data);
        return py::list(mode, family, progression, play, wait_n, reset_n);
    }
    py::Ref pair_key = read_pair_key(data);
    return py::list(mode, progression, pair_key, wait_n, reset_n);
}

}  // namespace verrow
