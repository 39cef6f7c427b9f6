// The option list of one play: its words, its defaults, and the live play's reading.
//
// Two readers meet here.  The form's reader (form_data.cpp) writes option lists from
// the host's loosely typed form values and never refuses one; the live play reads an
// option list (the form's, or any list a caller passes) back into PlayOptions, with
// its own fallbacks: a progression that is not a list of numbers becomes the six
// values of kPlayProgression (the form's default has eight), and a count that int()
// refuses ends the play.  The words (the mode's spellings, the family, the play and
// the pair key) are read the same way by both.
#pragma once

#include <array>

#include "pyref.hpp"

namespace verrow {

// --- The words ---------------------------------------------------------------------
inline constexpr const char* kMode1 = "mode 1";
inline constexpr const char* kMode2 = "mode 2";
inline constexpr const char* kFtw = "ftw";
inline constexpr const char* kDozens = "dozens";
inline constexpr const char* kColumns = "columns";

// The progression of the form when it gives none: 1, 1, 2, 3, 5, 8, 13, 21.
inline constexpr std::array<long, 8> kFormProgression{1, 1, 2, 3, 5, 8, 13, 21};
// The live play's progression for an option list whose progression it cannot read.
inline constexpr std::array<long, 6> kPlayProgression{1, 1, 2, 3, 5, 8};

// The normalised text (str(x).strip().lower()) names mode 2: "mode 2", "mode2" or "2".
bool is_mode2_text(PyObject* text);
// The normalised text of a family names the columns: it begins with "col".
bool is_columns_text(PyObject* text);
// "first", "second" or "third" when the normalised text begins with one, else "ftw".
py::Ref play_word(PyObject* text);
// A new list of the whole numbers `values`.
template <size_t N>
py::Ref whole_numbers(const std::array<long, N>& values) {
    py::Ref out = py::require(PyList_New(0));
    for (long v : values) {
        py::Ref n = py::integer(v);
        py::append(out.get(), n.get());
    }
    return out;
}

// Pair keys: the first place in `text` that matches d<digit>c<digit>, with its
// two digits (one-character strings); false when there is none.
bool search_pair(PyObject* text, py::Ref& dozen_digit, py::Ref& column_digit);
// 1, 2 or 3 for the strings "1", "2", "3"; 0 for anything else.
int pair_digit(PyObject* digit);

// [float(x) for x in items], over a private copy of `items`: an item's __float__
// runs interpreter code that may change the caller's container.
py::Ref floats_of(PyObject* items);

// --- The live play's reading -----------------------------------------------------------
struct PlayOptions {
    bool dozens = true;   // mode 1: the family
    py::Ref play;         // mode 1: "first", "second", "third" or "ftw"
    py::Ref pair_key;     // mode 2: the normalised text of the pair key, read by pick_pair
    py::Ref progression;  // a list of floats, or kPlayProgression
    long long wait_n = 0, reset_n = 0;
};

// Mode 2 when the list's first item is a mode 2 word; anything else (not a list or
// tuple, an empty one, any other word) plays mode 1.
bool plays_mode2(PyObject* options);

// The options read at the start of each spin cycle, in the order of the list's items:
// mode 1: family (position 2, required), progression, play, waitN, resetN;
// mode 2: progression, pair key, waitN, resetN.  A missing item takes its default.
PlayOptions read_mode1_options(PyObject* options);
PlayOptions read_mode2_options(PyObject* options);

}  // namespace verrow
