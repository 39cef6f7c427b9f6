// The four texts that the installer puts into the host's page and script.
//
// Each begins and ends with a line feed, so the insertion functions set it on
// lines of its own.  code2 leaves its last container (the reset input) open and
// code4 leaves its mode branch, its listener and its function open: the host's
// lines that the insertion copies after each text close them.
#pragma once

namespace verrowpatch {

// The texts stand as they are inserted, one source line for each of their lines.
// clang-format off

// The selector option "Verrow", after the host's "Oxbell" option.
inline constexpr const char code1[] =
    "\n"
    "                                            <option value=\"Verrow\">Verrow</option>\n";

// The six settings controls, after the host's plume input and its closing line.
inline constexpr const char code2[] =
    "\n"
    "                                    <div id=\"vr_mode_container\" class=\"hidden\">\n"
    "                                        <select id=\"vr_mode\" name=\"vr_mode\">\n"
    "                                            <option value=\"\" disabled selected>Select a mode:</option>\n"
    "                                            <option value=\"mode 1\">Mode 1</option>\n"
    "                                            <option value=\"mode 2\">Mode 2</option>\n"
    "                                        </select>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"vr_family_container\" class=\"hidden\">\n"
    "                                        <select id=\"vr_family\" name=\"vr_family\">\n"
    "                                            <option value=\"\" disabled selected>Select an option:</option>\n"
    "                                            <option value=\"dozens\">Dozens</option>\n"
    "                                            <option value=\"columns\">Columns</option>\n"
    "                                        </select>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"vr_play_container\" class=\"hidden\">\n"
    "                                        <select id=\"vr_play\" name=\"vr_play\">\n"
    "                                            <option value=\"\" disabled selected>Select an option:</option>\n"
    "                                            <option value=\"first\">First</option>\n"
    "                                            <option value=\"second\">Second</option>\n"
    "                                            <option value=\"third\">Third</option>\n"
    "                                            <option value=\"ftw\">F.T.W</option>\n"
    "                                        </select>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"vr_pair_container\" class=\"hidden\">\n"
    "                                        <select id=\"vr_pair\" name=\"vr_pair\">\n"
    "                                            <option value=\"\" disabled selected>Select an option:</option>\n"
    "                                            <option value=\"d1c1\">First Dozen, First Column</option>\n"
    "                                            <option value=\"d1c2\">First Dozen, Second Column</option>\n"
    "                                            <option value=\"d1c3\">First Dozen, Third Column</option>\n"
    "                                            <option value=\"d2c1\">Second Dozen, First Column</option>\n"
    "                                            <option value=\"d2c2\">Second Dozen, Second Column</option>\n"
    "                                            <option value=\"d2c3\">Second Dozen, Third Column</option>\n"
    "                                            <option value=\"d3c1\">Third Dozen, First Column</option>\n"
    "                                            <option value=\"d3c2\">Third Dozen, Second Column</option>\n"
    "                                            <option value=\"d3c3\">Third Dozen, Third Column</option>\n"
    "                                            <option value=\"ftw\">F.T.W</option>\n"
    "                                        </select>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"vr_progression_container\" class=\"hidden\">\n"
    "                                        <div class=\"input-row\">\n"
    "                                          <input type=\"text\" id=\"vr_progression\" name=\"vr_progression\" placeholder=\"Enter progressions (e.g. 2,4,6) || Fibonacci by default\">\n"
    "                                        </div>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"vr_reset_container\" class=\"hidden\">\n"
    "                                        <input type=\"number\" id=\"vr_reset\" name=\"vr_reset\" placeholder=\"Reset after N consecutive losses \" min=\"1\">\n";

// The elements of code2 that the toggle script looks up: the script goes into
// the host's script only while the page holds every one of them.
inline constexpr const char* control_ids[] = {
    "vr_mode_container", "vr_mode",         "vr_family_container",      "vr_family",
    "vr_play_container", "vr_play",         "vr_pair_container",        "vr_pair",
    "vr_progression_container", "vr_progression", "vr_reset_container", "vr_reset",
};

// The start call of the toggle script, after the host's "toggleTesselOptions();".
inline constexpr const char code3[] =
    "\n"
    "toggleVerrowOptions();\n";

// The toggle script, after the host's plume reset and its three closing lines.
inline constexpr const char code4[] =
    "\n"
    "function toggleVerrowOptions() {\n"
    "    var strategyDropdown = document.getElementById('option_menu_strategy');\n"
    "    var VRModeContainer = document.getElementById('vr_mode_container');\n"
    "    var VRMode = document.getElementById('vr_mode');\n"
    "    var VRFamilyContainer = document.getElementById('vr_family_container');\n"
    "    var VRFamily = document.getElementById('vr_family');\n"
    "    var VRPlayContainer = document.getElementById('vr_play_container');\n"
    "    var VRPlay = document.getElementById('vr_play');\n"
    "    var VRPairContainer = document.getElementById('vr_pair_container');\n"
    "    var VRPair = document.getElementById('vr_pair');\n"
    "    var VRProgOptions = document.getElementById('vr_progression_container');\n"
    "    var VRProg = document.getElementById('vr_progression');\n"
    "    var VRResetOptions = document.getElementById('vr_reset_container');\n"
    "    var VRReset = document.getElementById('vr_reset');\n"
    "\n"
    "    strategyDropdown.addEventListener('change', function () {\n"
    "        if (strategyDropdown.value === 'Verrow') {\n"
    "            VRModeContainer.classList.remove('hidden');\n"
    "            VRProgOptions.classList.remove('hidden');\n"
    "            VRResetOptions.classList.remove('hidden');\n"
    "        } else {\n"
    "            VRModeContainer.classList.add('hidden');\n"
    "            VRMode.removeAttribute('required');\n"
    "            VRMode.value = '';\n"
    "            VRFamilyContainer.classList.add('hidden');\n"
    "            VRFamily.removeAttribute('required');\n"
    "            VRFamily.value = '';\n"
    "            VRPlayContainer.classList.add('hidden');\n"
    "            VRPlay.removeAttribute('required');\n"
    "            VRPlay.value = '';\n"
    "            VRPairContainer.classList.add('hidden');\n"
    "            VRPair.removeAttribute('required');\n"
    "            VRPair.value = '';\n"
    "            VRProgOptions.classList.add('hidden');\n"
    "            VRProg.removeAttribute('required');\n"
    "            VRProg.value = '';\n"
    "            VRResetOptions.classList.add('hidden');\n"
    "            VRReset.removeAttribute('required');\n"
    "            VRReset.value = '';\n"
    "        }\n"
    "    });\n"
    "\n"
    "    VRMode.addEventListener('change', function () {\n"
    "        if (VRMode.value === 'mode 1') {\n"
    "            VRFamilyContainer.classList.remove('hidden');\n"
    "            VRPlayContainer.classList.remove('hidden');\n"
    "            VRPairContainer.classList.add('hidden');\n"
    "            VRPair.removeAttribute('required');\n"
    "            VRPair.value = '';\n"
    "        } else {\n"
    "            VRFamilyContainer.classList.add('hidden');\n"
    "            VRFamily.removeAttribute('required');\n"
    "            VRFamily.value = '';\n"
    "            VRPlayContainer.classList.add('hidden');\n"
    "            VRPlay.removeAttribute('required');\n"
    "            VRPlay.value = '';\n"
    "            VRPairContainer.classList.remove('hidden');\n";

// clang-format on

}  // namespace verrowpatch
