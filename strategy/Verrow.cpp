// Module Verrow: the strategy's module frame.
//
// In interpreter terms, importing Verrow does
//
//     import Wheelhand
//     import numpy as np
//     import time, random
//     import Live_Graph
//     import os
//     import tkinter as tk
//     import json
//     from tkinter import messagebox
//     from datetime import datetime
//     from tkinter import simpledialog
//     test = 0
//     def read_data_from_file(file_path): ...
//     def process_verrow_data(data): ...
//     def Verrow_Strategy(casino, table, currency, base_unit, initial_balance, goal,
//                         max_loss, number, to_addr, version, liveStats): ...
//     def Verrow_Simulator(base_unit, initial_balance, goal, max_loss): ...
//     def Verrow_Percentage(base_unit, initial_balance, goal, max_loss, username,
//                           already_checked): ...
//     def Verrow_Optimal_Base_Unit(casino, table, currency, initial_balance, goal,
//                                  max_loss, username): ...
//
// with multi-phase initialisation: the create slot makes (or returns) the one
// module object of the process, the exec slot binds the names above in order.
// The module lives in one interpreter per process and is executed once.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "estimates.hpp"
#include "form_data.hpp"
#include "live_play.hpp"
#include "names.hpp"
#include "pyref.hpp"
#include "simulator.hpp"
#include "untouched.hpp"

#include <frameobject.h>  // PyFrame_New; after Python.h

namespace verrow {
namespace {

// ---------------------------------------------------------------------------
// Module state: the interpreter that first created the module, and the module
// object once its exec has started (a strong reference, dropped on failure).
// ---------------------------------------------------------------------------
std::atomic<int64_t> owner_interpreter{-1};
py::ProcessLifetime<py::Ref> the_module;

// Adds the entry `entry` (line 1 of kSourceFile) to the traceback of the error
// being raised: a frame of an empty code object, as the interpreter does for its
// own C functions, through the public API.  The error itself is left as it was;
// should the frame not be made (no memory), it goes on without the entry.
void add_traceback(const char* entry) {
    py::Ref frame;
    py::cleanup_keeping_error([&] {  // making the code object may run codec code: not with an error set
        py::Ref code = py::require(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceFile, entry, 1)));
        py::Ref globals = py::require(PyDict_New());
        frame = py::require(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    });
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

// ---------------------------------------------------------------------------
// Argument checking of the four many-argument functions.  Parameters are
// required and may come by position or keyword; the checks and messages are
// those of a compiled Python def with no defaults.
// ---------------------------------------------------------------------------
template <size_t N>
struct Params {
    const char* function;
    const char* names[N];
};

template <size_t N>
void raise_count(const Params<N>& p, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", p.function, "exactly",
                 static_cast<Py_ssize_t>(N), "s", given);
    throw py::PyError{};
}

// Fills out[0..N) with owned references: the caller's keyword dict may change
// while the call runs (a host service can clear it), so no value is borrowed
// from it past its look-up.
template <size_t N>
void parse(const Params<N>& p, PyObject* args, PyObject* kwargs, py::Ref (&out)[N]) {
    // A caller through the C API may hand over anything: the checks of PyArg_ParseTupleAndKeywords.
    if (!PyTuple_Check(args) || (kwargs && !PyDict_Check(kwargs))) {
        PyErr_BadInternalCall();
        throw py::PyError{};
    }
    Py_ssize_t npos = PyTuple_GET_SIZE(args);  // the call's own tuple, immutable and held by the caller
    if (npos > static_cast<Py_ssize_t>(N)) raise_count(p, npos);
    for (Py_ssize_t i = 0; i < npos; ++i) out[i] = py::Ref::borrow(PyTuple_GET_ITEM(args, i));

    Py_ssize_t matched = 0;
    for (size_t i = static_cast<size_t>(npos); i < N; ++i) {
        // The look-up may run a key's __eq__; the value is owned at once after it.
        py::Ref name = py::str(p.names[i]);
        py::Ref value = kwargs ? py::Ref::borrow(PyDict_GetItemWithError(kwargs, name.get())) : py::Ref();
        if (!value) {
            py::check_error();
            raise_count(p, static_cast<Py_ssize_t>(i));
        }
        out[i] = std::move(value);
        ++matched;
    }
    if (!kwargs || PyDict_GET_SIZE(kwargs) == matched) return;

    // Leftover keywords, in the order of the call.  The borrowed key is used only
    // by calls that run no interpreter code (the comparison reads the text, the
    // message is formatted at once).
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", p.function);
            throw py::PyError{};
        }
        bool named = false, positional = false;
        for (size_t i = 0; i < N; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, p.names[i]) == 0) {
                named = true;
                positional = static_cast<Py_ssize_t>(i) < npos;
            }
        }
        if (named && !positional) continue;  // matched above
        if (named)
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", p.function, key);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", p.function, key);
        throw py::PyError{};
    }
}

