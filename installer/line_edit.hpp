// Line-based edits of the host's text files.
//
// A file is read as text in the default encoding with universal newlines and
// handled as its list of lines, each keeping its line feed; it is written back
// in the default encoding with the platform's line breaks, through a temporary
// file in the same folder that then replaces it, so that a failed rewrite never
// leaves the file half-written.
#pragma once

#include "pyref.hpp"

namespace verrowpatch {

// Insert `code_to_add` after the first line that contains `target_line`, first
// copying `copy_count` (0, 1 or 3) of the lines after it.  Never raises: a
// problem is reported as one line on standard output.
void add_code_after(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, int copy_count);

// Remove the blocks that start at a line holding one of `start_markers` and end
// where the count of `opening` minus `closing` tokens comes back to 0 or below.
// Errors propagate.
void delete_blocks(PyObject* file_path, PyObject* start_markers, const char* opening, const char* closing);

// The whole text of a file, read as the insertion functions read it.
py::Ref read_text(PyObject* file_path);

}  // namespace verrowpatch
