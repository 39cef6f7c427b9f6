// What the page keeps in this browser (localStorage): the settings and the pins, each as JSON.

export var SETTINGS_KEY = 'wheelhand.settings';
export var PINS_KEY = 'wheelhand.pins';

export function stored(key) {
    try {
        return JSON.parse(window.localStorage.getItem(key) || 'null');
    } catch (e) {
        return null;
    }
}

export function store(key, value) {
    try {
        if (value === null) {
            window.localStorage.removeItem(key);
        } else {
            window.localStorage.setItem(key, JSON.stringify(value));
        }
    } catch (e) {
        // a browser that keeps nothing (private mode, storage off) plays all the same
    }
}
