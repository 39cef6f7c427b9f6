// Pinned settings: up to four estimates' figures side by side (exact, else simulated and labelled so),
// kept in the browser until unpinned. A pin keeps the figures as numbers: each row of the table
// marks its best value in words, each pin after the first says how far it is from the first, the
// settings that differ between the pins are named, and one chart sets their chances side by side.

import {byId, fillTable} from './dom.js';
import {percent, money, signedMoney, durationText, estimateConfiguration, causesText} from './words.js';
import {PINS_KEY, stored, store} from './storage.js';
import {shownEstimate} from './figures.js';
import {simulatedLabel, boundLossText} from './simulated.js';
import {svgElement, niceTicks, PLOT} from './charts.js';

var MAX_PINS = 4;
var pins = [];

// The pins this browser kept (those of an earlier page, kept as text, are left out: their
// figures cannot be compared).
export function loadPins() {
    byId('pin_status').setAttribute('role', 'status');   // "Pinned." is heard where the focus stays
    pins = (stored(PINS_KEY) || []).filter(function (p) { return p && p.figures; }).slice(0, MAX_PINS);
    showPins();
}

// Whether the estimate `e` has figures to pin: exact, else simulated.
export function pinnable(e) {
    var o = e && e.strategy;
    return Boolean(o && (o.won !== undefined || (o.simulated && o.simulated.plays !== undefined)));
}

function number(value) {
    return typeof value === 'number' && isFinite(value) ? value : null;
}

// The share of plays below the start and the most a play can lose, from the exact final
// balances where the answer does not give them itself.
function lossFigures(o, start) {
    var finals = (o.final_balances || []).filter(function (f) { return f[1] > 0; });
    var lowest = finals.length ? Math.min.apply(null, finals.map(function (f) { return f[0]; })) : null;
    return {
        loss: o.loss !== undefined ? o.loss : finals.length ? finals.reduce(function (t, f) {
            return f[0] < start ? t + f[1] : t; }, 0) : null,
        most_loss: o.most_loss !== undefined ? o.most_loss : lowest === null ? null :
            Math.round(Math.max(0, start - lowest) * 100) / 100
    };
}

// A pin of the estimate `e`: its settings and the figures of its rows, as numbers.
function pinOf(e) {
    var o = e.strategy, s = e.settings, exact = o.won !== undefined, f = exact ? o : o.simulated;
    var losses = exact ? lossFigures(o, s.initial_balance) : {loss: f.loss, most_loss: f.most_loss};
    var figures = {};
    ROWS.forEach(function (row) {
        figures[row.key] = number(row.key in losses ? losses[row.key] : row.key === 'largest_stake' ? o.largest_stake :
            f[row.key]);
    });
    return {
        configuration: estimateConfiguration(e),
        settings: {currency: s.currency, base_unit: s.base_unit, initial_balance: s.initial_balance, goal: s.goal,
                   max_loss: s.max_loss},
        options: o.options || null,
        kind: exact ? 'exact' : simulatedLabel(f),
        figures: figures,
        intervals: exact ? {} : {won: f.intervals.won, loss: f.intervals.loss,
                                 expected_result: f.expected_result_interval},
        over_table_max: Boolean(o.stake_over_table_max),
        capped: exact ? 0 : number(f.capped) || 0,   // the share of plays that this server's bound cut
        ends: exact || f.ended_by ? causesText(f.ended_by, function (k) { return percent(f.ended_by[k]); }, o) +
            (exact ? '' : ' (simulated)') : '-'
    };
}

