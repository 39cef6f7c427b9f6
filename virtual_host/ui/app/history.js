// The history of the plays kept in the output folder: a page of its plays (newest first), the
// page controls, its totals, and each group of settings with its own.

import {byId} from './dom.js';
import {getJson} from './host.js';
import {signedMoney, count, clockDuration, endText} from './words.js';
import {fileLinks, startChanceText} from './play_view.js';

var shownPage = 1;      // the page the player looks at: a reload (a play's end, a clear) keeps it
var fromTheTop = false; // the next page asked for from the list's end: read from its heading
var lastAnswer = null;  // the latest answer, for the Clear dialog's words

export function loadHistory(page) {
    if (page !== undefined) {
        shownPage = page;
    }
    getJson('/history?page=' + shownPage, showHistory);
}

var HISTORY_COLUMNS = ['Play', 'Settings', 'Outcome', 'Net', 'Chance at start', 'Spins', 'Table time', 'Files'];
var GROUP_COLUMNS = ['Settings', 'Plays', 'Won', 'Net', 'Expected from the exact odds'];
var STATE_WORDS = {
    playing: 'playing', failed: 'failed', cut_off: 'cut off: the server ended during the play',
    unreadable: 'cannot be read'
};

function moneyOf(t) {
    return function (net) {
        return net === null ? 'not added up (plays in several currencies)' :
            signedMoney(net) + (t.currency ? ' ' + t.currency : '');
    };
}

function playsText(n) {
    return count(n) + (n === 1 ? ' play' : ' plays');
}

function totalsText(t) {
    if (!t || !t.plays) {
        return 'No plays yet.';
    }
    var money = moneyOf(t);
    var text = 'All settings together: ' + playsText(t.plays) + ', ' + count(t.ended) + ' ended: won ' + count(t.won) +
        ' of ' + count(t.ended) + '; net ' + money(t.net) + '.';
    if (t.unreadable) {
        text += ' Of these, ' + t.unreadable + ' cannot be read and ' + (t.unreadable === 1 ? 'is' : 'are') +
            ' left out of the other figures.';
    }
    if (t.with_odds) {
        text += ' ' + expectedText(t, money) + '.';
    }
    return text;
}

function expectedText(t, money) {
    return 'Expected from the exact odds at each play\'s start: ' + t.expected_won.toFixed(1) + ' won' +
        (t.expected_net === null ? '' : ', net ' + money(t.expected_net)) + ', against ' + t.won_with_odds +
        ' won, net ' + money(t.net_with_odds) + ' (over the ' + t.with_odds +
        (t.with_odds === 1 ? ' ended play' : ' ended plays') + ' with exact odds)';
}

function groupName(n) {
    return 'Settings ' + n;
}

// The columns whose figures read whole on one line ("+1,234.50 EUR", "147 of 200"), never broken at their spaces.
var FIGURE_COLUMNS = ['Net', 'Plays', 'Won', 'Spins'];

function cellsRow(texts, labels) {
    var row = document.createElement('tr');
    texts.forEach(function (text, i) {
        var cell = document.createElement('td');
        cell.textContent = text;
        cell.setAttribute('data-label', labels[i]);
        if (FIGURE_COLUMNS.indexOf(labels[i]) >= 0) {
            cell.className = 'figure';
        }
        row.appendChild(cell);
    });
    return row;
}

function showGroups(groups) {
    var table = byId('history_groups');
    var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
    body.textContent = '';
    groups.forEach(function (g) {
        var money = moneyOf(g);
        body.appendChild(cellsRow([
            groupName(g.group) + ': ' + g.casino + ', ' + g.table + '; ' + g.configuration,
            playsText(g.plays) + (g.ended === g.plays ? '' : ' (' + count(g.ended) + ' ended)'),
            count(g.won) + ' of ' + count(g.ended), g.ended ? money(g.net) : '-', g.with_odds ? expectedText(g, money) : '-'
        ], GROUP_COLUMNS));
    });
}

// The net of a play: its end's, or for a play cut off, as of its last recorded spin.
function netText(view, currency) {
    if (view.net === null || view.net === undefined || view.unreadable) {
        return '-';
    }
    if (view.state === 'done') {
        return signedMoney(view.net) + ' ' + currency;
    }
    return view.state === 'cut_off' ? signedMoney(view.net) + ' ' + currency + ' (up to its last recorded spin)' : '-';
}

