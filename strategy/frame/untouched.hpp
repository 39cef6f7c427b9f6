// The interpreter's generator and round as the module found them at import.
//
// The native draws stand in for `random.randint(0, 36)` only where that call would
// run the code that they reproduce: random.Random's randint, randrange and
// _randbelow_with_getrandbits with their code and defaults, the `_index` that
// randrange calls, and _random.Random's getrandbits, on an instance of random.Random
// itself that shadows none of them.  The tables of credits stand in for the builtin
// round.  Both are compared, by identity, with what the module saw when it was
// imported; a host that replaces any of them gets the interpreter's calls instead.
#pragma once

#include "pyref.hpp"

namespace verrow::untouched {

// Takes note of the originals (at import, after `random` is bound).  Anything
// unexpected leaves the native draws off; only an error that is not an Exception
// (Ctrl-C) propagates.
void capture(PyObject* random_module);

// The random.Random instance whose untouched method the module's random.randint is,
// while the builtin round is untouched too; else an empty Ref.  Looking randint up
// may run interpreter code: never while a copied state is held.  An Exception that
// the look-up raises means "not untouched" (the calls of randint raise it again).
py::Ref randint_instance();

// The builtin round, as the module found it, is what `round` names now.
bool round_is_builtin();

// _random.Random's getstate and setstate (borrowed; set when randint_instance() is).
PyObject* core_getstate();
PyObject* core_setstate();

}  // namespace verrow::untouched