// One boundary per exported function: errors gain a traceback entry "Verrow.<name>".
// Only a forced unwind leaves it (see pyref.hpp).
template <class F>
PyObject* exported(const char* entry, F&& body) {
    PyObject* result = py::guard(body);
    if (!result) add_traceback(entry);
    return result;
}

// ---------------------------------------------------------------------------
// The six functions.  The module frame only checks call shapes; the bodies live
// in form_data, live_play, simulator and estimates.
// ---------------------------------------------------------------------------
PyObject* fn_read_data_from_file(PyObject*, PyObject* file_path) {
    return exported("Verrow.read_data_from_file", [&] { return read_data_from_file(file_path); });
}

PyObject* fn_process_verrow_data(PyObject*, PyObject* data) {
    return exported("Verrow.process_verrow_data", [&] { return process_verrow_data(data); });
}

constexpr Params<11> kStrategy{"Verrow_Strategy",
                               {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                                "number", "to_addr", "version", "liveStats"}};
PyObject* fn_strategy(PyObject*, PyObject* args, PyObject* kwargs) {
    return exported("Verrow.Verrow_Strategy", [&] {
        py::Ref a[11];  // owned for the whole play
        parse(kStrategy, args, kwargs, a);
        return verrow_strategy(StrategyArgs{a[0].get(), a[1].get(), a[2].get(), a[3].get(), a[4].get(), a[5].get(),
                                            a[6].get(), a[7].get(), a[8].get(), a[9].get(), a[10].get()});
    });
}

