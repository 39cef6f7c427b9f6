// Anchored line insertion and marker-started block removal.
#include "line_edit.hpp"

namespace verrowpatch {
namespace {

// The folder refused a temporary file and the rewrite in place failed too: the
// pending error is the in-place one, with the folder's as its context.
struct BothRewritesFailed : py::PyError {};

// --- Reading ---------------------------------------------------------------------------

// open(path, mode, encoding=encoding) through the builtins.
py::Ref open_file(PyObject* path, const char* mode, PyObject* encoding) {
    py::Ref m = py::str(mode);
    return py::call_with_keywords(py::builtin("open").get(), py::tuple(path, m), {{"encoding", encoding}});
}

// The lines of the file read as text in `encoding` (None: the default one).
py::Ref lines_in(PyObject* path, PyObject* encoding) {
    py::Ref file = open_file(path, "r", encoding);
    py::Ref got = py::with_closed(file.get(), [&] { return py::call_method(file.get(), "readlines"); });
    // Another `open` may hand back any object: take what `for line in ...` would,
    // into a list of our own, and every line must be a str, as the text file
    // that it goes back to requires.
    py::Ref lines = py::require(PySequence_List(got.get()));
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(lines.get()); i < n; ++i) {
        PyObject* line = PyList_GET_ITEM(lines.get(), i);
        if (!PyUnicode_Check(line)) {
            PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.200s", Py_TYPE(line)->tp_name);
            throw py::PyError{};
        }
    }
    return lines;
}

// UTF-8 first (a byte-order mark stays in the first line, and so goes back
// as it was); when the bytes are not UTF-8, the default encoding, as `open`
// reads a file without one.
TextLines read_lines(PyObject* path) {
    py::Ref utf8 = py::str("utf-8");
    try {
        return {lines_in(path, utf8.get()), utf8};
    } catch (const py::PyError&) {
        if (!py::exception_matches(PyExc_UnicodeDecodeError)) throw;
        PyErr_Clear();
    }
    py::Ref default_encoding = py::none();
    return {lines_in(path, default_encoding.get()), default_encoding};
}

// --- Writing ---------------------------------------------------------------------------

// The bytes that a text file opened for writing in `encoding` would hold after
// writelines(lines): every line feed in the platform's line break.  Made whole
// before the file is touched, so a text that cannot be encoded changes nothing.
py::Ref encoded(PyObject* lines, PyObject* encoding) {
    py::Ref io = py::import("io");
    py::Ref buffer = py::call(py::attr(io.get(), "BytesIO"));
    py::Ref text = py::call_with_keywords(py::attr(io.get(), "TextIOWrapper").get(), py::tuple(buffer),
                                          {{"encoding", encoding}});
    return py::with_closed(text.get(), [&] {
        py::call_method(text.get(), "writelines", lines);
        py::call_method(text.get(), "flush");
        return py::call_method(buffer.get(), "getvalue");
    });
}

void write_in_place(PyObject* path, PyObject* data) {
    py::Ref file = py::open_text(path, "wb");
    py::with_closed(file.get(), [&] { return py::call_method(file.get(), "write", data); });
}

// a == b, as the interpreter compares the two stat fields.
bool same(PyObject* a, PyObject* b, const char* field) {
    py::Ref x = py::attr(a, field), y = py::attr(b, field);
    return py::compare(x.get(), y.get(), Py_EQ);
}

py::Ref mode_bits(PyObject* stat, PyObject* st) {
    py::Ref st_mode = py::attr(st, "st_mode");
    return py::call_method(stat, "S_IMODE", st_mode);
}

// Replace the file with a temporary one beside it, when that keeps what a
// rewrite in place keeps: a regular file with one link, its owner, group and
// mode; a symlink's file is replaced, not the symlink.  Returns false, having
// changed nothing, when it would not; `refused` is then the folder's error if
// it refused the temporary file.  Any other failure leaves the file whole.
bool replace_atomically(PyObject* path, PyObject* data, py::Ref& refused) {
    py::Ref os = py::import("os");
    py::Ref os_path = py::attr(os.get(), "path");
    py::Ref stat = py::import("stat");

    py::Ref target = py::call_method(os_path.get(), "realpath", path);
    py::Ref st = py::call_method(os.get(), "stat", target);
    py::Ref st_mode = py::attr(st.get(), "st_mode");
    py::Ref one = py::integer(1), nlink = py::attr(st.get(), "st_nlink");
    if (!py::truth(py::call_method(stat.get(), "S_ISREG", st_mode).get()) ||
        !py::compare(nlink.get(), one.get(), Py_EQ))
        return false;

    py::Ref folder = py::call_method(os_path.get(), "dirname", target);
    py::Ref base = py::call_method(os_path.get(), "basename", target);
    // ".<name>.XXXXXX.tmp", in the name's own type (str or bytes)
    bool as_bytes = PyBytes_Check(base.get());
    py::Ref dot = as_bytes ? py::require(PyBytes_FromString(".")) : py::str(".");
    py::Ref suffix = as_bytes ? py::require(PyBytes_FromString(".tmp")) : py::str(".tmp");
    py::Ref prefix = py::add(py::add(dot.get(), base.get()).get(), dot.get());

    py::Ref mkstemp = py::attr(py::import("tempfile").get(), "mkstemp");
    py::Ref made;
    try {
        made = py::call_with_keywords(mkstemp.get(), py::tuple(),
                                      {{"dir", folder.get()}, {"prefix", prefix.get()}, {"suffix", suffix.get()}});
    } catch (const py::PyError&) {
        if (!py::exception_matches(PyExc_OSError)) throw;
        refused = py::Ref::steal(PyErr_GetRaisedException());
        return false;
    }
    py::Ref fd = py::item(made.get(), 0);
    py::Ref temp_path = py::item(made.get(), 1);
    bool fd_open = true;
    auto discard_temp = [&] {
        if (fd_open) py::try_or([&] { return py::call_method(os.get(), "close", fd); }, [] { return py::none(); });
        py::call_method(os.get(), "remove", temp_path);
    };

    bool keeps = false;
    try {
        // Owner and group first, since changing them may clear set-id bits.
        py::Ref temp_st = py::call_method(os.get(), "fstat", fd);
        if (!same(temp_st.get(), st.get(), "st_uid") || !same(temp_st.get(), st.get(), "st_gid")) {
            if (PyObject_HasAttrString(os.get(), "chown")) {
                py::Ref uid = py::attr(st.get(), "st_uid"), gid = py::attr(st.get(), "st_gid");
                py::try_or([&] { return py::call_method(os.get(), "chown", temp_path, uid, gid); },
                           [] { return py::none(); });
            }
        }
        py::Ref bits = mode_bits(stat.get(), st.get());
        py::call_method(os.get(), "chmod", temp_path, bits);
        temp_st = py::call_method(os.get(), "fstat", fd);
        py::Ref temp_bits = mode_bits(stat.get(), temp_st.get());
        keeps = same(temp_st.get(), st.get(), "st_uid") && same(temp_st.get(), st.get(), "st_gid") &&
                py::compare(temp_bits.get(), bits.get(), Py_EQ);
        if (keeps) {
            py::Ref file = py::open_text(fd.get(), "wb");
            fd_open = false;  // the file object closes it
            py::with_closed(file.get(), [&] { return py::call_method(file.get(), "write", data); });
            py::call_method(os.get(), "replace", temp_path, target);
        }
    } catch (const py::PyError&) {
        py::cleanup_keeping_error(discard_temp);
        throw;
    }
    if (!keeps) discard_temp();
    return keeps;
}

// Write `data` over the file's whole content: through a temporary file when
// that keeps everything a rewrite in place keeps, else in place.
void rewrite(PyObject* path, PyObject* data) {
    // A rewrite in place opens the file itself for writing; so must a replace,
    // or it would be a way around the file's permissions.
    py::Ref os = py::import("os");
    py::Ref write_only = py::attr(os.get(), "O_WRONLY");
    py::Ref fd = py::call_method(os.get(), "open", path, write_only);
    py::call_method(os.get(), "close", fd);

    py::Ref refused;
    if (replace_atomically(path, data, refused)) return;
    try {
        write_in_place(path, data);
    } catch (const py::PyError&) {
        if (!refused) throw;
        py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(error.get(), refused.release());
        PyErr_SetRaisedException(error.release());
        throw BothRewritesFailed{};
    }
}

bool contains(PyObject* line, PyObject* text) { return py::require_status(PySequence_Contains(line, text)) == 1; }

// line.count(token), as the interpreter does it: the text is read directly only
// when the line is an exact str (a subclass may override count).
Py_ssize_t count(PyObject* line, const char* token) {
    py::Ref t = py::str(token);
    if (!PyUnicode_CheckExact(line)) {
        py::Ref n = py::require(PyNumber_Index(py::call_method(line, "count", t).get()));
        Py_ssize_t v = PyNumber_AsSsize_t(n.get(), PyExc_OverflowError);
        if (v == -1) py::check_error();
        return v;
    }
    Py_ssize_t n = PyUnicode_Count(line, t.get(), 0, PY_SSIZE_T_MAX);
    if (n < 0) throw py::PyError{};
    return n;
}

// line[:-1] when the line ends with a line feed, else an empty Ref; as for count,
// the text is read directly only when the line is an exact str.
py::Ref without_final_line_feed(PyObject* line) {
    if (!PyUnicode_CheckExact(line)) {
        py::Ref lf = py::str("\n");
        if (!py::truth(py::call_method(line, "endswith", lf).get())) return {};
        py::Ref minus_one = py::integer(-1);
        py::Ref all_but_last = py::require(PySlice_New(Py_None, minus_one.get(), Py_None));
        return py::require(PyObject_GetItem(line, all_but_last.get()));
    }
    Py_ssize_t len = PyUnicode_GET_LENGTH(line);
    if (len == 0 || PyUnicode_READ_CHAR(line, len - 1) != '\n') return {};
    return py::require(PyUnicode_Substring(line, 0, len - 1));
}

// The interpreter's os.fspath(file_path): a str or bytes path, as `open` takes.
py::Ref fspath(PyObject* file_path) { return py::require(PyOS_FSPath(file_path)); }

}  // namespace

