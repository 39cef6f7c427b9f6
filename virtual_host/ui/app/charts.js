// The estimate's SVG charts: value axes with their scales, points over named values (chips,
// goals, loss limits) with the current one ringed and the marked ones named in words, and the
// final balances in groups a person reads, each with its values in a table.

import {byId, fillTable} from './dom.js';
import {percent, money, signedMoney, shortNumber} from './words.js';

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
export function valueAxis(svg, ticks, bottom, title, format, top) {
    var low = ticks[0], high = ticks[ticks.length - 1], plotTop = top === undefined ? PLOT.top : top;
    function y(v) { return bottom - (bottom - plotTop) * (v - low) / (high - low); }
    ticks.forEach(function (t) {
        svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: y(t), y2: y(t),
                                 'class': t === 0 ? 'axis' : 'grid'});
        svgElement(svg, 'text', {x: PLOT.left - 4, y: y(t) + 3, 'text-anchor': 'end'}, format(t));
    });
    svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.left, y1: plotTop, y2: bottom, 'class': 'axis'});
    svgElement(svg, 'text', {x: 10, y: (plotTop + bottom) / 2, 'text-anchor': 'middle', 'class': 'axis-title',
                             transform: 'rotate(-90 10 ' + (plotTop + bottom) / 2 + ')'}, title);
    return y;
}

// Points over named values (chips, goals, loss limits), evenly spaced: the value axis with
// its scale, every value labelled, and the marked points named in words over the plot, each
// point's words on a line of their own with a leader down to it (the current setting ringed).
// spec: {labels, values (null: no figure), yTitle, xTitle, percent, current, marks, describes};
// marks: [{index, word, cls}] (the current setting's "yours" is added first).
export function drawPointsChart(svg, spec) {
    svg.textContent = '';
    var known = spec.values.filter(function (v) { return v !== null; });
    if (!known.length) {
        return;
    }
    var marks = (spec.current >= 0 && spec.values[spec.current] !== null ?
        [{index: spec.current, word: 'yours', cls: 'current'}] : []).concat((spec.marks || []).filter(function (m) {
            return m.index >= 0 && spec.values[m.index] !== null;
        }));
    var named = [];   // the marked points in order, each with its words: one line over the plot each
    marks.forEach(function (m) {
        var at = named.find(function (n) { return n.index === m.index; });
        if (at) {
            at.words.push(m.word);
        } else {
            named.push({index: m.index, words: [m.word]});
        }
    });
    var top = PLOT.top + 11 * named.length, height = 190 + 11 * named.length, bottom = height - 48;
    svg.setAttribute('viewBox', '0 0 ' + PLOT.width + ' ' + height);
    var ticks = spec.percent ? [0, 25, 50, 75, 100] :
        niceTicks(Math.min(0, Math.min.apply(null, known)), Math.max(0, Math.max.apply(null, known)), 4);
    var format = spec.percent ? function (t) { return t + '%'; } : shortNumber;
    var y = valueAxis(svg, ticks, bottom, spec.yTitle, format, top);
    var n = spec.labels.length, span = PLOT.width - PLOT.left - PLOT.right;
    function x(i) { return PLOT.left + span * (i + 0.5) / n; }
    var path = [];
    spec.values.forEach(function (v, i) {
        if (v !== null) {
            path.push((path.length ? 'L' : 'M') + x(i).toFixed(1) + ' ' + y(v).toFixed(1));
        }
    });
    svgElement(svg, 'path', {d: path.join(' '), 'class': 'series'});
    function classes(i) {
        return marks.filter(function (m) { return m.index === i && m.cls !== 'current'; }).map(function (m) {
            return m.cls; });
    }
    spec.values.forEach(function (v, i) {
        var label = svgElement(svg, 'text', {x: x(i), y: bottom + 12, 'text-anchor': 'end',
                                             transform: 'rotate(-40 ' + x(i) + ' ' + (bottom + 12) + ')'},
                               spec.labels[i]);
        if (v === null) {
            label.setAttribute('class', 'muted');
            return;
        }
        var cls = classes(i);
        svgElement(svg, 'circle', {cx: x(i), cy: y(v), r: cls.length ? 4.5 : 3, 'class': ['point'].concat(cls).join(' ')});
        if (i === spec.current) {
            svgElement(svg, 'circle', {cx: x(i), cy: y(v), r: 7, 'class': 'current'});
        }
    });
    function place(m, k) {
        var px = x(m.index);
        return {x: px, line: PLOT.top + 11 * k + 2,
                anchor: px < PLOT.width / 3 ? 'start' : px > PLOT.width * 2 / 3 ? 'end' : 'middle'};
    }
    named.forEach(function (m, k) {   // the leaders first: each line's words are drawn over them
        var p = place(m, k);
        svgElement(svg, 'line', {x1: p.x, x2: p.x, y1: p.line + 2,
                                 y2: y(spec.values[m.index]) - (m.index === spec.current ? 7 : 5), 'class': 'leader'});
    });
    named.forEach(function (m, k) {
        var p = place(m, k);
        svgElement(svg, 'text', {x: p.x + (p.anchor === 'start' ? -3 : p.anchor === 'end' ? 3 : 0), y: p.line,
                                 'text-anchor': p.anchor, 'class': 'mark-label'},
                   spec.labels[m.index] + ': ' + m.words.join(', '));
    });
    svgElement(svg, 'text', {x: PLOT.left + span / 2, y: height - 4, 'text-anchor': 'middle', 'class': 'axis-title'},
               spec.xTitle);
    svg.setAttribute('aria-label', spec.describes + ': ' + spec.values.map(function (v, i) {
        var words = named.find(function (m) { return m.index === i; });
        return spec.labels[i] + ' ' + (v === null ? 'no figure' : format === shortNumber ? signedMoney(v) : percent(v)) +
            (words ? ' (' + words.words.join(', ') + ')' : '');
    }).join(', '));
}

