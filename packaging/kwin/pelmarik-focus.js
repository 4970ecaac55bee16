// pelmarik: tells the pelmarik agent which application has the focus, so its
// scroll settings can follow it. Loaded by the agent at start, unloaded at stop.
// Plasma 6 names the active window activeWindow, Plasma 5 activeClient.

// Plasma 5 hands desktopFileName and resourceClass over as byte arrays
// (an ArrayBuffer here), Plasma 6 as strings.
function text(value) {
    if (value === undefined || value === null) {
        return "";
    }
    if (typeof ArrayBuffer !== "undefined" && value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value);
        var out = "";
        for (var i = 0; i < bytes.length; ++i) {
            out += String.fromCharCode(bytes[i]);
        }
        return out;
    }
    return String(value);
}

function applicationOf(window) {
    if (!window) {
        return "";
    }
    var id = text(window.desktopFileName).replace(/\.desktop$/, "");
    if (id === "") {
        id = text(window.resourceClass);
    }
    return id;
}

function report(window) {
    callDBus("com.pelmarik.Focus", "/com/pelmarik/Focus", "com.pelmarik.Focus", "ApplicationActivated",
             applicationOf(window));
}

if (workspace.windowActivated) {
    workspace.windowActivated.connect(report);
    report(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(report);
    report(workspace.activeClient);
}
