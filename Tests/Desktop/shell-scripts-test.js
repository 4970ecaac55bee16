// The KWin script and the GNOME Shell extension run in node against stand-ins for
// what KWin and GNOME Shell give them: what each reports for a window, at start and
// on each activation, in Plasma 5's and Plasma 6's shapes.
//
//   node shell-scripts-test.js PACKAGING-FOLDER
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const assert = require('assert');

const packaging = process.argv[2];
const bytes = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0))).buffer;

function signal() {
    const handlers = [];
    return { connect: (h) => handlers.push(h), fire: (w) => handlers.forEach((h) => h(w)) };
}

// ---- the KWin script
function runKWin(workspace) {
    const calls = [];
    const context = vm.createContext({
        workspace,
        ArrayBuffer,
        Uint8Array,
        callDBus: (...args) => calls.push(args),
    });
    vm.runInContext(fs.readFileSync(path.join(packaging, 'kwin/pelmarik-focus.js'), 'utf8'), context);
    return calls;
}
const target = ['com.pelmarik.Focus', '/com/pelmarik/Focus', 'com.pelmarik.Focus', 'ApplicationActivated'];

{
    // Plasma 6: strings, windowActivated, activeWindow.
    const activated = signal();
    const calls = runKWin({ windowActivated: activated, activeWindow: { desktopFileName: 'org.kde.konsole', resourceClass: 'konsole' } });
    activated.fire({ desktopFileName: '', resourceClass: 'steam' });
    activated.fire(null);
    assert.deepStrictEqual(calls, [[...target, 'org.kde.konsole'], [...target, 'steam'], [...target, '']]);
}
{
    // Plasma 5: byte arrays, clientActivated, activeClient.
    const activated = signal();
    const calls = runKWin({ clientActivated: activated, activeClient: { desktopFileName: bytes('org.kde.dolphin'), resourceClass: bytes('dolphin') } });
    activated.fire({ desktopFileName: bytes(''), resourceClass: bytes('Gimp-2.10') });
    activated.fire({ desktopFileName: bytes('firefox-esr.desktop'), resourceClass: bytes('firefox-esr') });
    assert.deepStrictEqual(calls, [[...target, 'org.kde.dolphin'], [...target, 'Gimp-2.10'], [...target, 'firefox-esr']]);
}

// ---- the GNOME Shell extension
{
    const focusChanged = signal();
    const sent = [];
    let watcher = null;
    const display = { focus_window: null, connect: (name, h) => { assert.strictEqual(name, 'notify::focus-window'); focusChanged.connect(h); return 7; }, disconnect: () => {} };
    const apps = new Map();
    const context = vm.createContext({
        global: { display },
        imports: {
            gi: {
                Shell: { WindowTracker: { get_default: () => ({ get_window_app: (w) => apps.get(w) || null }) } },
                GLib: { Variant: function (type, values) { this.type = type; this.values = values; } },
                Gio: {
                    BusType: { SESSION: 0 },
                    BusNameWatcherFlags: { NONE: 0 },
                    DBusCallFlags: { NO_AUTO_START: 1 },
                    bus_watch_name: (bus, name, flags, appeared) => { assert.strictEqual(name, 'com.pelmarik.Focus'); watcher = appeared; return 3; },
                    bus_unwatch_name: () => {},
                    DBus: { session: { call: (name, objectPath, iface, method, parameters) => sent.push([name, objectPath, iface, method, parameters.type, ...parameters.values]) } },
                },
            },
        },
    });
    const extension = vm.runInContext(fs.readFileSync(path.join(packaging, 'gnome-shell/pelmarik@pelmarik.com/extension.js'), 'utf8') + '\ninit();', context);
    extension.enable();

    const nautilus = { get_gtk_application_id: () => 'org.gnome.Nautilus', get_wm_class: () => 'Org.gnome.Nautilus' };
    apps.set(nautilus, { get_id: () => 'org.gnome.Nautilus.desktop' });
    const unlisted = { get_gtk_application_id: () => null, get_wm_class: () => 'xterm' };
    apps.set(unlisted, { get_id: () => 'window:12' });
    const gtkOnly = { get_gtk_application_id: () => 'org.example.Tool', get_wm_class: () => 'tool' };

    display.focus_window = nautilus;
    focusChanged.fire();
    display.focus_window = unlisted;
    focusChanged.fire();
    display.focus_window = gtkOnly;
    focusChanged.fire();
    display.focus_window = null;
    focusChanged.fire();
    // The agent appears on the bus: it hears the focus then.
    display.focus_window = nautilus;
    watcher();
    const ids = sent.map((call) => call[5]);
    assert.deepStrictEqual(ids, ['org.gnome.Nautilus', 'xterm', 'org.example.Tool', '', 'org.gnome.Nautilus']);
    for (const call of sent) assert.deepStrictEqual(call.slice(0, 5), [...target, '(s)']);
    extension.disable();
}
console.log('ok');
