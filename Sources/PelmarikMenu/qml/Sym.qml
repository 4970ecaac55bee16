import QtQuick

// One of the app's symbols, drawn in a colour; as wide as it is drawn.
Item {
    property string name
    property color tint: theme.primary
    property real size: theme.caption * 1.3
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    Image {
        readonly property color solid: Qt.rgba(tint.r, tint.g, tint.b, 1)
        anchors.fill: parent
        source: name ? "image://symbol/" + name + "/" + encodeURIComponent(solid.toString()) : ""
        opacity: tint.a
        sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
        fillMode: Image.PreserveAspectFit
    }
}
