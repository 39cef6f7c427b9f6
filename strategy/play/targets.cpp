// Results and the targets that they give.
//
// The targets read the play's history at the moment they run: "ftw" follows the
// history as it stands.
#include "targets.hpp"

#include <climits>

#include "options.hpp"

namespace verrow {

py::Ref normalize_result(PyObject* x) {
    return py::try_or([&] { return py::require(PyNumber_Long(x)); }, [] { return py::integer(-1); });
}

long long result_value(PyObject* normalized) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(normalized, &overflow);
    if (v == -1 && !overflow) py::check_error();
    return overflow ? LLONG_MIN : v;  // outside the table either way
}

long long tail_miss_count_recent(PyObject* recent_list, bool dozens, int target_cat) {
    long long count = 0;
    for (Py_ssize_t i = py::length(recent_list) - 1; i >= 0; --i) {
        py::Ref entry = py::item(recent_list, i);
        py::Ref r = normalize_result(entry.get());
        if (category_of(result_value(r.get()), dozens) == target_cat) break;
        ++count;
    }
    return count;
}

int current_target_cat(const PlayState& st) {
    if (py::text_equals(st.play.get(), "first")) return 1;
    if (py::text_equals(st.play.get(), "second")) return 2;
    if (py::text_equals(st.play.get(), "third")) return 3;
    PyObject* recent = st.recent.get();  // only read_result replaces it, and no interpreter code reaches that
    for (Py_ssize_t i = py::length(recent) - 1; i >= 0; --i) {
        py::Ref entry = py::item(recent, i);
        py::Ref r = normalize_result(entry.get());
        if (int cat = category_of(result_value(r.get()), st.dozens); cat != 0) return cat;
    }
    return 1;
}

std::pair<int, int> pick_pair(const PlayState& st) {
    if (py::text_equals(st.pair_key.get(), "ftw")) {
        int dozen = 0, column = 0;
        PyObject* recent = st.recent.get();  // as in current_target_cat
        for (Py_ssize_t i = py::length(recent) - 1; i >= 0 && !(dozen && column); --i) {
            py::Ref entry = py::item(recent, i);
            py::Ref r = normalize_result(entry.get());
            long long n = result_value(r.get());
            if (!dozen) dozen = dozen_of(n);
            if (!column) column = column_of(n);
        }
        return {dozen ? dozen : 1, column ? column : 1};
    }
    py::Ref d, c;
    if (search_pair(st.pair_key.get(), d, c)) {
        int dozen = pair_digit(d.get()), column = pair_digit(c.get());
        if (dozen && column) return {dozen, column};
    }
    return {1, 1};
}

}  // namespace verrow
