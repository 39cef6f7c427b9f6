// The settings form's fields: labels and explanations for the strategy's controls, what the
// fields hold (the amounts read as typed, a number input that cannot hold what was typed),
// and a refusal shown at its field.

import {addDescription, removeDescription, byId, strategyForm, collectFormValues, showStatus, refusalText} from './dom.js';
import {settingsRefusal} from './rules.js';

// Names and short explanations of the strategy's controls, which come without labels of
// their own: each gets a label element in its container, before it, and its explanation after.
var STRATEGY_LABELS = [
    ['vr_mode', 'Mode', 'Mode 1 stakes on one dozen or one column; mode 2 on a dozen and a column together.'],
    ['vr_family', 'Bet on', 'Dozens: 1-12, 13-24, 25-36; columns: the layout\'s three columns of 12 numbers.'],
    ['vr_play', 'Which one', 'First, second, third: always that dozen or column. F.T.W, follow the winner: ' +
        'the dozen or column of the latest result that was not zero, so the target can move each spin.'],
    ['vr_pair', 'Dozen and column', 'F.T.W, follow the winner: the dozen and the column of the latest results ' +
        'that were not zero, each side following its own.'],
    ['vr_progression', 'Progression', 'Base units staked after 0, 1, 2, ... losses in a row, for example 1, 1, 2, 3, 5, 8.'],
    ['vr_reset', 'Reset', 'Start the progression again after this many losses in a row (empty: never).']
];

function labelStrategyControls() {
    STRATEGY_LABELS.forEach(function (entry) {
        var control = document.getElementById(entry[0]);
        if (!control) {
            return;
        }
        var container = document.getElementById(entry[0] + '_container');
        var label = document.createElement('label');
        label.htmlFor = control.id;
        label.id = control.id + '_label';
        label.textContent = entry[1];
        container.insertBefore(label, container.firstChild);
        if (entry[2]) {
            var hint = document.createElement('p');
            hint.className = 'hint';
            hint.id = control.id + '_hint';
            hint.textContent = entry[2];
            container.appendChild(hint);
            addDescription(control, hint.id);
        }
    });
}

// The table's amounts are text fields, read as typed by the settings' rule (rules.js): a
// decimal point, never a comma (a comma is refused at its field rather than guessed at: "1,000"
// and "0,5" read differently).
var AMOUNT_FIELDS = ['base_unit_input', 'initial_balance_input', 'goal_input', 'max_loss_input'];

// A number input drops what it cannot hold ("2,5" becomes 25 in some browsers), so a
// character it cannot hold marks it invalid (its validity), until it is emptied.
function watchNumberInput(control) {
    control.addEventListener('beforeinput', function (event) {
        if (event.data && /[^0-9.eE+\-]/.test(event.data)) {
            control.setCustomValidity('"' + event.data + '" cannot be read in this field');
        }
    });
    ['input', 'change'].forEach(function (kind) {
        control.addEventListener(kind, function () {
            if (control.value === '' && !control.validity.badInput) {
                control.setCustomValidity('');
            }
        });
    });
}

function fieldWords(control) {
    var label = document.querySelector('label[for="' + control.id + '"]');
    return label ? label.textContent.toLowerCase() : control.placeholder || control.name;
}

// The first field that the settings' rule refuses, or whose number input could not hold what
// was typed: {error, field} as the host answers a refusal, or null. `play`: the whole form of a
// play (Start); else an estimate's.
export function unreadableField(play) {
    var refusal = settingsRefusal(collectFormValues(strategyForm()), play);
    if (refusal) {
        return refusal;
    }
    var numbers = strategyForm().querySelectorAll('input[type="number"]');
    for (var j = 0; j < numbers.length; j++) {
        var control = numbers[j];
        if (control.offsetParent !== null && (control.validity.badInput || control.validity.customError)) {
            return {error: fieldWords(control) + ': what was typed could not be read as a number; empty the field ' +
                'and type a whole number, such as 3', field: fieldWords(control)};
        }
    }
    return null;
}

// The host names a refused setting by the words of its field; a field that is not among
// these is looked up by its control's name.
var FIELD_CONTROLS = {
    'casino': 'casino_input', 'table': 'table_input', 'currency': 'currency_input',
    'base unit': 'base_unit_input', 'starting balance': 'initial_balance_input', 'goal': 'goal_input',
    'loss limit': 'max_loss_input', 'strategy': 'option_menu_strategy', 'mode': 'vr_mode',
    'bet on': 'vr_family', 'family': 'vr_family', 'which one': 'vr_play', 'play': 'vr_play',
    'dozen and column': 'vr_pair', 'pair': 'vr_pair', 'progression': 'vr_progression',
    'reset': 'vr_reset', 'wait': 'wait_input'
};

function fieldControl(field) {
    if (!field) {
        return null;
    }
    var id = FIELD_CONTROLS[String(field).toLowerCase()];
    if (id) {
        return byId(id);
    }
    return document.querySelector('#strategy_form [name="' + String(field).replace(/["\\]/g, '') + '"]');
}

export function clearFieldErrors() {
    var marked = document.querySelectorAll('#strategy_form [aria-invalid="true"]');
    for (var i = 0; i < marked.length; i++) {
        clearFieldError(marked[i]);
    }
}

export function clearFieldError(control) {
    control.removeAttribute('aria-invalid');
    var error = byId(control.id + '_error');
    if (error) {
        error.parentNode.removeChild(error);
    }
    removeDescription(control, control.id + '_error');
}

// Shows a refusal beside its field (and in the status line): the field is marked invalid,
// described by the message, focused and scrolled into view.
export function showRefusal(status, body) {
    var text = refusalText(status, body);
    showStatus(text, true);
    var control = fieldControl(body && body.field);
    if (!control) {
        return;
    }
    clearFieldError(control);
    var error = document.createElement('p');
    error.className = 'field-error';
    error.id = control.id + '_error';
    error.textContent = text;
    var row = control.closest('.input-row, [id$="_container"]');
    if (row && row.parentNode && row.parentNode.closest('[id$="_container"]')) {
        row = row.parentNode.closest('[id$="_container"]');   // the progression's own row sits in its container
    }
    (row || control.parentNode).appendChild(error);
    control.setAttribute('aria-invalid', 'true');
    addDescription(control, error.id);
    control.focus({preventScroll: true});
    control.scrollIntoView({block: 'center'});
}

// The fields as the page shows them: the strategy's controls labelled and explained, a phone's
// keyboards for the amounts and the wait, and the number inputs watched for what they cannot hold.
export function prepareFields(form) {
    labelStrategyControls();
    AMOUNT_FIELDS.forEach(function (id) {
        byId(id).setAttribute('inputmode', 'decimal');   // a phone's keyboard with the decimal point
    });
    byId('wait_input').setAttribute('inputmode', 'numeric');
    var numbers = form.querySelectorAll('input[type="number"]');
    for (var i = 0; i < numbers.length; i++) {
        watchNumberInput(numbers[i]);
    }
}
