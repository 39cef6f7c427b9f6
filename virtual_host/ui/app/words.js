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

export function signedMoney(value) {
    return (value > 0 ? '+' : value < 0 ? '-' : '') + groupThousands(Math.abs(value).toFixed(2));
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
