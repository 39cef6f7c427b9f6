// The page's two decisions, each asked in a dialog that opens on its safe button (Cancel), so
// that a second Enter cancels: Start (the settings in words, the stakes per spin, the largest
// stake, the chance of the goal, the chance of a loss, the expected result and the most it can
// lose, from an estimate of exactly these settings) and clearing the history.

import {byId, strategyForm, collectFormValues, showStatus, refusalText} from './dom.js';
import {postToHost, postAction} from './host.js';
import {percent, money, signedMoney, amount, groupThousands, estimateConfiguration, largestStakeText, mostLossText} from
    './words.js';
import {unreadableField, clearFieldErrors, showRefusal} from './fields.js';
import {shownEstimate, estimate} from './figures.js';
import {simulatedLabel, boundLossText} from './simulated.js';
import {startWatching} from './play.js';
import {showHistory, clearedText} from './history.js';

// Start asks first: the settings in words, the stake sequence in money, the largest stake
// against the table's limit and the chance (exact, else simulated), from an estimate of exactly these settings.
export function startClicked() {
    var form = strategyForm();
    var unreadable = unreadableField(true);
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
    var shown = shownEstimate();
    if (shown.key === JSON.stringify(values)) {
        confirmStart(values, shown.answer, null);
        return;
    }
    estimate(values, function (status, body) {
        if (JSON.stringify(collectFormValues(form)) !== JSON.stringify(values)) {
            // edited while they were checked: the form no longer holds what was checked
            showStatus('The settings changed while they were checked; press Start again to play them.', true);
            return;
        }
        if (status === 200) {
            confirmStart(values, body, null);
        } else if (status !== 400) {   // a 400 is shown at its field by the estimate itself
            confirmStart(values, null, refusalText(status, body), body);   // no figures, but the play may start
        }
    });
}

// `e` the estimate of these settings, else `why` there is none and the `refused` answer (its stakes).
function confirmStart(values, e, why, refused) {
    var dialog = byId('start_dialog');
    var odds = e && e.strategy || refused || {};
    var currency = e ? e.settings.currency : values.currency;
    byId('start_dialog_config').textContent = e ? estimateConfiguration(e) : typedConfiguration(values);
    byId('start_dialog_stakes').textContent = odds.stakes ? stakesText(odds, currency) :
        'not known' + (why ? ': ' + why : odds.note ? ': ' + odds.note : '');
    byId('start_dialog_largest').textContent = largestStakeText(odds, currency) + (odds.sides === 2 ?
        ' on a side; up to ' + amount(odds.largest_spin_stake) + ' ' + currency + ' a spin on both sides together' : '');
    byId('start_dialog_chance').textContent = chanceText(odds, why);
    var downside = downsideTexts(odds, currency);
    byId('start_dialog_loss').textContent = downside.loss;
    byId('start_dialog_result').textContent = downside.result;
    byId('start_dialog_most_loss').textContent = downside.most;
    var warning = byId('start_dialog_warning');
    warning.textContent = odds.stake_over_table_max ? 'Warning: a stake of this sequence is above the table\'s ' +
        'limit of ' + money(odds.table_max) + ' ' + currency + '; the play ends when that stake is due.' : '';
    warning.classList.toggle('hidden', !odds.stake_over_table_max);
    dialog.pendingValues = values;
    showStatus('', false);
    dialog.showModal();
    byId('start_cancel').focus();
}

// The stakes of a spin in order: one side's in mode 1; in mode 2 both sides' together at the
// same step of their progressions (each side has its own), then one side's.
function stakesText(odds, currency) {
    var side = odds.stakes.map(money).join(', ') + ' ' + currency;
    if (odds.sides !== 2) {
        return side;
    }
    return 'both sides together: ' + odds.stakes.map(function (x) { return money(2 * x); }).join(', ') + ' ' +
        currency + ' (at the same step); each side: ' + side;
}

// The chance of a loss, the expected result and the most the play can lose: exact where the
// exact odds answer, else simulated (labelled, with the interval), else not known.
function downsideTexts(odds, currency) {
    var sim = odds.simulated;
    if (odds.won !== undefined) {
        return {loss: percent(odds.loss) + ' (exact)', result: signedMoney(odds.expected_result) + ' ' + currency +
                ' on average (exact)', most: mostLossText(odds, currency, 'exact')};
    }
    if (sim && sim.plays !== undefined) {
        var i = sim.intervals.loss, r = sim.expected_result_interval, label = simulatedLabel(sim);
        return {
            loss: percent(sim.loss) + ' (' + label + ' ' + percent(i[0]) + ' to ' + percent(i[1]) + ')' +
                boundLossText(sim),
            result: signedMoney(sim.expected_result) + ' ' + currency + ' on average (' + label + ' ' +
                signedMoney(r[0]) + ' to ' + signedMoney(r[1]) + ')',
            most: mostLossText({most_loss: sim.most_loss, lowest_final: sim.lowest_final, sides: odds.sides,
                                largest_spin_stake: odds.largest_spin_stake}, currency, 'the simulated most')
        };
    }
    var unknown = 'not known (no exact or simulated figures)';
    var spin = odds.largest_spin_stake === undefined ? unknown : unknown + '; one spin can lose up to ' +
        amount(odds.largest_spin_stake) + ' ' + currency;
    return {loss: unknown, result: unknown, most: spin};
}

// The chance to reach the goal: exact where the exact odds answer, else simulated with its interval.
function chanceText(odds, why) {
    if (odds.won !== undefined) {
        return percent(odds.won) + ' (exact, your strategy)';
    }
    var sim = odds.simulated;
    if (sim && sim.plays !== undefined) {
        return percent(sim.won) + ' (your strategy ' + simulatedLabel(sim) + ' ' + percent(sim.intervals.won[0]) +
            ' to ' + percent(sim.intervals.won[1]) + ')';
    }
    return 'no exact chance' + (odds.note ? ': ' + odds.note : why ? ': ' + why : '');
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
    function typedAmount(key) {   // as typed, its thousands grouped
        return groupThousands(typed(key, ''));
    }
    return 'As typed: base unit ' + typedAmount('base_unit') + ' ' + typed('currency', '') + ', starting balance ' +
        typedAmount('initial_balance') + ', goal ' + typedAmount('goal') + ', loss limit ' + typedAmount('max_loss') + '; ' +
        mode + ', ' + target + '; progression ' + typed('vr_progression', 'the default') + '; wait ' +
        typed('wait', '0') + '; reset ' + typed('vr_reset', 'none');
}

export function startConfirmed() {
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

export function clearHistory() {
    byId('clear_dialog').close();
    postAction('/history/clear', clearedText, function (answer) {
        showHistory(answer);
        // the history's panel hides once no play is left in it, and Clear's button with it: the
        // keyboard goes on from the form's buttons, beside the status line that says what was cleared
        if (document.activeElement === null || document.activeElement === document.body ||
                document.activeElement.offsetParent === null) {
            byId('estimate_button').focus();
        }
    });
}
