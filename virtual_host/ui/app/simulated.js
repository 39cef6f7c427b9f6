// Your strategy simulated: its plays' figures, each with its 95% interval and the number of
// plays behind it, and the chart of the balance's percentile bands over the spins with the
// first plays' paths, its numbers in a table; where no exact final balances stand beside, the
// plays' final balances grouped as the exact ones are. Beside the exact figures, or alone where the
// exact odds are beyond their bound. After the estimate, runs of increasing size (the same
// seed: a smaller run's plays are the first of a larger one) narrow the intervals, each shown
// as it is answered, until the largest, a run cut short by its time, or Stop.

import {byId, fillTable, refusalText} from './dom.js';
import {postToHost} from './host.js';
import {percent, count, money, signedMoney, durationText, shortNumber, largestStakeText, causesText, recordedText,
    mostLossText, edgeText, boundText} from './words.js';
import {svgElement, niceTicks, valueAxis, PLOT, drawFinalBalances} from './charts.js';

function moneyText(value, currency) {
    return Number(value).toLocaleString('en', {minimumFractionDigits: 2, maximumFractionDigits: 2}) + ' ' + currency;
}

function share(sim, key) {
    var i = sim.intervals[key];
    return percent(sim[key]) + ' (' + percent(i[0]) + ' to ' + percent(i[1]) + ')';
}

var Z95 = 1.959963984540054;   // the two-sided 95% quantile of the standard normal distribution

// The 95% (Wilson score) interval, in percent, of the true share behind `percentage` of `plays`
// simulated plays: verrow_odds.estimate_interval's, for shares that the page sums from the plays'
// final balances (the simulation gives its own shares with theirs).
function shareInterval(percentage, plays) {
    var p = Math.min(1, Math.max(0, percentage / 100)), z2 = Z95 * Z95, scale = 1 + z2 / plays;
    var centre = (p + z2 / (2 * plays)) / scale;
    var half = Z95 * Math.sqrt(p * (1 - p) / plays + z2 / (4 * plays * plays)) / scale;
    return [Math.max(0, centre - half) * 100, Math.min(1, centre + half) * 100];
}

// Where this server's bound cut plays, they count in the chance of a loss at their balance then:
// the bound ends such a play there.
export function boundLossText(sim) {
    return sim.capped ? ', the ' + percent(sim.capped) + ' that this server\'s bound ends counted at their ' +
        'balance then' : '';
}

// "simulated, N plays, 95% interval": what every figure of the section describes.
export function simulatedLabel(sim) {
    return 'simulated, ' + count(sim.plays) + ' plays, 95% interval';
}

var LINES = [
    ['simulated_chance', function (sim) {
        var i = sim.intervals.won;
        return percent(sim.won) + ' (' + simulatedLabel(sim) + ' ' + percent(i[0]) + ' to ' + percent(i[1]) + ')';
    }],
    ['simulated_loss', function (sim) {
        return share(sim, 'loss') + ' of plays end below their start' + boundLossText(sim) + ' (' +
            simulatedLabel(sim) + ' in brackets)';
    }],
    ['simulated_result', function (sim, currency) {
        var i = sim.expected_result_interval;
        return signedMoney(sim.expected_result) + ' ' + currency + ' on average per play (' + simulatedLabel(sim) +
            ' ' + signedMoney(i[0]) + ' to ' + signedMoney(i[1]) + ')';
    }],
    ['simulated_most_loss', function (sim, currency, odds) {
        return mostLossText({most_loss: sim.most_loss, lowest_final: sim.lowest_final, sides: odds.sides,
                             largest_spin_stake: odds.largest_spin_stake}, currency, 'the simulated most');
    }],
    ['simulated_edge', function (sim, currency) {
        return edgeText(sim.expected_result, sim, currency);
    }],
    ['simulated_ended', function (sim) {
        return causesText(sim.ended_by, function (key) { return percent(sim.ended_by[key]); }) + ' (simulated)';
    }],
    ['simulated_outcomes', function (sim) {
        return recordedText(sim, function (key) { return share(sim, key); }) +
            (sim.capped > 0 ? ', not ended (cut at the bound) ' + share(sim, 'capped') : '') +
            ' (' + simulatedLabel(sim) + ' in brackets)';
    }],
    ['simulated_length', function (sim) {
        var i = sim.expected_spins_interval;
        var median = sim.spins_quantiles.find(function (q) { return q[0] === 0.5; });
        var bound = boundText(sim.expected_spins, sim.max_spins, sim);
        return 'about ' + count(Math.round(sim.expected_spins)) + ' spins (' + simulatedLabel(sim) + ' ' +
            count(Math.round(i[0])) + ' to ' + count(Math.round(i[1])) + '), about ' +
            durationText(sim.table_seconds) + ' of table time; half the plays ' +
            count(median[1]) + ' spins or fewer' + (bound ? '; ' + bound : '');
    }],
    ['simulated_lowest', function (sim, currency) {
        var q = {};
        sim.lowest_balance.forEach(function (x) { q[x[0]] = x[1]; });
        return 'half the plays went down to ' + moneyText(q[0.5], currency) + ' or lower, one in twenty to ' +
            moneyText(q[0.05], currency) + ' or lower; went below ' + sim.below.map(function (b) {
                return moneyText(b[0], currency) + ': ' + percent(b[1]);
            }).join(', ') + ' of plays (simulated)';
    }],
    ['simulated_wagered', function (sim, currency) {
        var i = sim.mean_wagered_interval;
        return moneyText(sim.mean_wagered, currency) + ' staked in a play on average (' + simulatedLabel(sim) + ' ' +
            moneyText(i[0], currency) + ' to ' + moneyText(i[1], currency) + ')';
    }]
];

