// The figures of an estimate: asked for the form's settings, shown as your strategy's exact
// figures (every chip, the goal and loss sweeps, the final balances), your strategy simulated
// beside them or instead of them (simulated.js), and the fixed model's, and taken away when they no longer describe the settings in the fields.

import {byId, strategyForm, collectFormValues, showStatus, fillTable} from './dom.js';
import {postToHost} from './host.js';
import {percent, signedMoney, durationText, shortNumber, count, estimateConfiguration, largestStakeText, causesText,
    recordedText, mostLossText, edgeText, boundText} from './words.js';
import {unreadableField, clearFieldErrors, showRefusal} from './fields.js';
import {drawPointsChart, drawFinalBalances} from './charts.js';
import {showSimulated, refineSimulation, stopRefining} from './simulated.js';

function chartValues(rows, key) {
    return rows.map(function (r) { return r[key] === undefined || r[key] === null ? null : r[key]; });
}

// What the rows of a chip or sweep table describe: exact, or simulated with the plays of each row.
function rowsLabel(sim) {
    return sim ? '(simulated, ' + sim.plays.toLocaleString('en') + ' plays each, 95% interval)' : '(exact)';
}

// A chart's description: as it was for the exact figures, with the simulated rows' label for the simulated.
function chartLabel(sim) {
    return sim ? ' ' + rowsLabel(sim) : '';
}

// A simulated row's chance and expected result with their 95% intervals ('-' where it has none).
function withInterval(r, key, text) {
    var i = r[key + '_interval'];
    return r[key] === null || r[key] === undefined ? '-' :
        text(r[key]) + (i ? ' (' + text(i[0]) + ' to ' + text(i[1]) + ')' : '');
}

// A simulated row's chance, and its plays where its time ended it before the plays of the others.
function simulatedChance(r, sim) {
    return withInterval(r, 'won', percent) + (r.plays < sim.plays ? ', ' + r.plays.toLocaleString('en') +
        ' plays (its time ended the run)' : '');
}

// The chips that the exact figures name, each by its criterion: the highest chance to reach the
// goal and the smallest expected loss (the answer's "best" and "least_loss"), never "the best" alone.
var CHIP_MARKS = [['best', 'highest chance', 'best'], ['least_loss', 'smallest expected loss', 'least']];

// The chips that simulated chips name (the simulated sweeps' "best" and "least_loss"), by the same
// criteria: the chip of each where the simulation tells it from every other chip (no other's 95%
// interval overlaps its own), else each chip that it cannot tell apart, as "possibly" that one:
// those only in the table (`table`), the chart naming what the simulation tells apart.
function simulatedMarks(sim, chips) {
    var marks = [];
    CHIP_MARKS.forEach(function (m) {
        var named = sim[m[0]];
        if (!named) {
            return;
        }
        chips.forEach(function (c, index) {
            if (c.chip === named.chip || named.close.indexOf(c.chip) >= 0) {
                var apart = named.close.length === 0;
                marks.push({index: index, word: apart ? m[1] : 'possibly the ' + m[1], cls: m[2], table: !apart});
            }
        });
    });
    return marks;
}

// The simulated chip of a criterion (`mark`, of CHIP_MARKS) in words: the chip with its figure
// and interval where the simulation tells it apart, else the chips it cannot tell apart.
function simulatedChipText(named, mark, sim, chips, currency) {
    if (!named) {
        return 'no chip of the table was simulated';
    }
    var chance = mark[0] === 'best';
    var value = chance ? percent : function (v) { return signedMoney(v) + ' ' + currency; };
    var each = 'simulated, ' + count(sim.plays) + ' plays each';
    if (!named.close.length) {
        return shortNumber(named.chip) + ' at ' + value(named.value) + (chance ? '' : ' on average per play') +
            ' (' + each + ', 95% interval ' + value(named.interval[0]) + ' to ' + value(named.interval[1]) +
            ', which no other chip\'s overlaps)';
    }
    var group = chips.filter(function (c) { return c.chip === named.chip || named.close.indexOf(c.chip) >= 0; })
        .map(function (c) { return shortNumber(c.chip); });
    return 'the simulation cannot tell ' + group.slice(0, -1).join(', ') + ' and ' + group[group.length - 1] +
        ' apart (' + each + ': their 95% intervals overlap); in these plays ' + shortNumber(named.chip) +
        ' is ahead, at ' + value(named.value) + (chance ? '' : ' on average per play');
}