function cents(value) {
    return Math.round(value * 100);
}

// The final balances in groups a person reads, highest first: the goal reached, a gain short
// of it, back at the start, the loss side in bands of a round amount of the loss limit (a loss
// of 0-50, 50-100, ... at a loss limit of 200), below the loss floor; and the whole loss side,
// all below the start, as one more group. Each: {label, range (balances in words), share,
// kind ('goal', 'gain', 'even', 'loss', 'total'), marker after it ('goal', 'start', 'floor')}.
export function finalBalanceGroups(finals, settings) {
    var start = cents(settings.initial_balance), target = start + cents(settings.goal);
    var limit = cents(settings.max_loss);
    var edges = niceTicks(0, settings.max_loss, 4).map(cents).filter(function (e, i, all) {
        return e < limit && all.indexOf(e) === i; }).concat([limit]);
    function sum(test) {
        return finals.reduce(function (total, f) { return test(cents(f[0])) ? total + f[1] : total; }, 0);
    }
    function text(c) { return money(c / 100); }
    var groups = [{label: 'the goal reached', range: text(target) + ' or more', kind: 'goal', marker: 'goal',
                   share: sum(function (b) { return b >= target; })}];
    var gain = sum(function (b) { return b > start && b < target; });
    if (gain > 0) {
        groups.push({label: 'a gain short of the goal', range: text(start + 1) + ' to ' + text(target - 1), kind: 'gain',
                     share: gain});
    }
    var even = sum(function (b) { return b === start; });
    if (even > 0) {
        groups.push({label: 'back at the start', range: text(start), kind: 'even', share: even});
    }
    groups[groups.length - 1].marker = groups.length === 1 ? 'goal start' : 'start';
    edges.slice(1).forEach(function (high, k) {   // a loss above edges[k], up to `high`
        var low = edges[k];
        groups.push({label: 'a loss of ' + shortNumber(low / 100) + '-' + shortNumber(high / 100),
                     range: text(start - high) + ' to ' + text(start - low - 1), kind: 'loss',
                     share: sum(function (b) { return start - b > low && start - b <= high; })});
    });
    groups[groups.length - 1].marker = 'floor';
    var below = sum(function (b) { return start - b > limit; });
    if (below > 0) {
        groups.push({label: 'below the loss floor', range: 'under ' + text(start - limit), kind: 'loss', share: below});
    }
    groups.push({label: 'all below the start', range: 'under ' + text(start), kind: 'total',
                 share: sum(function (b) { return b < start; })});
    return groups;
}

