// The settings' rule, as the page's server checks it (virtual_host/plays/settings.py): the same
// fields in the same order, refused with the same words, before anything is sent. Typed numbers
// are plain decimal digits 0-9 with at most one point between digits ("-" in front is read, and
// refused as not above 0); a progression is such numbers parted by commas; a count is digits
// alone. What the page cannot know, the table's chips and the stakes they make, the server checks
// after all of these. tests/test_settings_rule.py runs one table of cases through both.

var STRATEGY = 'Verrow';
var MAX_AMOUNT = 1000000000;
var MAX_WAIT = 20;
var MAX_PROGRESSION = 100;
var MODES = {'1': 'mode 1', 'mode1': 'mode 1', 'mode 1': 'mode 1', '2': 'mode 2', 'mode2': 'mode 2', 'mode 2': 'mode 2'};
var PAIRS = ['d1c1', 'd1c2', 'd1c3', 'd2c1', 'd2c2', 'd2c3', 'd3c1', 'd3c2', 'd3c3', 'ftw'];
var CHOICES = {
    'mode 1': [['vr_family', 'bet on', ['dozens', 'columns'], 'Dozens or Columns'],
               ['vr_play', 'which one', ['first', 'second', 'third', 'ftw'], 'First, Second, Third or F.T.W']],
    'mode 2': [['vr_pair', 'dozen and column', PAIRS, 'a dozen and a column, or F.T.W']]
};
var COUNTS = [['wait', 'wait', 'spins'], ['vr_reset', 'reset', 'losses']];
var TABLE_FIELDS = [['casino', 'casino', false], ['table', 'table', false], ['currency', 'currency', false],
                    ['base_unit', 'base unit', true], ['initial_balance', 'starting balance', true],
                    ['goal', 'goal', true], ['max_loss', 'loss limit', true]];
var EXAMPLES = {'base unit': '0.5', 'starting balance': '500', 'goal': '50', 'loss limit': '200'};

var WHOLE = /^[0-9]{1,9}$/;
var PLAIN = /^-?[0-9]+(\.[0-9]+)?$/;
var HEXADECIMAL = /^[+-]?0[xX]/;
var EXPONENT = /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)[eE][+-]?[0-9]+$/;
var LEADING_POINT = /^-?\.[0-9]+$/;
var TRAILING_POINT = /^-?[0-9]+\.$/;
var DECIMAL_COMMA = /^[+-]?[0-9]*,[0-9]*$/;
var THOUSANDS_COMMA = /^[+-]?0*[1-9][0-9]{0,2},[0-9]{3}$/;
var OTHER_DIGIT = /(?![0-9])\p{Nd}/u;
var BREAKING = /[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}]/u;

function stripBlanks(text) {
    return text.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, '');
}

// A plain number's text with its thousands grouped by commas ("1000000.50" reads "1,000,000.50").
export function grouped(text) {
    text = String(text);
    if (!PLAIN.test(text)) {
        return text;
    }
    var sign = text.charAt(0) === '-' ? '-' : '';
    var parts = text.replace(/^-/, '').split('.');
    var whole = parts[0].replace(/^0+(?=[0-9])/, '').replace(/\B(?=([0-9]{3})+$)/g, ',');
    return sign + whole + (parts.length > 1 ? '.' + parts[1] : '');
}

function refused(field, words) {
    return {error: words, field: field};
}

