import QtQuick

// One of the app's symbols, drawn in a colour.
Image {
    property string name
    property color tint: theme.primary
    property real size: theme.caption * 1.3
    readonly property color solid: Qt.rgba(tint.r, tint.g, tint.b, 1)
    source: name ? "image://symbol/" + name + "/" + encodeURIComponent(solid.toString()) : ""
    opacity: tint.a
    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    fillMode: Image.PreserveAspectFit
    Accessible.ignored: true
}
