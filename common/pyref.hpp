// Object handles shared by both extension modules.
//
// Rules, in one place:
//   * Every PyObject* that our code owns lives in a Ref.  Ref::steal() takes over a
//     new reference (what most C API calls return); Ref::borrow() adds a reference
//     to a pointer somebody else owns.
//   * A raw PyObject* in our code is always borrowed; where one is kept (in a struct,
//     for a whole call) it is a py::Borrowed, which says so.  The only owned raw
//     pointer is the one handed to the interpreter (release() on its way out).
//   * A C API call that can fail is wrapped once: it returns a Ref or throws
//     PyError, which means "the interpreter's error indicator is set".  Nothing
//     else is thrown across our code, and each exported function has one boundary
//     (guard) that turns PyError back into a NULL return.
//   * A forced unwind passes through untouched: glibc's pthread_exit unwinds the
//     stack of a thread that the interpreter ends at finalization (a daemon thread
//     that wakes up to take the lock), with no thread state left.  Every catch-all
//     rethrows it first (ForcedUnwind), and a Ref dropped without a thread state
//     leaves its reference alone: the interpreter is going away, and touching a
//     count (or running a deallocator) without the lock is what crashes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <new>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>  // abi::__forced_unwind
#endif

namespace py {

#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
// Elsewhere (MSVC, libc++) ending a thread runs no C++ unwind through our frames.
struct ForcedUnwind {};
#endif

// Whether this thread holds an interpreter thread state (and so the lock).
inline bool has_thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

// The interpreter's error indicator is set; whoever catches this returns NULL/-1.
struct PyError {};

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* owned) noexcept {
        Ref r;
        r.p_ = owned;
        return r;
    }
    static Ref borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return steal(borrowed);
    }
    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Without a thread state only a forced unwind runs this: the reference is left.
    ~Ref() {
        if (p_ && has_thread_state()) Py_DECREF(p_);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// A pointer that somebody else keeps alive (the caller's argument, an item of a list of
// our own) for as long as it is used here: it adds no reference and drops none.
class Borrowed {
public:
    constexpr Borrowed() noexcept = default;
    constexpr Borrowed(PyObject* p) noexcept : p_(p) {}  // NOLINT(google-explicit-constructor): raw means borrowed
    constexpr PyObject* get() const noexcept { return p_; }
    constexpr operator PyObject*() const noexcept { return p_; }  // NOLINT(google-explicit-constructor)

private:
    PyObject* p_ = nullptr;
};

// A value that lives as long as the process: never destroyed, since at exit the
// interpreter (and the lock that a reference count needs) may be gone.
template <class T>
class ProcessLifetime {
public:
    ProcessLifetime() : value_() {}
    ~ProcessLifetime() {}  // NOLINT(modernize-use-equals-default): the value is left, on purpose
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;
    T& operator*() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }

private:
    union {
        T value_;
    };
};

// A new reference, or the error indicator is set.
inline Ref require(PyObject* new_ref) {
    if (!new_ref) throw PyError{};
    return Ref::steal(new_ref);
}
// A status code of the C API: negative means the error indicator is set.
inline int require_status(int rc) {
    if (rc < 0) throw PyError{};
    return rc;
}
inline void check_error() {
    if (PyErr_Occurred()) throw PyError{};
}

// Raise an interpreter exception from C++ code.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyError{};
}

// --- Values ----------------------------------------------------------------
inline Ref str(const char* utf8) { return require(PyUnicode_FromString(utf8)); }
inline Ref integer(long long v) { return require(PyLong_FromLongLong(v)); }
inline Ref real(double v) { return require(PyFloat_FromDouble(v)); }
inline Ref none() { return Ref::borrow(Py_None); }

inline PyObject* raw(const Ref& r) noexcept { return r.get(); }
inline PyObject* raw(PyObject* p) noexcept { return p; }
inline PyObject* raw(Borrowed p) noexcept { return p.get(); }

