// Line-based edits of the host's text files.
//
// A file path is what `open` takes: a str, bytes or path-like object.  A file is
// read as text with universal newlines, in UTF-8 when its bytes are UTF-8 and
// else in the default encoding, and handled as its list of lines, each keeping
// its line feed.  It is written back in the encoding it was read in, with the
// platform's line breaks, and only when the file itself may be opened for
// writing.  The new content goes to a temporary file in the same folder that
// then replaces the file, so that a failed rewrite never leaves it half-written,
// whenever that keeps what a rewrite in place keeps (a regular file with one
// link, its owner, group and mode; through a symlink, the file it points to);
// otherwise, or when the folder refuses the temporary file, the file is
// rewritten in place.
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

// A file's lines (a list of str of our own) and the encoding they were read in
// (a str, or None for the default encoding).
struct TextLines {
    py::Ref lines;
    py::Ref encoding;
};

// The lines of a file, read as the insertion functions read them.
TextLines read_text_lines(PyObject* file_path);

}  // namespace verrowpatch
