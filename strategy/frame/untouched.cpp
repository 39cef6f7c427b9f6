// The originals behind the native draws (see untouched.hpp).
#include "untouched.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "names.hpp"

namespace verrow::untouched {
namespace {

// The functions of random.Random that randint(0, 36) runs, in call order.
constexpr const char* kFunctions[] = {"randint", "randrange", "_randbelow_with_getrandbits"};
constexpr int kFunctionCount = 3;

struct Originals {
    py::Ref random_cls;  // random.Random
    py::Ref core_cls;    // _random.Random, its base
    py::Ref functions[kFunctionCount];
    py::Ref codes[kFunctionCount];
    py::Ref defaults[kFunctionCount];  // may be empty
    py::Ref kwdefaults[kFunctionCount];
    py::Ref index_fn;  // randrange's global _index
    py::Ref getrandbits, getstate, setstate;
};
// Held for the life of the process, as the module object is: never deleted, so that
// no reference is dropped at exit.
Originals* originals = nullptr;
py::Ref* builtin_round = nullptr;

// obj.name, or an empty Ref when the look-up raises an Exception.
py::Ref attr_or_empty(PyObject* obj, const char* name) {
    return py::try_or([&] { return py::attr(obj, name); }, [] { return py::Ref(); });
}

// Signs that a host changed the functions before the module was imported: each
// one's code is random.Random's own (by its qualified name; a frozen host may
// rename the file), randrange keeps its defaults (None, 1) and the others have none.
bool looks_original(PyObject* f, const char* name, bool is_randrange) {
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f));
    py::Ref qualname = py::str((std::string("Random.") + name).c_str());
    if (!PyUnicode_CheckExact(code->co_qualname) || PyUnicode_Compare(code->co_qualname, qualname.get()) != 0)
        return false;
    if (PyFunction_GET_KW_DEFAULTS(f)) return false;
    PyObject* defaults = PyFunction_GET_DEFAULTS(f);
    if (!is_randrange) return defaults == nullptr;
    if (!defaults || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 2 ||
        PyTuple_GET_ITEM(defaults, 0) != Py_None || !PyLong_CheckExact(PyTuple_GET_ITEM(defaults, 1)))
        return false;
    // An int too large for a long is no 1 either (and leaves no OverflowError behind).
    int overflow = 0;
    return PyLong_AsLongAndOverflow(PyTuple_GET_ITEM(defaults, 1), &overflow) == 1 && !overflow;
}

bool capture_random(PyObject* random_module, Originals& o) {
    py::Ref cls = attr_or_empty(random_module, "Random");
    if (!cls || !PyType_Check(cls.get()) || Py_TYPE(cls.get()) != &PyType_Type) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    PyTypeObject* core = type->tp_base;
    if (!core || std::strcmp(core->tp_name, "_random.Random") != 0) return false;
    o.random_cls = cls;
    o.core_cls = py::Ref::borrow(reinterpret_cast<PyObject*>(core));
    for (int i = 0; i < kFunctionCount; ++i) {
        py::Ref f = attr_or_empty(cls.get(), kFunctions[i]);
        if (!f || !PyFunction_Check(f.get()) || !looks_original(f.get(), kFunctions[i], i == 1)) return false;
        o.functions[i] = f;
        o.codes[i] = py::Ref::borrow(PyFunction_GET_CODE(f.get()));
        o.defaults[i] = py::Ref::borrow(PyFunction_GET_DEFAULTS(f.get()));
        o.kwdefaults[i] = py::Ref::borrow(PyFunction_GET_KW_DEFAULTS(f.get()));
    }
    PyObject* index_fn = PyDict_GetItemString(PyFunction_GET_GLOBALS(o.functions[1].get()), "_index");  // borrowed
    if (!index_fn || !PyCFunction_Check(index_fn) ||
        std::strcmp(reinterpret_cast<PyCFunctionObject*>(index_fn)->m_ml->ml_name, "index") != 0)
        return false;
    o.index_fn = py::Ref::borrow(index_fn);
    py::Ref bits = attr_or_empty(reinterpret_cast<PyObject*>(core), "getrandbits");
    py::Ref get = attr_or_empty(reinterpret_cast<PyObject*>(core), "getstate");
    py::Ref set = attr_or_empty(reinterpret_cast<PyObject*>(core), "setstate");
    if (!bits || !get || !set) return false;
    o.getrandbits = bits;
    o.getstate = get;
    o.setstate = set;
    return true;
}

