// Figures in words: percentages, money, counts and spins (their thousands grouped), durations,
// short numbers, and the settings an estimate answered for.

export function percent(value) {
    return Number(value).toFixed(2) + '%';
}

// Digits with their thousands grouped by commas: "474306" reads "474,306", "-1234.50" "-1,234.50".
export function groupThousands(text) {
    return String(text).replace(/^(-?)([0-9]+)/, function (all, sign, digits) {
        return sign + digits.replace(/\B(?=([0-9]{3})+$)/g, ',');
    });
}

// A count, its thousands grouped.
export function count(n) {
    return groupThousands(String(Math.round(Number(n))));
}

export function money(value) {
    return groupThousands(Number(value).toFixed(2));
}

// Money to the cent with its sign; below a cent it is even, with no sign (words.py's
// signed_money_text).
export function signedMoney(value) {
    const text = Math.abs(value).toFixed(2);
    return (Number(text) === 0 ? '' : value > 0 ? '+' : '-') + groupThousands(text);
}

export function spinsText(spins) {
    return count(spins) + (spins === 1 ? ' spin' : ' spins');
}

// A length of table time, the page's one way of writing times: "4 h 49 min", "35 min"; to the
// second where it is known to the second ("10 min 35 s", a played table time).
export function durationText(seconds, toTheSecond) {
    var total = Math.max(0, Math.round(toTheSecond ? seconds : seconds / 60) * (toTheSecond ? 1 : 60));
    var hours = Math.floor(total / 3600), minutes = Math.floor(total % 3600 / 60), rest = total % 60;
    var parts = [];
    if (hours) {
        parts.push(count(hours) + ' h');
    }
    if (minutes || !hours && !(toTheSecond && rest)) {
        parts.push(minutes + ' min');
    }
    if (toTheSecond && rest) {
        parts.push(rest + ' s');
    }
    return parts.join(' ');
}

// The host's clock text of a table time ("00:10:35") in the page's way of writing times.
export function clockDuration(text) {
    var m = /^\s*(\d+):(\d{2}):(\d{2})\s*$/.exec(String(text || ''));
    return m ? durationText(Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]), true) : text || '-';
}

export function shortNumber(value) {
    return groupThousands(String(Math.round(value * 100) / 100));
}

// The settings an estimate answered for, as the server words them, else from its amounts.
export function estimateConfiguration(e) {
    if (e.strategy && e.strategy.configuration) {
        return e.strategy.configuration;
    }
    var s = e.settings;
    return 'base unit ' + shortNumber(s.base_unit) + ', starting balance ' + shortNumber(s.initial_balance) +
        ', goal ' + shortNumber(s.goal) + ', loss limit ' + shortNumber(s.max_loss) + ' (' + s.currency + ')';
}

export function largestStakeText(o, currency) {
    if (o.largest_stake === undefined) {
        return '-';
    }
    return money(o.largest_stake) + ' ' + currency + ' (the table takes up to ' + money(o.table_max) + ')' +
        (o.stake_over_table_max ? ': a stake can pass the table\'s limit, which ends the play there' : '');
}

// --- How plays end, in words -----------------------------------------------------------------
// A play's end leads with what ended it (the server's reason: "Stopped at the loss limit") and
// its net in money; the word that the strategy recorded (Won, Lost, Tied, Table Limit: by the
// final balance alone) follows as such, never as the heading of a loss.

// Money to the cent with thousands separators: "1,234.50".
export function amount(value) {
    return Number(value).toLocaleString('en', {minimumFractionDigits: 2, maximumFractionDigits: 2});
}

// A play's net in words: "won 5.00 EUR", "even", "lost 3.00 EUR".
export function netWords(net, currency) {
    var cents = Math.round(net * 100);
    var unit = currency ? ' ' + currency : '';
    return cents > 0 ? 'won ' + amount(cents / 100) + unit : cents < 0 ? 'lost ' + amount(-cents / 100) + unit : 'even';
}