// The final balances as the groups of finalBalanceGroups, one bar each (its share of plays at
// its end), the goal, the start and the loss floor marked between them, and the loss side
// summed in one bar; the groups and every final balance in the tables below the chart.
// `shown` (omitted: the exact figures' own): {groups, all (the tables; all: null, none),
// describes (what the figures are, for the chart's label: "simulated, 10,000 plays"),
// share (a share's words in the tables: its interval beside it)}.
export function drawFinalBalances(svg, finals, settings, shown) {
    svg.textContent = '';
    if (!finals || !finals.length) {
        return;
    }
    shown = shown || {groups: byId('finals_table'), all: byId('finals_all_table'), describes: '', share: percent};
    var groups = finalBalanceGroups(finals, settings);
    var start = settings.initial_balance, target = start + settings.goal, floor = start - settings.max_loss;
    var rowHeight = 17, gap = 12, left = 118, right = PLOT.width - 44, top = PLOT.top;
    var rows = [], yNow = top;
    var markerAt = {goal: target, start: start, floor: floor};
    groups.forEach(function (g) {
        if (g.kind === 'total') {
            yNow += 6;   // the sum of the loss side stands apart from its bands
        }
        rows.push({group: g, y: yNow});
        yNow += rowHeight;
        if (g.marker) {
            rows.push({marker: g.marker, y: yNow + gap / 2});
            yNow += gap;
        }
    });
    var bottom = yNow + 4, height = bottom + 34;
    svg.setAttribute('viewBox', '0 0 ' + PLOT.width + ' ' + height);
    var ticks = niceTicks(0, Math.max.apply(null, groups.map(function (g) { return g.share; })), 4);
    var high = ticks[ticks.length - 1];
    function x(share) { return left + (right - left) * share / high; }
    ticks.forEach(function (t) {
        svgElement(svg, 'line', {x1: x(t), x2: x(t), y1: top, y2: bottom, 'class': t === 0 ? 'axis' : 'grid'});
        svgElement(svg, 'text', {x: x(t), y: bottom + 11, 'text-anchor': 'middle'}, shortNumber(t) + '%');
    });
    svgElement(svg, 'text', {x: (left + right) / 2, y: bottom + 26, 'text-anchor': 'middle', 'class': 'axis-title'},
               'share of plays (%)');
    svgElement(svg, 'text', {x: left - 4, y: top - 3, 'text-anchor': 'end', 'class': 'axis-title'},
               'final balance (' + settings.currency + ')');
    rows.forEach(function (r) {
        if (r.marker) {
            var names = r.marker.split(' ');
            svgElement(svg, 'line', {x1: 2, x2: PLOT.width - 2, y1: r.y, y2: r.y,
                                     'class': 'marker marker-' + names[names.length - 1]});
            svgElement(svg, 'text', {x: PLOT.width - 2, y: r.y - 2, 'text-anchor': 'end', 'class': 'marker-label'},
                       names.map(function (m) { return m + ' ' + shortNumber(markerAt[m]); }).join(', '));
            return;
        }
        var g = r.group, w = Math.max(g.share > 0 ? 1 : 0, x(g.share) - left);
        svgElement(svg, 'text', {x: left - 4, y: r.y + 9, 'text-anchor': 'end',
                                 'class': g.kind === 'total' ? 'group-label total' : 'group-label'}, g.label);
        svgElement(svg, 'rect', {x: left, y: r.y + 2, width: w, height: rowHeight - 6, 'class': 'bar-' + g.kind});
        svgElement(svg, 'text', {x: left + w + 3, y: r.y + 9, 'class': g.kind === 'total' ? 'total' : ''},
                   percent(g.share));
    });
    svg.setAttribute('aria-label', 'How the plays end, by final balance (' + settings.currency + (shown.describes ?
        ', ' + shown.describes : '') + '): ' +
        groups.map(function (g) { return g.label + ' (' + g.range + ') ' + percent(g.share); }).join(', ') +
        '; the goal at ' + money(target) + ', the start at ' + money(start) + ', the loss floor at ' + money(floor) +
        (shown.all ? '; the groups and every final balance are in the tables below the chart' :
            '; the groups are in the table below the chart'));
    var parts = groups.slice(0, -1), total = groups[groups.length - 1];   // the groups, then the loss side's sum
    fillTable(shown.groups, ['Ending', 'Final balance (' + settings.currency + ')', 'Share of plays',
                             'At this balance or lower'], parts.map(function (g, i) {
        var lower = parts.slice(i).reduce(function (t, h) { return t + h.share; }, 0);
        return [g.label, g.range, shown.share(g.share), shown.share(Math.min(100, lower))];
    }).concat([[total.label, total.range, shown.share(total.share), shown.share(total.share)]]),
    function (r) { return r === parts.length ? 'marked' : ''; });
    if (shown.all) {
        fillTable(shown.all, ['Final balance', 'Net', 'Share of plays'], finals.map(function (f) {
            return [money(f[0]) + ' ' + settings.currency, signedMoney(f[0] - start) + ' ' + settings.currency,
                    shown.share(f[1])];
        }));
    }
}
