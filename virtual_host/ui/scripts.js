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
    postToHost('/form', values, function (status, body) {
        if (status === 202) {
            showStatus('Sent to the table.', false);
            startWatching(body);
        } else {
            showStatus(refusalText(status, body), true);
        }
    });
}

// --- estimates ---------------------------------------------------------------------------------

function percent(value) {
    return Number(value).toFixed(2) + '%';
}

function requestEstimate() {
    var values = collectFormValues(document.getElementById('strategy_form'));
    var button = document.getElementById('estimate_button');
    button.disabled = true;
    showStatus('Estimating ...', false);
    postToHost('/estimate', values, function (status, body) {
        button.disabled = false;
        if (status !== 200) {
            document.getElementById('estimate_panel').classList.add('hidden');  // figures of other settings
            showStatus(refusalText(status, body), true);
            return;
        }
        showStatus('', false);
        var note = body.exact_note || '';
        document.getElementById('estimate_chance').textContent = percent(body.chance) + ' from ' +
            body.plays + ' simulated plays (' + Math.round(body.chance_ms) + ' ms)';
        document.getElementById('estimate_interval').textContent = percent(body.interval[0]) + ' to ' +
            percent(body.interval[1]);
        document.getElementById('estimate_exact').textContent = body.exact === null ? note : percent(body.exact);
        document.getElementById('estimate_best').textContent = body.best_base_unit + ' at ' +
            percent(body.best_chance) + ' among the chips ' + body.chips.join(', ') +
            ' (' + Math.round(body.best_ms) + ' ms)';
        document.getElementById('estimate_exact_best').textContent = body.exact_best === null ? note :
            body.exact_best[0] + ' at ' + percent(body.exact_best[1]);
        document.getElementById('estimate_panel').classList.remove('hidden');
    });
}

// --- the play ------------------------------------------------------------------------------------

var watched = {play: null, points: [], start: 0, timer: null};

function money(value) {
    return Number(value).toFixed(2);
}

function startWatching(view) {
    watched.play = view.play;
    watched.points = [];
    watched.start = view.settings.initial_balance;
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
    document.getElementById('play_title').textContent = 'Play ' + view.play + ' at ' + view.settings.casino +
        ', ' + view.settings.table + ' (' + view.settings.currency + ')' +
        (view.state === 'stopping' ? ': stopping' : '');
    document.getElementById('play_spins').textContent = view.spins;
    document.getElementById('play_balance').textContent = money(view.balance);
    document.getElementById('play_result').textContent = view.last_result === null ? '-' : view.last_result;
    document.getElementById('play_stake').textContent = money(view.stake);
    drawChart(watched.points, watched.start);
    document.getElementById('stop_button').disabled = !running;
    document.getElementById('start_button').disabled = running;
    if (running) {
        clearTimeout(watched.timer);
        watched.timer = setTimeout(pollPlay, 200);
        return;
    }
    showEnd(view);
}

function showEnd(view) {
    var end = document.getElementById('play_end');
    end.classList.remove('hidden');
    var outcome = document.getElementById('play_outcome');
    outcome.textContent = view.state === 'failed' ? 'The play failed: ' + view.error : view.outcome;
    outcome.classList.toggle('error', view.state === 'failed');
    document.getElementById('play_final').textContent = view.final_balance === undefined ? '-' :
        money(view.final_balance);
    document.getElementById('play_end_spins').textContent = view.spins;
    document.getElementById('play_time').textContent = view.table_time || '-';
    var links = document.getElementById('play_links');
    links.textContent = '';
    var names = {chart: 'Chart (PNG)', record: 'Record', mail: 'Mail', balances: 'Balances'};
    Object.keys(names).forEach(function (kind) {
        if (view.files && view.files[kind]) {
            var a = document.createElement('a');
            a.id = 'link_' + kind;
            a.href = view.files[kind];
            a.textContent = names[kind];
            a.target = '_blank';
            links.appendChild(a);
        }
    });
    showStatus(view.state === 'failed' ? 'The play failed.' : 'The play has ended.', view.state === 'failed');
}

// The balance after each recorded spin, with the starting balance as a dashed line.
function drawChart(points, start) {
    var canvas = document.getElementById('balance_chart');
    var ctx = canvas.getContext('2d');
    var w = canvas.width, h = canvas.height, pad = 30;
    ctx.clearRect(0, 0, w, h);
    if (points.length === 0) {
        return;
    }
    var lastX = Math.max(1, points[points.length - 1][0]);
    var low = start, high = start;
    points.forEach(function (p) {
        low = Math.min(low, p[1]);
        high = Math.max(high, p[1]);
    });
    if (high === low) {
        high = low + 1;
    }
    function x(v) { return pad + (w - 2 * pad) * v / lastX; }
    function y(v) { return h - pad - (h - 2 * pad) * (v - low) / (high - low); }
    ctx.strokeStyle = '#888';
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(pad, y(start));
    ctx.lineTo(w - pad, y(start));
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.strokeStyle = '#1f6f3f';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    points.forEach(function (p, i) {
        if (i === 0) {
            ctx.moveTo(x(p[0]), y(p[1]));
        } else {
            ctx.lineTo(x(p[0]), y(p[1]));
        }
    });
    ctx.stroke();
    ctx.fillStyle = '#1d2421';
    ctx.font = '12px sans-serif';
    ctx.fillText(money(high), 2, pad - 6);
    ctx.fillText(money(low), 2, h - pad + 16);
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
    document.getElementById('strategy_form').addEventListener('submit', submitStrategyForm);
    document.getElementById('estimate_button').addEventListener('click', requestEstimate);
    document.getElementById('stop_button').addEventListener('click', stopPlay);
    if (window.location.protocol !== 'file:') {
        pollPlay();  // a play started from another window shows here too
    }
});