// The rows of figures: each its key in a pin's figures, its words, which way is better (and the
// word that marks the best value), how a value and a difference read.
var ROWS = [
    {key: 'won', name: 'Chance to reach the goal', higher: true, best: 'best: highest',
     text: percent, diff: function (d) { return signedPoints(d); }},
    {key: 'loss', name: 'Chance of ending with a loss', higher: false, best: 'best: lowest',
     text: percent, diff: function (d) { return signedPoints(d); }},
    {key: 'expected_result', name: 'Expected result', higher: true, best: 'best: smallest loss', money: true,
     text: signedMoney, diff: signedMoney},
    {key: 'most_loss', name: 'Most a play can lose', higher: false, best: 'best: smallest', money: true,
     text: money, diff: signedMoney},
    {key: 'expected_spins', name: 'Expected length', higher: false, best: 'shortest',
     text: function (v) { return Math.round(v).toLocaleString('en') + ' spins'; },
     diff: function (d) { return (d > 0 ? '+' : d < 0 ? '-' : '') + Math.abs(Math.round(d)).toLocaleString('en') + ' spins'; }},
    {key: 'table_seconds', name: 'Table time', higher: false, best: 'shortest', text: durationText,
     diff: function (d) { return (d > 0 ? '+' : d < 0 ? '-' : '') + durationText(Math.abs(d)); }},
    {key: 'largest_stake', name: 'Largest stake', higher: false, best: 'smallest', money: true, stakes: true,
     text: money, diff: signedMoney}
];

function signedPoints(d) {
    return (d > 0 ? '+' : d < 0 ? '-' : '') + Math.abs(d).toFixed(2) + ' points';
}

// The settings of a pin, one by one: [name, value in words].
function settingsOf(p) {
    var s = p.settings, o = p.options, parts = [['base unit', s.base_unit + ' ' + s.currency],
        ['starting balance', String(s.initial_balance)], ['goal', String(s.goal)], ['loss limit', String(s.max_loss)]];
    if (o) {
        var mode1 = o[0] === 'mode 1', pair = o[2];
        parts.push(['strategy', o[0] + ', ' + (mode1 ? o[1] + ', ' + o[3] : pair === 'ftw' ? 'dozen and column ftw' :
            'dozen ' + String(pair).charAt(1) + ' + column ' + String(pair).charAt(3))]);
        parts.push(['progression', (mode1 ? o[2] : o[1]).join(', ')]);
        parts.push(['wait', String(o[o.length - 2])]);
        parts.push(['reset', o[o.length - 1] ? String(o[o.length - 1]) : 'none']);
    }
    return parts;
}

// For each pin, the settings in which the pins differ ("goal 100"), or "-" where none does.
function differences() {
    var all = pins.map(settingsOf);
    var names = all.length ? all[0].map(function (part) { return part[0]; }) : [];
    var differ = names.filter(function (name) {
        var values = all.map(function (parts) {
            var part = parts.find(function (q) { return q[0] === name; });
            return part ? part[1] : '-';
        });
        return values.some(function (v) { return v !== values[0]; });
    });
    return all.map(function (parts) {
        var shown = parts.filter(function (part) { return differ.indexOf(part[0]) >= 0; });
        return shown.length ? shown.map(function (part) { return part[0] + ' ' + part[1]; }).join('; ') : '-';
    });
}

function element(name, className, text) {
    var el = document.createElement(name);
    if (className) {
        el.className = className;
    }
    el.textContent = text;
    return el;
}

// A row's cells: each value in words, the best one(s) marked where the pins differ, and each
// pin after the first with its difference from the first.
function rowCells(row) {
    var values = pins.map(function (p) { return p.figures[row.key]; });
    var known = values.filter(function (v) { return v !== null; });
    var best = known.length < 2 || known.every(function (v) { return v === known[0]; }) ? null :
        (row.higher ? Math.max : Math.min).apply(null, known);
    var first = values[0];
    return pins.map(function (p, i) {
        var v = values[i];
        if (v === null) {
            return '-';
        }
        var cell = document.createElement('span');
        var words = row.text(v) + (row.money ? ' ' + p.settings.currency : '');
        var interval = p.intervals && p.intervals[row.key];
        if (interval) {
            words += ' (' + p.kind + ' ' + row.text(interval[0]) + ' to ' + row.text(interval[1]) + ')';
        } else if (p.kind !== 'exact' && !row.stakes) {
            words += ' (simulated)';
        }
        if (row.key === 'loss') {   // cut plays count at their balance then, as in the figures
            words += boundLossText({capped: p.capped});
        }
        if (row.key === 'largest_stake' && p.over_table_max) {
            words += ' (above the table\'s limit)';
        }
        cell.appendChild(document.createTextNode(words));
        if (v === best) {
            cell.appendChild(element('strong', 'pin-best', row.best));
        }
        if (i > 0 && first !== null && v !== first) {
            cell.appendChild(element('span', 'pin-diff', 'against pin 1: ' + row.diff(v - first) +
                (row.money ? ' ' + p.settings.currency : '')));
        }
        return cell;
    });
}