// A chip chart's caption: as written for the exact chips, or how the simulated ones are named.
function chipCaption(svg, sim) {
    var caption = svg.parentNode.querySelector('figcaption');
    if (caption.dataset.exact === undefined) {
        caption.dataset.exact = caption.textContent;
    }
    caption.textContent = !sim ? caption.dataset.exact : caption.dataset.exact.split(';')[0] +
        ' (simulated); named over the chart: yours (ringed), and the highest chance and the smallest expected loss ' +
        'where the simulation tells that chip from the others (the table names each chip it cannot tell apart)';
}

// Every chip of the table as the base unit: its chance, expected result and length, and yours;
// exact, with the chips of the highest chance and of the smallest expected loss named so; or
// `sim`'s chips (the simulated sweeps, where the exact odds are refused), each with its intervals,
// those two named as far as the simulation tells them apart (simulatedMarks).
function showChips(odds, settings, sim) {
    var section = byId('chips_section');
    var chips = sim ? sim.chips : odds.chips;
    section.classList.toggle('hidden', !chips);
    if (!chips) {
        return;
    }
    byId('chip_table').caption.textContent = 'Your strategy with each chip as its base unit ' + rowsLabel(sim);
    var marks = sim ? simulatedMarks(sim, chips) : CHIP_MARKS.map(function (m) {
        var named = odds[m[0]];
        return {index: named ? chips.findIndex(function (c) { return c.chip === named[0]; }) : -1, word: m[1], cls: m[2]};
    });
    var charted = marks.filter(function (m) { return !m.table; });
    var current = chips.findIndex(function (c) { return c.chip === settings.base_unit; });
    var labels = chips.map(function (c) { return shortNumber(c.chip); });
    var ok = chips.map(function (c) { return c.status === 'ok'; });
    drawPointsChart(byId('chip_chance_chart'), {labels: labels, values: chips.map(function (c, i) {
        return ok[i] ? c.won : null; }), yTitle: 'chance (%)', xTitle: 'base unit (' + settings.currency + ')',
        percent: true, current: current, marks: charted,
        describes: 'Chance to reach the goal by base unit' + chartLabel(sim)});
    drawPointsChart(byId('chip_result_chart'), {labels: labels, values: chips.map(function (c, i) {
        return ok[i] ? c.expected_result : null; }), yTitle: 'expected result (' + settings.currency + ')',
        xTitle: 'base unit (' + settings.currency + ')', percent: false, current: current, marks: charted,
        describes: 'Expected result by base unit' + chartLabel(sim)});
    chipCaption(byId('chip_chance_chart'), sim);
    chipCaption(byId('chip_result_chart'), sim);
    fillTable(byId('chip_table'), ['Base unit', 'Chance', 'Expected result', 'Expected length'], chips.map(function (c, i) {
        var words = marks.filter(function (m) { return m.index === i; }).map(function (m) { return m.word; });
        if (i === current) {
            words.push('yours');
        }
        var name = shortNumber(c.chip) + (words.length ? ' (' + words.join(', ') + ')' : '');
        if (c.status !== 'ok') {
            return [name, c.note || c.status, '-', '-'];
        }
        if (sim) {
            return [name, simulatedChance(c, sim),
                    withInterval(c, 'expected_result', function (v) { return signedMoney(v) + ' ' + settings.currency; }),
                    count(c.expected_spins) + ' spins, ' + durationText(c.table_seconds)];
        }
        return [name, percent(c.won), signedMoney(c.expected_result) + ' ' + settings.currency,
                count(c.expected_spins) + ' spins, ' + durationText(c.table_seconds)];
    }), function (r) { return marks.some(function (m) { return m.index === r; }) ? 'marked' : ''; });
}

