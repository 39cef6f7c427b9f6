// The estimate's SVG charts: value axes with their scales, points over named values (chips,
// goals, loss limits) with the current one ringed and the best marked, and the final balances
// as bars on a balance axis, each with its values in a table.

import {byId, fillTable} from './dom.js';
import {percent, money, signedMoney, shortNumber, netWords} from './words.js';

var SVG = 'http://www.w3.org/2000/svg';

export function svgElement(parent, name, attributes, text) {
    var el = document.createElementNS(SVG, name);
    Object.keys(attributes).forEach(function (k) {
        el.setAttribute(k, String(attributes[k]));
    });
    if (text !== undefined) {
        el.textContent = text;
    }
    parent.appendChild(el);
    return el;
}

// About `count` round steps from `low` to `high`, covering both.
export function niceTicks(low, high, count) {
    if (!(high > low)) {
        high = low + 1;
    }
    var raw = (high - low) / count, power = Math.pow(10, Math.floor(Math.log10(raw)));
    var step = [1, 2, 2.5, 5, 10].map(function (m) { return m * power; }).find(function (s) { return s >= raw; });
    var ticks = [];
    for (var v = Math.floor(low / step) * step; v <= high + step * 1e-9; v += step) {
        ticks.push(Math.round(v / step) * step);
    }
    if (ticks[ticks.length - 1] < high) {
        ticks.push(ticks[ticks.length - 1] + step);
    }
    return ticks;
}

export var PLOT = {width: 320, left: 48, right: 10, top: 12};

// A value axis on the left with its scale and grid lines; answers the value -> y mapping.
export function valueAxis(svg, ticks, bottom, title, format) {
    var low = ticks[0], high = ticks[ticks.length - 1];
    function y(v) { return bottom - (bottom - PLOT.top) * (v - low) / (high - low); }
    ticks.forEach(function (t) {
        svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: y(t), y2: y(t),
                                 'class': t === 0 ? 'axis' : 'grid'});
        svgElement(svg, 'text', {x: PLOT.left - 4, y: y(t) + 3, 'text-anchor': 'end'}, format(t));
    });
    svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.left, y1: PLOT.top, y2: bottom, 'class': 'axis'});
    svgElement(svg, 'text', {x: 10, y: (PLOT.top + bottom) / 2, 'text-anchor': 'middle', 'class': 'axis-title',
                             transform: 'rotate(-90 10 ' + (PLOT.top + bottom) / 2 + ')'}, title);
    return y;
}

// Points over named values (chips, goals, loss limits), evenly spaced: the value axis with
// its scale, every value labelled, the current setting ringed and named, and the best marked.
// spec: {labels, values (null: no figure), yTitle, xTitle, percent, current, best, describes}
export function drawPointsChart(svg, spec) {
    svg.textContent = '';
    var height = 190, bottom = height - 48;
    var known = spec.values.filter(function (v) { return v !== null; });
    if (!known.length) {
        return;
    }
    var ticks = spec.percent ? [0, 25, 50, 75, 100] :
        niceTicks(Math.min(0, Math.min.apply(null, known)), Math.max(0, Math.max.apply(null, known)), 4);
    var format = spec.percent ? function (t) { return t + '%'; } : shortNumber;
    var y = valueAxis(svg, ticks, bottom, spec.yTitle, format);
    var n = spec.labels.length, span = PLOT.width - PLOT.left - PLOT.right;
    function x(i) { return PLOT.left + span * (i + 0.5) / n; }
    var path = [];
    spec.values.forEach(function (v, i) {
        if (v !== null) {
            path.push((path.length ? 'L' : 'M') + x(i).toFixed(1) + ' ' + y(v).toFixed(1));
        }
    });
    svgElement(svg, 'path', {d: path.join(' '), 'class': 'series'});
    spec.values.forEach(function (v, i) {
        var label = svgElement(svg, 'text', {x: x(i), y: bottom + 12, 'text-anchor': 'end',
                                             transform: 'rotate(-40 ' + x(i) + ' ' + (bottom + 12) + ')'},
                               spec.labels[i]);
        if (v === null) {
            label.setAttribute('class', 'muted');
            return;
        }
        svgElement(svg, 'circle', {cx: x(i), cy: y(v), r: i === spec.best ? 4.5 : 3,
                                   'class': i === spec.best ? 'point best' : 'point'});
        if (i === spec.current) {
            svgElement(svg, 'circle', {cx: x(i), cy: y(v), r: 7, 'class': 'current'});
            svgElement(svg, 'text', {x: x(i), y: Math.max(PLOT.top + 8, y(v) - 10), 'text-anchor': 'middle',
                                     'class': 'current-label'}, 'yours');
        }
    });
    svgElement(svg, 'text', {x: PLOT.left + span / 2, y: height - 4, 'text-anchor': 'middle', 'class': 'axis-title'},
               spec.xTitle);
    svg.setAttribute('aria-label', spec.describes + ': ' + spec.values.map(function (v, i) {
        return spec.labels[i] + ' ' + (v === null ? 'no figure' : format === shortNumber ? signedMoney(v) : percent(v)) +
            (i === spec.current ? ' (yours)' : '') + (i === spec.best ? ' (best)' : '');
    }).join(', '));
}

