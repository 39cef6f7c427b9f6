// A play as the live view and the history both show it: its settings in words, its chance
// at the start, and links to its files.

import {percent} from './words.js';

export function configurationOf(view) {
    return view.configuration || view.description;
}

var FILE_NAMES = {chart: 'Chart (PNG)', record: 'Record', mail: 'Mail', balances: 'Balances'};

// Links to a play's files; the record opens as a table.
export function fileLinks(view, idPrefix) {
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

export function startChanceText(chance) {
    return chance === null || chance === undefined ? '-' : percent(chance) + ' (exact, your strategy)';
}
