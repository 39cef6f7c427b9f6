// The page's elements and the words it shows everywhere: lookups by id, the form's values,
// a control's descriptions, the status line, a refusal's text and the tables of figures.

export function addDescription(control, id) {
    var ids = (control.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
    if (ids.indexOf(id) < 0) {
        ids.push(id);
    }
    control.setAttribute('aria-describedby', ids.join(' '));
}

export function removeDescription(control, id) {
    var ids = (control.getAttribute('aria-describedby') || '').split(' ').filter(function (v) {
        return v && v !== id;
    });
    if (ids.length) {
        control.setAttribute('aria-describedby', ids.join(' '));
    } else {
        control.removeAttribute('aria-describedby');
    }
}

export function byId(id) {
    return document.getElementById(id);
}

export function strategyForm() {
    return byId('strategy_form');
}

// The form's values as one object, keyed by the controls' names.
export function collectFormValues(form) {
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

export function showStatus(text, isError) {
    var status = byId('submit_status');
    status.textContent = text;
    status.classList.toggle('error', Boolean(isError));
}

export function refusalText(status, body) {
    if (status === 0) {
        return 'The host is not reachable.';
    }
    return body && body.error ? body.error : 'The host refused the request.';
}

// A table of rows under named columns; on a phone each row stands as a block, each cell
// under its column's name (data-label).
export function fillTable(table, columns, rows, rowClass) {
    var caption = table.caption;
    table.textContent = '';
    if (caption) {
        table.appendChild(caption);
    }
    var head = table.createTHead().insertRow();
    columns.forEach(function (name) {
        var th = document.createElement('th');
        th.scope = 'col';
        th.textContent = name;
        head.appendChild(th);
    });
    var body = table.createTBody();
    rows.forEach(function (cells, r) {
        var row = body.insertRow();
        var cls = rowClass ? rowClass(r) : '';
        if (cls) {
            row.className = cls;
        }
        cells.forEach(function (cell, i) {
            var td = document.createElement(i === 0 ? 'th' : 'td');
            if (i === 0) {
                td.scope = 'row';
            }
            td.setAttribute('data-label', columns[i]);
            if (cell instanceof Node) {
                td.appendChild(cell);
            } else {
                td.textContent = cell;
            }
            row.appendChild(td);
        });
    });
}