function describes(sim) {
    var cut = sim.max_spins ? ', each cut at this server\'s bound of ' + count(sim.max_spins) + ' spins' : '';
    var short = sim.timed_out ? '; the estimate\'s time ended the run after ' + count(sim.plays) + ' of ' +
        count(sim.asked) + ' plays' : '';
    return 'Simulated: ' + count(sim.plays) + ' plays of your strategy as configured at this table\'s limit, ' +
        'every betting window open and every result read, from no history' + cut + ' (seed ' + sim.seed + ', ' +
        count(sim.ms) + ' ms)' + short + '. Each share is given with its 95% interval.';
}

// The balance against the spins: the 5-95 and 25-75 percentile bands, the median, the first
// plays' paths, and the start, the floor and the goal marked where they fall in the chart.
function drawBands(svg, sim, settings) {
    svg.textContent = '';
    var height = 210, bottom = height - 40;
    var band = {};
    sim.bands.forEach(function (b) { band[b[0]] = b[1]; });
    var xs = sim.band_spins;
    var values = [].concat(band[5], band[95], [settings.initial_balance]);
    sim.sample_paths.forEach(function (p) { p.forEach(function (pt) { values.push(pt[1]); }); });
    var yTicks = niceTicks(Math.min.apply(null, values), Math.max.apply(null, values), 4);
    var y = valueAxis(svg, yTicks, bottom, 'balance (' + settings.currency + ')', shortNumber);
    var lastX = Math.max(xs[xs.length - 1], Math.max.apply(null, sim.sample_paths.map(function (p) {
        return p[p.length - 1][0]; })));
    var xTicks = niceTicks(0, Math.max(1, lastX), 4);
    var high = xTicks[xTicks.length - 1], span = PLOT.width - PLOT.left - PLOT.right - 8;
    function x(v) { return PLOT.left + 4 + span * v / high; }
    function line(points) {
        return points.map(function (pt, i) {
            return (i ? 'L' : 'M') + x(pt[0]).toFixed(1) + ' ' + y(pt[1]).toFixed(1);
        }).join(' ');
    }
    function area(lowKey, highKey) {
        var upper = xs.map(function (s, i) { return [s, band[highKey][i]]; });
        var lower = xs.map(function (s, i) { return [s, band[lowKey][i]]; }).reverse();
        return line(upper.concat(lower)) + ' Z';
    }
    svgElement(svg, 'path', {d: area(5, 95), 'class': 'band-outer'});
    svgElement(svg, 'path', {d: area(25, 75), 'class': 'band-inner'});
    svgElement(svg, 'path', {d: line(xs.map(function (s, i) { return [s, band[50][i]]; })), 'class': 'band-median'});
    sim.sample_paths.forEach(function (p) {
        svgElement(svg, 'path', {d: line(p), 'class': 'sample-path'});
    });
    xTicks.forEach(function (t) {
        svgElement(svg, 'line', {x1: x(t), x2: x(t), y1: bottom, y2: bottom + 4, 'class': 'axis'});
        svgElement(svg, 'text', {x: x(t), y: bottom + 14, 'text-anchor': 'middle'}, shortNumber(t));
    });
    svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: bottom, y2: bottom, 'class': 'axis'});
    svgElement(svg, 'text', {x: PLOT.left + span / 2, y: height - 6, 'text-anchor': 'middle', 'class': 'axis-title'},
               'spins (results read)');
    var start = settings.initial_balance;
    [[start - settings.max_loss, 'floor'], [start, 'start'], [start + settings.goal, 'goal']].forEach(function (m) {
        if (m[0] >= yTicks[0] && m[0] <= yTicks[yTicks.length - 1]) {
            svgElement(svg, 'line', {x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: y(m[0]), y2: y(m[0]),
                                     'class': 'marker marker-' + m[1]});
            svgElement(svg, 'text', {x: PLOT.width - PLOT.right - 2, y: y(m[0]) - 2, 'text-anchor': 'end',
                                     'class': 'marker-label'}, m[1]);
        }
    });
    svg.setAttribute('aria-label', 'The balance over the spins, simulated: the 5th, 25th, 50th, 75th and 95th ' +
        'percentiles over ' + count(sim.band_plays) + ' plays, and the first ' + sim.sample_paths.length +
        ' plays\' own paths; every value is in the table below the chart');
}

