// The page's own app is a set of ES modules in app/, one concern each (app/main.js names them).
// This classic script, which the page loads after the host's scripts.js, adds the entry module
// to the page; a script added so delays the page's load event until it has run, as this file
// itself did. The entry module starts after the DOMContentLoaded block of scripts.js.
// A browser that loads no module from where the page is (Chromium opening it as a file)
// says so in the status line; the host's own script works all the same.
(function () {
    var entry = document.createElement('script');
    entry.type = 'module';
    entry.src = 'app/main.js';
    entry.addEventListener('error', function () {
        var status = document.getElementById('submit_status');
        if (status !== null) {
            status.textContent = 'The page\'s own app did not load' + (window.location.protocol === 'file:' ?
                ': this browser loads it only from a server (./run ui), not from a file.' : '.');
            status.classList.add('error');
        }
    });
    document.body.appendChild(entry);
}());
