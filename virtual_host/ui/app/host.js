// Asking the page's host: a POST of one JSON object, a GET of JSON, and an action that
// says in the status line how it went.

import {showStatus, refusalText} from './dom.js';

// Asks the host to do something: a POST of one JSON object.  Calls back with the
// answer's status and decoded body (null when it is not JSON); `signal` (an AbortSignal,
// optional) gives it up, and then it does not call back.
export function postToHost(path, values, done, signal) {
    fetch(path, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(values),
        signal: signal
    }).then(function (response) {
        return response.json().catch(function () { return null; }).then(function (body) {
            done(response.status, body);
        });
    }).catch(function () {
        if (!(signal && signal.aborted)) {
            done(0, null);
        }
    });
}

export function getJson(path, done) {
    fetch(path, {cache: 'no-store'}).then(function (response) {
        return response.json();
    }).then(done).catch(function () {});
}

// An action of the host that takes nothing but its asking: `said` in the status line and
// the answer to `then` when it is done, the refusal in the status line when not.
// said: the words shown once the host agrees, or a function of the host's answer giving them
export function postAction(path, said, then) {
    postToHost(path, {}, function (status, body) {
        if (status === 200) {
            showStatus(typeof said === 'function' ? said(body) : said, false);
            then(body);
        } else {
            showStatus(refusalText(status, body), true);
        }
    });
}