// An ended play in words: "Stopped at the loss limit: lost 3.00 EUR after 12 spins (recorded as
// Table Limit)"; `view` is the server's view of the play (or its line of the history).
export function endText(view, currency) {
    var reason = view.reason || 'Ended';
    return reason.charAt(0).toUpperCase() + reason.slice(1) + ': ' + netWords(view.net, currency) +
        (view.spins === undefined || view.spins === null ? '' : ' after ' + Number(view.spins).toLocaleString('en') +
            (view.spins === 1 ? ' spin' : ' spins')) +
        ' (recorded as ' + view.outcome + ')';
}

// What ended plays, in the live play's order of its tests (the estimates' `ended_by` keys).
export var CAUSE_WORDS = [
    ['goal', 'reached the goal'],
    ['room', 'stopped at the loss limit (no room for the next stake)'],
    ['table_limit', 'stopped at the table\'s limit'],
    ['closing_check', 'fell below the loss limit'],
    ['play_bound', 'cut at the server\'s bound on a play']
];

// The shares of what ended plays, in the order of the live play's tests, each by `format` (a share's key -> its text);
// `endedBy` maps END_CAUSES to percentages. Where the exact odds cannot tell the loss limit's
// stop from the table's (`endedBy` null), the shares come from the recorded words of `o`: the
// goal is Won, a fall below the floor Lost, and the two stops end inside the limits.
export function causesText(endedBy, format, o) {
    if (!endedBy) {
        return [['reached the goal', o.won], ['stopped at the loss limit or at the table\'s limit', o.tied + o.table_limit],
                ['fell below the loss limit', o.lost]].filter(function (c) { return c[1] > 0; }).map(function (c) {
            return c[0] + ' ' + percent(c[1]);
        }).join(', ');
    }
    return CAUSE_WORDS.filter(function (c) { return endedBy[c[0]] > 0; }).map(function (c) { return c[1] + ' ' + format(c[0]); }).join(', ');
}

// The words the strategy records, each with its share, those of no play left out: what the
// host's records and the history's outcome column say of these plays.
export function recordedText(o, format) {
    return [['won', 'Won'], ['table_limit', 'Table Limit'], ['tied', 'Tied'], ['lost', 'Lost']].filter(function (w) {
        return o[w[0]] > 0;
    }).map(function (w) { return w[1] + ' ' + format(w[0]); }).join(', ');
}

// The most a play can lose (start less its lowest final balance, `how` says how it is known)
// beside the most one spin can stake and lose.
export function mostLossText(o, currency, how) {
    var text = amount(o.most_loss) + ' ' + currency + ' (' + how + ': the start less the lowest final balance, ' +
        amount(o.lowest_final) + ')';
    if (o.largest_spin_stake !== undefined) {
        text += '; one spin can lose up to ' + amount(o.largest_spin_stake) + ' ' + currency +
            (o.sides === 2 ? ' (both sides\' largest stakes together)' : '');
    }
    return text;
}

// The expected loss as a share of the money wagered in a play, where the simulation gives it.
export function edgeText(expectedResult, sim, currency) {
    if (!sim || !sim.mean_wagered) {
        return 'not known (no simulated total wagered)';
    }
    return percent(-100 * expectedResult / sim.mean_wagered) + ' of the ' + amount(sim.mean_wagered) + ' ' +
        currency + ' wagered in a play on average (total wagered simulated, ' +
        Number(sim.plays).toLocaleString('en') + ' plays)';
}

// Beside an expected length above the server's bound on a play: that the bound would end some
// plays, and the share, from the simulation (which cuts each play at the bound).
export function boundText(expectedSpins, bound, sim) {
    var capped = sim && sim.plays !== undefined && sim.max_spins ? sim.ended_by.play_bound : null;
    if (!bound || (expectedSpins <= bound && !capped)) {
        return '';
    }
    var share = capped === null ? 'the share it would end is not known (no simulation)' :
        'it would end ' + percent(capped) + ' of plays (simulated, ' + Number(sim.plays).toLocaleString('en') +
        ' plays, 95% interval ' + percent(sim.intervals.capped[0]) + ' to ' + percent(sim.intervals.capped[1]) + ')';
    return (expectedSpins > bound ? 'longer than' : 'reaching') + ' this server\'s bound of ' +
        bound.toLocaleString('en') + ' spins on a play: ' + share;
}
