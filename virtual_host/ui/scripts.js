// Wheelhand's page script: the strategy toggles and the form submit.

function toggleOxbellOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var oxbellContainer = document.getElementById('oxbell_container');
    var oxbellInput = document.getElementById('oxbell_units_input');
    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Oxbell') {
            oxbellContainer.classList.remove('hidden');
        } else {
            oxbellContainer.classList.add('hidden');
            oxbellInput.value = "";
        }
    });
}

function toggleTesselOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var plumeContainer = document.getElementById('plume_container');
    var plumeInput = document.getElementById('plume_center_input');
    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Tessel') {
            plumeContainer.classList.remove('hidden');
        } else {
            plumeContainer.classList.add('hidden');
            plumeInput.value = "";
        }
    });
}

// The host's own wait setting goes with the strategy form that reads it: shown while that
// form's mode control is (its toggle runs first, being set up first), cleared when it goes.
function toggleWaitOption() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var waitContainer = document.getElementById('wait_container');
    var waitInput = document.getElementById('wait_input');
    strategyDropdown.addEventListener('change', function () {
        var modeContainer = document.getElementById('vr_mode_container');
        if (modeContainer !== null && !modeContainer.classList.contains('hidden')) {
            waitContainer.classList.remove('hidden');
        } else {
            waitContainer.classList.add('hidden');
            waitInput.value = '';
        }
    });
}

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

function showStatus(text, isError) {
    var status = document.getElementById('submit_status');
    status.textContent = text;
    status.classList.toggle('error', Boolean(isError));
}

