import QtQuick
import QtQuick.Controls

// A text-only button, as links are drawn.
AbstractButton {
    id: link
    property string label
    property string textStyle: "caption2"
    property color textColor: theme.accent
    objectName: "link:" + label
    focusPolicy: Qt.StrongFocus
    Accessible.name: label
    Accessible.role: Accessible.Button
    implicitWidth: t.implicitWidth + 4
    implicitHeight: t.implicitHeight + 2
    opacity: enabled ? 1 : 0.45
    contentItem: Label2 {
        id: t
        text: link.label
        style: link.textStyle
        color: link.textColor
        font.underline: link.hovered || link.visualFocus
        horizontalAlignment: Text.AlignHCenter
    }
    background: Item {}
}