// The pins' chances side by side: for each pin, a bar of its chance to reach the goal and one
// of its chance of ending with a loss, each named and with its value.
function drawPinsChart(svg) {
    svg.textContent = '';
    var left = 70, right = PLOT.width - 50, bar = 11, group = 2 * bar + 14, top = 6;
    var bottom = top + group * pins.length, height = bottom + 30;
    svg.setAttribute('viewBox', '0 0 ' + PLOT.width + ' ' + height);
    function x(share) { return left + (right - left) * share / 100; }
    niceTicks(0, 100, 4).forEach(function (t) {
        svgElement(svg, 'line', {x1: x(t), x2: x(t), y1: top, y2: bottom, 'class': t === 0 ? 'axis' : 'grid'});
        svgElement(svg, 'text', {x: x(t), y: bottom + 11, 'text-anchor': 'middle'}, t + '%');
    });
    svgElement(svg, 'text', {x: (left + right) / 2, y: bottom + 25, 'text-anchor': 'middle', 'class': 'axis-title'},
               'share of plays (%)');
    var said = [];
    pins.forEach(function (p, i) {
        var y = top + group * i + 4;
        svgElement(svg, 'text', {x: left - 4, y: y + bar + 2, 'text-anchor': 'end', 'class': 'group-label'},
                   'Pin ' + (i + 1) + (p.kind === 'exact' ? '' : ' (simulated)'));
        [['won', 'goal', 'bar-goal'], ['loss', 'loss', 'bar-loss']].forEach(function (b, k) {
            var v = p.figures[b[0]], top = y + k * (bar + 1);
            if (v === null) {
                svgElement(svg, 'text', {x: left + 3, y: top + bar - 2}, b[1] + ' -');
                return;
            }
            svgElement(svg, 'rect', {x: left, y: top, width: Math.max(v > 0 ? 1 : 0, x(v) - left), height: bar,
                                     'class': b[2]});
            svgElement(svg, 'text', {x: x(v) + 3, y: top + bar - 2}, b[1] + ' ' + percent(v));
        });
        said.push('pin ' + (i + 1) + ': the goal ' + (p.figures.won === null ? 'not known' : percent(p.figures.won)) +
            ', a loss ' + (p.figures.loss === null ? 'not known' : percent(p.figures.loss)) +
            (p.kind === 'exact' ? '' : ' (simulated)'));
    });
    svg.setAttribute('aria-label', 'The pinned settings\' chance to reach the goal and chance of ending with a loss: ' +
        said.join('; ') + '; every value is in the table below the chart');
}

function showPins() {
    var panel = byId('pinned_panel');
    panel.classList.toggle('hidden', pins.length === 0);
    var columns = ['Figure'].concat(pins.map(function (p, i) { return 'Pin ' + (i + 1); }));
    var rows = [['Settings'].concat(pins.map(function (p) { return p.configuration; }))];
    if (pins.length > 1) {
        rows.push(['Settings that differ'].concat(differences()));
    }
    ROWS.forEach(function (row) {
        rows.push([row.name].concat(rowCells(row)));
    });
    rows.push(['How plays end'].concat(pins.map(function (p) { return p.ends || '-'; })));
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
            // the button is gone with its pin: the keyboard goes on from the pin now in its place
            // (else the last), or from Pin once none is left
            var left = document.querySelectorAll('#pinned_table button.unpin'), pin = byId('pin_button');
            (left.length ? left[Math.min(i, left.length - 1)] :
                pin.offsetParent !== null ? pin : byId('estimate_button')).focus();
        });
        return button;
    })));
    fillTable(byId('pinned_table'), columns, rows, function (r) {
        return pins.length > 1 && r === 1 ? 'differs' : '';
    });
    if (pins.length) {
        drawPinsChart(byId('pins_chart'));
    }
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
