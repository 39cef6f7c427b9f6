// The page's own app, its entry module. app.js, a classic script that the page loads after the
// host's scripts.js, adds this module; it starts once the DOMContentLoaded block of scripts.js
// has attached the strategies' toggles, so that a restored strategy and mode show their
// controls through those toggles. The modules, one concern each:
//   fields.js, settings.js     the settings form: its fields and refusals; the settings kept
//   rules.js                   the settings' rule, the server's own, checked before anything is sent
//   figures.js, charts.js      an estimate's figures, and their SVG charts and tables
//   simulated.js               your strategy simulated: its figures, bands and paths
//   pins.js                    pinned settings side by side
//   dialogs.js                 the decisions: Start, and clearing the history
//   play.js, balance_chart.js  the live play and its chart
//   history.js                 the plays at this table
//   dom.js, host.js, words.js, storage.js, play_view.js: what several of them share

import {byId, strategyForm} from './dom.js';
import {prepareFields, clearFieldError} from './fields.js';
import {isRestoring, saveSettings, restoreSettings, resetToDefaults} from './settings.js';
import {hideEstimate, requestEstimate, whenFiguresShown} from './figures.js';
import {prepareSimulated} from './simulated.js';
import {loadPins, showPinState, pinEstimate} from './pins.js';
import {startClicked, startConfirmed, clearHistory} from './dialogs.js';
import {pollPlay, stopPlay} from './play.js';
import {loadHistory, clearDialogText, showOlder} from './history.js';

function whenEdited(form, handler) {
    ['input', 'change'].forEach(function (kind) {
        form.addEventListener(kind, handler);
    });
}

// What the strategy does, said at the top once the installer has added it to the strategy list
// (the host's page before that names no strategy of ours).
function sayWhatTheStrategyDoes() {
    if (!document.querySelector('#option_menu_strategy option[value="Verrow"]')) {
        return;
    }
    var p = document.createElement('p');
    p.id = 'strategy_summary';
    p.className = 'subtitle';
    p.textContent = 'Verrow, the strategy this table plays, stakes on a dozen or a column, or on one of ' +
        'each, raises its stake along a progression after each loss and starts the progression again ' +
        'after a win, until the goal or the loss limit ends the play.';
    document.querySelector('body > header').appendChild(p);
}

function start() {
    sayWhatTheStrategyDoes();
    var form = strategyForm();
    prepareFields(form);
    restoreSettings();
    loadPins();
    whenFiguresShown(showPinState);
    // Enter in a field never starts a play: the form has no submit button, and a submit is dropped
    form.addEventListener('submit', function (event) {
        event.preventDefault();
    });
    whenEdited(form, function (event) {
        if (event.target.getAttribute && event.target.getAttribute('aria-invalid') === 'true') {
            clearFieldError(event.target);   // an edited field is no longer the refused one
        }
        if (!isRestoring()) {
            hideEstimate();                  // figures of other settings than those in the fields go
            saveSettings();
        }
    });
    byId('estimate_button').addEventListener('click', requestEstimate);
    prepareSimulated();
    byId('start_button').addEventListener('click', startClicked);
    byId('start_confirm').addEventListener('click', startConfirmed);
    byId('start_cancel').addEventListener('click', function () { byId('start_dialog').close(); });
    byId('stop_button').addEventListener('click', stopPlay);
    byId('defaults_button').addEventListener('click', resetToDefaults);
    byId('pin_button').addEventListener('click', pinEstimate);
    byId('clear_button').addEventListener('click', function () {
        byId('clear_dialog_text').textContent = clearDialogText();
        byId('clear_dialog').showModal();
        byId('clear_cancel').focus();     // the safe button: a second Enter does not clear
    });
    byId('history_newer').addEventListener('click', function () { showOlder(-1); });
    byId('history_older').addEventListener('click', function () { showOlder(1); });
    // at the end of a long list: the next page is read from its top
    byId('history_newer_end').addEventListener('click', function () { showOlder(-1, true); });
    byId('history_older_end').addEventListener('click', function () { showOlder(1, true); });
    byId('clear_confirm').addEventListener('click', clearHistory);
    byId('clear_cancel').addEventListener('click', function () { byId('clear_dialog').close(); });
    if (window.location.protocol !== 'file:') {
        pollPlay();  // a play started from another window shows here too
        loadHistory();
    }
}

if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
} else {
    start();   // the usual case: app.js adds this module, which loads after the page's DOMContentLoaded
}
