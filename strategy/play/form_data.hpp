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

}  // namespace verrow
