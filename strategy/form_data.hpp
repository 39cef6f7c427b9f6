// Form data: the host's form-data file and its normalised option list.
#pragma once

#include "pyref.hpp"

namespace verrow {

// The decoded JSON value of the file at `file_path`, or None when the file is empty.
py::Ref read_data_from_file(PyObject* file_path);

// The option list of one play, from the decoded form data (a mapping that is only read):
//   ["mode 1", family, progression, play, waitN, resetN]  or
//   ["mode 2", progression, pair_key, waitN, resetN]
py::Ref process_verrow_data(PyObject* data);

extern const char process_verrow_data_doc[];

// Pair keys: the first place in `text` that matches d<digit>c<digit>, with its
// two digits (one-character strings); false when there is none.
bool search_pair(PyObject* text, py::Ref& dozen_digit, py::Ref& column_digit);
// 1, 2 or 3 for the strings "1", "2", "3"; 0 for anything else.
int pair_digit(PyObject* digit);

// [float(x) for x in items], over a private copy of `items`: an item's __float__
// runs interpreter code that may change the caller's container.
py::Ref floats_of(PyObject* items);

// The progression used when the form gives none: whole numbers 1, 1, 2, 3, 5, 8, 13, 21 (a new list).
py::Ref default_progression();

}  // namespace verrow
