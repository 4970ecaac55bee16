// pelmarik: tells the pelmarik agent which application has the focus, so its
// scroll settings can follow it. Loaded by the agent at start, unloaded at stop.
// Plasma 6 names the active window activeWindow, Plasma 5 activeClient.

function applicationOf(window) {
    if (!window) {
        return "";
    }
    var id = String(window.desktopFileName || "");
    if (id === "") {
        id = String(window.resourceClass || "");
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