// Why `text` (blanks stripped) is not a plain number, and how to write it.
function numberRefusal(name, text, otherwise) {
    var hint = null;
    if (text.indexOf('_') >= 0) {
        hint = 'write it without "_", as in ' + text.replace(/_/g, '');
    } else if (HEXADECIMAL.test(text)) {
        hint = 'write it in decimal digits, not hexadecimal';
    } else if (OTHER_DIGIT.test(text)) {
        hint = 'write it with the digits 0 to 9';
    } else if (EXPONENT.test(text)) {
        hint = 'write it in plain digits, without an exponent';
    } else if (text.charAt(0) === '+' && PLAIN.test(text.slice(1))) {
        hint = 'write it without the "+", as in ' + text.slice(1);
    } else if (LEADING_POINT.test(text)) {
        hint = 'write a 0 before the point, as in ' + text.replace('.', '0.');
    } else if (TRAILING_POINT.test(text)) {
        hint = 'write it without the point at its end, as in ' + text.slice(0, -1);
    }
    if (hint !== null) {
        return name + ': "' + text + '" is not read here: ' + hint;
    }
    return name + ': "' + text + '" is not a number; ' + otherwise;
}

function amountRefusal(name, text) {
    if (DECIMAL_COMMA.test(text)) {
        if (THOUSANDS_COMMA.test(text)) {   // "1,000": a thousands separator as much as a decimal comma
            return name + ': "' + text + '" is not read here: write it without a thousands separator, as in ' +
                text.replace(/,/g, '') + ', or with "." as the decimal point, as in ' + text.replace(/,/g, '.');
        }
        return name + ': "' + text + '" is not read here: write the decimal point as ".", as in ' +
            text.replace(/,/g, '.');
    }
    return numberRefusal(name, text, 'type an amount, such as ' + EXAMPLES[name]);
}

// An amount: its value, or the refusal's words.
function amount(name, raw) {
    var text = stripBlanks(String(raw));
    if (!text) {
        return {words: name + ': empty; type an amount, such as ' + EXAMPLES[name]};
    }
    if (!PLAIN.test(text)) {
        return {words: amountRefusal(name, text)};
    }
    var value = Number(text);
    if (value > MAX_AMOUNT) {
        return {words: name + ': must not be more than ' + grouped(String(MAX_AMOUNT))};
    }
    if ((text.split('.')[1] || '').replace(/0+$/, '').length > 2) {
        return {words: name + ': ' + grouped(text) + ' is not a whole number of cents; enter at most two decimals'};
    }
    return {value: value, text: text};
}

function nameRefusal(name, raw) {
    var text = String(raw).trim();
    if (!text) {
        return name + ': must not be empty';
    }
    var bad = text.match(BREAKING);
    if (bad) {
        var code = bad[0].codePointAt(0).toString(16).toUpperCase();
        return name + ': must not hold control characters or line breaks (found U+' +
            ('0000' + code).slice(-Math.max(4, code.length)) + ')';
    }
    return null;
}

function tableRefusal(values) {
    var amounts = {};
    for (var i = 0; i < TABLE_FIELDS.length; i++) {
        var key = TABLE_FIELDS[i][0], name = TABLE_FIELDS[i][1];
        var raw = values[key] === undefined ? '' : values[key];
        if (!TABLE_FIELDS[i][2]) {
            var words = nameRefusal(name, raw);
            if (words) {
                return refused(name, words);
            }
            continue;
        }
        var a = amount(name, raw);
        if (a.words) {
            return refused(name, a.words);
        }
        amounts[key] = a;
    }
    for (var j = 3; j < TABLE_FIELDS.length; j++) {
        if (amounts[TABLE_FIELDS[j][0]].value <= 0) {
            return refused(TABLE_FIELDS[j][1], TABLE_FIELDS[j][1] + ': must be greater than 0');
        }
    }
    if (amounts.max_loss.value > amounts.initial_balance.value) {
        return refused('loss limit', 'loss limit: must not be more than the starting balance');
    }
    var limits = [['initial_balance', 'starting balance'], ['goal', 'goal'], ['max_loss', 'loss limit']];
    for (var k = 0; k < limits.length; k++) {
        var limit = amounts[limits[k][0]];
        if (amounts.base_unit.value > limit.value) {
            return refused('base unit', 'base unit: must not be more than the ' + limits[k][1] + ' (' +
                grouped(limit.text) + ')');
        }
    }
    return null;
}

