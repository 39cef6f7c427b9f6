// State transfer between the interpreter's random.Random and Mt19937.
#include "random_source.hpp"

#include "names.hpp"

namespace verrow {
namespace {

// A function of the class that is still the one the random module defined.
bool defined_by_random(PyObject* cls, const char* name, PyObject* random_globals) {
    PyObject* f = PyObject_GetAttrString(cls, name);
    if (!f) {
        PyErr_Clear();
        return false;
    }
    py::Ref owned = py::Ref::steal(f);
    // A function keeps the globals of the module that defined it, so a replacement written
    // elsewhere fails this identity test even under the same name.
    return PyFunction_Check(f) && PyFunction_GET_GLOBALS(f) == random_globals;
}

// An entry in the instance's own dictionary wins over a plain function of the class. Without a
// __dict__ nothing can shadow; a __dict__ that is not a real dict counts as shadowing, which sends
// the draws through the interpreter.
bool shadowed_by_instance(PyObject* instance, const char* name) {
    PyObject* dict = PyObject_GetAttrString(instance, "__dict__");
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    py::Ref owned = py::Ref::steal(dict);
    return !PyDict_Check(dict) || PyDict_GetItemString(dict, name) != nullptr;
}

}  // namespace

py::Ref NativeRandom::untouched_instance() {
    py::Ref randint = global_attr("random", "randint");
    if (!PyMethod_Check(randint.get())) return {};
    // Both pointers are borrowed from the bound method, so randint has to stay alive while they
    // are used.
    PyObject* self = PyMethod_GET_SELF(randint.get());
    PyObject* func = PyMethod_GET_FUNCTION(randint.get());

    py::Ref random_module = py::import("random");
    py::Ref cls = py::attr(random_module.get(), "Random");
    // The exact type is required: a subclass such as SystemRandom may draw its bits from another
    // source.
    if (reinterpret_cast<PyObject*>(Py_TYPE(self)) != cls.get()) return {};
    PyObject* random_globals = PyModule_GetDict(random_module.get());

    // randint -> randrange -> _randbelow (= _randbelow_with_getrandbits) -> getrandbits,
    // and the state transfer through getstate / setstate.
    py::Ref class_randint = py::attr(cls.get(), "randint");
    if (class_randint.get() != func) return {};
    for (const char* name : {"randint", "randrange", "_randbelow", "_randbelow_with_getrandbits", "getstate",
                             "setstate"}) {
        if (!defined_by_random(cls.get(), name, random_globals) || shadowed_by_instance(self, name)) return {};
    }
    py::Ref below = py::attr(cls.get(), "_randbelow");
    py::Ref below_bits = py::attr(cls.get(), "_randbelow_with_getrandbits");
    if (below.get() != below_bits.get()) return {};

    // getrandbits is implemented in C and has no globals to compare, so it is checked by identity
    // with the base class's method.
    py::Ref core = py::import("_random");
    py::Ref core_cls = py::attr(core.get(), "Random");
    py::Ref bits = py::attr(cls.get(), "getrandbits");
    py::Ref core_bits = py::attr(core_cls.get(), "getrandbits");
    if (bits.get() != core_bits.get() || shadowed_by_instance(self, "getrandbits")) return {};
    return py::Ref::borrow(self);
}

NativeRandom::NativeRandom(py::Ref instance) : instance_(std::move(instance)) {
    py::Ref state = py::call_method(instance_.get(), "getstate");
    version_ = py::item(state.get(), 0);
    py::Ref words = py::item(state.get(), 1);
    gauss_next_ = py::item(state.get(), 2);
    if (!PyTuple_Check(words.get()) || PyTuple_GET_SIZE(words.get()) != Mt19937::N + 1)
        py::raise(PyExc_ValueError, "unexpected random generator state");
    for (int i = 0; i < Mt19937::N; ++i) {
        unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.get(), i));
        // The all-ones value also marks an error. Where long has 32 bits it is a valid word too,
        // 4294967295, so only a pending exception decides.
        if (w == static_cast<unsigned long>(-1)) py::check_error();
        mt_.mt[i] = static_cast<uint32_t>(w);
    }
    long index = PyLong_AsLong(PyTuple_GET_ITEM(words.get(), Mt19937::N));
    if (index == -1) py::check_error();
    // An index of 624 is valid and makes the next draw regenerate first; a negative one would read
    // before the array.
    if (index < 0 || index > Mt19937::N) py::raise(PyExc_ValueError, "unexpected random generator state");
    mt_.index = static_cast<int>(index);
}

void NativeRandom::write_back() {
    py::Ref words = py::require(PyTuple_New(Mt19937::N + 1));
    // PyTuple_SET_ITEM takes over the reference, hence the release().
    for (int i = 0; i < Mt19937::N; ++i)
        PyTuple_SET_ITEM(words.get(), i, py::require(PyLong_FromUnsignedLong(mt_.mt[i])).release());
    PyTuple_SET_ITEM(words.get(), Mt19937::N, py::integer(mt_.index).release());
    py::Ref state = py::tuple(version_, words, gauss_next_);
    py::call_method(instance_.get(), "setstate", state);
}

// Reached once in 65536 draws. A handler's exception, such as KeyboardInterrupt, leaves as
// PyError, on which with_native_random still writes the state back.
void NativeRandom::check_signals() {
    since_check_ = 0;
    if (PyErr_CheckSignals() < 0) throw py::PyError{};
}

// The result stays an object, since a replaced randint may return something other than an int.
py::Ref LateBoundRandom::draw() {
    py::Ref randint = global_attr("random", "randint");
    py::Ref lo = py::integer(0), hi = py::integer(36);
    return py::call(randint, lo, hi);
}

}  // namespace verrow