// The chart's numbers: a row for each number of spins of the bands and each end of a shown
// play; a play's cell is its balance there, "ended" after its end.
function fillBandsTable(table, sim, currency) {
    var band = {};
    sim.bands.forEach(function (b) { band[b[0]] = b[1]; });
    var spins = sim.band_spins.slice();
    sim.sample_paths.forEach(function (p) { spins.push(p[p.length - 1][0]); });
    spins = spins.filter(function (s, i) { return spins.indexOf(s) === i; }).sort(function (a, b) { return a - b; });
    var columns = ['Spins', '5th percentile', '25th', 'Median', '75th', '95th'].concat(
        sim.sample_paths.map(function (p, k) { return 'Play ' + (k + 1); }));
    fillTable(table, columns, spins.map(function (s) {
        var i = sim.band_spins.indexOf(s);
        var cells = [count(s)].concat([5, 25, 50, 75, 95].map(function (p) {
            return i < 0 ? '-' : money(band[p][i]);
        }));
        return cells.concat(sim.sample_paths.map(function (p) {
            var at = p.find(function (pt) { return pt[0] === s; });
            return at ? money(at[1]) : s > p[p.length - 1][0] ? 'ended' : '-';
        }));
    }));
    table.caption.textContent = 'The balance (' + currency + ') after each number of spins: percentiles over ' +
        count(sim.band_plays) + ' simulated plays, and the first plays';
}

// The simulated plays' final balances in the exact figures' groups (drawFinalBalances), each
// share with its 95% interval; drawn where no exact final balances stand beside them.
function showFinals(sim, settings, exact) {
    var section = byId('simulated_finals_section');
    var shown = !exact && sim.final_balances && sim.final_balances.length > 0;
    section.classList.toggle('hidden', !shown);
    if (!shown) {
        return;
    }
    var describes = 'simulated, ' + count(sim.plays) + ' plays';
    byId('simulated_finals_title').textContent = 'Final balances (' + describes + ')';
    var cut = byId('simulated_finals_describes');
    cut.textContent = sim.capped > 0 ? 'The ' + percent(sim.capped) + ' of plays cut at this server\'s bound of ' +
        count(sim.max_spins) + ' spins are counted at their balance there, where the server ends such a play.' : '';
    cut.classList.toggle('hidden', !(sim.capped > 0));
    var table = byId('simulated_finals_table');
    drawFinalBalances(byId('simulated_finals_chart'), sim.final_balances, settings, {
        groups: table, all: null, describes: describes, share: function (share) {
            var i = shareInterval(share, sim.plays);
            return percent(share) + ' (' + percent(i[0]) + ' to ' + percent(i[1]) + ')';
        }});
    table.caption.textContent = 'The share of plays in each group of final balances (' + simulatedLabel(sim) +
        ' in brackets)';
}

