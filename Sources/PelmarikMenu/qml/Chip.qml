import QtQuick
import QtQuick.Controls

// A small button on a capsule whose colour marks the selected value.
AbstractButton {
    id: chip
    property string label
    property bool selected: false
    property color tint: theme.accent
    property real selectedAlpha: 0.25
    property real idleAlpha: 0.11
    property real hpad: 7
    property real vpad: 2
    property bool mono: false
    property bool capsule: true
    property string textStyle: "caption2"
    objectName: "chip:" + label
    focusPolicy: Qt.StrongFocus
    Accessible.name: label
    Accessible.role: Accessible.Button
    implicitWidth: text.implicitWidth + 2 * hpad
    implicitHeight: text.implicitHeight + 2 * vpad
    opacity: enabled ? 1 : 0.45
    contentItem: Label2 {
        id: text
        text: chip.label
        style: chip.textStyle
        mono: chip.mono
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: chip.capsule ? height / 2 : 5
        color: chip.selected ? theme.alpha(chip.tint, chip.selectedAlpha) : theme.alpha(theme.secondary, chip.idleAlpha)
        border.width: chip.visualFocus ? 1.5 : 0
        border.color: theme.accent
    }
}
