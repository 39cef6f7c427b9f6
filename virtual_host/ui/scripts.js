// Wheelhand's page script: the strategy toggles and the form submit.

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

// The form's values as one object, keyed by the controls' names.
function collectFormValues(form) {
    var values = {};
    var controls = form.querySelectorAll('input[name], select[name]');
    for (var i = 0; i < controls.length; i++) {
        var control = controls[i];
        if (!(control.name in values)) {
            values[control.name] = control.value;
        }
    }
    return values;
}

// Hands the values to the host: a POST of one JSON object when the page is
// served by the host, and always window.lastSubmitted for whoever looks.
function submitStrategyForm(event) {
    event.preventDefault();
    var form = document.getElementById('strategy_form');
    var status = document.getElementById('submit_status');
    var values = collectFormValues(form);
    window.lastSubmitted = values;
    if (window.location.protocol === 'file:') {
        status.textContent = 'Saved locally.';
        return;
    }
    fetch('/form', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(values)
    }).then(function (response) {
        status.textContent = response.ok ? 'Sent to the table.' : 'The host refused the form.';
    }).catch(function () {
        status.textContent = 'The host is not reachable.';
    });
}

document.addEventListener('DOMContentLoaded', function () {
    toggleOxbellOptions();
    toggleTesselOptions();
    document.getElementById('strategy_form').addEventListener('submit', submitStrategyForm);
});