template <class... A>
Ref tuple(const A&... items) {
    Ref t = require(PyTuple_New(sizeof...(items)));
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(t.get(), i++, Ref::borrow(raw(items)).release())), ...);
    return t;
}
template <class... A>
Ref list(const A&... items) {
    Ref l = require(PyList_New(sizeof...(items)));
    Py_ssize_t i = 0;
    ((PyList_SET_ITEM(l.get(), i++, Ref::borrow(raw(items)).release())), ...);
    return l;
}
inline void append(PyObject* list_obj, PyObject* item) { require_status(PyList_Append(list_obj, item)); }

// --- Attributes, calls, protocols ------------------------------------------
inline Ref attr(PyObject* o, const char* name) { return require(PyObject_GetAttrString(o, name)); }
// getattr(o, name), or an empty Ref when o has no such attribute (AttributeError).
inline Ref attr_or_missing(PyObject* o, const char* name) {
    Ref found = Ref::steal(PyObject_GetAttrString(o, name));
    if (found) return found;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError{};
    PyErr_Clear();
    return {};
}
// setattr(module, name, value): the import steps of both modules.
inline void bind(PyObject* mod, const char* name, const Ref& value) {
    require_status(PyObject_SetAttrString(mod, name, value.get()));
}
// next(iterator): the next item, or an empty Ref at the end (an error raises).
inline Ref next(PyObject* iterator) {
    Ref item = Ref::steal(PyIter_Next(iterator));
    if (!item && PyErr_Occurred()) throw PyError{};
    return item;
}
inline Ref item(PyObject* o, Py_ssize_t i) {
    Ref key = integer(i);
    return require(PyObject_GetItem(o, key.get()));
}
inline Py_ssize_t length(PyObject* o) {
    Py_ssize_t n = PyObject_Length(o);
    if (n < 0) throw PyError{};
    return n;
}
inline bool truth(PyObject* o) { return require_status(PyObject_IsTrue(o)) != 0; }
// `a <op> b` as the interpreter's operator, then its truth: no identity shortcut,
// so NaN (or any value whose __eq__ says so) is not equal to itself.
inline bool compare(PyObject* a, PyObject* b, int op) {
    Ref outcome = require(PyObject_RichCompare(a, b, op));
    return truth(outcome.get());
}

