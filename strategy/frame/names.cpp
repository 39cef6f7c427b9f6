// Late-bound look-ups in the module namespace.
#include "names.hpp"

namespace verrow {

py::Ref global(const char* name) {
    PyObject* mod = module_object();
    if (!mod) py::raise(PyExc_SystemError, "module Verrow is not initialised");
    PyObject* dict = PyModule_GetDict(mod);  // borrowed: a module's dict is never replaced, and the_module holds it
    py::Ref key = py::str(name);
    if (PyObject* found = PyDict_GetItemWithError(dict, key.get())) return py::Ref::borrow(found);
    py::check_error();
    if (PyObject* builtin = PyDict_GetItemWithError(PyEval_GetBuiltins(), key.get())) return py::Ref::borrow(builtin);
    py::check_error();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::PyError{};
}

py::Ref global_attr(const char* module_name, const char* attr_name) {
    py::Ref mod = global(module_name);
    return py::attr(mod.get(), attr_name);
}

}  // namespace verrow