function showPlays(plays) {
    var table = byId('history_table');
    var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
    body.textContent = '';
    plays.forEach(function (view) {
        var ended = view.state === 'done';
        var currency = view.settings ? view.settings.currency : '';
        var row = cellsRow([
            String(view.play), view.unreadable ? 'Cannot be read (' + view.unreadable + ')' : groupName(view.group),
            ended ? endText({reason: view.reason, net: view.net, outcome: view.outcome}, currency) :
                STATE_WORDS[view.state] || view.state,
            netText(view, currency), startChanceText(view.chance_at_start),
            view.unreadable ? '-' : count(view.spins), ended ? clockDuration(view.table_time) : '-'
        ], HISTORY_COLUMNS);
        var files = document.createElement('td');
        files.className = 'links';
        files.setAttribute('data-label', HISTORY_COLUMNS[HISTORY_COLUMNS.length - 1]);
        var list = document.createElement('span');   // one cell of the phone's two columns
        fileLinks(view, null).forEach(function (a) {
            list.appendChild(a);
        });
        files.appendChild(list);
        row.appendChild(files);
        body.appendChild(row);
    });
}

// The page's place among the pages, by the numbers of the plays it shows (the numbers in its
// first column, newest first); where a page button it was on has no further page, the focus
// goes to the other one rather than to the page's body.
function showPage(page, plays) {
    var p = page || {number: 1, pages: 1, count: 0, first: 0, last: 0};
    shownPage = p.number;
    var shown = plays.length ? ': play ' + count(plays[0].play) + (plays.length > 1 ? ' to play ' +
        count(plays[plays.length - 1].play) : '') : '';
    byId('history_page_text').textContent = 'Page ' + count(p.number) + ' of ' + count(p.pages) + ', newest first' +
        shown + '; ' + playsText(p.count) + ' in all';
    var newer = byId('history_newer'), older = byId('history_older'), was = document.activeElement;
    newer.disabled = byId('history_newer_end').disabled = p.number <= 1;
    older.disabled = byId('history_older_end').disabled = p.number >= p.pages;
    byId('history_pages').classList.toggle('hidden', p.pages <= 1);
    byId('history_pages_end').classList.toggle('hidden', p.pages <= 1);
    if (fromTheTop) {
        fromTheTop = false;
        byId('plays_title').focus();   // and so into view: the new page from its first play
    } else if (was === newer && newer.disabled || was === older && older.disabled) {
        (was === newer ? older : newer).focus();
    }
}

export function showHistory(answer) {
    lastAnswer = answer;
    var plays = answer.plays || [];
    showPlays(plays);
    showGroups(answer.groups || []);
    showPage(answer.page, plays);
    byId('history_totals').textContent = totalsText(answer.totals);
    byId('history_panel').classList.toggle('hidden', plays.length === 0);
}

// `step` pages on (-1: newer); `fromEnd` where the list's end asked, whose next page is read from its top.
export function showOlder(step, fromEnd) {
    fromTheTop = Boolean(fromEnd);
    loadHistory(Math.max(1, shownPage + step));
}

// What Clear removes, in the dialog's words, from the latest answer.
export function clearedText(answer) {
    var n = answer && typeof answer.cleared === 'number' ? answer.cleared : 0;
    return 'The history is cleared: ' + playsText(n) + ' left the list, the totals and the export. Their ' +
        'folders and files stay where they are, and their links keep working.';
}

export function clearDialogText() {
    var t = lastAnswer && lastAnswer.totals ? lastAnswer.totals : {plays: 0};
    var running = (lastAnswer && lastAnswer.plays || []).some(function (p) {
        return p.state === 'playing' || p.state === 'stopping';
    });
    var cleared = running ? t.plays - 1 : t.plays;
    return 'The ' + playsText(cleared) + ' that ' + (cleared === 1 ? 'has' : 'have') + ' ended leave the list, the ' +
        'totals and the export' + (running ? '; the play under way stays' : '') + '. Their folders and files ' +
        'stay where they are, and their links keep working.';
}
