// Asking the page's host: a POST of one JSON object, a GET of JSON, and an action that
// says in the status line how it went.

import {showStatus, refusalText} from './dom.js';

// Asks the host to do something: a POST of one JSON object.  Calls back with the
// answer's status and decoded body (null when it is not JSON).
export function postToHost(path, values, done) {
    fetch(path, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(values)
    }).then(function (response) {
        return response.json().catch(function () { return null; }).then(function (body) {
            done(response.status, body);
        });
    }).catch(function () {
        done(0, null);
    });
}

export function getJson(path, done) {
    fetch(path, {cache: 'no-store'}).then(function (response) {
        return response.json();
    }).then(done).catch(function () {});
}

// An action of the host that takes nothing but its asking: `said` in the status line and
// the answer to `then` when it is done, the refusal in the status line when not.
export function postAction(path, said, then) {
    postToHost(path, {}, function (status, body) {
        if (status === 200) {
            showStatus(said, false);
            then(body);
        } else {
            showStatus(refusalText(status, body), true);
        }
    });
}