// The simulated chips of the highest chance and of the smallest expected loss beside the simulated
// figures, as the exact ones are named beside theirs; none where `sim` (the simulated sweeps) is null.
function nameSimulatedChips(sim, settings) {
    CHIP_MARKS.forEach(function (m) {
        for (const id of ['simulated_' + m[0] + '_term', 'simulated_' + m[0]]) {
            byId(id).classList.toggle('hidden', !sim);
        }
        byId('simulated_' + m[0]).textContent = sim ? simulatedChipText(sim[m[0]], m, sim, sim.chips,
                                                                         settings.currency) : '';
    });
}

// The chance and the expected result against the goal or the loss limit, the current one marked;
// `sim`: the simulated sweeps that `sweep` is one of (each row with its intervals), or null: exact.
function showSweep(prefix, sweep, what, settings, sim) {
    var section = byId(prefix + '_section');
    section.classList.toggle('hidden', !sweep);
    if (!sweep) {
        return;
    }
    byId(prefix + '_table').caption.textContent = 'Your strategy with other ' + (prefix === 'goal' ? 'goals' :
        'loss limits') + ' ' + rowsLabel(sim);
    var rows = sweep.rows;
    var labels = rows.map(function (r) { return shortNumber(r.value); });
    var current = sweep.current === null || sweep.current === undefined ? -1 : sweep.current;
    var axis = what + ' (' + settings.currency + ')';
    drawPointsChart(byId(prefix + '_chance_chart'), {labels: labels, values: chartValues(rows, 'won'),
        yTitle: 'chance (%)', xTitle: axis, percent: true, current: current,
        describes: 'Chance to reach the goal by ' + what + chartLabel(sim)});
    drawPointsChart(byId(prefix + '_result_chart'), {labels: labels, values: chartValues(rows, 'expected_result'),
        yTitle: 'expected result (' + settings.currency + ')', xTitle: axis, percent: false, current: current,
        describes: 'Expected result by ' + what + chartLabel(sim)});
    var name = what.charAt(0).toUpperCase() + what.slice(1);
    fillTable(byId(prefix + '_table'), [name, 'Chance', 'Expected result', 'Expected length'], rows.map(function (r, i) {
        return [shortNumber(r.value) + (i === current ? ' (yours)' : ''),
                r.won === null || r.won === undefined ? (sim && r.note) || '-' : sim ? simulatedChance(r, sim) :
                    percent(r.won),
                withInterval(r, 'expected_result', function (v) { return signedMoney(v) + ' ' + settings.currency; }),
                r.expected_spins === null || r.expected_spins === undefined ? '-' : count(r.expected_spins) + ' spins'];
    }), function (r) { return r === current ? 'current' : ''; });
}

// The lines of the model's panel: the element that shows each, and its text from the answer.
var ESTIMATE_LINES = [
    ['estimate_settings', function (e) {
        var s = e.settings;
        return 'base unit ' + shortNumber(s.base_unit) + ', starting balance ' + shortNumber(s.initial_balance) +
            ', goal ' + shortNumber(s.goal) + ', loss limit ' + shortNumber(s.max_loss) + ' (' + s.currency + ')';
    }],
    ['estimate_chance', function (e) {
        return percent(e.chance) + ' from ' + count(e.plays) + ' simulated plays (' + count(e.chance_ms) + ' ms)';
    }],
    ['estimate_interval', function (e) {
        return percent(e.interval[0]) + ' to ' + percent(e.interval[1]);
    }],
    ['estimate_exact', function (e) {
        return e.exact === null ? e.exact_note || '' : percent(e.exact);
    }],
    ['estimate_best', function (e) {
        return shortNumber(e.best_base_unit) + ' at ' + percent(e.best_chance) + ' among the chips ' +
            e.chips.map(shortNumber).join(', ') + ' (' + count(e.best_ms) + ' ms)';
    }],
    ['estimate_exact_best', function (e) {
        return e.exact_best === null ? e.exact_note || '' : shortNumber(e.exact_best[0]) + ' at ' + percent(e.exact_best[1]);
    }]
];

