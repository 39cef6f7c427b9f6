// Anchored line insertion and marker-started block removal.
#include "line_edit.hpp"

namespace verrowpatch {
namespace {

// file.<how>() of the file opened for reading as text: "read" or "readlines"
// (each line with its line feed).
py::Ref read_with(PyObject* file_path, const char* how) {
    py::Ref file = py::open_text(file_path, "r");
    return py::with_closed(file.get(), [&] { return py::call_method(file.get(), how); });
}

py::Ref read_lines(PyObject* file_path) { return read_with(file_path, "readlines"); }

// Write `lines` to a temporary file beside `file_path`, give it the original's
// permissions, and move it over the original; on failure the temporary goes.
void rewrite(PyObject* file_path, PyObject* lines) {
    py::Ref os = py::import("os");
    py::Ref os_path = py::attr(os.get(), "path");
    py::Ref tempfile = py::import("tempfile");
    py::Ref stat = py::import("stat");

    py::Ref target = py::call_method(os_path.get(), "abspath", file_path);
    py::Ref mode = py::call(py::attr(os.get(), "stat"), target);  // also: the file must exist
    py::Ref folder = py::call_method(os_path.get(), "dirname", target);
    py::Ref base = py::call_method(os_path.get(), "basename", target);

    py::Ref prefix = py::require(PyUnicode_FromFormat(".%U.", base.get()));
    py::Ref suffix = py::str(".tmp");
    py::Ref mkstemp = py::attr(tempfile.get(), "mkstemp");
    py::Ref made = py::call_with_keywords(mkstemp.get(), py::tuple(),
                                          {{"dir", folder.get()}, {"prefix", prefix.get()}, {"suffix", suffix.get()}});
    py::Ref fd = py::item(made.get(), 0);
    py::Ref temp_path = py::item(made.get(), 1);

    auto discard_temp = [&](bool close_fd) {
        py::cleanup_keeping_error([&] {
            if (close_fd) py::try_or([&] { return py::call_method(os.get(), "close", fd); }, [] { return py::none(); });
            py::call_method(os.get(), "remove", temp_path);
        });
    };
    py::Ref file;
    try {
        file = py::open_text(fd.get(), "w");
    } catch (const py::PyError&) {
        discard_temp(true);
        throw;
    }
    try {
        py::with_closed(file.get(), [&] { return py::call_method(file.get(), "writelines", lines); });
        py::Ref st_mode = py::attr(mode.get(), "st_mode");
        py::Ref permissions = py::call_method(stat.get(), "S_IMODE", st_mode);
        py::call_method(os.get(), "chmod", temp_path, permissions);
        py::call_method(os.get(), "replace", temp_path, target);
    } catch (const py::PyError&) {
        discard_temp(false);
        throw;
    }
}

bool contains(PyObject* line, PyObject* text) { return py::require_status(PySequence_Contains(line, text)) == 1; }

Py_ssize_t count(PyObject* line, const char* token) {
    py::Ref t = py::str(token);
    Py_ssize_t n = PyUnicode_Count(line, t.get(), 0, PY_SSIZE_T_MAX);
    if (n < 0) throw py::PyError{};
    return n;
}

}  // namespace

py::Ref read_text(PyObject* file_path) { return read_with(file_path, "read"); }

void add_code_after(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, int copy_count) {
    try {
        py::Ref lines = read_lines(file_path);
        py::Ref new_lines = py::require(PyList_New(0));
        bool found = false;
        Py_ssize_t n = PyList_GET_SIZE(lines.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* line = PyList_GET_ITEM(lines.get(), i);
            py::append(new_lines.get(), line);
            if (found || !contains(line, target_line)) continue;
            if (copy_count == 0) {
                // The text's own leading line feed takes the place of the target's.
                Py_ssize_t len = PyUnicode_GET_LENGTH(line);
                if (len > 0 && PyUnicode_READ_CHAR(line, len - 1) == '\n') {
                    py::Ref trimmed = py::require(PyUnicode_Substring(line, 0, len - 1));
                    py::require_status(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1,
                                                      trimmed.release()));
                }
            } else if (i + copy_count < n) {
                for (Py_ssize_t k = 1; k <= copy_count; ++k) py::append(new_lines.get(), PyList_GET_ITEM(lines.get(), i + k));
            }
            py::append(new_lines.get(), code_to_add);
            found = true;
        }
        if (found) {
            rewrite(file_path, new_lines.get());
        } else {
            py::Ref message =
                py::require(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target_line));
            py::print(message.get());
        }
    } catch (const py::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyObject* error = PyErr_GetRaisedException();
        py::Ref owned = py::Ref::steal(error);
        py::Ref message = py::require(PyUnicode_FromFormat("An error occurred: %S", error));
        py::print(message.get());
    }
}

void delete_blocks(PyObject* file_path, PyObject* start_markers, const char* opening, const char* closing) {
    py::Ref lines = read_lines(file_path);
    py::Ref kept = py::require(PyList_New(0));
    bool in_block = false;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(lines.get()); i < n; ++i) {
        PyObject* line = PyList_GET_ITEM(lines.get(), i);
        py::Ref it = py::require(PyObject_GetIter(start_markers));
        while (PyObject* raw_marker = PyIter_Next(it.get())) {
            py::Ref marker = py::Ref::steal(raw_marker);
            if (contains(line, marker.get())) {
                in_block = true;
                depth = 0;
                break;
            }
        }
        py::check_error();
        if (in_block) {
            depth += count(line, opening) - count(line, closing);
            if (depth <= 0) in_block = false;
            continue;
        }
        py::append(kept.get(), line);
    }
    rewrite(file_path, kept.get());
}

}  // namespace verrowpatch