function outcomeOf(balance, settings) {
    var start = settings.initial_balance;
    if (balance >= start + settings.goal) {
        return 'Won';
    }
    if (balance < start - settings.max_loss) {
        return 'Lost';
    }
    return balance === start ? 'Tied' : 'Table Limit';
}

// One bar per final balance at its place on the balance axis (with its scale), its height
// the share of plays that end there, its colour its outcome (the legend beside the chart);
// the loss floor, the start and the goal marked.
export function drawFinalBalances(svg, finals, settings) {
    svg.textContent = '';
    if (!finals || !finals.length) {
        return;
    }
    var height = 210, bottom = height - 40;
    var start = settings.initial_balance, target = start + settings.goal, floor = start - settings.max_loss;
    var balances = finals.map(function (f) { return f[0]; });
    var top = Math.max.apply(null, finals.map(function (f) { return f[1]; }));
    var y = valueAxis(svg, niceTicks(0, top, 4), bottom, 'share of plays (%)', function (t) { return shortNumber(t) + '%'; });
    var xTicks = niceTicks(Math.min(floor, Math.min.apply(null, balances)),
                           Math.max(target, Math.max.apply(null, balances)), 5);
    var low = xTicks[0], high = xTicks[xTicks.length - 1], span = PLOT.width - PLOT.left - PLOT.right - 8;
    function x(v) { return PLOT.left + 4 + span * (v - low) / (high - low); }
    xTicks.forEach(function (t) {
        svgElement(svg, 'line', {x1: x(t), x2: x(t), y1: bottom, y2: bottom + 4, 'class': 'axis'});
        svgElement(svg, 'text', {x: x(t), y: bottom + 14, 'text-anchor': 'middle'}, shortNumber(t));
    });
    svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: bottom, y2: bottom, 'class': 'axis'});
    svgElement(svg, 'text', {x: PLOT.left + span / 2, y: height - 6, 'text-anchor': 'middle', 'class': 'axis-title'},
               'final balance (' + settings.currency + ')');
    [[floor, 'floor', PLOT.top + 6], [start, 'start', PLOT.top + 18], [target, 'goal', PLOT.top + 6]].forEach(function (m) {
        svgElement(svg, 'line', {x1: x(m[0]), x2: x(m[0]), y1: PLOT.top, y2: bottom, 'class': 'marker marker-' + m[1]});
        svgElement(svg, 'text', {x: x(m[0]) + 3, y: m[2], 'class': 'marker-label'}, m[1] + ' ' + shortNumber(m[0]));
    });
    var width = Math.max(2, Math.min(8, span / finals.length * 0.7));
    finals.forEach(function (f) {
        var outcome = outcomeOf(f[0], settings);
        var h = Math.max(1, bottom - y(f[1]));
        svgElement(svg, 'rect', {x: x(f[0]) - width / 2, y: bottom - h, width: width, height: h,
                                 'class': 'bar-' + outcome.replace(' ', '-').toLowerCase()});
    });
    svg.setAttribute('aria-label', 'The share of plays ending at each final balance, from the floor ' + money(floor) +
        ' over the start ' + money(start) + ' to the goal ' + money(target) + ' ' + settings.currency +
        '; every value is in the table below the chart');
    fillTable(byId('finals_table'), ['Final balance', 'Net', 'Share of plays'], finals.map(function (f) {
        return [money(f[0]) + ' ' + settings.currency, netWords(f[0] - start, settings.currency) + ' (recorded as ' +
                outcomeOf(f[0], settings) + ')', percent(f[1])];
    }));
}
