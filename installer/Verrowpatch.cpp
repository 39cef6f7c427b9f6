// Module Verrowpatch: adds the strategy "Verrow" to the host's web page.
//
// In interpreter terms, importing Verrowpatch does
//
//     import os, sys
//     def add_code_after_line(file_path, code_to_add, target_line): ...
//     def add_code_after_two_lines(file_path, code_to_add, target_line): ...
//     def add_code_after_three_lines(file_path, code_to_add, target_line): ...
//     def delete_blocks_from_html_file(file_path, start_markers): ...
//     def delete_blocks_from_js_file(file_path, start_markers): ...
//     code1 = ...; code2 = ...; code3 = ...; code4 = ...
//     base_path = getattr(sys, '_MEIPASS', os.path.dirname(os.path.abspath(__file__)))
//     file_path_html = os.path.join(base_path, "index.html")
//     file_path_js = os.path.join(base_path, "scripts.js")
//     add_code_after_line(file_path_html, code1, '<option value="Oxbell">Oxbell</option> ')
//     add_code_after_two_lines(file_path_html, code2, 40 * ' ' + '<input type="number" id="plume_center_input" ...>')
//     add_code_after_line(file_path_js, code3, "toggleTesselOptions();")
//     add_code_after_three_lines(file_path_js, code4, 'plumeInput.value = "";')
//
// except that a step whose text is already in its file is skipped, so files
// that persist between starts of the host are patched once, and that the two
// script steps run only when the page holds the settings controls afterwards
// (else one line says the script was left unchanged).  The plan runs once per
// process; the import never fails because of the UI files.
#include <atomic>

#include "line_edit.hpp"
#include "pyref.hpp"
#include "texts.hpp"

namespace verrowpatch {
namespace {

std::atomic<bool> plan_done{false};

// --- The five functions ------------------------------------------------------------
// A private copy of the caller's keyword dict, which the parsed arguments are
// borrowed from: a caller through the C API keeps its own dict, which the call's
// interpreter code (a path's __fspath__, an `open`, a key's __eq__ while parsing)
// may empty, and the copy keeps every value for the whole call.
py::Ref own_keywords(PyObject* kwargs) { return kwargs ? py::require(PyDict_Copy(kwargs)) : py::Ref(); }

template <int CopyCount>
PyObject* fn_add_code(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"file_path", "code_to_add", "target_line", nullptr};
    static const char* formats[] = {"OOO:add_code_after_line", "OOO:add_code_after_two_lines", "",
                                    "OOO:add_code_after_three_lines"};
    return py::guard([&] {
        py::Ref own_kwargs = own_keywords(kwargs);
        PyObject *file_path, *code, *target;  // held by args and own_kwargs for the call
        if (!PyArg_ParseTupleAndKeywords(args, own_kwargs.get(), formats[CopyCount], const_cast<char**>(names),
                                         &file_path, &code, &target))
            throw py::PyError{};
        add_code_after(file_path, code, target, CopyCount);
        return py::none();
    });
}

template <bool Html>
PyObject* fn_delete_blocks(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"file_path", "start_markers", nullptr};
    return py::guard([&] {
        py::Ref own_kwargs = own_keywords(kwargs);
        PyObject *file_path, *markers;  // held by args and own_kwargs for the call
        if (!PyArg_ParseTupleAndKeywords(args, own_kwargs.get(),
                                         Html ? "OO:delete_blocks_from_html_file" : "OO:delete_blocks_from_js_file",
                                         const_cast<char**>(names), &file_path, &markers))
            throw py::PyError{};
        if constexpr (Html)
            delete_blocks(file_path, markers, "<div", "</div>");
        else
            delete_blocks(file_path, markers, "{", "}");
        return py::none();
    });
}