// f(*args)
template <class... A>
Ref call(PyObject* f, const A&... args) {
    PyObject* argv[sizeof...(args) + 1] = {nullptr, raw(args)...};
    return require(PyObject_Vectorcall(f, argv + 1, sizeof...(args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}
template <class... A>
Ref call(const Ref& f, const A&... args) {
    return call(f.get(), args...);
}
// o.name(*args)
template <class... A>
Ref call_method(PyObject* o, const char* name, const A&... args) {
    Ref n = str(name);
    PyObject* argv[] = {o, raw(args)...};
    return require(
        PyObject_VectorcallMethod(n.get(), argv, (sizeof...(args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline Ref import(const char* name) { return require(PyImport_ImportModule(name)); }

// A METH_VARARGS | METH_KEYWORDS function as the PyCFunction of a method table.
template <class F>
PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The interpreter's str(o).strip().lower(): the "normalised text" of a value.
inline Ref normalised_text(PyObject* o) {
    Ref s = require(PyObject_Str(o));
    Ref stripped = call_method(s.get(), "strip");
    return call_method(stripped.get(), "lower");
}

inline bool exception_matches(PyObject* type) { return PyErr_ExceptionMatches(type) != 0; }

// One boundary per exported function: a PyError becomes NULL with the indicator
// set, and no other C++ exception ever reaches the interpreter.  Not noexcept: a
// forced unwind goes on through the interpreter's frames to the thread's start.
template <class F>
PyObject* guard(F&& body) {
    try {
        return body().release();
    } catch (const ForcedUnwind&) {
        throw;
    } catch (const PyError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
        return nullptr;
    }
}

// with open(...) as f: body(f) -- the file is closed whatever the body does, and
// the body's exception (if any) is what propagates, as the interpreter's `with` does.
template <class F>
Ref with_closed(PyObject* file, F&& body) {
    Ref result;
    try {
        result = body();
    } catch (const PyError&) {
        Ref pending = Ref::steal(PyErr_GetRaisedException());
        Ref closed = Ref::steal(PyObject_CallMethod(file, "close", nullptr));
        if (closed) {
            PyErr_SetRaisedException(pending.release());
        } else {
            // close() failed too: its error wins, with the body's as context.
            Ref close_error = Ref::steal(PyErr_GetRaisedException());
            PyException_SetContext(close_error.get(), pending.release());
            PyErr_SetRaisedException(close_error.release());
        }
        throw;
    }
    call_method(file, "close");
    return result;
}

// The interpreter's open(path, mode) through the builtins.
inline Ref open_text(PyObject* path, const char* mode) {
    Ref open_fn = Ref::borrow(PyDict_GetItemString(PyEval_GetBuiltins(), "open"));
    if (!open_fn) raise(PyExc_NameError, "name 'open' is not defined");
    Ref m = str(mode);
    return call(open_fn, path, m);
}

// s == ascii and s.startswith(ascii) as the interpreter does them; the text is
// read directly only when s is an exact str (a subclass may override either).
inline bool text_equals(PyObject* s, const char* ascii) {
    if (PyUnicode_CheckExact(s)) return PyUnicode_CompareWithASCIIString(s, ascii) == 0;
    Ref other = str(ascii);
    return compare(s, other.get(), Py_EQ);
}
inline bool text_starts_with(PyObject* s, const char* ascii) {
    Ref prefix = str(ascii);
    if (!PyUnicode_CheckExact(s)) return truth(call_method(s, "startswith", prefix).get());
    Py_ssize_t r = PyUnicode_Tailmatch(s, prefix.get(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw PyError{};
    return r == 1;
}

// Run `body`; if it raises an exception that is an instance of Exception, clear
// it and run `fallback` instead (the interpreter's `try: ... except Exception:`).
template <class F, class G>
auto try_or(F&& body, G&& fallback) -> decltype(body()) {
    try {
        return body();
    } catch (const PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
    }
    return fallback();
}

// While an error is pending, run `cleanup` (whose own errors are dropped) and
// leave the pending error as it was.
template <class F>
void cleanup_keeping_error(F&& cleanup) {
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    try {
        cleanup();
    } catch (const ForcedUnwind&) {
        throw;
    } catch (...) {  // NOLINT(bugprone-empty-catch): the cleanup's own errors are dropped
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending.release());
}

// The interpreter's arithmetic on objects.
inline Ref add(PyObject* a, PyObject* b) { return require(PyNumber_Add(a, b)); }
inline Ref sub(PyObject* a, PyObject* b) { return require(PyNumber_Subtract(a, b)); }
inline Ref mul(PyObject* a, PyObject* b) { return require(PyNumber_Multiply(a, b)); }

// A builtin looked up in the interpreter's builtins (round, min, ...).
inline Ref builtin(const char* name) {
    PyObject* f = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (!f) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw PyError{};
    }
    return Ref::borrow(f);
}

// f(*args, **{name: value, ...}), the keywords in the order given.
inline Ref call_with_keywords(PyObject* f, const Ref& args,
                              std::initializer_list<std::pair<const char*, PyObject*>> keywords) {
    Ref kwargs = require(PyDict_New());
    for (const auto& [name, value] : keywords) require_status(PyDict_SetItemString(kwargs.get(), name, value));
    return require(PyObject_Call(f, args.get(), kwargs.get()));
}

// The interpreter's print(text): one line on its standard output.
inline void print(PyObject* text) { call(builtin("print"), text); }
inline void print(const char* text) {
    Ref line = str(text);
    print(line.get());
}

}  // namespace py