// Shows `sim` (the answer's "strategy" -> "simulated"), or hides the section where there is none;
// `odds` is the answer's "strategy" (its stakes), `exact` says whether exact figures stand beside.
export function showSimulated(sim, odds, settings, exact) {
    var section = byId('simulated_section');
    section.classList.toggle('hidden', !sim);
    if (!sim) {
        return;
    }
    var known = sim.plays !== undefined;
    byId('simulated_note').textContent = known ? '' : sim.note;
    byId('simulated_note').classList.toggle('hidden', known);
    byId('simulated_figures').classList.toggle('hidden', !known);
    byId('bands_section').classList.toggle('hidden', !known);
    byId('simulated_describes').textContent = known ? describes(sim) : '';
    if (!known) {
        byId('simulated_finals_section').classList.add('hidden');
        return;
    }
    LINES.forEach(function (l) {
        byId(l[0]).textContent = l[1](sim, settings.currency, odds || {});
    });
    for (const id of ['simulated_stake_term', 'simulated_stake']) {   // the exact figures name it beside
        byId(id).classList.toggle('hidden', exact);
    }
    byId('simulated_stake').textContent = largestStakeText(odds, settings.currency);
    drawBands(byId('bands_chart'), sim, settings);
    fillBandsTable(byId('bands_table'), sim, settings.currency);
    showFinals(sim, settings, exact);
}

var RERUN_PLAYS = [40000, 160000];   // the server's RERUN_PLAYS
// The progress line is no live region: its runs go on beside a play, whose announcements
// a screen reader hears alone; the line and the figures are read where the reader goes.
var refining = null;                 // the run under way: {controller}

function progress(text, running) {
    byId('simulated_progress').textContent = text;
    byId('simulated_stop').classList.toggle('hidden', !running);
}

// Gives up the run under way, saying `said` in the progress line (nothing: the line is cleared).
export function stopRefining(said) {
    var stop = byId('simulated_stop');
    var hadFocus = document.activeElement === stop;
    if (refining) {
        refining.controller.abort();
        refining = null;
    }
    progress(said || '', false);
    if (hadFocus) {
        byId('simulated_title').focus();   // the button goes; the focus stays in the section
    }
}

// Simulates the estimate's strategy again with more plays: `answer` is the estimate shown for
// the form's `values`, `stillShown()` says whether it still is; each run's figures replace the
// last ones in `answer` and in the section.
export function refineSimulation(values, answer, stillShown) {
    stopRefining('');
    var odds = answer.strategy || {};
    var sim = odds.simulated;
    if (!sim || sim.plays === undefined || sim.timed_out) {
        return;
    }
    var exact = odds.won !== undefined;
    function next(i) {
        var plays = RERUN_PLAYS[i];
        var controller = new AbortController();
        refining = {controller: controller};
        progress('Simulating ' + count(plays) + ' plays for narrower intervals; the figures shown are of ' +
                 count(odds.simulated.plays) + ' plays.', true);
        postToHost('/estimate/simulation', Object.assign({}, values, {plays: plays}), function (status, body) {
            if (refining === null || refining.controller !== controller || !stillShown()) {
                return;
            }
            refining = null;
            if (status !== 200 || !body.simulated || body.simulated.plays === undefined) {
                progress('No more plays: ' + (status === 200 ? body.simulated.note : refusalText(status, body)) +
                         '. The figures shown are of ' + count(odds.simulated.plays) + ' plays.', false);
                return;
            }
            odds.simulated = body.simulated;
            showSimulated(odds.simulated, odds, answer.settings, exact);
            if (body.simulated.timed_out) {
                progress('The estimate\'s time ended this run after ' + count(body.simulated.plays) + ' of ' +
                         count(plays) + ' plays: these are its figures.', false);
            } else if (i + 1 < RERUN_PLAYS.length) {
                next(i + 1);
            } else {
                progress('Simulated ' + count(plays) + ' plays, the most this page asks for.', false);
            }
        }, controller.signal);
    }
    next(0);
}

// Stop keeps the figures of the last run answered.
export function prepareSimulated() {
    byId('simulated_stop').addEventListener('click', function () {
        var shown = byId('simulated_describes').textContent.match(/^Simulated: ([0-9,]+) plays/);
        stopRefining('Stopped: the figures shown are of ' + (shown ? shown[1] : 'the last') + ' plays.');
    });
}
