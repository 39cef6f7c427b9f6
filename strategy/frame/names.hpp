// The module namespace, read late.
//
// Every name that the module binds at import (the host modules, the standard
// modules, the exported functions) is looked up on the module object at the
// moment it is used, so a name that the host rebinds after import is what the
// next use sees.  A name missing from the namespace falls back to the builtins
// and then raises NameError, as a module-level global would in the interpreter.
#pragma once

#include "pyref.hpp"

namespace verrow {

// The file name of the module's own entries in tracebacks and frames.
inline constexpr const char* kSourceFile = "strategy/Verrow.cpp";

// The executed module object (borrowed); set by the exec slot, cleared when an
// exec fails.
PyObject* module_object() noexcept;

py::Ref global(const char* name);
// global(module_name).attr_name, e.g. global_attr("time", "sleep").
py::Ref global_attr(const char* module_name, const char* attr_name);

// True when `fn` is still the module's own exported function `name`.
bool is_own_function(PyObject* fn, const char* name) noexcept;

}  // namespace verrow
