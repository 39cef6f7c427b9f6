// The settings kept in the browser: saved as they are edited, restored on a load in the order
// the page's toggles need, and put back at the defaults.

import {byId, strategyForm, collectFormValues, showStatus} from './dom.js';
import {SETTINGS_KEY, stored, store} from './storage.js';
import {clearFieldErrors} from './fields.js';

var restoring = false;

// While the settings are restored or put back, their own change events are no edit of the player's.
export function isRestoring() {
    return restoring;
}

export function saveSettings() {
    if (!restoring) {
        store(SETTINGS_KEY, collectFormValues(strategyForm()));
    }
}

function setControl(control, value, announce) {
    if (control === null || typeof value !== 'string') {
        return;
    }
    control.value = value;
    if (control.tagName === 'SELECT' && control.value !== value) {
        control.selectedIndex = 0;      // a choice this page no longer offers
    }
    if (announce) {
        control.dispatchEvent(new Event('change', {bubbles: true}));
    }
}

// In the order the toggles need: the strategy (which shows the mode), the mode (which
// shows its own controls and clears the other mode's), then every other field.
export function restoreSettings() {
    var saved = stored(SETTINGS_KEY);
    if (!saved || typeof saved !== 'object') {
        return;
    }
    restoring = true;
    try {
        setControl(byId('option_menu_strategy'), saved.strategy, true);
        setControl(byId('vr_mode'), saved.vr_mode, true);
        var controls = strategyForm().querySelectorAll('input[name], select[name]');
        for (var i = 0; i < controls.length; i++) {
            var c = controls[i];
            if (c.name !== 'strategy' && c.name !== 'vr_mode' && c.name in saved) {
                setControl(c, saved[c.name], false);
            }
        }
    } finally {
        restoring = false;
    }
}

export function resetToDefaults() {
    store(SETTINGS_KEY, null);
    restoring = true;
    try {
        var inputs = strategyForm().querySelectorAll('input');
        for (var i = 0; i < inputs.length; i++) {
            inputs[i].value = inputs[i].defaultValue;
            inputs[i].setCustomValidity('');
        }
        var strategy = byId('option_menu_strategy');
        strategy.selectedIndex = 0;
        strategy.dispatchEvent(new Event('change', {bubbles: true}));  // the toggles hide and clear their controls
    } finally {
        restoring = false;
    }
    clearFieldErrors();
    showStatus('The settings are back at their defaults.', false);
}
