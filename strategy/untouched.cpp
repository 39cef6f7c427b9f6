// The originals behind the native draws (see untouched.hpp).
#include "untouched.hpp"

#include <cstring>
#include <string>

#include "names.hpp"

namespace verrow::untouched {
namespace {

// The functions of random.Random that randint(0, 36) runs, in call order.
constexpr const char* kFunctions[] = {"randint", "randrange", "_randbelow_with_getrandbits"};
constexpr int kFunctionCount = 3;

// Strong references, held for the life of the process as the module object is.
struct Originals {
    PyTypeObject* random_cls = nullptr;  // random.Random
    PyTypeObject* core_cls = nullptr;    // _random.Random, its base
    PyObject* functions[kFunctionCount] = {};
    PyObject* codes[kFunctionCount] = {};
    PyObject* defaults[kFunctionCount] = {};  // may be null
    PyObject* kwdefaults[kFunctionCount] = {};
    PyObject* index_fn = nullptr;  // randrange's global _index
    PyObject* getrandbits = nullptr;
    PyObject* getstate = nullptr;
    PyObject* setstate = nullptr;
};
Originals* originals = nullptr;
PyObject* builtin_round = nullptr;

// obj.name, or an empty Ref when the look-up raises an Exception.
py::Ref attr_or_empty(PyObject* obj, const char* name) {
    return py::try_or([&] { return py::attr(obj, name); }, [] { return py::Ref(); });
}

PyObject* owned(const py::Ref& r) { return Py_XNewRef(r.get()); }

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
    o.random_cls = reinterpret_cast<PyTypeObject*>(Py_NewRef(cls.get()));
    o.core_cls = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(core)));
    for (int i = 0; i < kFunctionCount; ++i) {
        py::Ref f = attr_or_empty(cls.get(), kFunctions[i]);
        if (!f || !PyFunction_Check(f.get()) || !looks_original(f.get(), kFunctions[i], i == 1))
            return false;
        o.functions[i] = owned(f);
        o.codes[i] = Py_NewRef(PyFunction_GET_CODE(f.get()));
        o.defaults[i] = Py_XNewRef(PyFunction_GET_DEFAULTS(f.get()));
        o.kwdefaults[i] = Py_XNewRef(PyFunction_GET_KW_DEFAULTS(f.get()));
    }
    PyObject* index_fn = PyDict_GetItemString(PyFunction_GET_GLOBALS(o.functions[1]), "_index");  // borrowed
    if (!index_fn || !PyCFunction_Check(index_fn) ||
        std::strcmp(reinterpret_cast<PyCFunctionObject*>(index_fn)->m_ml->ml_name, "index") != 0)
        return false;
    o.index_fn = Py_NewRef(index_fn);
    py::Ref bits = attr_or_empty(reinterpret_cast<PyObject*>(core), "getrandbits");
    py::Ref get = attr_or_empty(reinterpret_cast<PyObject*>(core), "getstate");
    py::Ref set = attr_or_empty(reinterpret_cast<PyObject*>(core), "setstate");
    if (!bits || !get || !set) return false;
    o.getrandbits = owned(bits);
    o.getstate = owned(get);
    o.setstate = owned(set);
    return true;
}

// What `round` names now: the caller's builtins, as the interpreter's round(x, 2) finds it.
PyObject* current_round() {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    return builtins ? PyDict_GetItemString(builtins, "round") : nullptr;
}

// cls.name is `expected`: looked up on the class as the instance's look-up finds it.
bool class_attr_is(PyTypeObject* cls, const char* name, PyObject* expected) {
    py::Ref found = attr_or_empty(reinterpret_cast<PyObject*>(cls), name);
    return found.get() == expected;
}

bool shadowed_by_instance(PyObject* instance, const char* name) {
    PyObject* dict = PyObject_GenericGetDict(instance, nullptr);
    if (!dict) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyError{};
        PyErr_Clear();
        return true;
    }
    py::Ref held = py::Ref::steal(dict);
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
    PyTypeObject* cls = o.random_cls;
    // The instance's look-ups are the generic ones, through (Random, _random.Random, object).
    if (cls->tp_getattro != PyObject_GenericGetAttr || cls->tp_base != o.core_cls) return false;
    PyObject* mro = cls->tp_mro;
    if (!mro || !PyTuple_Check(mro) || PyTuple_GET_SIZE(mro) != 3 ||
        PyTuple_GET_ITEM(mro, 0) != reinterpret_cast<PyObject*>(cls) ||
        PyTuple_GET_ITEM(mro, 1) != reinterpret_cast<PyObject*>(o.core_cls) ||
        PyTuple_GET_ITEM(mro, 2) != reinterpret_cast<PyObject*>(&PyBaseObject_Type))
        return false;
    for (int i = 0; i < kFunctionCount; ++i) {
        PyObject* f = o.functions[i];
        if (PyFunction_GET_CODE(f) != o.codes[i] || PyFunction_GET_DEFAULTS(f) != o.defaults[i] ||
            PyFunction_GET_KW_DEFAULTS(f) != o.kwdefaults[i])
            return false;
    }
    if (PyDict_GetItemString(PyFunction_GET_GLOBALS(o.functions[1]), "_index") != o.index_fn) return false;
    return class_attr_is(cls, "randrange", o.functions[1]) && class_attr_is(cls, "_randbelow", o.functions[2]) &&
           class_attr_is(cls, "getrandbits", o.getrandbits);
}

}  // namespace

void capture(PyObject* random_module) {
    builtin_round = Py_XNewRef(current_round());
    auto* o = new Originals;
    if (capture_random(random_module, *o)) originals = o;  // else the few references stay, unused
}

bool round_is_builtin() { return builtin_round && current_round() == builtin_round; }

py::Ref randint_instance() {
    if (!originals || !round_is_builtin()) return {};
    const Originals& o = *originals;
    py::Ref randint = py::try_or([] { return global_attr("random", "randint"); }, [] { return py::Ref(); });
    if (!randint || !PyMethod_Check(randint.get())) return {};
    // Borrowed from the bound method we hold, whose __self__ and __func__ cannot be rebound.
    PyObject* self = PyMethod_GET_SELF(randint.get());
    if (PyMethod_GET_FUNCTION(randint.get()) != o.functions[0]) return {};
    if (Py_TYPE(self) != o.random_cls || !untouched_class(o)) return {};
    for (const char* name : {"randrange", "_randbelow", "getrandbits"})
        if (shadowed_by_instance(self, name)) return {};
    return py::Ref::borrow(self);
}

PyObject* core_getstate() { return originals->getstate; }
PyObject* core_setstate() { return originals->setstate; }

}  // namespace verrow::untouched