function countRefusal(name, raw, counted) {
    var text = stripBlanks(String(raw === undefined ? '' : raw));
    if (!text) {
        return {count: 0};
    }
    if (WHOLE.test(text)) {
        return {count: Number(text)};
    }
    var words = numberRefusal(name, text, '');
    if (words.indexOf(' is not read here: ') < 0) {
        words = name + ': "' + text + '" is not a whole number of ' + counted + ', 0 or more';
    }
    return {words: words};
}

function progressionRefusal(raw) {
    var text = stripBlanks(String(raw === undefined ? '' : raw));
    if (!text) {
        return null;
    }
    if (text.indexOf(';') >= 0) {
        var numbers = text.split(/[;,]/).map(stripBlanks).filter(Boolean).join(', ');
        return 'progression: separate the numbers with commas, as in ' + numbers;
    }
    var items = text.split(',').map(stripBlanks);
    if (items.length > MAX_PROGRESSION) {
        return 'progression: must not have more than ' + grouped(String(MAX_PROGRESSION)) + ' stakes';
    }
    for (var i = 0; i < items.length; i++) {
        var item = items[i];
        if (!item) {
            return 'progression: item ' + grouped(String(i + 1)) + ' of ' + grouped(String(items.length)) +
                ' is empty; write one number between each two commas, as in 1, 1, 2, 3';
        }
        if (PLAIN.test(item)) {
            continue;
        }
        // the interpreter's split(): runs of blanks, its whitespace characters among them
        var words = item.split(/[\s\x1c-\x1f\x85]+/).filter(Boolean);
        if (words.length > 1 && words.every(function (w) { return PLAIN.test(w); })) {
            return 'progression: "' + item + '" holds ' + words.length + ' numbers; separate them with commas, as in ' +
                words.join(', ');
        }
        return numberRefusal('progression', item, 'type numbers parted by commas, as in 1, 1, 2, 3');
    }
    return null;
}

function strategyRefusal(values) {
    if (values.strategy !== STRATEGY) {
        return refused('strategy', 'strategy: the virtual table plays only ' + STRATEGY + '; choose ' + STRATEGY +
            ' in the list');
    }
    var mode = MODES[String(values.vr_mode === undefined ? '' : values.vr_mode).trim().toLowerCase()];
    if (!mode) {
        return refused('mode', 'mode: choose mode 1 or mode 2');
    }
    var choices = CHOICES[mode];
    for (var i = 0; i < choices.length; i++) {
        var choice = String(values[choices[i][0]] === undefined ? '' : values[choices[i][0]]).trim().toLowerCase();
        if (choice === '') {
            return refused(choices[i][1], choices[i][1] + ': not chosen yet; choose ' + choices[i][3] + ' in its list');
        }
        if (choices[i][2].indexOf(choice) < 0) {
            return refused(choices[i][1], choices[i][1] + ': choose one of the page\'s choices (' +
                choices[i][2].join(', ') + ')');
        }
    }
    for (var j = 0; j < COUNTS.length; j++) {
        var c = countRefusal(COUNTS[j][1], values[COUNTS[j][0]], COUNTS[j][2]);
        if (c.words) {
            return refused(COUNTS[j][1], c.words);
        }
        if (COUNTS[j][0] === 'wait' && c.count > MAX_WAIT) {
            return refused('wait', 'wait: must not be more than ' + MAX_WAIT + ' spins');
        }
    }
    var words = progressionRefusal(values.vr_progression);
    return words ? refused('progression', words) : null;
}

// The form's values (text, as the page sends them) refused by the rule: {error, field} as the
// server answers a refusal, or null. `play`: a play's whole form; else an estimate's, whose
// strategy fields are checked where it chooses the strategy.
export function settingsRefusal(values, play) {
    var table = tableRefusal(values);
    if (table) {
        return table;
    }
    if (!play && values.strategy !== STRATEGY) {
        return null;
    }
    return strategyRefusal(values);
}