PyMethodDef functions[] = {
    {"add_code_after_line", py::as_method(fn_add_code<0>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_code_after_two_lines", py::as_method(fn_add_code<1>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_code_after_three_lines", py::as_method(fn_add_code<3>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"delete_blocks_from_html_file", py::as_method(fn_delete_blocks<true>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"delete_blocks_from_js_file", py::as_method(fn_delete_blocks<false>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// --- The patch plan -------------------------------------------------------------------
constexpr const char kOxbellOption[] = "<option value=\"Oxbell\">Oxbell</option> ";
constexpr const char kPlumeInput[] =
    "                                        <input type=\"number\" id=\"plume_center_input\" name=\"plume_center\" "
    "placeholder=\"Your plume\" min=\"1\" max=\"36\">";
constexpr const char kTesselStart[] = "toggleTesselOptions();";
constexpr const char kPlumeReset[] = "plumeInput.value = \"\";";

// The whole text of the file, read as the insertion functions read it.
py::Ref read_text(PyObject* file_path) {
    TextLines text = read_text_lines(file_path);
    py::Ref empty = py::str("");
    return py::require(PyUnicode_Join(empty.get(), text.lines.get()));
}

// An earlier run of the plan left `text` in the file: the step is skipped.  An
// unreadable file is left to the insertion, which reports it.
bool already_inserted(PyObject* file_path, PyObject* text) {
    return py::try_or(
        [&] {
            py::Ref content = read_text(file_path);
            return py::require_status(PySequence_Contains(content.get(), text)) == 1;
        },
        [] { return false; });
}

// The page holds every control that the toggle script looks up (an unreadable
// page holds none).
bool page_has_controls(PyObject* file_path) {
    return py::try_or(
        [&] {
            py::Ref content = read_text(file_path);
            for (const char* id : control_ids) {
                py::Ref attribute = py::require(PyUnicode_FromFormat("id=\"%s\"", id));
                if (py::require_status(PySequence_Contains(content.get(), attribute.get())) != 1) return false;
            }
            return true;
        },
        [] { return false; });
}

void insert_step(PyObject* file_path, PyObject* text, const char* target, int copy_count) {
    if (already_inserted(file_path, text)) return;
    py::Ref target_line = py::str(target);
    add_code_after(file_path, text, target_line.get(), copy_count);
}

py::Ref base_path(PyObject* mod, PyObject* os, PyObject* sys) {
    py::Ref os_path = py::attr(os, "path");
    py::Ref file = py::attr(mod, "__file__");
    py::Ref absolute = py::call_method(os_path.get(), "abspath", file);
    py::Ref own_folder = py::call_method(os_path.get(), "dirname", absolute);
    if (py::Ref bundle = py::attr_or_missing(sys, "_MEIPASS")) return bundle;
    return own_folder;
}

int exec_module(PyObject* mod) {
    py::Ref result = py::Ref::steal(py::guard([&] {
        py::Ref os = py::import("os");
        py::Ref sys = py::import("sys");
        py::bind(mod, "os", os);
        py::bind(mod, "sys", sys);
        py::require_status(PyModule_AddFunctions(mod, functions));
        py::bind(mod, "code1", py::str(code1));
        py::bind(mod, "code2", py::str(code2));
        py::bind(mod, "code3", py::str(code3));
        py::bind(mod, "code4", py::str(code4));

        py::Ref base = base_path(mod, os.get(), sys.get());
        py::bind(mod, "base_path", base);
        py::Ref os_path = py::attr(os.get(), "path");
        py::Ref html_name = py::str("index.html"), js_name = py::str("scripts.js");
        py::Ref html = py::call_method(os_path.get(), "join", base, html_name);
        py::Ref js = py::call_method(os_path.get(), "join", base, js_name);
        py::bind(mod, "file_path_html", html);
        py::bind(mod, "file_path_js", js);

        if (!plan_done.exchange(true)) {
            insert_step(html.get(), py::attr(mod, "code1").get(), kOxbellOption, 0);
            insert_step(html.get(), py::attr(mod, "code2").get(), kPlumeInput, 1);
            // Without its controls the toggle script would stop the host's own
            // script at its start: the script is patched only with the page.
            if (page_has_controls(html.get())) {
                insert_step(js.get(), py::attr(mod, "code3").get(), kTesselStart, 0);
                insert_step(js.get(), py::attr(mod, "code4").get(), kPlumeReset, 3);
            } else {
                py::print("Settings controls not found in the page. Script left unchanged.");
            }
        }
        return py::none();
    }));
    return result ? 0 : -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // What the import does is done once per process (plan_done) on the host's files,
    // and nothing of the module is kept per interpreter: a sub-interpreter has no use
    // for it, and the interpreter refuses the import there with its own ImportError.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "Verrowpatch", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace verrowpatch

PyMODINIT_FUNC PyInit_Verrowpatch(void) { return PyModuleDef_Init(&verrowpatch::module_def); }