// The configured strategy's exact figures, each line from the answer's "strategy" block.
var STRATEGY_LINES = [
    ['estimate_strategy_chance', function (o) {
        return percent(o.won) + ' (exact, computed in ' + count(o.ms) + ' ms)';
    }],
    ['estimate_strategy_loss', function (o) {
        return percent(o.loss) + ' of plays end below their start (exact)';
    }],
    ['estimate_strategy_result', function (o, e) {
        return signedMoney(o.expected_result) + ' ' + e.settings.currency +
            ' on average per play (exact: expected final balance minus the start, the house edge)';
    }],
    ['estimate_strategy_most_loss', function (o, e) {
        return mostLossText(o, e.settings.currency, 'exact');
    }],
    ['estimate_strategy_edge', function (o, e) {
        return edgeText(o.expected_result, o.simulated, e.settings.currency);
    }],
    ['estimate_strategy_outcomes', function (o) {
        var exact = function (key) { return percent(o.ended_by[key]); };
        return causesText(o.ended_by, exact, o) + ' (exact; recorded as ' +
            recordedText(o, function (key) { return percent(o[key]); }) + ')';
    }],
    ['estimate_strategy_length', function (o, e) {
        var bound = boundText(o.expected_spins, e.spin_bound, o.simulated);
        return 'about ' + count(o.expected_spins) + ' spins, about ' +
            durationText(o.table_seconds) + ' of table time' + (bound ? '; ' + bound : '');
    }],
    ['estimate_strategy_stake', function (o, e) {
        return largestStakeText(o, e.settings.currency);
    }],
    ['estimate_strategy_best', function (o, e) {
        return o.best === null ? o.best_note : shortNumber(o.best[0]) + ' at ' + percent(o.best[1]) +
            ' among the chips ' + e.chips.map(shortNumber).join(', ') + ' (exact, ' + count(o.best_ms) + ' ms)';
    }],
    ['estimate_strategy_least_loss', function (o, e) {
        return !o.least_loss ? 'no chip of the table was solved exactly' : shortNumber(o.least_loss[0]) + ' at ' +
            signedMoney(o.least_loss[1]) + ' ' + e.settings.currency + ' on average per play (exact)';
    }]
];

var lastEstimate = {key: null, answer: null};
var shownListeners = [];

// The last estimate's figures and the settings they answered for ({key: the form's values as
// JSON, answer}), or nulls when none are shown.
export function shownEstimate() {
    return lastEstimate;
}

// Calls `listener` each time your strategy's figures are shown, exact or simulated (the pins say whether they are pinned).
export function whenFiguresShown(listener) {
    shownListeners.push(listener);
}