constexpr Params<4> kSimulator{"Verrow_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}};
PyObject* fn_simulator(PyObject*, PyObject* args, PyObject* kwargs) {
    return exported("Verrow.Verrow_Simulator", [&] {
        py::Ref a[4];
        parse(kSimulator, args, kwargs, a);
        return verrow_simulator(Amounts{a[0].get(), a[1].get(), a[2].get(), a[3].get()});
    });
}

constexpr Params<6> kPercentage{"Verrow_Percentage",
                                {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"}};
PyObject* fn_percentage(PyObject*, PyObject* args, PyObject* kwargs) {
    return exported("Verrow.Verrow_Percentage", [&] {
        py::Ref a[6];
        parse(kPercentage, args, kwargs, a);
        return verrow_percentage(Amounts{a[0].get(), a[1].get(), a[2].get(), a[3].get()}, a[4].get(), a[5].get());
    });
}

constexpr Params<7> kOptimal{"Verrow_Optimal_Base_Unit",
                             {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}};
PyObject* fn_optimal(PyObject*, PyObject* args, PyObject* kwargs) {
    return exported("Verrow.Verrow_Optimal_Base_Unit", [&] {
        py::Ref a[7];
        parse(kOptimal, args, kwargs, a);
        return verrow_optimal_base_unit(a[0].get(), a[1].get(), a[2].get(), a[3].get(), a[4].get(), a[5].get(),
                                        a[6].get());
    });
}

// Bound by the exec slot, last, in this order.  The module definition's own
// method table stays empty: the interpreter would bind it at creation, before
// the imports.
//
// A signature alone, without text, leaves __doc__ None; without it Python 3.13
// reports a one-argument built-in with no instance as (self, object, /).
constexpr char read_data_from_file_signature[] = "read_data_from_file(file_path, /)\n--\n\n";

PyMethodDef exported_functions[] = {
    {"read_data_from_file", fn_read_data_from_file, METH_O, read_data_from_file_signature},
    {"process_verrow_data", fn_process_verrow_data, METH_O, process_verrow_data_doc},
    {"Verrow_Strategy", py::as_method(fn_strategy), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Verrow_Simulator", py::as_method(fn_simulator), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Verrow_Percentage", py::as_method(fn_percentage), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Verrow_Optimal_Base_Unit", py::as_method(fn_optimal), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Import steps
// ---------------------------------------------------------------------------
// from <package> import <name>
py::Ref import_from(const char* package, const char* name) {
    py::Ref fromlist = py::list(py::str(name));
    py::Ref pkg = py::require(PyImport_ImportModuleLevel(package, nullptr, nullptr, fromlist.get(), 0));
    if (py::Ref found = py::attr_or_missing(pkg.get(), name)) return found;
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, package);
    throw py::PyError{};
}

void bind_namespace(PyObject* mod) {
    py::bind(mod, "Wheelhand", py::import("Wheelhand"));
    py::bind(mod, "np", py::import("numpy"));
    py::bind(mod, "time", py::import("time"));
    py::Ref random_module = py::import("random");
    py::bind(mod, "random", random_module);
    untouched::capture(random_module.get());
    py::bind(mod, "Live_Graph", py::import("Live_Graph"));
    py::bind(mod, "os", py::import("os"));
    py::bind(mod, "tk", py::import("tkinter"));
    py::bind(mod, "json", py::import("json"));
    py::bind(mod, "messagebox", import_from("tkinter", "messagebox"));
    py::bind(mod, "datetime", import_from("datetime", "datetime"));
    py::bind(mod, "simpledialog", import_from("tkinter", "simpledialog"));
    py::bind(mod, "test", py::integer(0));
    py::Ref module_name = py::str("Verrow");
    for (PyMethodDef* def = exported_functions; def->ml_name; ++def) {
        // No bound instance: __self__ is None, __module__ is "Verrow".
        py::bind(mod, def->ml_name, py::require(PyCFunction_NewEx(def, nullptr, module_name.get())));
    }
}

// Copy spec.<spec_attr> to module.<module_attr>; a missing spec attribute is left out.
void copy_spec_attr(PyObject* spec, PyObject* mod, const char* spec_attr, const char* module_attr,
                    bool none_is_missing) {
    py::Ref value = py::attr_or_missing(spec, spec_attr);
    if (!value || (none_is_missing && value.get() == Py_None)) return;
    py::bind(mod, module_attr, value);
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    return py::guard([&] {
        int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (current == -1) throw py::PyError{};
        int64_t expected = -1;
        if (!owner_interpreter.compare_exchange_strong(expected, current) && expected != current)
            py::raise(PyExc_ImportError,
                      "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        if (*the_module) return *the_module;

        py::Ref name = py::attr(spec, "name");
        py::Ref mod = py::require(PyModule_NewObject(name.get()));
        copy_spec_attr(spec, mod.get(), "loader", "__loader__", false);
        copy_spec_attr(spec, mod.get(), "origin", "__file__", false);
        copy_spec_attr(spec, mod.get(), "parent", "__package__", false);
        copy_spec_attr(spec, mod.get(), "submodule_search_locations", "__path__", true);
        return mod;
    });
}

int exec_module(PyObject* mod) {
    if (*the_module) {
        if (the_module->get() == mod) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'Verrow' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    *the_module = py::Ref::borrow(mod);
    try {
        bind_namespace(mod);
        return 0;
    } catch (const py::ForcedUnwind&) {
        throw;
    } catch (const py::PyError&) {
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
    add_traceback("init Verrow");
    *the_module = py::Ref();
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // The module lives in one interpreter per process (its functions read the one
    // module object, the originals of random and round, and the host's modules of
    // that interpreter).  It still declares support for every kind of sub-interpreter,
    // so that the interpreter lets a second one reach create_module, where our own
    // refusal names the rule ("Interpreter change detected ..."); declared as not
    // supported, the import would fail with the interpreter's generic message instead.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "Verrow",
    nullptr,  // no docstring
    0,
    nullptr,  // no methods at creation
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* module_object() noexcept { return the_module->get(); }

bool is_own_function(PyObject* fn, const char* name) noexcept {
    if (!PyCFunction_Check(fn)) return false;
    for (PyMethodDef* def = exported_functions; def->ml_name; ++def)
        if (std::strcmp(def->ml_name, name) == 0) return PyCFunction_GET_FUNCTION(fn) == def->ml_meth;
    return false;
}

}  // namespace verrow

PyMODINIT_FUNC PyInit_Verrow(void) { return PyModuleDef_Init(&verrow::module_def); }
