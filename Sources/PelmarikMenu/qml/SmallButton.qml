import QtQuick
import QtQuick.Controls

// Bordered mini button; prominent fills it with the tint.
Button {
    id: b
    property bool prominent: false
    property color tint: theme.accent
    objectName: "button:" + text
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    font.pointSize: theme.caption2
    topPadding: 2; bottomPadding: 2; leftPadding: 8; rightPadding: 8
    implicitHeight: contentItem.implicitHeight + 6
    contentItem: Label2 {
        text: b.text
        style: "caption2"
        font.weight: Font.Medium
        color: b.prominent ? "white" : theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 5
        opacity: b.enabled ? 1 : 0.45
        color: b.prominent ? b.tint : (b.down ? theme.alpha(theme.secondary, 0.2) : theme.alpha(theme.secondary, 0.1))
        border.width: b.visualFocus ? 2 : (b.prominent ? 0 : 1)
        border.color: b.visualFocus ? theme.accent : theme.alpha(theme.secondary, 0.35)
    }
}