function refusalText(status, body) {
    if (status === 0) {
        return 'The host is not reachable.';
    }
    return body && body.error ? body.error : 'The host refused the request.';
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
        return document.getElementById(id);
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
    var error = document.getElementById(control.id + '_error');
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

// Hands the values to the host: a POST of one JSON object when the page is
// served by the host, and always window.lastSubmitted for whoever looks.
function submitStrategyForm(event) {
    event.preventDefault();
    var form = document.getElementById('strategy_form');
    var values = collectFormValues(form);
    window.lastSubmitted = values;
    if (window.location.protocol === 'file:') {
        showStatus('Saved locally.', false);
        return;
    }
    clearFieldErrors();
    postToHost('/form', values, function (status, body) {
        if (status === 202) {
            showStatus('Sent to the table.', false);
            startWatching(body);
        } else if (status === 204) {
            // a server started with --no-play keeps the form and plays nothing
            showStatus('Stored by the host; this server does not play.', false);
        } else {
            showRefusal(status, body);
        }
    });
}

// --- estimates ---------------------------------------------------------------------------------

function percent(value) {
    return Number(value).toFixed(2) + '%';
}

// The lines of the estimate panel: the element that shows each, and its text from the answer.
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

// The configured strategy's exact odds beside the model's: each line from the answer's
// "strategy" block, or its note where the figures cannot be had.
function durationText(seconds) {
    var minutes = Math.round(seconds / 60);
    var hours = Math.floor(minutes / 60);
    return (hours ? hours + ' h ' : '') + (minutes % 60) + ' min';
}

var STRATEGY_LINES = [
    ['estimate_strategy_chance', function (o, e) {
        return o.won === undefined ? o.note : percent(o.won) + ' (exact, ' + o.states + ' states, ' +
            Math.round(o.ms) + ' ms)';
    }],
    ['estimate_strategy_outcomes', function (o) {
        return o.won === undefined ? '' : 'Won ' + percent(o.won) + ', Table Limit ' + percent(o.table_limit) +
            ', Lost ' + percent(o.lost) + ', Tied ' + percent(o.tied);
    }],
    ['estimate_strategy_result', function (o, e) {
        return o.won === undefined ? '' : signedMoney(o.expected_result) + ' ' + e.settings.currency +
            ' on average per play (expected final balance minus the start: the house edge)';
    }],
    ['estimate_strategy_length', function (o) {
        return o.won === undefined ? '' : 'about ' + Math.round(o.expected_spins) + ' spins, about ' +
            durationText(o.table_seconds) + ' of table time';
    }],
    ['estimate_strategy_best', function (o) {
        if (o.won === undefined) {
            return '';
        }
        return o.best === null ? o.best_note : o.best[0] + ' at ' + percent(o.best[1]) + ' among the chips ' +
            o.best_chips + ' (exact, ' + Math.round(o.best_ms) + ' ms)';
    }]
];

var SVG = 'http://www.w3.org/2000/svg';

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

// One bar per final balance, in the balances' order, its height the chance of that balance
// and its colour its outcome; a label under the first bar of each outcome and under the last.
function drawFinalBalances(svg, finals, settings) {
    svg.textContent = '';
    if (!finals || !finals.length) {
        return;
    }
    var width = 320, height = 100, slot = width / finals.length;
    var top = Math.max.apply(null, finals.map(function (f) { return f[1]; }));
    var bar = Math.max(1, slot * 0.8);
    var labels = [], previous = null;
    finals.forEach(function (f, i) {
        var outcome = outcomeOf(f[0], settings);
        var rect = document.createElementNS(SVG, 'rect');
        var h = Math.max(1, f[1] / top * (height - 4));
        rect.setAttribute('x', String(i * slot));
        rect.setAttribute('y', String(height - h));
        rect.setAttribute('width', String(bar));
        rect.setAttribute('height', String(h));
        rect.setAttribute('class', 'bar-' + outcome.replace(' ', '-').toLowerCase());
        var title = document.createElementNS(SVG, 'title');
        title.textContent = money(f[0]) + ': ' + percent(f[1]) + ' (' + outcome + ')';
        rect.appendChild(title);
        svg.appendChild(rect);
        if (outcome !== previous) {
            labels.push([i, f[0]]);
        }
        previous = outcome;
    });
    if (labels[labels.length - 1][0] !== finals.length - 1) {
        labels.push([finals.length - 1, finals[finals.length - 1][0]]);
    }
    labels.forEach(function (label) {
        var text = document.createElementNS(SVG, 'text');
        var last = label[0] === finals.length - 1 && label[0] > 0;
        text.setAttribute('x', String(last ? width : label[0] * slot));
        text.setAttribute('y', String(height + 14));
        text.setAttribute('text-anchor', last ? 'end' : 'start');
        text.textContent = money(label[1]);
        svg.appendChild(text);
    });
    svg.setAttribute('aria-label', 'The chance of each final balance: ' + finals.map(function (f) {
        return money(f[0]) + ' ' + percent(f[1]);
    }).join(', '));
}

function showStrategyOdds(estimate) {
    var odds = estimate.strategy || {note: ''};
    odds.best_chips = estimate.chips.join(', ');
    STRATEGY_LINES.forEach(function (line) {
        document.getElementById(line[0]).textContent = line[1](odds, estimate);
    });
    var chart = document.getElementById('estimate_strategy_chart');
    drawFinalBalances(chart, odds.final_balances, estimate.settings);
    chart.classList.toggle('hidden', odds.won === undefined);
    document.getElementById('estimate_strategy_panel').classList.remove('hidden');
}

function showEstimate(estimate) {
    ESTIMATE_LINES.forEach(function (line) {
        document.getElementById(line[0]).textContent = line[1](estimate);
    });
    document.getElementById('estimate_panel').classList.remove('hidden');
    showStrategyOdds(estimate);
}

function requestEstimate() {
    var values = collectFormValues(document.getElementById('strategy_form'));
    var button = document.getElementById('estimate_button');
    button.disabled = true;
    clearFieldErrors();
    showStatus('Estimating ...', false);
    postToHost('/estimate', values, function (status, body) {
        button.disabled = false;
        if (status !== 200) {
            document.getElementById('estimate_panel').classList.add('hidden');  // figures of other settings
            document.getElementById('estimate_strategy_panel').classList.add('hidden');
            showRefusal(status, body);
            return;
        }
        showStatus('', false);
        showEstimate(body);
    });
}

// --- the play ------------------------------------------------------------------------------------

var watched = {play: null, points: [], settings: null, timer: null};

function money(value) {
    return Number(value).toFixed(2);
}

function signedMoney(value) {
    return (value > 0 ? '+' : value < 0 ? '-' : '') + Math.abs(value).toFixed(2);
}

function spinsText(spins) {
    return spins + (spins === 1 ? ' spin' : ' spins');
}

// While a play runs its settings stay as they were started: the table's and the strategy's.
function lockSettings(locked) {
    var sets = document.querySelectorAll('#strategy_form fieldset');
    for (var i = 0; i < sets.length; i++) {
        sets[i].disabled = locked;
    }
}

function startWatching(view) {
    watched.play = view.play;
    watched.points = [];
    watched.settings = view.settings;
    document.getElementById('play_end').classList.add('hidden');  // the previous play's end
    document.getElementById('play_panel').classList.remove('hidden');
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

function showPlay(view) {
    if (view.points_from === watched.points.length) {
        watched.points = watched.points.concat(view.points);
    }
    var running = view.state === 'playing' || view.state === 'stopping';
    document.getElementById('play_title').textContent = 'Play ' + view.play + ': ' + view.description + ' at ' +
        view.settings.casino + ', ' + view.settings.table + ' (' + view.settings.currency + ')' +
        (view.state === 'stopping' ? ': stopping' : '');
    document.getElementById('play_spins').textContent = view.spins;
    document.getElementById('play_balance').textContent = money(view.balance);
    document.getElementById('play_result').textContent = view.last_result === null ? '-' : view.last_result;
    document.getElementById('play_stake').textContent = money(view.stake);
    document.getElementById('play_live').classList.toggle('hidden', !running);
    drawChart(watched.points, view.settings);
    document.getElementById('stop_button').disabled = !running;
    document.getElementById('start_button').disabled = running;
    lockSettings(running);
    if (running) {
        clearTimeout(watched.timer);
        watched.timer = setTimeout(pollPlay, 200);
        return;
    }
    showEnd(view);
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

function showEnd(view) {
    var end = document.getElementById('play_end');
    end.classList.remove('hidden');
    var outcome = document.getElementById('play_outcome');
    outcome.textContent = outcomeText(view);
    outcome.classList.toggle('error', view.state === 'failed');
    document.getElementById('play_final').textContent = view.final_balance === undefined ? '-' :
        money(view.final_balance) + ' ' + view.settings.currency;
    document.getElementById('play_end_spins').textContent = view.spins;
    document.getElementById('play_time').textContent = view.table_time || '-';
    var links = document.getElementById('play_links');
    links.textContent = '';
    fileLinks(view, 'link_').forEach(function (a) {
        links.appendChild(a);
    });
    showStatus(view.state === 'failed' ? 'The play failed.' : 'The play has ended.', view.state === 'failed');
    loadHistory();
}

// --- the history of this server's plays -----------------------------------------------------------

function loadHistory() {
    fetch('/plays', {cache: 'no-store'}).then(function (response) {
        return response.json();
    }).then(function (answer) {
        showHistory(answer.plays);
    }).catch(function () {});
}

var HISTORY_COLUMNS = ['Play', 'Mode', 'Outcome', 'Net', 'Spins', 'Table time', 'Files'];

function showHistory(plays) {
    var table = document.getElementById('history_table');
    var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
    body.textContent = '';
    plays.forEach(function (view) {
        var ended = view.state === 'done';
        var row = document.createElement('tr');
        var cells = [
            String(view.play), view.description,
            view.state === 'failed' ? 'failed' : ended ? view.outcome + ': ' + view.reason : 'playing',
            ended ? signedMoney(view.net) + ' ' + view.settings.currency : '-',
            String(view.spins), ended ? view.table_time : '-'
        ];
        var names = HISTORY_COLUMNS;
        cells.forEach(function (text, i) {
            var cell = document.createElement('td');
            cell.textContent = text;
            cell.setAttribute('data-label', names[i]);
            row.appendChild(cell);
        });
        var files = document.createElement('td');
        files.className = 'links';
        files.setAttribute('data-label', names[cells.length]);
        var list = document.createElement('span');   // one cell of the phone's two columns
        fileLinks(view, null).forEach(function (a) {
            list.appendChild(a);
        });
        files.appendChild(list);
        row.appendChild(files);
        body.appendChild(row);
    });
    document.getElementById('history_panel').classList.toggle('hidden', plays.length === 0);
}

// --- the chart ---------------------------------------------------------------------------------------

// The balance after each recorded spin between the loss floor and the target, both fixed
// from the play's settings, with the starting balance, the goal and the floor as lines and
// the current balance marked.
function drawChart(points, settings) {
    var canvas = document.getElementById('balance_chart');
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(200, canvas.clientWidth || 600), h = Math.round(w < 480 ? w * 0.7 : w * 0.42);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    var ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    var start = settings.initial_balance, target = start + settings.goal, floor = start - settings.max_loss;
    var currency = settings.currency;
    var left = 64, right = 12, top = 12, bottom = 40;
    var margin = (target - floor) * 0.06 || 1;
    var low = floor - margin, high = target + margin;   // fixed for the whole play
    var lastX = Math.max(10, points.length ? points[points.length - 1][0] : 0);
    function x(v) { return left + (w - left - right) * v / lastX; }
    function y(v) { return h - bottom - (h - top - bottom) * (v - low) / (high - low); }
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
    // start, goal and loss floor
    [[target, '#1f6f3f', 'goal'], [start, '#5c5c5c', 'start'], [floor, '#a4161a', 'floor']].forEach(function (l) {
        ctx.strokeStyle = l[1];
        ctx.setLineDash(l[2] === 'start' ? [4, 4] : [2, 3]);
        ctx.beginPath();
        ctx.moveTo(left, y(l[0]));
        ctx.lineTo(w - right, y(l[0]));
        ctx.stroke();
        ctx.fillStyle = l[1];
        ctx.textAlign = 'right';
        ctx.fillText(money(l[0]), left - 4, y(l[0]) + 4);
        ctx.textAlign = 'left';
        ctx.fillText(l[2], left + 4, y(l[0]) - 4);
    });
    ctx.setLineDash([]);
    var summary = document.getElementById('chart_summary');
    summary.textContent = 'Balance chart: start ' + money(start) + ', goal ' + money(target) + ', loss floor ' +
        money(floor) + ' ' + currency + '; no spin yet.';
    if (points.length === 0) {
        return;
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
    summary.textContent = 'Balance chart: ' + money(last[1]) + ' ' + currency + ' after ' + spinsText(last[0]) +
        ' (lowest ' + money(lowest) + ', highest ' + money(highest) + '), between the loss floor ' + money(floor) +
        ' and the goal ' + money(target) + ', from ' + money(start) + '.';
}

function stopPlay() {
    postToHost('/stop', {}, function (status, body) {
        if (status === 200) {
            showStatus('Stopping: the table takes no more stakes.', false);
            showPlay(body);
        } else {
            showStatus(refusalText(status, body), true);
        }
    });
}

document.addEventListener('DOMContentLoaded', function () {
    toggleOxbellOptions();
    toggleTesselOptions();
    toggleWaitOption();
    labelStrategyControls();
    var form = document.getElementById('strategy_form');
    form.addEventListener('submit', submitStrategyForm);
    form.addEventListener('input', function (event) {   // an edited field is no longer the refused one
        if (event.target.getAttribute && event.target.getAttribute('aria-invalid') === 'true') {
            clearFieldError(event.target);
        }
    });
    form.addEventListener('change', function (event) {
        if (event.target.getAttribute && event.target.getAttribute('aria-invalid') === 'true') {
            clearFieldError(event.target);
        }
    });
    document.getElementById('estimate_button').addEventListener('click', requestEstimate);
    // figures of other settings than those in the fields are taken away
    document.querySelector('#strategy_form fieldset').addEventListener('input', function () {
        document.getElementById('estimate_panel').classList.add('hidden');
    });
    // the strategy's odds are those of every field, the table's and the strategy's
    ['input', 'change'].forEach(function (kind) {
        form.addEventListener(kind, function () {
            document.getElementById('estimate_strategy_panel').classList.add('hidden');
        });
    });
    document.getElementById('stop_button').addEventListener('click', stopPlay);
    if (window.location.protocol !== 'file:') {
        pollPlay();  // a play started from another window shows here too
        loadHistory();
    }
});
