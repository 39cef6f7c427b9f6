// Pinned settings: up to four estimates' figures side by side (exact, else simulated and labelled so),
// kept in the browser until unpinned.

import {byId, fillTable} from './dom.js';
import {percent, money, signedMoney, durationText, estimateConfiguration, causesText} from './words.js';
import {PINS_KEY, stored, store} from './storage.js';
import {shownEstimate} from './figures.js';
import {simulatedLabel} from './simulated.js';

var MAX_PINS = 4;
var pins = [];

// The pins this browser kept.
export function loadPins() {
    byId('pin_status').setAttribute('role', 'status');   // "Pinned." is heard where the focus stays
    pins = (stored(PINS_KEY) || []).slice(0, MAX_PINS);
    showPins();
}

// Whether the estimate `e` has figures to pin: exact, else simulated.
export function pinnable(e) {
    var o = e && e.strategy;
    return Boolean(o && (o.won !== undefined || (o.simulated && o.simulated.plays !== undefined)));
}

function simulatedPin(e) {
    var o = e.strategy, sim = o.simulated, c = e.settings.currency, label = ' (' + simulatedLabel(sim) + ' ';
    function range(i, format) { return format(i[0]) + ' to ' + format(i[1]) + ')'; }
    return {configuration: estimateConfiguration(e), cells: {
        'Chance': percent(sim.won) + label + range(sim.intervals.won, percent),
        'How plays end': causesText(sim.ended_by, function (k) { return percent(sim.ended_by[k]); }) +
            '; ending with a loss ' + percent(sim.loss) + ' (simulated)',
        'Expected result': signedMoney(sim.expected_result) + ' ' + c + label +
            range(sim.expected_result_interval, signedMoney),
        'Expected length': Math.round(sim.expected_spins) + ' spins (simulated)',
        'Table time': durationText(sim.table_seconds) + ' (simulated)',
        'Largest stake': o.largest_stake === undefined ? '-' : money(o.largest_stake) + ' ' + c +
            (o.stake_over_table_max ? ' (above the table\'s limit)' : '')
    }};
}

function pinOf(e) {
    var o = e.strategy, c = e.settings.currency;
    if (o.won === undefined) {
        return simulatedPin(e);
    }
    return {configuration: estimateConfiguration(e), cells: {
        'Chance': percent(o.won),
        'How plays end': causesText(o.ended_by, function (k) { return percent(o.ended_by[k]); }, o) +
            '; ending with a loss ' + percent(o.loss),
        'Expected result': signedMoney(o.expected_result) + ' ' + c,
        'Expected length': Math.round(o.expected_spins) + ' spins',
        'Table time': durationText(o.table_seconds),
        'Largest stake': o.largest_stake === undefined ? '-' : money(o.largest_stake) + ' ' + c +
            (o.stake_over_table_max ? ' (above the table\'s limit)' : '')
    }};
}

var PIN_ROWS = ['Chance', 'How plays end', 'Expected result', 'Expected length', 'Table time', 'Largest stake'];

function showPins() {
    var panel = byId('pinned_panel');
    panel.classList.toggle('hidden', pins.length === 0);
    var columns = ['Figure'].concat(pins.map(function (p, i) { return 'Pin ' + (i + 1); }));
    var rows = [['Settings'].concat(pins.map(function (p) { return p.configuration; }))];
    PIN_ROWS.forEach(function (name) {
        rows.push([name].concat(pins.map(function (p) { return p.cells[name]; })));
    });
    rows.push(['Remove'].concat(pins.map(function (p, i) {
        var button = document.createElement('button');
        button.type = 'button';
        button.className = 'secondary unpin';
        button.textContent = 'Unpin ' + (i + 1);
        button.addEventListener('click', function () {
            pins.splice(i, 1);
            store(PINS_KEY, pins);
            showPins();
            showPinState();
        });
        return button;
    })));
    fillTable(byId('pinned_table'), columns, rows);
}

// Pin is offered for the figures shown only, and once: a button that cannot pin says so with
// aria-disabled rather than disabled, so that the focus stays on it after a pin.
export function showPinState() {
    var button = byId('pin_button'), e = shownEstimate().answer;
    var here = e && pins.some(function (p) { return p.configuration === estimateConfiguration(e); });
    button.setAttribute('aria-disabled', String(!e || pins.length >= MAX_PINS || Boolean(here)));
    byId('pin_status').textContent = here ? 'Pinned.' : pins.length >= MAX_PINS ?
        'Four settings are pinned, the most; unpin one to pin these.' : '';
}

export function pinEstimate() {
    var e = shownEstimate().answer;
    if (!pinnable(e) || byId('pin_button').getAttribute('aria-disabled') === 'true') {
        return;
    }
    pins.push(pinOf(e));
    store(PINS_KEY, pins);
    showPins();
    showPinState();
}
