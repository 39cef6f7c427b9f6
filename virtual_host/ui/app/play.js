// The live play: followed from the host while it runs (its figures, the chart, a screen
// reader's few announcements, the settings locked), then its end in words, and Stop.

import {byId, showStatus} from './dom.js';
import {postAction} from './host.js';
import {percent, money, spinsText, count, clockDuration, endText} from './words.js';
import {configurationOf, fileLinks, startChanceText} from './play_view.js';
import {drawChart} from './balance_chart.js';
import {loadHistory} from './history.js';

// The play followed: its number, the points gathered so far (each poll asks for those after
// them), its settings, the next poll's timer and the state whose end is shown. Exported for the
// browser tests alone (tests/test_page_server_plays.py reads its points); no module uses it.
export var watched = {play: null, points: [], settings: null, timer: null, state: null};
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

// A heading or outcome line with the play's whole configuration under its words.
function setHeading(element, text, configuration) {
    element.textContent = text;
    var line = document.createElement('span');
    line.className = 'configuration';
    line.textContent = configuration;
    element.appendChild(line);
}

export function startWatching(view) {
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

export function pollPlay() {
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

// Before its chart opens a play reads the table's latest results (its warm-up): the waiting
// counts start from them, and so does the chance.
function warmingUp(view) {
    return view.state === 'playing' && view.spins === 0 && watched.points.length === 0;
}

var WARM_UP = 'not yet: the play first reads the table\'s latest results, which its waiting counts start from';

function chanceText(view) {
    if (warmingUp(view)) {
        return WARM_UP;
    }
    var chance = view.chance_now;
    if (chance === null || chance === undefined) {
        return view.chance_note || '-';
    }
    return percent(chance) + ' (exact, your strategy from here)';
}

// The misses a side waits for before it stakes (the option list's wait).
function waitOf(options) {
    return options[0] === 'mode 2' ? options[3] : options[4];
}

function missesText(n) {
    return count(n) + (n === 1 ? ' spin' : ' spins');
}

// One side's stake now, or that it waits: "none on the dozen: it waits until its dozen has
// missed 2 spins in a row (1 so far)".
function sideText(side, name, currency, wait) {
    if (!side.waiting) {
        return money(side.stake) + ' ' + currency + ' on the ' + name;
    }
    return 'none on the ' + name + ': the strategy waits until its ' + name + ' has missed ' + missesText(wait) +
        ' in a row (' + count(side.misses) + ' so far)';
}

// The stake of the spin now, with its currency; a side that waits for its misses says so.
function stakeText(view) {
    var currency = view.settings.currency;
    var options = view.options || [];
    if (warmingUp(view)) {
        return 'none yet: the play first reads the table\'s latest results';
    }
    var sides = view.sides;
    if (!sides || !(view.state === 'playing' || view.state === 'stopping')) {
        return money(view.stake) + ' ' + currency;
    }
    var wait = waitOf(options) || 0;
    if (sides.length === 2) {
        return money(view.stake) + ' ' + currency + ' in all: ' + sideText(sides[0], 'dozen', currency, wait) + '; ' +
            sideText(sides[1], 'column', currency, wait);
    }
    return sideText(sides[0], options[1] === 'columns' ? 'column' : 'dozen', currency, wait);
}

function showPlay(view) {
    if (view.points_from === watched.points.length) {
        watched.points = watched.points.concat(view.points);
    }
    var running = view.state === 'playing' || view.state === 'stopping';
    var currency = view.settings.currency;
    setHeading(byId('play_title'), 'Play ' + view.play + ' at ' + view.settings.casino + ', ' +
        view.settings.table + (view.state === 'stopping' ? ': stopping' : ''), configurationOf(view));
    byId('play_spins').textContent = count(view.spins);
    byId('play_balance').textContent = money(view.balance) + ' ' + currency;
    byId('play_chance').textContent = chanceText(view);
    byId('play_result').textContent = view.last_result === null ? '-' : view.last_result;
    byId('play_stake').textContent = stakeText(view);
    byId('play_live').classList.toggle('hidden', !running);
    drawChart(watched.points, view.settings);
    var stop = byId('stop_button'), onStop = document.activeElement === stop;
    stop.disabled = !running;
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
        // Stop held the focus and is now disabled: the keyboard goes on from the end's words
        if (onStop) {
            byId('play_outcome').focus();
        }
    }
}

// The end in plain words: what ended the play and its net, then the word it was recorded with.
function outcomeText(view) {
    if (view.state === 'failed') {
        return 'The play failed: ' + view.error;
    }
    return endText(view, view.settings.currency);
}

function showEnd(view) {
    byId('play_end').classList.remove('hidden');
    var outcome = byId('play_outcome');
    setHeading(outcome, outcomeText(view), 'Played: ' + configurationOf(view));
    outcome.classList.toggle('error', view.state === 'failed');
    byId('play_final').textContent = view.final_balance === undefined ? '-' :
        money(view.final_balance) + ' ' + view.settings.currency;
    byId('play_start_chance').textContent = startChanceText(view.chance_at_start);
    byId('play_end_spins').textContent = count(view.spins);
    byId('play_time').textContent = clockDuration(view.table_time);
    var links = byId('play_links');
    links.textContent = '';
    fileLinks(view, 'link_').forEach(function (a) {
        links.appendChild(a);
    });
    showStatus(view.state === 'failed' ? 'The play failed.' : 'The play has ended.', view.state === 'failed');
    announce('Play ' + view.play + ' ended. ' + outcomeText(view) + '.', true);
    loadHistory();
}

export function stopPlay() {
    postAction('/stop', 'Stopping: the table takes no more stakes.', showPlay);
}