function showEstimate(estimate) {
    ESTIMATE_LINES.forEach(function (line) {
        byId(line[0]).textContent = line[1](estimate);
    });
    var odds = estimate.strategy || {note: ''};
    var exact = odds.won !== undefined;
    byId('estimate_for').textContent = estimateConfiguration(estimate);
    var bound = byId('estimate_spin_bound');   // the exact odds' omission (the simulation cuts its plays there)
    bound.textContent = exact && estimate.spin_bound ? 'The exact figures leave out this server\'s bound of ' +
        estimate.spin_bound.toLocaleString('en') + ' spins on a play: a play that reaches it is ended there, ' +
        'with that as its reason.' : '';
    bound.classList.toggle('hidden', !(exact && estimate.spin_bound));
    var note = byId('estimate_strategy_note');
    note.textContent = exact ? '' : odds.note;
    note.classList.toggle('hidden', exact);
    var simulated = odds.simulated && odds.simulated.plays !== undefined;
    // Refused exactly: the chips and the sweeps simulated in their sections, under the simulated figures
    var sweeps = !exact && simulated && odds.simulated_sweeps ? odds.simulated_sweeps : null;
    var container = byId('strategy_figures');
    container.classList.toggle('hidden', !exact && !sweeps);
    byId('strategy_exact_figures').classList.toggle('hidden', !exact);
    byId('finals_section').classList.toggle('hidden', !exact);
    container.insertAdjacentElement(sweeps ? 'beforebegin' : 'afterend', byId('simulated_section'));
    var kind = exact ? 'exactly' : simulated ? 'simulated' : 'exactly';
    byId('estimate_kind').textContent = kind;
    byId('estimate_how').textContent = kind;
    showSimulated(odds.simulated, odds, estimate.settings, exact);
    nameSimulatedChips(sweeps, estimate.settings);
    // Pin stands under the figures it pins: the exact ones, else the simulated ones
    var figures = byId(exact || !simulated ? 'estimate_strategy_chance' : 'simulated_chance').parentNode;
    figures.insertAdjacentElement('afterend', byId('pin_line'));
    if (exact) {
        STRATEGY_LINES.forEach(function (line) {
            byId(line[0]).textContent = line[1](odds, estimate);
        });
        showChips(odds, estimate.settings);
        showSweep('goal', odds.goal_sweep, 'goal', estimate.settings);
        showSweep('loss', odds.loss_sweep, 'loss limit', estimate.settings);
        drawFinalBalances(byId('estimate_strategy_chart'), odds.final_balances, estimate.settings);
    } else if (sweeps) {
        showChips(odds, estimate.settings, sweeps);
        showSweep('goal', sweeps.goal_sweep, 'goal', estimate.settings, sweeps);
        showSweep('loss', sweeps.loss_sweep, 'loss limit', estimate.settings, sweeps);
    }
    if (exact || simulated) {
        shownListeners.forEach(function (listener) { listener(); });
    }
    byId('estimate_strategy_panel').classList.remove('hidden');
}

export function hideEstimate() {
    stopRefining('');
    lastEstimate = {key: null, answer: null};
    byId('estimate_strategy_panel').classList.add('hidden');
}

// Asks for the figures of the form's settings; `then(status, body)` after they are shown.
// Figures belong to the settings that asked for them: an answer that comes after the fields
// were edited is not shown (Start, which passes `then`, says so itself).
export function estimate(values, then) {
    var button = byId('estimate_button');
    button.disabled = true;
    clearFieldErrors();
    showStatus('Estimating ...', false);
    postToHost('/estimate', values, function (status, body) {
        button.disabled = false;
        if (JSON.stringify(collectFormValues(strategyForm())) !== JSON.stringify(values)) {
            if (!then) {
                showStatus('The settings changed while they were estimated; press Estimate again for the ' +
                    'settings in the fields.', true);
                refocus(button);
            }
        } else if (status !== 200) {
            hideEstimate();                                     // figures of other settings
            if (status === 400 || !then) {
                showRefusal(status, body);
            }
            if (!then) {
                refocus(button);
            }
        } else {
            showStatus('', false);
            var key = JSON.stringify(values);
            lastEstimate = {key: key, answer: body};
            showEstimate(body);
            refineSimulation(values, body, function () { return lastEstimate.key === key; });
            if (!then) {
                byId('figures_title').focus();   // a keyboard goes on from the figures it asked for
            }
        }
        if (then) {
            then(status, body);
        }
    });
}

// The focus back on `button` where a disabled button left it on the page's body (and no refusal took it).
function refocus(button) {
    if (document.activeElement === null || document.activeElement === document.body) {
        button.focus();
    }
}

export function requestEstimate() {
    var unreadable = unreadableField(false);
    if (unreadable) {
        hideEstimate();
        showRefusal(400, unreadable);
        return;
    }
    estimate(collectFormValues(strategyForm()), null);
}
