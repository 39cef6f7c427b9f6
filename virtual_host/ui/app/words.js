// Figures in words: percentages, money, spins, durations, short numbers, and the settings
// an estimate answered for.

export function percent(value) {
    return Number(value).toFixed(2) + '%';
}

export function money(value) {
    return Number(value).toFixed(2);
}

export function signedMoney(value) {
    return (value > 0 ? '+' : value < 0 ? '-' : '') + Math.abs(value).toFixed(2);
}

export function spinsText(spins) {
    return spins + (spins === 1 ? ' spin' : ' spins');
}

export function durationText(seconds) {
    var minutes = Math.round(seconds / 60);
    var hours = Math.floor(minutes / 60);
    return (hours ? hours + ' h ' : '') + (minutes % 60) + ' min';
}

export function shortNumber(value) {
    return String(Math.round(value * 100) / 100);
}

// The settings an estimate answered for, as the server words them, else from its amounts.
export function estimateConfiguration(e) {
    if (e.strategy && e.strategy.configuration) {
        return e.strategy.configuration;
    }
    var s = e.settings;
    return 'base unit ' + s.base_unit + ', starting balance ' + s.initial_balance + ', goal ' + s.goal +
        ', loss limit ' + s.max_loss + ' (' + s.currency + ')';
}

export function largestStakeText(o, currency) {
    if (o.largest_stake === undefined) {
        return '-';
    }
    return money(o.largest_stake) + ' ' + currency + ' (the table takes up to ' + money(o.table_max) + ')' +
        (o.stake_over_table_max ? ': a stake can pass the table\'s limit, which ends the play there' : '');
}
