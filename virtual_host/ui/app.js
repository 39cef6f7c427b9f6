// The page's own app: labels for the strategy's controls, the form's checks, the settings
// kept in the browser, estimates with their charts and pinned comparisons, the start as a
// confirmed decision, the live play and the history. It starts after the page script's
// toggles are attached (this file comes after scripts.js), so a restored strategy and mode
// show their controls through those toggles.

// --- labels for the strategy's controls ----------------------------------------------------------

// Names and short explanations of the strategy's controls, which come without labels of
// their own: each gets a label element in its container, before it, and its explanation after.
var STRATEGY_LABELS = [
    ['vr_mode', 'Mode', 'Mode 1 stakes on one dozen or one column; mode 2 on a dozen and a column together.'],
    ['vr_family', 'Bet on', ''],
    ['vr_play', 'Which one', 'First, second, third: always that dozen or column; F.T.W: follow the latest winning dozen or column.'],
    ['vr_pair', 'Dozen and column', 'F.T.W: follow the latest winning dozen and the latest winning column.'],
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

function addDescription(control, id) {
    var ids = (control.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
    if (ids.indexOf(id) < 0) {
        ids.push(id);
    }
    control.setAttribute('aria-describedby', ids.join(' '));
}

function removeDescription(control, id) {
    var ids = (control.getAttribute('aria-describedby') || '').split(' ').filter(function (v) {
        return v && v !== id;
    });
    if (ids.length) {
        control.setAttribute('aria-describedby', ids.join(' '));
    } else {
        control.removeAttribute('aria-describedby');
    }
}

function byId(id) {
    return document.getElementById(id);
}

function strategyForm() {
    return byId('strategy_form');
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

// Asks the host to do something: a POST of one JSON object.  Calls back with the
// answer's status and decoded body (null when it is not JSON).
function postToHost(path, values, done) {
    fetch(path, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(values)
    }).then(function (response) {
        return response.json().catch(function () { return null; }).then(function (body) {
            done(response.status, body);
        });
    }).catch(function () {
        done(0, null);
    });
}

function getJson(path, done) {
    fetch(path, {cache: 'no-store'}).then(function (response) {
        return response.json();
    }).then(done).catch(function () {});
}

// An action of the host that takes nothing but its asking: `said` in the status line and
// the answer to `then` when it is done, the refusal in the status line when not.
function postAction(path, said, then) {
    postToHost(path, {}, function (status, body) {
        if (status === 200) {
            showStatus(said, false);
            then(body);
        } else {
            showStatus(refusalText(status, body), true);
        }
    });
}

function showStatus(text, isError) {
    var status = byId('submit_status');
    status.textContent = text;
    status.classList.toggle('error', Boolean(isError));
}

function refusalText(status, body) {
    if (status === 0) {
        return 'The host is not reachable.';
    }
    return body && body.error ? body.error : 'The host refused the request.';
}

// --- what the fields hold ------------------------------------------------------------------------

// The table's amounts are text fields, read as typed: a decimal point, never a comma (a
// comma is refused at its field rather than guessed at: "1,000" and "0,5" read differently).
var AMOUNT_FIELDS = [['base_unit_input', 'base unit', '0.5'], ['initial_balance_input', 'starting balance', '500'],
                     ['goal_input', 'goal', '50'], ['max_loss_input', 'loss limit', '200']];
var DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;
var WHOLE = /^\s*\d+\s*$/;

function amountRefusal(text, field, example) {
    if (!text.trim()) {
        return field + ': empty; type an amount, such as ' + example;
    }
    if (DECIMAL.test(text)) {
        return null;
    }
    if (/^\s*[+-]?\d*,\d*\s*$/.test(text)) {
        var typed = text.trim();
        if (/^[+-]?0*[1-9]\d{0,2},\d{3}$/.test(typed)) {   // "1,000": a thousands separator as much as a decimal comma
            return field + ': "' + typed + '" is not read here: write it without a thousands separator, as in ' +
                typed.replace(',', '') + ', or with "." as the decimal point, as in ' + typed.replace(',', '.');
        }
        return field + ': "' + typed + '" is not read here: write the decimal point as ".", as in ' +
            typed.replace(',', '.');
    }
    return field + ': "' + text.trim() + '" is not a number; type an amount, such as ' + example;
}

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

// The first field whose text cannot be read as what it takes: {error, field} as the host
// answers a refusal, or null.
function unreadableField() {
    for (var i = 0; i < AMOUNT_FIELDS.length; i++) {
        var f = AMOUNT_FIELDS[i];
        var text = amountRefusal(byId(f[0]).value, f[1], f[2]);
        if (text) {
            return {error: text, field: f[1]};
        }
    }
    var wait = byId('wait_input');
    if (wait.value.trim() && !WHOLE.test(wait.value)) {
        return {error: 'wait: "' + wait.value.trim() + '" is not a whole number of spins', field: 'wait'};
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

// --- refusals at their field ---------------------------------------------------------------------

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

function clearFieldErrors() {
    var marked = document.querySelectorAll('#strategy_form [aria-invalid="true"]');
    for (var i = 0; i < marked.length; i++) {
        clearFieldError(marked[i]);
    }
}

function clearFieldError(control) {
    control.removeAttribute('aria-invalid');
    var error = byId(control.id + '_error');
    if (error) {
        error.parentNode.removeChild(error);
    }
    removeDescription(control, control.id + '_error');
}

// Shows a refusal beside its field (and in the status line): the field is marked invalid,
// described by the message, focused and scrolled into view.
function showRefusal(status, body) {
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

// --- settings kept in the browser ----------------------------------------------------------------

var SETTINGS_KEY = 'wheelhand.settings';
var PINS_KEY = 'wheelhand.pins';
var restoring = false;

function stored(key) {
    try {
        return JSON.parse(window.localStorage.getItem(key) || 'null');
    } catch (e) {
        return null;
    }
}

function store(key, value) {
    try {
        if (value === null) {
            window.localStorage.removeItem(key);
        } else {
            window.localStorage.setItem(key, JSON.stringify(value));
        }
    } catch (e) {
        // a browser that keeps nothing (private mode, storage off) plays all the same
    }
}

function saveSettings() {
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
function restoreSettings() {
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

function resetToDefaults() {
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

// --- formatting ------------------------------------------------------------------------------------

function percent(value) {
    return Number(value).toFixed(2) + '%';
}

function money(value) {
    return Number(value).toFixed(2);
}

function signedMoney(value) {
    return (value > 0 ? '+' : value < 0 ? '-' : '') + Math.abs(value).toFixed(2);
}

function spinsText(spins) {
    return spins + (spins === 1 ? ' spin' : ' spins');
}

function durationText(seconds) {
    var minutes = Math.round(seconds / 60);
    var hours = Math.floor(minutes / 60);
    return (hours ? hours + ' h ' : '') + (minutes % 60) + ' min';
}

function shortNumber(value) {
    return String(Math.round(value * 100) / 100);
}

// The settings an estimate answered for, as the server words them, else from its amounts.
function estimateConfiguration(e) {
    if (e.strategy && e.strategy.configuration) {
        return e.strategy.configuration;
    }
    var s = e.settings;
    return 'base unit ' + s.base_unit + ', starting balance ' + s.initial_balance + ', goal ' + s.goal +
        ', loss limit ' + s.max_loss + ' (' + s.currency + ')';
}

// --- SVG charts ------------------------------------------------------------------------------------

var SVG = 'http://www.w3.org/2000/svg';

function svgElement(parent, name, attributes, text) {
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
function niceTicks(low, high, count) {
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

var PLOT = {width: 320, left: 48, right: 10, top: 12};

// A value axis on the left with its scale and grid lines; answers the value -> y mapping.
function valueAxis(svg, ticks, bottom, title, format) {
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
function drawPointsChart(svg, spec) {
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

// A table of rows under named columns; on a phone each row stands as a block, each cell
// under its column's name (data-label).
function fillTable(table, columns, rows, rowClass) {
    var caption = table.caption;
    table.textContent = '';
    if (caption) {
        table.appendChild(caption);
    }
    var head = table.createTHead().insertRow();
    columns.forEach(function (name) {
        var th = document.createElement('th');
        th.scope = 'col';
        th.textContent = name;
        head.appendChild(th);
    });
    var body = table.createTBody();
    rows.forEach(function (cells, r) {
        var row = body.insertRow();
        var cls = rowClass ? rowClass(r) : '';
        if (cls) {
            row.className = cls;
        }
        cells.forEach(function (cell, i) {
            var td = document.createElement(i === 0 ? 'th' : 'td');
            if (i === 0) {
                td.scope = 'row';
            }
            td.setAttribute('data-label', columns[i]);
            if (cell instanceof Node) {
                td.appendChild(cell);
            } else {
                td.textContent = cell;
            }
            row.appendChild(td);
        });
    });
}

function chartValues(rows, key) {
    return rows.map(function (r) { return r[key] === undefined || r[key] === null ? null : r[key]; });
}

// Every chip of the table as the base unit: its chance, expected result and length, the best marked.
function showChips(odds, settings) {
    var section = byId('chips_section');
    var chips = odds.chips;
    section.classList.toggle('hidden', !chips);
    if (!chips) {
        return;
    }
    var best = odds.best ? chips.findIndex(function (c) { return c.chip === odds.best[0]; }) : -1;
    var current = chips.findIndex(function (c) { return c.chip === settings.base_unit; });
    var labels = chips.map(function (c) { return shortNumber(c.chip); });
    var ok = chips.map(function (c) { return c.status === 'ok'; });
    drawPointsChart(byId('chip_chance_chart'), {labels: labels, values: chips.map(function (c, i) {
        return ok[i] ? c.won : null; }), yTitle: 'chance (%)', xTitle: 'base unit (' + settings.currency + ')',
        percent: true, current: current, best: best, describes: 'Chance to reach the goal by base unit'});
    drawPointsChart(byId('chip_result_chart'), {labels: labels, values: chips.map(function (c, i) {
        return ok[i] ? c.expected_result : null; }), yTitle: 'expected result (' + settings.currency + ')',
        xTitle: 'base unit (' + settings.currency + ')', percent: false, current: current, best: best,
        describes: 'Expected result by base unit'});
    fillTable(byId('chip_table'), ['Base unit', 'Chance', 'Expected result', 'Expected length'], chips.map(function (c, i) {
        var name = shortNumber(c.chip) + (i === best ? ' (best)' : '') + (i === current ? ' (yours)' : '');
        if (c.status !== 'ok') {
            return [name, c.note || c.status, '-', '-'];
        }
        return [name, percent(c.won), signedMoney(c.expected_result) + ' ' + settings.currency,
                Math.round(c.expected_spins) + ' spins, ' + durationText(c.table_seconds)];
    }), function (r) { return r === best ? 'best' : ''; });
}

// The chance and the expected result against the goal or the loss limit, the current one marked.
function showSweep(prefix, sweep, what, settings) {
    var section = byId(prefix + '_section');
    section.classList.toggle('hidden', !sweep);
    if (!sweep) {
        return;
    }
    var rows = sweep.rows;
    var labels = rows.map(function (r) { return shortNumber(r.value); });
    var current = sweep.current === null || sweep.current === undefined ? -1 : sweep.current;
    var axis = what + ' (' + settings.currency + ')';
    drawPointsChart(byId(prefix + '_chance_chart'), {labels: labels, values: chartValues(rows, 'won'),
        yTitle: 'chance (%)', xTitle: axis, percent: true, current: current, best: -1,
        describes: 'Chance to reach the goal by ' + what});
    drawPointsChart(byId(prefix + '_result_chart'), {labels: labels, values: chartValues(rows, 'expected_result'),
        yTitle: 'expected result (' + settings.currency + ')', xTitle: axis, percent: false, current: current, best: -1,
        describes: 'Expected result by ' + what});
    var name = what.charAt(0).toUpperCase() + what.slice(1);
    fillTable(byId(prefix + '_table'), [name, 'Chance', 'Expected result', 'Expected length'], rows.map(function (r, i) {
        return [shortNumber(r.value) + (i === current ? ' (yours)' : ''),
                r.won === null || r.won === undefined ? '-' : percent(r.won),
                r.expected_result === null || r.expected_result === undefined ? '-' :
                    signedMoney(r.expected_result) + ' ' + settings.currency,
                r.expected_spins === null || r.expected_spins === undefined ? '-' : Math.round(r.expected_spins) + ' spins'];
    }), function (r) { return r === current ? 'current' : ''; });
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
function drawFinalBalances(svg, finals, settings) {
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
    fillTable(byId('finals_table'), ['Final balance', 'Outcome', 'Share of plays'], finals.map(function (f) {
        return [money(f[0]) + ' ' + settings.currency, outcomeOf(f[0], settings), percent(f[1])];
    }));
}

// --- estimates ---------------------------------------------------------------------------------

// The lines of the model's panel: the element that shows each, and its text from the answer.
var ESTIMATE_LINES = [
    ['estimate_settings', function (e) {
        var s = e.settings;
        return 'base unit ' + s.base_unit + ', starting balance ' + s.initial_balance + ', goal ' + s.goal +
            ', loss limit ' + s.max_loss + ' (' + s.currency + ')';
    }],
    ['estimate_chance', function (e) {
        return percent(e.chance) + ' from ' + e.plays + ' simulated plays (' + Math.round(e.chance_ms) + ' ms)';
    }],
    ['estimate_interval', function (e) {
        return percent(e.interval[0]) + ' to ' + percent(e.interval[1]);
    }],
    ['estimate_exact', function (e) {
        return e.exact === null ? e.exact_note || '' : percent(e.exact);
    }],
    ['estimate_best', function (e) {
        return e.best_base_unit + ' at ' + percent(e.best_chance) + ' among the chips ' + e.chips.join(', ') +
            ' (' + Math.round(e.best_ms) + ' ms)';
    }],
    ['estimate_exact_best', function (e) {
        return e.exact_best === null ? e.exact_note || '' : e.exact_best[0] + ' at ' + percent(e.exact_best[1]);
    }]
];

function largestStakeText(o, currency) {
    if (o.largest_stake === undefined) {
        return '-';
    }
    return money(o.largest_stake) + ' ' + currency + ' (the table takes up to ' + money(o.table_max) + ')' +
        (o.stake_over_table_max ? ': a stake can pass the table\'s limit, which ends the play there' : '');
}

// The configured strategy's exact figures, each line from the answer's "strategy" block.
var STRATEGY_LINES = [
    ['estimate_strategy_chance', function (o) {
        return percent(o.won) + ' (exact, ' + o.states + ' states, ' + Math.round(o.ms) + ' ms)';
    }],
    ['estimate_strategy_outcomes', function (o) {
        return 'Won ' + percent(o.won) + ', Table Limit ' + percent(o.table_limit) + ', Lost ' + percent(o.lost) +
            ', Tied ' + percent(o.tied);
    }],
    ['estimate_strategy_result', function (o, e) {
        return signedMoney(o.expected_result) + ' ' + e.settings.currency +
            ' on average per play (expected final balance minus the start: the house edge)';
    }],
    ['estimate_strategy_length', function (o) {
        return 'about ' + Math.round(o.expected_spins) + ' spins, about ' + durationText(o.table_seconds) +
            ' of table time';
    }],
    ['estimate_strategy_stake', function (o, e) {
        return largestStakeText(o, e.settings.currency);
    }],
    ['estimate_strategy_best', function (o, e) {
        return o.best === null ? o.best_note : o.best[0] + ' at ' + percent(o.best[1]) + ' among the chips ' +
            e.chips.join(', ') + ' (exact, ' + Math.round(o.best_ms) + ' ms)';
    }]
];

var lastEstimate = {key: null, answer: null};

function showEstimate(estimate) {
    ESTIMATE_LINES.forEach(function (line) {
        byId(line[0]).textContent = line[1](estimate);
    });
    var odds = estimate.strategy || {note: ''};
    var exact = odds.won !== undefined;
    byId('estimate_for').textContent = estimateConfiguration(estimate);
    var bound = byId('estimate_spin_bound');
    bound.textContent = estimate.spin_bound ? 'They leave out this server\'s bound of ' +
        estimate.spin_bound.toLocaleString('en') + ' spins on a play: a play that reaches it is ended there, ' +
        'with that as its reason.' : '';
    bound.classList.toggle('hidden', !estimate.spin_bound);
    var note = byId('estimate_strategy_note');
    note.textContent = exact ? '' : odds.note;
    note.classList.toggle('hidden', exact);
    byId('strategy_figures').classList.toggle('hidden', !exact);
    if (exact) {
        STRATEGY_LINES.forEach(function (line) {
            byId(line[0]).textContent = line[1](odds, estimate);
        });
        showChips(odds, estimate.settings);
        showSweep('goal', odds.goal_sweep, 'goal', estimate.settings);
        showSweep('loss', odds.loss_sweep, 'loss limit', estimate.settings);
        drawFinalBalances(byId('estimate_strategy_chart'), odds.final_balances, estimate.settings);
        showPinState();
    }
    byId('estimate_strategy_panel').classList.remove('hidden');
}

function hideEstimate() {
    lastEstimate = {key: null, answer: null};
    byId('estimate_strategy_panel').classList.add('hidden');
}

// Asks for the figures of the form's settings; `then(status, body)` after they are shown.
function estimate(values, then) {
    var button = byId('estimate_button');
    button.disabled = true;
    clearFieldErrors();
    showStatus('Estimating ...', false);
    postToHost('/estimate', values, function (status, body) {
        button.disabled = false;
        if (status !== 200) {
            hideEstimate();                                     // figures of other settings
            if (status === 400 || !then) {
                showRefusal(status, body);
            }
        } else {
            showStatus('', false);
            showEstimate(body);
            lastEstimate = {key: JSON.stringify(values), answer: body};
        }
        if (then) {
            then(status, body);
        }
    });
}

function requestEstimate() {
    var unreadable = unreadableField();
    if (unreadable) {
        hideEstimate();
        showRefusal(400, unreadable);
        return;
    }
    estimate(collectFormValues(strategyForm()), null);
}

// --- pinned settings -------------------------------------------------------------------------------

var MAX_PINS = 4;
var pins = [];

function pinOf(e) {
    var o = e.strategy, c = e.settings.currency;
    return {configuration: estimateConfiguration(e), cells: {
        'Chance': percent(o.won),
        'How plays end': 'Won ' + percent(o.won) + ', Table Limit ' + percent(o.table_limit) + ', Lost ' +
            percent(o.lost) + ', Tied ' + percent(o.tied),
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

function showPinState() {
    var button = byId('pin_button'), e = lastEstimate.answer;
    var here = e && pins.some(function (p) { return p.configuration === estimateConfiguration(e); });
    button.disabled = pins.length >= MAX_PINS || Boolean(here);
    byId('pin_status').textContent = here ? 'Pinned.' : pins.length >= MAX_PINS ?
        'Four settings are pinned, the most; unpin one to pin these.' : '';
}

function pinEstimate() {
    var e = lastEstimate.answer;
    if (!e || !e.strategy || e.strategy.won === undefined || pins.length >= MAX_PINS) {
        return;
    }
    pins.push(pinOf(e));
    store(PINS_KEY, pins);
    showPins();
    showPinState();
}

// --- the start: a decision -----------------------------------------------------------------------

// Start asks first: the settings in words, the stake sequence in money, the largest stake
// against the table's limit and the exact chance, from an estimate of exactly these settings.
function startClicked() {
    var form = strategyForm();
    var unreadable = unreadableField();
    if (unreadable) {
        showRefusal(400, unreadable);
        return;
    }
    clearFieldErrors();
    var values = collectFormValues(form);
    window.lastSubmitted = values;
    if (window.location.protocol === 'file:') {
        showStatus('Saved locally.', false);
        return;
    }
    if (lastEstimate.key === JSON.stringify(values)) {
        confirmStart(values, lastEstimate.answer, null);
        return;
    }
    estimate(values, function (status, body) {
        if (JSON.stringify(collectFormValues(form)) !== JSON.stringify(values)) {
            // edited while they were checked: the form no longer holds what was checked
            showStatus('The settings changed while they were checked; press Start again to play them.', true);
            return;
        }
        if (status === 200) {
            var odds = body.strategy || {};
            if (odds.field) {      // the settings no play starts from: refused at their field, nothing asked
                showRefusal(400, {error: odds.note.replace(/^no exact odds: /, ''), field: odds.field});
                return;
            }
            confirmStart(values, body, null);
        } else if (status !== 400) {
            confirmStart(values, null, refusalText(status, body));   // no figures, but the play may start
        }
    });
}

function confirmStart(values, e, why) {
    var dialog = byId('start_dialog');
    var odds = e && e.strategy || {};
    var currency = e ? e.settings.currency : values.currency;
    byId('start_dialog_config').textContent = e ? estimateConfiguration(e) : typedConfiguration(values);
    byId('start_dialog_stakes').textContent = odds.stakes ? odds.stakes.map(money).join(', ') + ' ' + currency :
        'not known' + (why ? ': ' + why : odds.note ? ': ' + odds.note : '');
    byId('start_dialog_largest').textContent = largestStakeText(odds, currency);
    byId('start_dialog_chance').textContent = odds.won === undefined ? 'no exact chance' +
        (odds.note ? ': ' + odds.note : why ? ': ' + why : '') : percent(odds.won) + ' (exact, your strategy)';
    var warning = byId('start_dialog_warning');
    warning.textContent = odds.stake_over_table_max ? 'Warning: a stake of this sequence is above the table\'s ' +
        'limit of ' + money(odds.table_max) + ' ' + currency + '; the play ends when that stake is due.' : '';
    warning.classList.toggle('hidden', !odds.stake_over_table_max);
    dialog.pendingValues = values;
    showStatus('', false);
    dialog.showModal();
    byId('start_confirm').focus();
}

// The settings that Start sends, in words as they were typed: the confirmation's line when no
// estimate could say them as the strategy reads them.
function typedConfiguration(v) {
    function typed(key, otherwise) {
        return String(v[key] || '').trim() || otherwise;
    }
    var mode = typed('vr_mode', '');
    var target = mode === 'mode 2' ? 'pair ' + typed('vr_pair', 'ftw') :
        typed('vr_family', 'dozens') + ', ' + typed('vr_play', 'ftw');
    return 'As typed: base unit ' + typed('base_unit', '') + ' ' + typed('currency', '') + ', starting balance ' +
        typed('initial_balance', '') + ', goal ' + typed('goal', '') + ', loss limit ' + typed('max_loss', '') + '; ' +
        mode + ', ' + target + '; progression ' + typed('vr_progression', 'the default') + '; wait ' +
        typed('wait', '0') + '; reset ' + typed('vr_reset', 'none');
}

function startConfirmed() {
    var dialog = byId('start_dialog');
    var values = dialog.pendingValues;
    dialog.close();
    postToHost('/form', values, function (status, body) {
        if (status === 202) {
            showStatus('Sent to the table.', false);
            startWatching(body);
            var title = byId('play_title');
            title.focus({preventScroll: true});
            byId('play_panel').scrollIntoView({block: 'start'});
        } else if (status === 204) {
            // a server started with --no-play keeps the form and plays nothing
            showStatus('Stored by the host; this server does not play.', false);
        } else {
            showRefusal(status, body);
        }
    });
}

// --- the play ------------------------------------------------------------------------------------

var watched = {play: null, points: [], settings: null, timer: null, state: null};
// A screen reader hears the start, the end and at most one progress line every PROGRESS_MS.
var PROGRESS_MS = 10000;
var announced = {at: 0};

function announce(text, always) {
    var now = Date.now();
    if (!always && now - announced.at < PROGRESS_MS) {
        return;
    }
    announced.at = now;
    byId('play_announce').textContent = text;
}

// While a play runs its settings stay as they were started: the table's and the strategy's.
function lockSettings(locked) {
    var sets = document.querySelectorAll('#strategy_form fieldset');
    for (var i = 0; i < sets.length; i++) {
        sets[i].disabled = locked;
    }
    byId('defaults_button').disabled = locked;
}

function configurationOf(view) {
    return view.configuration || view.description;
}

// A heading or outcome line with the play's whole configuration under its words.
function setHeading(element, text, configuration) {
    element.textContent = text;
    var line = document.createElement('span');
    line.className = 'configuration';
    line.textContent = configuration;
    element.appendChild(line);
}

function startWatching(view) {
    watched.play = view.play;
    watched.points = [];
    watched.settings = view.settings;
    watched.state = null;
    byId('play_end').classList.add('hidden');  // the previous play's end
    byId('play_panel').classList.remove('hidden');
    if (view.state === 'playing') {
        announce('Play ' + view.play + ' started: ' + configurationOf(view) + '.', true);
    }
    showPlay(view);
}

function pollPlay() {
    fetch('/play?since=' + watched.points.length, {cache: 'no-store'}).then(function (response) {
        return response.json();
    }).then(function (view) {
        if (view.play === null) {
            return;
        }
        if (view.play !== watched.play) {
            startWatching(view);
        } else {
            showPlay(view);
        }
    }).catch(function () {
        watched.timer = setTimeout(pollPlay, 1000);
    });
}

function chanceText(chance) {
    return chance === null || chance === undefined ? '-' : percent(chance) + ' (exact, your strategy from here)';
}

function showPlay(view) {
    if (view.points_from === watched.points.length) {
        watched.points = watched.points.concat(view.points);
    }
    var running = view.state === 'playing' || view.state === 'stopping';
    var currency = view.settings.currency;
    setHeading(byId('play_title'), 'Play ' + view.play + ' at ' + view.settings.casino + ', ' +
        view.settings.table + (view.state === 'stopping' ? ': stopping' : ''), configurationOf(view));
    byId('play_spins').textContent = view.spins;
    byId('play_balance').textContent = money(view.balance) + ' ' + currency;
    byId('play_chance').textContent = chanceText(view.chance_now);
    byId('play_result').textContent = view.last_result === null ? '-' : view.last_result;
    byId('play_stake').textContent = money(view.stake);
    byId('play_live').classList.toggle('hidden', !running);
    drawChart(watched.points, view.settings);
    byId('stop_button').disabled = !running;
    byId('start_button').disabled = running;
    lockSettings(running);
    if (running) {
        if (view.spins > 0) {
            announce('Play ' + view.play + ': ' + spinsText(view.spins) + ', balance ' + money(view.balance) + ' ' +
                currency + (view.chance_now === null || view.chance_now === undefined ? '' :
                ', chance ' + percent(view.chance_now)) + '.', false);
        }
        clearTimeout(watched.timer);
        watched.timer = setTimeout(pollPlay, 200);
        return;
    }
    if (watched.state !== view.state) {
        watched.state = view.state;
        showEnd(view);
    }
}

// The end in plain words: the outcome word, why the play ended, and its net result.
function outcomeText(view) {
    if (view.state === 'failed') {
        return 'The play failed: ' + view.error;
    }
    return view.outcome + ': ' + view.reason + ', ' + signedMoney(view.net) + ' ' + view.settings.currency +
        ' after ' + spinsText(view.spins);
}

var FILE_NAMES = {chart: 'Chart (PNG)', record: 'Record', mail: 'Mail', balances: 'Balances'};

// Links to a play's files; the record opens as a table.
function fileLinks(view, idPrefix) {
    var links = [];
    Object.keys(FILE_NAMES).forEach(function (kind) {
        var href = kind === 'record' ? view.record_page : view.files && view.files[kind];
        if (view.files && view.files[kind] && href) {
            var a = document.createElement('a');
            if (idPrefix) {
                a.id = idPrefix + kind;
            }
            a.href = href;
            a.textContent = FILE_NAMES[kind];
            a.target = '_blank';
            if (!idPrefix) {
                a.setAttribute('aria-label', FILE_NAMES[kind] + ' of play ' + view.play);
            }
            links.push(a);
        }
    });
    return links;
}

function startChanceText(chance) {
    return chance === null || chance === undefined ? '-' : percent(chance) + ' (exact, your strategy)';
}

function showEnd(view) {
    byId('play_end').classList.remove('hidden');
    var outcome = byId('play_outcome');
    setHeading(outcome, outcomeText(view), 'Played: ' + configurationOf(view));
    outcome.classList.toggle('error', view.state === 'failed');
    byId('play_final').textContent = view.final_balance === undefined ? '-' :
        money(view.final_balance) + ' ' + view.settings.currency;
    byId('play_start_chance').textContent = startChanceText(view.chance_at_start);
    byId('play_end_spins').textContent = view.spins;
    byId('play_time').textContent = view.table_time || '-';
    var links = byId('play_links');
    links.textContent = '';
    fileLinks(view, 'link_').forEach(function (a) {
        links.appendChild(a);
    });
    showStatus(view.state === 'failed' ? 'The play failed.' : 'The play has ended.', view.state === 'failed');
    announce('Play ' + view.play + ' ended. ' + outcomeText(view) + '.', true);
    loadHistory();
}

// --- the history of the plays kept in the output folder -------------------------------------------

function loadHistory() {
    getJson('/history', showHistory);
}

var HISTORY_COLUMNS = ['Play', 'Settings', 'Outcome', 'Net', 'Chance at start', 'Spins', 'Table time', 'Files'];
var STATE_WORDS = {
    playing: 'playing', failed: 'failed', cut_off: 'cut off: the server ended during the play',
    unreadable: 'cannot be read'
};

function totalsText(t) {
    if (!t || !t.plays) {
        return 'No plays yet.';
    }
    var money = function (net) {
        return net === null ? 'not added up (plays in several currencies)' :
            signedMoney(net) + (t.currency ? ' ' + t.currency : '');
    };
    var text = t.plays + (t.plays === 1 ? ' play' : ' plays') + ', ' + t.ended + ' ended: won ' + t.won + ' of ' +
        t.ended + '; net ' + money(t.net) + '.';
    if (t.unreadable) {
        text += ' Of these, ' + t.unreadable + ' cannot be read and ' + (t.unreadable === 1 ? 'is' : 'are') +
            ' left out of the other figures.';
    }
    if (t.with_odds) {
        text += ' Expected from the exact odds at each play\'s start: ' + t.expected_won.toFixed(1) + ' won' +
            (t.expected_net === null ? '' : ', net ' + money(t.expected_net)) + ', against ' + t.won_with_odds +
            ' won, net ' + money(t.net_with_odds) + ' (over the ' + t.with_odds +
            (t.with_odds === 1 ? ' ended play' : ' ended plays') + ' with exact odds).';
    }
    return text;
}

function showHistory(answer) {
    var plays = answer.plays || [];
    var table = byId('history_table');
    var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
    body.textContent = '';
    plays.forEach(function (view) {
        var ended = view.state === 'done';
        var row = document.createElement('tr');
        var currency = view.settings ? view.settings.currency : '';
        var cells = [
            String(view.play), view.unreadable ? 'Cannot be read (' + view.unreadable + ')' : configurationOf(view),
            ended ? view.outcome + ': ' + view.reason : STATE_WORDS[view.state] || view.state,
            ended ? signedMoney(view.net) + ' ' + currency : '-', startChanceText(view.chance_at_start),
            view.unreadable ? '-' : String(view.spins), ended ? view.table_time : '-'
        ];
        cells.forEach(function (text, i) {
            var cell = document.createElement('td');
            cell.textContent = text;
            cell.setAttribute('data-label', HISTORY_COLUMNS[i]);
            row.appendChild(cell);
        });
        var files = document.createElement('td');
        files.className = 'links';
        files.setAttribute('data-label', HISTORY_COLUMNS[cells.length]);
        var list = document.createElement('span');   // one cell of the phone's two columns
        fileLinks(view, null).forEach(function (a) {
            list.appendChild(a);
        });
        files.appendChild(list);
        row.appendChild(files);
        body.appendChild(row);
    });
    byId('history_totals').textContent = totalsText(answer.totals);
    byId('history_panel').classList.toggle('hidden', plays.length === 0);
}

function clearHistory() {
    byId('clear_dialog').close();
    postAction('/history/clear', 'The history is cleared.', showHistory);
}

// --- the chart ---------------------------------------------------------------------------------------

// The balance after each recorded spin between the loss floor and the target, both fixed
// from the play's settings, with the starting balance, the goal and the floor as lines and
// the current balance marked; the exact chance from each spin's state as a second line on
// its own axis (0 to 100%, on the right).
function drawChart(points, settings) {
    var canvas = byId('balance_chart');
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(200, canvas.clientWidth || 600), h = Math.round(w < 480 ? w * 0.7 : w * 0.42);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    var ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    var start = settings.initial_balance, target = start + settings.goal, floor = start - settings.max_loss;
    var currency = settings.currency;
    var chances = points.filter(function (p) { return p.length > 2 && p[2] !== null; });
    var left = 64, right = chances.length ? 40 : 12, top = 12, bottom = 40;   // room for the chance's axis
    var margin = (target - floor) * 0.06 || 1;
    var low = floor - margin, high = target + margin;   // fixed for the whole play
    var lastX = Math.max(10, points.length ? points[points.length - 1][0] : 0);
    function x(v) { return left + (w - left - right) * v / lastX; }
    function y(v) { return h - bottom - (h - top - bottom) * (v - low) / (high - low); }
    function yChance(c) { return h - bottom - (h - top - bottom) * c / 100; }
    ctx.font = '12px system-ui, sans-serif';
    ctx.lineWidth = 1;
    // the frame and the axis labels
    ctx.strokeStyle = '#8a8576';
    ctx.strokeRect(left, top, w - left - right, h - top - bottom);
    ctx.fillStyle = '#1d2421';
    ctx.textAlign = 'center';
    ctx.fillText('spin', left + (w - left - right) / 2, h - 6);
    ctx.fillText('0', x(0), h - bottom + 14);
    ctx.fillText(String(lastX), x(lastX) - 8, h - bottom + 14);
    ctx.save();
    ctx.translate(12, top + (h - top - bottom) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText('balance (' + currency + ')', 0, 0);
    ctx.restore();
    if (chances.length) {
        ctx.fillStyle = '#8a4b00';
        ctx.textAlign = 'left';
        [0, 50, 100].forEach(function (c) {
            ctx.fillText(c + '%', w - right + 4, yChance(c) + 4);
        });
        ctx.save();
        ctx.translate(w - 6, top + (h - top - bottom) / 2);
        ctx.rotate(Math.PI / 2);
        ctx.textAlign = 'center';
        ctx.fillText('chance (%)', 0, 0);
        ctx.restore();
    }
    // start, goal and loss floor, drawn over the lines of the play so that they stay whole
    // on whole device pixels: a line of one pixel's width that straddles two rows would blend with what is under it
    function crisp(v) {
        var d = Math.round(v * ratio);
        return (Math.round(ratio) % 2 === 1 ? d + 0.5 : d) / ratio;
    }
    function drawLevels() {
        ctx.lineWidth = 1;
        [[target, '#1f6f3f', 'goal'], [start, '#5c5c5c', 'start'], [floor, '#a4161a', 'floor']].forEach(function (l) {
            ctx.strokeStyle = l[1];
            ctx.setLineDash(l[2] === 'start' ? [4, 4] : [2, 3]);
            ctx.beginPath();
            ctx.moveTo(left, crisp(y(l[0])));
            ctx.lineTo(w - right, crisp(y(l[0])));
            ctx.stroke();
            ctx.fillStyle = l[1];
            ctx.textAlign = 'right';
            ctx.fillText(money(l[0]), left - 4, y(l[0]) + 4);
            ctx.textAlign = 'left';
            ctx.fillText(l[2], left + 4, y(l[0]) - 4);
        });
        ctx.setLineDash([]);
    }
    var summary = byId('chart_summary');
    summary.textContent = 'Balance chart: start ' + money(start) + ', goal ' + money(target) + ', loss floor ' +
        money(floor) + ' ' + currency + '; no spin yet.';
    if (points.length === 0) {
        drawLevels();
        return;
    }
    if (chances.length) {
        ctx.strokeStyle = '#b06a00';
        ctx.lineWidth = 1.25;
        ctx.beginPath();
        chances.forEach(function (p, i) {
            if (i === 0) {
                ctx.moveTo(x(p[0]), yChance(p[2]));
            } else {
                ctx.lineTo(x(p[0]), yChance(p[2]));
            }
        });
        ctx.stroke();
    }
    // the balance, inside the frame: a balance past the goal's margin runs along its edge
    function yIn(v) { return y(Math.min(high, Math.max(low, v))); }
    ctx.strokeStyle = '#1f4f7f';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    points.forEach(function (p, i) {
        if (i === 0) {
            ctx.moveTo(x(p[0]), yIn(p[1]));
        } else {
            ctx.lineTo(x(p[0]), yIn(p[1]));
        }
    });
    ctx.stroke();
    drawLevels();
    var last = points[points.length - 1];
    ctx.fillStyle = '#1f4f7f';
    ctx.beginPath();
    ctx.arc(x(last[0]), yIn(last[1]), 4, 0, 2 * Math.PI);
    ctx.fill();
    var onRight = x(last[0]) > w / 2, below = yIn(last[1]) < top + 20;
    ctx.textAlign = onRight ? 'right' : 'left';
    ctx.fillText(money(last[1]), x(last[0]) + (onRight ? -8 : 8), yIn(last[1]) + (below ? 16 : -8));
    var lowest = Math.min.apply(null, points.map(function (p) { return p[1]; }));
    var highest = Math.max.apply(null, points.map(function (p) { return p[1]; }));
    var lastChance = chances.length ? chances[chances.length - 1][2] : null;
    summary.textContent = 'Balance chart: ' + money(last[1]) + ' ' + currency + ' after ' + spinsText(last[0]) +
        ' (lowest ' + money(lowest) + ', highest ' + money(highest) + '), between the loss floor ' + money(floor) +
        ' and the goal ' + money(target) + ', from ' + money(start) + '.' +
        (lastChance === null ? '' : ' The chance line (right axis) ends at ' + percent(lastChance) + '.');
}

function stopPlay() {
    postAction('/stop', 'Stopping: the table takes no more stakes.', showPlay);
}

// --- start ---------------------------------------------------------------------------------------------

function whenEdited(form, handler) {
    ['input', 'change'].forEach(function (kind) {
        form.addEventListener(kind, handler);
    });
}

document.addEventListener('DOMContentLoaded', function () {
    labelStrategyControls();
    var form = strategyForm();
    AMOUNT_FIELDS.forEach(function (f) {
        byId(f[0]).setAttribute('inputmode', 'decimal');   // a phone's keyboard with the decimal point
    });
    byId('wait_input').setAttribute('inputmode', 'numeric');
    var numbers = form.querySelectorAll('input[type="number"]');
    for (var i = 0; i < numbers.length; i++) {
        watchNumberInput(numbers[i]);
    }
    restoreSettings();
    pins = (stored(PINS_KEY) || []).slice(0, MAX_PINS);
    showPins();
    // Enter in a field never starts a play: the form has no submit button, and a submit is dropped
    form.addEventListener('submit', function (event) {
        event.preventDefault();
    });
    whenEdited(form, function (event) {
        if (event.target.getAttribute && event.target.getAttribute('aria-invalid') === 'true') {
            clearFieldError(event.target);   // an edited field is no longer the refused one
        }
        if (!restoring) {
            hideEstimate();                  // figures of other settings than those in the fields go
            saveSettings();
        }
    });
    byId('estimate_button').addEventListener('click', requestEstimate);
    byId('start_button').addEventListener('click', startClicked);
    byId('start_confirm').addEventListener('click', startConfirmed);
    byId('start_cancel').addEventListener('click', function () { byId('start_dialog').close(); });
    byId('stop_button').addEventListener('click', stopPlay);
    byId('defaults_button').addEventListener('click', resetToDefaults);
    byId('pin_button').addEventListener('click', pinEstimate);
    byId('clear_button').addEventListener('click', function () { byId('clear_dialog').showModal(); });
    byId('clear_confirm').addEventListener('click', clearHistory);
    byId('clear_cancel').addEventListener('click', function () { byId('clear_dialog').close(); });
    if (window.location.protocol !== 'file:') {
        pollPlay();  // a play started from another window shows here too
        loadHistory();
    }
});