TextLines read_text_lines(PyObject* file_path) { return read_lines(fspath(file_path).get()); }

void add_code_after(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, int copy_count) {
    try {
        py::Ref path = fspath(file_path);
        TextLines text = read_lines(path.get());
        PyObject* lines = text.lines.get();  // our own list of str: nothing else changes it
        py::Ref new_lines = py::require(PyList_New(0));
        bool found = false;
        Py_ssize_t n = PyList_GET_SIZE(lines);
        for (Py_ssize_t i = 0; i < n; ++i) {
            py::Ref line = py::Ref::borrow(PyList_GET_ITEM(lines, i));
            py::append(new_lines.get(), line.get());
            if (found || !contains(line.get(), target_line)) continue;
            if (copy_count == 0) {
                // The text's own leading line feed takes the place of the target's.
                if (py::Ref trimmed = without_final_line_feed(line.get()))
                    py::require_status(
                        PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, trimmed.release()));
            } else if (i + copy_count < n) {
                for (Py_ssize_t k = 1; k <= copy_count; ++k) py::append(new_lines.get(), PyList_GET_ITEM(lines, i + k));
            }
            py::append(new_lines.get(), code_to_add);
            found = true;
        }
        if (found) {
            rewrite(path.get(), encoded(new_lines.get(), text.encoding.get()).get());
        } else {
            py::Ref message = py::require(
                PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target_line));
            py::print(message.get());
        }
    } catch (const BothRewritesFailed&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
        py::Ref refused = py::Ref::steal(PyException_GetContext(error.get()));
        py::Ref message = py::require(PyUnicode_FromFormat(
            "An error occurred: %S (rewriting in place, since the folder refused a temporary file: %S)", error.get(),
            refused ? refused.get() : Py_None));
        py::print(message.get());
    } catch (const py::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
        py::Ref message = py::require(PyUnicode_FromFormat("An error occurred: %S", error.get()));
        py::print(message.get());
    }
}

void delete_blocks(PyObject* file_path, PyObject* start_markers, const char* opening, const char* closing) {
    py::Ref path = fspath(file_path);
    TextLines text = read_lines(path.get());
    PyObject* lines = text.lines.get();  // our own list of str: nothing else changes it
    py::Ref kept = py::require(PyList_New(0));
    bool in_block = false;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(lines); i < n; ++i) {
        py::Ref line = py::Ref::borrow(PyList_GET_ITEM(lines, i));
        py::Ref it = py::require(PyObject_GetIter(start_markers));
        while (py::Ref marker = py::next(it.get())) {
            if (contains(line.get(), marker.get())) {
                in_block = true;
                depth = 0;
                break;
            }
        }
        if (in_block) {
            depth += count(line.get(), opening) - count(line.get(), closing);
            if (depth <= 0) in_block = false;
            continue;
        }
        py::append(kept.get(), line.get());
    }
    rewrite(path.get(), encoded(kept.get(), text.encoding.get()).get());
}

}  // namespace verrowpatch
