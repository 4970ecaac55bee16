import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Title over subtitle, and a switch that sends its command on the user's click only.
// Anchored rather than laid out: a row made after the popover is shown (a tab's body)
// would otherwise keep the switch where the first, still narrow, pass put it.
Item {
    property string title
    property string subtitle
    property string name
    property bool on: false
    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, toggle.height * toggle.scale)
    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Label2 { text: title; style: "caption"; font.weight: Font.Medium; width: parent.width; wrapMode: Text.Wrap }
        Label2 {
            text: subtitle; style: "9.5"; secondary: true; visible: subtitle.length > 0
            width: parent.width; wrapMode: Text.Wrap
        }
    }
    Switch {
        id: toggle
        objectName: "switch:" + name
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: on
        Accessible.name: title
        onClicked: menu.toggle(name, checked)
        scale: 0.8
    }
}
