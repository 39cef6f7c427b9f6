// The history of the plays kept in the output folder: its table, and its totals.

import {byId} from './dom.js';
import {getJson} from './host.js';
import {signedMoney, endText} from './words.js';
import {configurationOf, fileLinks, startChanceText} from './play_view.js';

export function loadHistory() {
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

export function showHistory(answer) {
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
            ended ? endText({reason: view.reason, net: view.net, outcome: view.outcome}, currency) :
                STATE_WORDS[view.state] || view.state,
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
