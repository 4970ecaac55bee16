// pelmarik: tells the pelmarik agent which application has the focus, so its
// scroll settings can follow it. The agent owns com.pelmarik.Focus and accepts
// the report only from GNOME Shell itself.

const { Gio, GLib, Shell } = imports.gi;

const BUS_NAME = 'com.pelmarik.Focus';
const OBJECT_PATH = '/com/pelmarik/Focus';
const INTERFACE = 'com.pelmarik.Focus';

class Extension {
    enable() {
        this._tracker = Shell.WindowTracker.get_default();
        this._focusChanged = global.display.connect('notify::focus-window', () => this._report());
        // An agent that starts later hears the focus then.
        this._watch = Gio.bus_watch_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameWatcherFlags.NONE,
            () => this._report(), null);
    }

    disable() {
        global.display.disconnect(this._focusChanged);
        Gio.bus_unwatch_name(this._watch);
        this._tracker = null;
    }

    _applicationOf(window) {
        if (!window) {
            return '';
        }
        const app = this._tracker.get_window_app(window);
        const id = app ? app.get_id() : null;
        // Windows without a desktop file get a made-up "window:N" app.
        if (id && !id.startsWith('window:')) {
            return id.replace(/\.desktop$/, '');
        }
        return window.get_gtk_application_id() || window.get_wm_class() || '';
    }

    _report() {
        const id = this._applicationOf(global.display.focus_window);
        Gio.DBus.session.call(BUS_NAME, OBJECT_PATH, INTERFACE, 'ApplicationActivated',
            new GLib.Variant('(s)', [id]), null, Gio.DBusCallFlags.NO_AUTO_START, 1000, null, null);
    }
}

function init() {
    return new Extension();
}