// What `round` names now: the caller's builtins, as the interpreter's round(x, 2) finds it.
PyObject* current_round() {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    return builtins ? PyDict_GetItemString(builtins, "round") : nullptr;
}

// cls.name is `expected`: looked up on the class as the instance's look-up finds it.
bool class_attr_is(PyObject* cls, const char* name, const py::Ref& expected) {
    py::Ref found = attr_or_empty(cls, name);
    return found.get() == expected.get();
}

bool shadowed_by_instance(PyObject* instance, const char* name) {
    py::Ref held = py::Ref::steal(PyObject_GenericGetDict(instance, nullptr));
    if (!held) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyError{};
        PyErr_Clear();
        return true;
    }
    PyObject* dict = held.get();
    if (!PyDict_Check(dict)) return true;
    py::Ref key = py::str(name);
    PyObject* found = PyDict_GetItemWithError(dict, key.get());
    if (!found && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyError{};
        PyErr_Clear();
        return true;
    }
    return found != nullptr;
}

bool untouched_class(const Originals& o) {
    auto* cls = reinterpret_cast<PyTypeObject*>(o.random_cls.get());
    // The instance's look-ups are the generic ones, through (Random, _random.Random, object).
    if (cls->tp_getattro != PyObject_GenericGetAttr || reinterpret_cast<PyObject*>(cls->tp_base) != o.core_cls.get())
        return false;
    PyObject* mro = cls->tp_mro;
    if (!mro || !PyTuple_Check(mro) || PyTuple_GET_SIZE(mro) != 3 || PyTuple_GET_ITEM(mro, 0) != o.random_cls.get() ||
        PyTuple_GET_ITEM(mro, 1) != o.core_cls.get() ||
        PyTuple_GET_ITEM(mro, 2) != reinterpret_cast<PyObject*>(&PyBaseObject_Type))
        return false;
    for (int i = 0; i < kFunctionCount; ++i) {
        PyObject* f = o.functions[i].get();
        if (PyFunction_GET_CODE(f) != o.codes[i].get() || PyFunction_GET_DEFAULTS(f) != o.defaults[i].get() ||
            PyFunction_GET_KW_DEFAULTS(f) != o.kwdefaults[i].get())
            return false;
    }
    if (PyDict_GetItemString(PyFunction_GET_GLOBALS(o.functions[1].get()), "_index") != o.index_fn.get()) return false;
    return class_attr_is(o.random_cls.get(), "randrange", o.functions[1]) &&
           class_attr_is(o.random_cls.get(), "_randbelow", o.functions[2]) &&
           class_attr_is(o.random_cls.get(), "getrandbits", o.getrandbits);
}

}  // namespace

void capture(PyObject* random_module) {
    py::Ref round_now = py::Ref::borrow(current_round());
    if (builtin_round)
        *builtin_round = std::move(round_now);
    else
        builtin_round = new py::Ref(std::move(round_now));
    auto found = std::make_unique<Originals>();
    if (capture_random(random_module, *found)) originals = found.release();
}

bool round_is_builtin() { return builtin_round && *builtin_round && current_round() == builtin_round->get(); }

py::Ref randint_instance() {
    if (!originals || !round_is_builtin()) return {};
    const Originals& o = *originals;
    py::Ref randint = py::try_or([] { return global_attr("random", "randint"); }, [] { return py::Ref(); });
    if (!randint || !PyMethod_Check(randint.get())) return {};
    // Borrowed from the bound method we hold, whose __self__ and __func__ cannot be rebound.
    PyObject* self = PyMethod_GET_SELF(randint.get());
    if (PyMethod_GET_FUNCTION(randint.get()) != o.functions[0].get()) return {};
    if (reinterpret_cast<PyObject*>(Py_TYPE(self)) != o.random_cls.get() || !untouched_class(o)) return {};
    for (const char* name : {"randrange", "_randbelow", "getrandbits"})
        if (shadowed_by_instance(self, name)) return {};
    return py::Ref::borrow(self);
}

PyObject* core_getstate() { return originals->getstate.get(); }
PyObject* core_setstate() { return originals->setstate.get(); }

}  // namespace verrow::untouched
