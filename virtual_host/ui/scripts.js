// Wheelhand's page script: the strategies' toggles. The page's own app (the form's checks,
// estimates, plays and history) is app.js, which starts after these toggles are attached.

function toggleOxbellOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var oxbellContainer = document.getElementById('oxbell_container');
    var oxbellInput = document.getElementById('oxbell_units_input');
    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Oxbell') {
            oxbellContainer.classList.remove('hidden');
        } else {
            oxbellContainer.classList.add('hidden');
            oxbellInput.value = "";
        }
    });
}

function toggleTesselOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var plumeContainer = document.getElementById('plume_container');
    var plumeInput = document.getElementById('plume_center_input');
    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Tessel') {
            plumeContainer.classList.remove('hidden');
        } else {
            plumeContainer.classList.add('hidden');
            plumeInput.value = "";
        }
    });
}

// The host's own wait setting goes with the strategy form that reads it: shown while that
// form's mode control is (its toggle runs first, being set up first), cleared when it goes.
function toggleWaitOption() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var waitContainer = document.getElementById('wait_container');
    var waitInput = document.getElementById('wait_input');
    strategyDropdown.addEventListener('change', function () {
        var modeContainer = document.getElementById('vr_mode_container');
        if (modeContainer !== null && !modeContainer.classList.contains('hidden')) {
            waitContainer.classList.remove('hidden');
        } else {
            waitContainer.classList.add('hidden');
            waitInput.value = '';
        }
    });
}

document.addEventListener('DOMContentLoaded', function () {
    toggleOxbellOptions();
    toggleTesselOptions();
    toggleWaitOption();
});
